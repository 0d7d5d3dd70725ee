// The desktop hand-offs: links to the browser, files to the file manager, and the restart.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "platform/videos.hpp"
#include "shell/file_commands.hpp"
#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts a stand-in xdg-open first on PATH that records its arguments, one a line.
class DesktopTest : public ::testing::Test {
protected:
    // Files and variables are set up before the test body runs, because the code under test finds
    // xdg-open and the bus through the environment.
    void SetUp() override {
        fs::create_directories(dir_.path() / "bin");
        record_ = dir_.path() / "opened.txt";
        auto fake = dir_.path() / "bin" / "xdg-open";
        // The brackets show where each argument begins and ends: one argument "a b" gives the line
        // [a b], two give [a] and [b]. The unnamed stream closes at the end of the statement, so
        // the script is complete before anything can run it.
        std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" << record_.string()
                            << "'\n";
        // A newly written file has no execute permission, and without it the script could not be
        // started as a program.
        fs::permissions(fake, fs::perms::owner_all);
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        ::setenv("PATH", ((dir_.path() / "bin").string() + ":" + old_path_).c_str(), 1);
        // An unset variable leaves old_bus_ empty, so TearDown can tell it from one set to an
        // empty text and unset it again.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus) old_bus_ = bus;
        // No session bus: the file manager is reached through xdg-open.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        if (old_bus_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // What the stand-in was asked to open, once it has run.
    std::string opened() {
        // The opener may still be starting when the call under test returns. The wait ends at the
        // first sight of the file, or after 200 steps of 20 ms, about 4 s.
        for (int i = 0; i < 200 && !fs::exists(record_); ++i) std::this_thread::sleep_for(20ms);
        // The shell creates the file before it writes the lines, so a short pause lets the loop in
        // the script finish.
        std::this_thread::sleep_for(50ms);
        // If nothing was opened there is no file, and the empty text fails the caller's
        // comparison.
        return base::read_file(record_).value_or("");
    }
    test::TempDir dir_;
    fs::path record_;
    std::string old_path_;
    std::optional<std::string> old_bus_;
};

TEST_F(DesktopTest, WebLinksGoToTheBrowserAsOneArgument) {
    // $HOME, the backquotes, & and ; would all be changed or split by a shell. Getting them back
    // unchanged in a single pair of brackets shows that none parsed the address, and %20 is not
    // decoded either.
    ASSERT_TRUE(open_url("https://example.org/a%20b?x=$HOME&y=`id`;z"));
    EXPECT_EQ(opened(), "[https://example.org/a%20b?x=$HOME&y=`id`;z]\n");
}

TEST_F(DesktopTest, OtherSchemesNeverReachTheDesktop) {
    // The last entry has no scheme at all and must be refused like the others.
    for (const char* url : {"file:///etc/passwd", "mailto:a@example.org", "tel:123", "javascript:x", "/etc/passwd"})
        EXPECT_FALSE(open_url(url)) << url;
    // Absence can't be polled for, so a wrongly started opener gets a fixed time to leave its
    // record.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(DesktopTest, RevealOpensTheFolderWhenNoFileManagerAnswers) {
    fs::create_directories(dir_.path() / "renders");
    std::ofstream(dir_.path() / "renders" / "final cut.mp4") << "v";
    // For a file the folder around it is opened, not the file, which the desktop would hand to a
    // player.
    ASSERT_TRUE(reveal_in_explorer((dir_.path() / "renders" / "final cut.mp4").string()));
    EXPECT_EQ(opened(), "[" + (dir_.path() / "renders").string() + "]\n");
    fs::remove(record_);
    // A folder is opened itself, not its parent.
    ASSERT_TRUE(reveal_in_explorer((dir_.path() / "renders").string()));
    EXPECT_EQ(opened(), "[" + (dir_.path() / "renders").string() + "]\n");
}

TEST_F(DesktopTest, RevealFallsBackWhenTheBusHasNoFileManager) {
    // A private session bus on which nothing owns the file manager's name.
    std::string address;
    // Guards address, which the output callback fills while the test polls it.
    std::mutex m;
    // --nofork keeps the daemon as the direct child, so the kill at the end reaches it, and
    // --print-address=1 writes the address to standard output.
    auto bus = Child::start({.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"}},
                            [&](std::string_view b) {
                                std::lock_guard lock(m);
                                address.append(b);
                            },
                            {});
    ASSERT_TRUE(bus) << bus.error().display();
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(m);
            // Output can arrive in pieces; only the newline shows that the address is whole.
            if (address.find('\n') != std::string::npos) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::string line;
    {
        std::lock_guard lock(m);
        // Without a newline find gives npos and substr takes all the text, so a daemon that
        // printed nothing ends at the assertion below.
        line = address.substr(0, address.find('\n'));
    }
    ASSERT_FALSE(line.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    std::ofstream(dir_.path() / "clip.mp4") << "v";
    // Unlike in the other tests a bus does answer here, so the fallback has to follow from the
    // failed request, not from a failed connection.
    ASSERT_TRUE(reveal_in_file_manager(dir_.path() / "clip.mp4", RevealTarget::file));
    EXPECT_EQ(opened(), "[" + dir_.path().string() + "]\n");
    (*bus)->kill();
}

TEST_F(DesktopTest, RevealWithoutAnOpenerIsAFileError) {
    ::setenv("PATH", (dir_.path() / "empty").string().c_str(), 1);
    // PATH now names a folder that was never made, so the lookup of xdg-open ends in error 2,
    // ENOENT.
    auto r = reveal_in_explorer(dir_.path().string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "File: xdg-open: No such file or directory (os error 2)");
}

TEST(Restart, StartsTheSameProgramAfresh) {
    // A successful restart replaces the calling process, so it happens in a forked child while the
    // parent stays to check the exit code.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The new start lists no tests and ends with 0; a failed exec ends with 42.
        auto r = restart_process({"/proc/self/exe", "--gtest_list_tests", "--gtest_filter=NoSuchTest"});
        (void)r;
        ::_exit(42);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // With no program to start the call has to come back with an error, here in the test process
    // itself.
    EXPECT_FALSE(restart_process({}));
}

TEST(VideosFolder, ReadsTheUserDirsFileElseTheHomeVideosFolder) {
    test::TempDir dir;
    auto config = dir.path() / "config";
    fs::path home = "/home/u";
    // No file at all: the home folder's Videos.
    EXPECT_EQ(videos_dir_in(config, home), home / "Videos");
    fs::create_directories(config);
    // Leading spaces, a carriage return at the end and a trailing slash are accepted. Relative,
    // unquoted or commented values and other keys fall back to Videos.
    struct Case {
        const char* line;
        fs::path expected;
    } cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Filme\"", home / "Filme"},
        {"  XDG_VIDEOS_DIR=\"/data/clips/\"\r", "/data/clips/"},
        {"XDG_VIDEOS_DIR=\"$HOME\"", home},
        {"XDG_VIDEOS_DIR=\"relative/dir\"", home / "Videos"},
        {"XDG_VIDEOS_DIR=$HOME/unquoted", home / "Videos"},
        {"# XDG_VIDEOS_DIR=\"/commented\"", home / "Videos"},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"", home / "Videos"},
    };
    for (const auto& c : cases) {
        // Each pass truncates the file, so no earlier case remains. The desktop line in front
        // shows that other keys are passed over.
        std::ofstream(config / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" << c.line << "\n";
        EXPECT_EQ(videos_dir_in(config, home), c.expected) << c.line;
    }
}

}  // namespace
}  // namespace qb::platform
