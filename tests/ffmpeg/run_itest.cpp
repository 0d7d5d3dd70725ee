/*
 * Exercises the three ways to run ffmpeg: with progress reports, as an analysis that returns its
 * standard error, and for its standard output. Scripts stand in for ffmpeg where exact arguments,
 * output or exit codes matter, and the real program is used where its own behaviour does. A
 * progress run that fails or is cancelled must delete the files in remove_on_failure, but one
 * whose program cannot start must leave them. Several tests therefore create such a file first and
 * look for it afterwards. The temporary folder doubles as the working folder of the runs that take
 * one, and the scripts write their records there.
 */
#include <atomic>
#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffmpeg/ffmpeg.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::ffmpeg {
namespace {

using namespace std::chrono_literals;

// Enough for tests that use scripts or input made by ffmpeg itself. They do not depend on the
// media set, so they still run when it cannot be made.
class FfmpegRunTest : public ::testing::Test {
protected:
    test::TempDir dir_;
};

// Runs of the real ffmpeg on the tiny media set.
class FfmpegRunOnMediaTest : public FfmpegRunTest {
protected:
    void SetUp() override {
        const auto& media = test::shared_tiny_media();
        // Stops before the result is dereferenced; a failed one holds no media.
        ASSERT_TRUE(media) << media.error().display();
        media_ = &*media;
    }
    const test::TinyMedia* media_ = nullptr;
};

// Leaves a file in place before a run, so that its removal, or its survival, can be seen. The
// stream is closed at the end of the statement.
void touch(const std::filesystem::path& p) { std::ofstream(p) << "old"; }

// A fake ffmpeg that records its arguments (relative to its working folder), prints a fixed set
// of progress lines, writes `stderr_text` and exits with `code`.
std::filesystem::path progress_fake(const std::filesystem::path& dir, int code, std::string_view stderr_text = "") {
    // stderr_text lands between single quotes in the script, so it must not contain one itself. It
    // is printed through %s, which leaves percent signs and backslashes in it alone. args.txt is a
    // relative path and ends up in the folder the run was given.
    return test::write_fake_tool(dir / "ffmpeg", fmt::format(R"(for a in "$@"; do printf '%s\n' "$a"; done > args.txt
printf 'frame=1\nout_time_us=-5000\nout_time_ms=2500000\nout_time_us=N/A\nout_time=00:00:01.000000\n'
printf 'progress=continue\nout_time_us=9000000\nprogress=end\n'
printf '%s' '{}' >&2
exit {}
)",
                                                             stderr_text, code));
}

TEST_F(FfmpegRunOnMediaTest, EncodeReportsProgressAndEndsAtOne) {
    auto out = dir_.path() / "out.mp4";
    std::vector<double> seen;
    // "-re" paces the input in real time, so that ffmpeg reports several times on the way.
    auto result = run_ffmpeg_with_progress(
        {.args = {"-re", "-i", media_->video.string(), "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y",
                  out.string()},
         .remove_on_failure = {out},
         .ffmpeg = test::system_ffmpeg(),
         .cwd = dir_.path(),
         .duration_sec = 2.0},
        [&](double f) { seen.push_back(f); }, [] { return false; });
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
    // The closing 1.0 and at least one report before it.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 1.0);
    for (double f : seen) {
        EXPECT_GE(f, 0.0);
        EXPECT_LE(f, 1.0);
    }
    // Reports of just 0 and 1 would pass the checks above, so one real value from the middle is
    // asked for.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0.0 && f < 1.0; }));
}

TEST_F(FfmpegRunTest, FixedArgumentsWorkingFolderAndProgressReading) {
    auto ffmpeg = progress_fake(dir_.path(), 0, "warning only\n");
    std::vector<double> seen;
    // With a length of 5 s the script's times give 0 for -5000, 2.5 / 5 = 0.5, and 9 / 5 = 1.8,
    // which is held at 1. The lines with N/A, the clock time and "progress=" give no report. The
    // second 1.0 comes from the run ending well.
    auto result = run_ffmpeg_with_progress(
        {.args = {"-i", "in put.mp4", "-y", "out.mp4"}, .ffmpeg = ffmpeg, .cwd = dir_.path(), .duration_sec = 5.0},
        [&](double f) { seen.push_back(f); }, [] { return false; });
    ASSERT_TRUE(result) << result.error().display();
    // A successful run returns what ffmpeg wrote to standard error, so warnings are not lost.
    EXPECT_EQ(*result, "warning only\n");
    // The fixed arguments come before the caller's own, and "in put.mp4" on one line shows that it
    // was passed as a single argument. Finding the file in dir_ also proves the working folder.
    EXPECT_EQ(test::recorded_text(dir_.path() / "args.txt"),
              "-hide_banner\n-nostdin\n-nostats\n-loglevel\nerror\n-progress\npipe:1\n-i\nin put.mp4\n-y\nout.mp4\n");
    // A negative time counts as 0, 2,500,000 after either key is 2.5 s, a time past the end is 1.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.5, 1.0, 1.0}));
}

TEST_F(FfmpegRunTest, UnknownLengthReportsOnlyTheEnd) {
    auto ffmpeg = progress_fake(dir_.path(), 0);
    std::vector<double> seen;
    // Without duration_sec there is nothing to divide by, so the times in the output are not
    // reported and the successful end is.
    auto ok = run_ffmpeg_with_progress(
        {.ffmpeg = ffmpeg, .cwd = dir_.path()}, [&](double f) { seen.push_back(f); }, [] { return false; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(seen, std::vector<double>{1.0});

    seen.clear();
    // Written to the same path as the first script. A length of 0 below counts as unknown, just
    // like one that is not given.
    auto failing = progress_fake(dir_.path(), 1, "Error opening output\n");
    auto failed = run_ffmpeg_with_progress(
        {.ffmpeg = failing, .cwd = dir_.path(), .duration_sec = 0}, [&](double f) { seen.push_back(f); },
        [] { return false; });
    ASSERT_FALSE(failed);
    // The script prints "progress=end" before it fails, so the closing 1.0 has to depend on the
    // exit code and not on that line.
    EXPECT_TRUE(seen.empty());
}

TEST_F(FfmpegRunTest, FailureTextComesFromStandardErrorAndOutputsAreRemoved) {
    auto ffmpeg = progress_fake(dir_.path(), 1,
                                "Stream mapping:\n[libx264 @ 0x1] Error setting profile\n\nTask finished with error "
                                "code: -22 (Invalid argument)\nConversion failed!\n");
    auto out = dir_.path() / "out.mp4";
    // The script writes no output, so the file has to be there beforehand for its removal to be
    // seen.
    touch(out);
    // The second path does not exist, and that must not change the error. The empty progress
    // callback is allowed.
    auto result = run_ffmpeg_with_progress(
        {.remove_on_failure = {out, dir_.path() / "never-written.mp4"}, .ffmpeg = ffmpeg, .cwd = dir_.path()}, {},
        [] { return false; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Tool);
    // The "Task finished" line is skipped when error lines are picked but still counts among the
    // last three lines, so it appears after the " || " and not before it. The blank line is
    // dropped.
    EXPECT_EQ(result.error().display(),
              "FFmpeg failed: [libx264 @ 0x1] Error setting profile | Conversion failed! || [libx264 @ 0x1] Error "
              "setting profile | Task finished with error code: -22 (Invalid argument) | Conversion failed!");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(FfmpegRunOnMediaTest, BrokenInputGivesFfmpegsReason) {
    auto out = dir_.path() / "out.mkv";
    touch(out);
    auto result = run_ffmpeg_with_progress({.args = {"-i", media_->corrupt.string(), "-c", "copy", "-y", out.string()},
                                            .remove_on_failure = {out},
                                            .ffmpeg = test::system_ffmpeg(),
                                            .cwd = dir_.path(),
                                            .duration_sec = 2},
                                           {}, [] { return false; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Tool);
    const auto& text = result.error().display();
    EXPECT_TRUE(text.starts_with("FFmpeg failed: ")) << text;
    // The rest of the text holds ffmpeg's own prefixes and the path of the file, so the test looks
    // for this part alone.
    auto reason = "Invalid data found when processing input";
    auto first = text.find(reason);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, text.find(" || ")) << "the reason is among the picked lines: " << text;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(FfmpegRunTest, StandardErrorThatIsNotUtf8StillExplainsTheFailure) {
    // ffmpeg prints the file name's bytes as they are; the message must survive them.
    auto missing = dir_.path() / "caf\xE9.mp4";
    // "-f null -" writes no file, so there is nothing to clean up. The run fails because its input
    // does not exist.
    auto result = run_ffmpeg_with_progress(
        {.args = {"-i", missing.string(), "-f", "null", "-"}, .ffmpeg = test::system_ffmpeg(), .cwd = dir_.path()}, {},
        [] { return false; });
    ASSERT_FALSE(result);
    const auto& text = result.error().display();
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    // E9 would begin a three-byte sequence, but a dot follows, so this one byte becomes one
    // replacement character and the rest of the name stays readable.
    EXPECT_NE(text.find("caf\xEF\xBF\xBD.mp4"), std::string::npos) << text;
}

TEST_F(FfmpegRunTest, CancelEndsTheRunAndRemovesItsOutputs) {
    auto out = dir_.path() / "long.mkv";
    auto other = dir_.path() / "finished-part.txt";
    // A listed file that ffmpeg does not write itself; it has to go as well.
    touch(other);
    // Handed to the run itself, where other tests pass a function. An atomic cannot be copied, so
    // the run looks at this very flag and sees it change while ffmpeg is working.
    std::atomic<bool> cancel{false};
    bool output_seen = false;
    auto started = std::chrono::steady_clock::now();
    auto result = run_ffmpeg_with_progress(
        {.args = {"-re", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=120", "-c:v", "libx264",
                  "-preset", "ultrafast", "-y", out.string()},
         .remove_on_failure = {out, other},
         .ffmpeg = test::system_ffmpeg(),
         .cwd = dir_.path(),
         .duration_sec = 120},
        [&](double) {
            // Cancel once ffmpeg has really begun writing.
            if (std::filesystem::exists(out)) {
                output_seen = true;
                cancel = true;
            }
        },
        cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(result.error().display(), "Cancelled by user");
    // Without this, the check for the missing output would also pass if ffmpeg had never created
    // it.
    EXPECT_TRUE(output_seen);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(other));
    // "-re" paces the 120 s of input in real time, so a run that was left alone would take longer
    // than this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100s) << "the run was not stopped";
}

TEST_F(FfmpegRunTest, CancelBeforeAnythingArrivedStillCleansUp) {
    auto out = dir_.path() / "out.mkv";
    touch(out);
    // exec puts the sleep in place of the shell, so there is one process to stop. It prints
    // nothing, so the cancel has to be looked at even while no output arrives.
    auto slow = test::write_fake_tool(dir_.path() / "ffmpeg", "exec sleep 60\n");
    int asked = 0;
    auto result = run_ffmpeg_with_progress({.remove_on_failure = {out}, .ffmpeg = slow, .cwd = dir_.path()}, {},
                                           [&] { return ++asked >= 3; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
    // The third answer is the first yes, and after it the question is not asked again.
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(FfmpegRunTest, ProgramThatCannotStartKeepsTheFiles) {
    auto out = dir_.path() / "out.mp4";
    touch(out);
    auto result = run_ffmpeg_with_progress(
        {.remove_on_failure = {out}, .ffmpeg = dir_.path() / "no-ffmpeg-here", .cwd = dir_.path()}, {},
        [] { return false; });
    ASSERT_FALSE(result);
    // Here a program that cannot start is a Tool error with its own text, while run_ffmpeg_capture
    // reports the same case as an Io error. "os error 2" is the system's code for a file that does
    // not exist.
    EXPECT_EQ(result.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(result.error().display().starts_with("Can't start FFmpeg: ")) << result.error().display();
    EXPECT_NE(result.error().display().find("os error 2"), std::string::npos) << result.error().display();
    // Nothing was run, so the file is an earlier one and not a half-written output.
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(FfmpegRunOnMediaTest, CaptureReturnsStandardErrorOfAnAnalysis) {
    // volumedetect writes its results to standard error as log lines, and "-f null -" throws the
    // decoded sound away, so the returned text is the whole result.
    auto text = run_ffmpeg_capture(test::system_ffmpeg(), dir_.path(),
                                   {"-i", media_->video.string(), "-af", "volumedetect", "-f", "null", "-"});
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_NE(text->find("mean_volume:"), std::string::npos) << *text;
    EXPECT_NE(text->find("max_volume:"), std::string::npos);

    auto broken =
        run_ffmpeg_capture(test::system_ffmpeg(), dir_.path(), {"-i", media_->corrupt.string(), "-f", "null", "-"});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(broken.error().display().starts_with("FFmpeg analysis failed: ")) << broken.error().display();
    EXPECT_NE(broken.error().display().find("Invalid data found when processing input"), std::string::npos);
}

TEST_F(FfmpegRunTest, CaptureArgumentsOutputsAndFailureText) {
    // The capture puts three arguments of its own in front, so "$5" is the second one given by the
    // test, and "fail" there makes the script exit with 1. \377 is the byte FF in octal, which is
    // not valid UTF-8.
    auto ffmpeg = test::write_fake_tool(dir_.path() / "ffmpeg", R"(for a in "$@"; do printf '%s\n' "$a"; done > args.txt
echo 'on standard output'
printf 'a\nb\n\377\n' >&2
[ "$5" = "fail" ] && exit 1
exit 0
)");
    auto ok = run_ffmpeg_capture(ffmpeg, dir_.path(), {"-i", "x"});
    ASSERT_TRUE(ok) << ok.error().display();
    // The line on standard output is left out, and the bad byte is replaced.
    EXPECT_EQ(*ok, "a\nb\n\xEF\xBF\xBD\n");
    // Unlike a progress run, a capture passes no "-loglevel error", which would silence the log
    // lines an analysis reads.
    EXPECT_EQ(test::recorded_text(dir_.path() / "args.txt"), "-hide_banner\n-nostdin\n-nostats\n-i\nx\n");

    auto failed = run_ffmpeg_capture(ffmpeg, dir_.path(), {"-i", "fail"});
    ASSERT_FALSE(failed);
    // The last lines come first, and the bad byte is replaced here too.
    EXPECT_EQ(failed.error().display(), "FFmpeg analysis failed: \xEF\xBF\xBD | b | a");

    auto missing = run_ffmpeg_capture(dir_.path() / "none", dir_.path(), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST_F(FfmpegRunTest, AHangingCaptureOrOutputRunEndsAtItsLimitOrItsCancel) {
    auto hanging = test::write_fake_tool(dir_.path() / "ffmpeg", "exec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    auto capture = run_ffmpeg_capture(hanging, dir_.path(), {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().display(), "FFmpeg took longer than 0.3 s and was stopped.");
    // The output run takes no working folder, and the empty last argument means that nothing can
    // cancel it, so the limit alone ends it.
    auto output = run_ffmpeg_output(hanging, {}, std::chrono::milliseconds(300), {});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind(), ErrorKind::Tool);
    // A cancel raised while the run waits ends it at the next look.
    std::atomic<int> looks{0};
    // There is no time limit here, so the cancel is what can end the run. The first three looks
    // say no and the fourth says yes.
    auto cancelled = run_ffmpeg_capture(hanging, dir_.path(), {}, std::nullopt, [&] { return ++looks > 3; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    // One clock covers all three runs, each of which would take 30 s if it waited for the script.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "no run waited for the sleep";

    // Its standard output is what the output run answers, whatever the exit status.
    auto talking = test::write_fake_tool(dir_.path() / "talking", "printf 'frames'\necho noise >&2\nexit 3\n");
    // The script exits with 3 and also writes to standard error. Neither makes the run fail, and
    // the noise does not get into the answer.
    auto frames = run_ffmpeg_output(talking, {}, std::chrono::seconds(30), {});
    ASSERT_TRUE(frames) << frames.error().display();
    EXPECT_EQ(*frames, "frames");
}

}  // namespace
}  // namespace qb::ffmpeg
