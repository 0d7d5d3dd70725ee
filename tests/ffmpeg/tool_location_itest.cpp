#include "ffmpeg/tool_location.hpp"

#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace qb::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunWithTimeout, AnswersTheFirstLineOfWhatTheProgramPrinted) {
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* script;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"stdout", R"(printf 'ffmpeg version 5.1-test Copyright\nconfiguration: x\n')", "ffmpeg version 5.1-test Copyright"},
        {"argument", R"(printf 'got %s\n' "$1")", "got -version"},
        {"stderr-only", R"(printf 'Python 3.11.2\n' >&2)", "Python 3.11.2"},
        {"stdout-wins", R"(printf 'err line\n' >&2; printf 'out line\n')", "out line"},
        {"exit-code-ignored", R"(echo 'version 1.2'; exit 1)", "version 1.2"},
        {"trimmed", "printf '  \\t version 7 \\r\\nnext\\n'", "version 7"},
        {"no-newline", R"(printf 'single')", "single"},
        {"invalid-utf8", R"(printf 'v\377\3002\n')", "v\xEF\xBF\xBD\xEF\xBF\xBD" "2"},
        {"empty-first-line", R"(printf '\nversion after blank\n')", std::nullopt},
        {"blank-first-line", R"(printf '   \r\nversion\n')", std::nullopt},
        {"silent", "exit 0", std::nullopt},
        {"empty-stdout-blank-stderr", R"(printf ' \n' >&2)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto tool = test::write_fake_tool(dir.path() / c.name / "ffmpeg", c.script);
        EXPECT_EQ(run_with_timeout(tool, "-version"), c.expected) << c.name;
    }
}

TEST(RunWithTimeout, ProgramsThatCannotStartGiveNothing) {
    test::TempDir dir;
    auto plain = test::write_fake_tool(dir.path() / "plain" / "ffmpeg", "echo v", /*executable=*/false);
    EXPECT_EQ(run_with_timeout(plain, "-version"), std::nullopt);
    EXPECT_EQ(run_with_timeout(dir.path() / "missing" / "ffmpeg", "-version"), std::nullopt);
    EXPECT_EQ(run_with_timeout(dir.path(), "-version"), std::nullopt);
}

TEST(RunWithTimeout, DrainsMoreOutputThanAPipeHolds) {
    // 1 MiB on stdout and 320 KiB on stderr, far past the 64 KiB a pipe buffers: a runner that
    // waited for the end before reading would leave this program blocked until its time-out.
    test::TempDir dir;
    auto tool = test::write_fake_tool(dir.path() / "ffmpeg",
                                      "echo 'ffmpeg version chatty'\n"
                                      "head -c 327680 /dev/zero >&2\n"
                                      "head -c 1048576 /dev/zero | tr '\\000' x\n"
                                      "echo done > \"$(dirname \"$0\")/finished\"");
    EXPECT_EQ(run_with_timeout(tool, "-version", 60s), "ffmpeg version chatty");
    EXPECT_TRUE(fs::exists(dir.path() / "finished"));

    // A program that floods its pipe without end is killed at the time-out; what it printed is
    // read and dropped past a bound instead of piling up.
    auto flood = test::write_fake_tool(dir.path() / "flood" / "ffmpeg", "echo 'flood 1'\nexec yes");
    EXPECT_EQ(run_with_timeout(flood, "-version", 1s), std::nullopt);  // it never ends
}

TEST(RunWithTimeout, KillsAProgramThatHangsPastTheTimeout) {
    test::TempDir dir;
    auto pid_file = dir.path() / "pid";
    auto tool = test::write_fake_tool(dir.path() / "ffmpeg",
                                      "echo $$ > \"$(dirname \"$0\")/pid\"\necho 'ffmpeg version slow'\nexec sleep 120");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_with_timeout(tool, "-version", 500ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // generous: only "not the full 120 s"
    auto pid_text = base::read_file(pid_file);
    ASSERT_TRUE(pid_text);
    int pid = std::stoi(*pid_text);
    // Killed and reaped: the process no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(RunWithTimeout, TheRealFfmpegAnswersItsVersion) {
    auto ffmpeg = locate_tool("ffmpeg", std::nullopt, fs::path());
    ASSERT_TRUE(ffmpeg) << "ffmpeg is not on PATH";
    auto version = run_with_timeout(*ffmpeg, "-version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->rfind("ffmpeg version ", 0), 0u) << *version;
}

TEST(ProbeTool, ReportsFoundExactlyWhenAVersionCameBack) {
    test::TempDir dir;
    auto good = test::write_fake_tool(dir.path() / "good" / "ffprobe", "echo 'ffprobe version 5.1'");
    auto blank = test::write_fake_tool(dir.path() / "blank" / "ffprobe", "echo");
    EXPECT_EQ(probe_tool(std::nullopt, "-version"), ToolStatus{});
    EXPECT_EQ(probe_tool(good, "-version"), (ToolStatus{true, good.string(), "ffprobe version 5.1"}));
    EXPECT_EQ(probe_tool(blank, "-version"), (ToolStatus{false, blank.string(), std::nullopt}));
}

TEST(CheckTool, ProbesOnlyAnAbsoluteExecutableNamedLikeATool) {
    test::TempDir dir;
    // Each fake leaves a mark when it runs, so the test sees that invalid paths start nothing.
    auto fake = [&](const fs::path& file, bool executable = true) {
        return test::write_fake_tool(file, "touch \"$0.ran\"\necho \"version of $(basename \"$0\") $1\"", executable)
            .string();
    };
    auto ffmpeg = fake(dir.path() / "a" / "ffmpeg");
    auto ffprobe = fake(dir.path() / "b" / "ffprobe");
    auto named_exe = fake(dir.path() / "c" / "ffmpeg.exe");
    auto versioned = fake(dir.path() / "d" / "ffmpeg-7");
    auto upper = fake(dir.path() / "e" / "FFMPEG");
    auto not_executable = fake(dir.path() / "f" / "ffmpeg", /*executable=*/false);
    auto folder = dir.path() / "g" / "ffprobe";
    fs::create_directories(folder);

    EXPECT_EQ(check_tool(ffmpeg), (ToolStatus{true, ffmpeg, "version of ffmpeg -version"}));
    EXPECT_EQ(check_tool(ffprobe), (ToolStatus{true, ffprobe, "version of ffprobe -version"}));
    // Padded with blanks: the trimmed path is probed and reported.
    EXPECT_EQ(check_tool("  " + ffmpeg + "\t "), (ToolStatus{true, ffmpeg, "version of ffmpeg -version"}));

    const std::string invalid[] = {
        named_exe, versioned, upper, not_executable, folder.string(), (dir.path() / "missing" / "ffmpeg").string(),
        "  " + named_exe + " ", "", "   ",
    };
    for (const auto& path : invalid)
        EXPECT_EQ(check_tool(path), (ToolStatus{false, path, std::nullopt})) << "'" << path << "'";
    {
        // A relative path is refused even where it would name a real tool.
        test::CurrentFolder cwd(dir.path() / "a");
        EXPECT_EQ(check_tool("ffmpeg"), (ToolStatus{false, "ffmpeg", std::nullopt}));
        EXPECT_EQ(check_tool("./ffmpeg"), (ToolStatus{false, "./ffmpeg", std::nullopt}));
    }
    for (const auto& path : {named_exe, versioned, upper, not_executable})
        EXPECT_FALSE(fs::exists(path + ".ran")) << path;
    EXPECT_TRUE(fs::exists(ffmpeg + ".ran"));

    // A valid tool that answers with an empty first line is not found, but its path is shown.
    auto silent = test::write_fake_tool(dir.path() / "h" / "ffmpeg", "echo").string();
    EXPECT_EQ(check_tool(silent), (ToolStatus{false, silent, std::nullopt}));
}

}  // namespace
}  // namespace qb::ffmpeg
