#include "support/sfx_library.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sound/sfx.hpp"
#include "styles/styles.hpp"
#include "support/media_maker.hpp"
#include "test_paths.hpp"

namespace qb::test {

namespace fs = std::filesystem;

namespace {

// Holds an exclusive lock on a file for as long as it lives; test programs of one build run side
// by side and must not fill the folder at the same time.
class FolderLock {
public:
    explicit FolderLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) locked_ = ::flock(fd_, LOCK_EX) == 0;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace

const fs::path& shared_sfx_library() {
    static const fs::path folder = [] {
        fs::path dir = fs::path(binary_dir) / "test-sfx-library";
        std::error_code ec;
        fs::create_directories(dir, ec);
        EXPECT_FALSE(ec) << ec.message();
        FolderLock lock(fs::path(binary_dir) / "test-sfx-library.lock");
        EXPECT_TRUE(lock.locked());
        // Both preparations make only the files that are missing, so after the first program
        // these are a few file checks.
        auto effects = sound::synthesize_sfx(system_ffmpeg(), dir);
        EXPECT_TRUE(effects) << effects.error().display();
        EXPECT_FALSE(sound::prepare_foley_sound(system_ffmpeg(), dir).empty());
        return dir;
    }();
    return folder;
}

void lend_sfx_library(const fs::path& data_dir) {
    const auto link = styles::sfx_library_dir(data_dir);
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    fs::create_directory_symlink(shared_sfx_library(), link, ec);
    ASSERT_FALSE(ec) << link << ": " << ec.message();
}

}  // namespace qb::test
