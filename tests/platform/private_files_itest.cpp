// The private work folder and its files: the runtime folder first, the application cache folder
// when there is none, modes 0700 and 0600, and a link planted under a file's name replaced,
// never written through.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

// Sets an environment variable for the length of a test and puts the old value back.
class ScopedVariable {
public:
    // An empty value removes the variable instead of setting it to an empty text.
    ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        // The lookup uses name_, as name has already been moved from. The old value is copied
        // before setenv can overwrite it.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    // Runs on an early return from a failed assertion too, so a failing test does not leave its
    // folders to the next one.
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable was not set before, in which case the destructor unsets it.
    std::optional<std::string> old_;
};

// Uses lstat, which describes a link itself and not its target, so S_ISREG on the result is false
// for a link. The type bits are included, hence the callers' mask of 0777. If lstat fails, the
// zeroed struct gives 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

class PrivateFiles : public ::testing::Test {
protected:
    // Must stay above the two paths: members are initialised in the order of declaration, and both
    // are built from it.
    test::TempDir dir;
    // Only a path; a test that wants a runtime folder creates it first.
    std::filesystem::path runtime = dir.path() / "run";
    std::filesystem::path cache = dir.path() / "cache";
};

TEST_F(PrivateFiles, RuntimeFolderFirstWithPrivateModes) {
    std::filesystem::create_directories(runtime);
    ScopedVariable run("XDG_RUNTIME_DIR", runtime.string());
    // Keeps a fallback inside the temporary folder, away from the real cache of the user running
    // the tests.
    ScopedVariable cached("XDG_CACHE_HOME", cache.string());

    auto written = write_private_file("quillbay-test-last.json", "{}");
    ASSERT_TRUE(written) << written.error().display();
    // The test made only the runtime folder; the "quillbay" level below it comes from the write.
    EXPECT_EQ(*written, runtime / "quillbay" / "quillbay-test-last.json");
    EXPECT_EQ(mode_of(runtime / "quillbay") & 0777, 0700u);
    EXPECT_TRUE(S_ISREG(mode_of(*written)));
    EXPECT_EQ(mode_of(*written) & 0777, 0600u);
    EXPECT_EQ(*base::read_file(*written), "{}");

    // A second write replaces the first and leaves no temporary file behind.
    ASSERT_TRUE(write_private_file("quillbay-test-last.json", "[1]"));
    EXPECT_EQ(*base::read_file(*written), "[1]");
    std::size_t files = 0;
    // Counts whatever is in the folder, so a leftover under any name would make it 2.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(runtime / "quillbay")) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(PrivateFiles, LooseFolderIsMadePrivate) {
    // The folder exists before the call, so its mode has to be corrected, not just chosen at
    // creation. The separate chmod is needed because the umask trims the mode of a new folder, for
    // example from 0777 to 0755.
    std::filesystem::create_directories(runtime / "quillbay");
    ::chmod((runtime / "quillbay").c_str(), 0777);
    ScopedVariable run("XDG_RUNTIME_DIR", runtime.string());
    auto folder = private_work_dir();
    ASSERT_TRUE(folder) << folder.error().display();
    EXPECT_EQ(mode_of(*folder) & 0777, 0700u);
}

TEST_F(PrivateFiles, PlantedLinkIsReplacedNotFollowed) {
    std::filesystem::create_directories(runtime / "quillbay");
    ScopedVariable run("XDG_RUNTIME_DIR", runtime.string());
    auto victim = dir.path() / "victim.txt";
    { std::ofstream(victim) << "precious"; }
    // The link has exactly the name written below. Opening that name for writing would follow it
    // and overwrite the victim.
    std::filesystem::create_symlink(victim, runtime / "quillbay" / "quillbay-storyboard-last.json");

    auto written = write_private_file("quillbay-storyboard-last.json", "answer");
    ASSERT_TRUE(written) << written.error().display();
    // The victim's text shows that the link was not followed; the two checks after it show that a
    // regular file with the new text took the link's place.
    EXPECT_EQ(*base::read_file(victim), "precious");
    EXPECT_TRUE(S_ISREG(mode_of(*written)));
    EXPECT_EQ(*base::read_file(*written), "answer");
}

TEST_F(PrivateFiles, LinkedFolderIsRefusedAndTheCacheFolderUsed) {
    // A runtime "quillbay" that is a link to a folder others can read must not be used.
    auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(runtime);
    // Checking the mode through the link would look at the target, so the folder has to be
    // recognised as a link itself.
    std::filesystem::create_directory_symlink(elsewhere, runtime / "quillbay");
    ScopedVariable run("XDG_RUNTIME_DIR", runtime.string());
    ScopedVariable cached("XDG_CACHE_HOME", cache.string());

    auto written = write_private_file("quillbay-test-last.json", "x");
    ASSERT_TRUE(written) << written.error().display();
    // Refusing the runtime folder is not an error for the caller: the write succeeds in the "work"
    // folder below the cache.
    EXPECT_EQ(*written, cache / std::string(app_identifier) / "work" / "quillbay-test-last.json");
    EXPECT_EQ(mode_of(cache / std::string(app_identifier) / "work") & 0777, 0700u);
    // Nothing may have been created through the link before it was refused.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(PrivateFiles, WithoutRuntimeFolderTheCacheFolderIsUsed) {
    // Removes the variable for this test, even if the session running the tests has one.
    ScopedVariable run("XDG_RUNTIME_DIR", std::nullopt);
    ScopedVariable cached("XDG_CACHE_HOME", cache.string());
    auto folder = private_work_dir();
    ASSERT_TRUE(folder) << folder.error().display();
    EXPECT_EQ(*folder, cache / std::string(app_identifier) / "work");
}

TEST_F(PrivateFiles, UnusableFoldersAndNamesAreErrors) {
    // Both candidates lie below a regular file, so neither can be made.
    auto file = dir.path() / "plain";
    { std::ofstream(file) << "x"; }
    // A path that continues below a regular file can't be created, whatever the permissions, so
    // this also holds for a privileged user.
    ScopedVariable run("XDG_RUNTIME_DIR", (file / "run").string());
    ScopedVariable cached("XDG_CACHE_HOME", (file / "cache").string());
    EXPECT_FALSE(write_private_file("quillbay-test-last.json", "x"));
    for (std::string_view bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(write_private_file(bad, "x")) << bad;
}

}  // namespace
}  // namespace qb::platform
