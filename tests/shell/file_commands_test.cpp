#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "shell/file_commands.hpp"
#include "support/temp_dir.hpp"

namespace qb {
namespace {

namespace fs = std::filesystem;

class SaveTextFileTest : public ::testing::Test {
protected:
    // A path as the save dialog would have returned it.
    fs::path chosen(const std::string& name) {
        auto p = dir_.path() / name;
        grants_.grant(p);
        return p;
    }
    test::TempDir dir_;
    SaveDialogGrants grants_;
};

TEST_F(SaveTextFileTest, WritesTheChosenFileAndReplacesIt) {
    auto path = chosen("export.json");
    ASSERT_TRUE(save_text_file(grants_, path.string(), "{\"a\":1}"));
    EXPECT_EQ(base::read_file(path).value(), "{\"a\":1}");
    ASSERT_TRUE(save_text_file(grants_, path.string(), "second"));
    EXPECT_EQ(base::read_file(path).value(), "second");
    auto empty = chosen("Empty.TXT");
    ASSERT_TRUE(save_text_file(grants_, empty.string(), ""));
    EXPECT_EQ(fs::file_size(empty), 0u);
    // The file keeps the permissions the user gave it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(save_text_file(grants_, path.string(), "third"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Nothing but the targets is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(SaveTextFileTest, ChecksInTheirOrder) {
    struct Case {
        std::string path;
        std::size_t size;
        const char* error;
        bool chosen = true;
    };
    std::string folder = dir_.path().string();
    const char* ext = "The file must be an absolute path ending in .json, .txt or .csv.";
    Case cases[] = {
        {"relative/export.json", 1, ext},
        {folder + "/export.md", 1, ext},
        {folder + "/.json", 1, ext},
        {folder + "/noextension", 1, ext},
        {folder + "/x..", 1, ext},
        {folder + "/", 1, ext},
        {folder + "/missing/export.json", 1, "NOT_FOUND: The target folder does not exist."},
        // The folder check comes before the size check.
        {folder + "/missing/export.json", max_saved_text_bytes + 1, "NOT_FOUND: The target folder does not exist."},
        {folder + "/big.json", max_saved_text_bytes + 1, "The file is too large."},
        // A valid path the save dialog did not return.
        {folder + "/never-chosen.json", 1, "The file can only be saved to a path chosen in the save dialog.", false},
    };
    std::ofstream(dir_.path() / "plain-file") << "x";
    for (auto& c : cases) {
        if (c.chosen) grants_.grant(c.path);
        auto r = save_text_file(grants_, c.path, std::string(c.size, 'a'));
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().display(), c.error) << c.path;
    }
    // A parent that is a file is no folder.
    auto under_file = (dir_.path() / "plain-file" / "x.json").string();
    grants_.grant(under_file);
    EXPECT_EQ(save_text_file(grants_, under_file, "a").error().display(),
              "NOT_FOUND: The target folder does not exist.");
    EXPECT_FALSE(fs::exists(dir_.path() / "never-chosen.json"));
}

TEST_F(SaveTextFileTest, SizeLimitCountsBytes) {
    auto path = chosen("limit.txt");
    EXPECT_TRUE(save_text_file(grants_, path.string(), std::string(max_saved_text_bytes, 'a')));
    // The same count of characters with one outside ASCII is one byte too many.
    std::string text(max_saved_text_bytes - 1, 'a');
    text += "\xc3\xa9";
    EXPECT_EQ(save_text_file(grants_, path.string(), text).error().display(), "The file is too large.");
}

TEST_F(SaveTextFileTest, RefusesASymbolicLink) {
    auto target = dir_.path() / "elsewhere.txt";
    std::ofstream(target) << "precious";
    auto link = chosen("link.json");
    fs::create_symlink(target, link);
    auto r = save_text_file(grants_, link.string(), "overwritten?");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "The file is a symbolic link and was not replaced.");
    EXPECT_EQ(base::read_file(target).value(), "precious");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(SaveTextFileTest, AFailedWriteLeavesTheOldFileIntact) {
    auto path = chosen("keep.csv");
    ASSERT_TRUE(save_text_file(grants_, path.string(), "a,b\n1,2\n"));
    // The process may write at most 16 bytes into any file, so the new text cannot be written.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save_text_file(grants_, path.string(), std::string(4096, 'z'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().display().rfind("File: File too large (os error 27)", 0), 0u) << r.error().display();
    EXPECT_EQ(base::read_file(path).value(), "a,b\n1,2\n");
    // The temporary file is gone too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST(RevealInExplorer, MissingPathsAreNotFoundWithThePathAsSent) {
    for (const char* p : {"/no/such/file.mp4", "relative/file.mp4", ""}) {
        auto r = reveal_in_explorer(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), std::string("NOT_FOUND: Path does not exist: ") + p);
    }
}

}  // namespace
}  // namespace qb
