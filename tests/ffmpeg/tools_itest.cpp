/*
 * Runs the ffmpeg version query, the choice of graph-file option and the hardware encoder
 * detection against real processes. Some tests use the installed ffmpeg, to show that real builds
 * accept the arguments. The others write shell scripts that stand in for it and append a line to
 * calls.txt per run, so a test can check both the answer and how many processes it cost. Those
 * counts are what prove that versions and encoder lists are remembered.
 */
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffmpeg/ffmpeg.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::ffmpeg {
namespace {

// Counts newline characters, so a last line without one would be missed; the fakes write with
// echo, which ends each call's line.
std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A fake ffmpeg that answers -version with `line` and notes every call in calls.txt.
std::filesystem::path version_fake(const std::filesystem::path& dir, std::string_view line) {
    // The script appends with >>, so the count carries on when a test writes a second fake into
    // the same folder. `line` lands inside single quotes and must not contain one itself.
    return test::write_fake_tool(dir / "ffmpeg", fmt::format("echo call >> '{}'\necho '{}'\necho 'built with gcc'\n",
                                                            (dir / "calls.txt").string(), line));
}

TEST(FfmpegVersionRun, InstalledFfmpegAcceptsTheChosenGraphFileOption) {
    test::TempDir dir;
    auto version = ffmpeg_version(test::system_ffmpeg());
    ASSERT_TRUE(version) << version.error().display();
    ASSERT_TRUE(version->major || version->development) << version->line;

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(dir.path() / "graph.txt") << "[0:v]scale=64:36[v]";
    auto args = filter_complex_file_args(test::system_ffmpeg(), "graph.txt");
    ASSERT_TRUE(args) << args.error().display();
    // The option's spelling is pinned only for a known major below 7; for other builds the run
    // below is the judge.
    if (version->major && *version->major < 7) {
        EXPECT_EQ(args->front(), "-filter_complex_script");
    }
    // Whatever the version, ffmpeg must take the graph from the file this way.
    std::vector<std::string> run_args = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=5:duration=0.4"};
    // The graph arguments follow the input they read from, and -map then picks the [v] label that
    // the graph defines.
    run_args.insert(run_args.end(), args->begin(), args->end());
    run_args.insert(run_args.end(), {"-map", "[v]", "-f", "null", "-"});
    auto ran = run_ffmpeg_capture(test::system_ffmpeg(), dir.path(), run_args);
    EXPECT_TRUE(ran) << ran.error().display();
}

TEST(FfmpegVersionRun, NewerFfmpegGetsTheSlashFormAndIsAskedOnce) {
    test::TempDir dir;
    auto fake = version_fake(dir.path(), "ffmpeg version 7.1 Copyright (c) 2000-2024 the FFmpeg developers");
    auto args = filter_complex_file_args(fake, dir.path() / "g.txt");
    ASSERT_TRUE(args) << args.error().display();
    EXPECT_EQ(*args, (std::vector<std::string>{"-/filter_complex", (dir.path() / "g.txt").string()}));
    auto version = ffmpeg_version(fake);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 7);
    EXPECT_EQ(version->minor, 1);
    // Two questions, one process: the option choice above already ran the fake, and ffmpeg_version
    // reused its answer.
    EXPECT_EQ(count_lines(test::recorded_text(dir.path() / "calls.txt")), 1u);

    // An executable replaced in place is asked again.
    version_fake(dir.path(), "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers");
    auto older = filter_complex_file_args(fake, "g.txt");
    ASSERT_TRUE(older);
    EXPECT_EQ(*older, (std::vector<std::string>{"-filter_complex_script", "g.txt"}));
    EXPECT_EQ(count_lines(test::recorded_text(dir.path() / "calls.txt")), 2u);
}

TEST(FfmpegVersionRun, FfmpegThatCannotAnswerIsAToolError) {
    test::TempDir dir;
    auto missing = filter_complex_file_args(dir.path() / "no-ffmpeg", "g.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Tool);
    // Exits with success but prints nothing, so a zero exit code alone does not count as an
    // answer.
    auto mute = test::write_fake_tool(dir.path() / "ffmpeg", "exit 0\n");
    auto silent = ffmpeg_version(mute);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind(), ErrorKind::Tool);
}

bool machine_may_have_gpu() {
    return std::filesystem::exists("/dev/dri") || std::filesystem::exists("/dev/nvidia0");
}

TEST(FfmpegEncodersRun, NoneWorkWithoutAGpu) {
    if (machine_may_have_gpu()) GTEST_SKIP() << "this machine has a GPU device; the list may rightly be non-empty";
    // Debian's ffmpeg lists the NVIDIA and Intel encoders; without the hardware each test fails.
    auto ffmpeg = test::system_ffmpeg();
    EXPECT_TRUE(list_hw_encoders(ffmpeg).empty());
    EXPECT_FALSE(test_encoder(ffmpeg, "h264_nvenc"));
    // The control for the line above: a software encoder passes the same test, so the nvenc
    // failure is not caused by the test command.
    EXPECT_TRUE(test_encoder(ffmpeg, "libx264")) << "the test frame itself must encode";

    HwEncoderCache cache;
    int lookups = 0;
    auto find = [&]() -> Result<std::filesystem::path> {
        ++lookups;
        return ffmpeg;
    };
    EXPECT_TRUE(cached_hw_encoders(cache, find).empty());
    // An empty list is stored as a result of its own, distinct from "not detected yet"; otherwise
    // machines without a GPU would repeat the detection on each call.
    ASSERT_TRUE(cache.get());
    EXPECT_TRUE(cache.get()->empty());
    EXPECT_TRUE(cached_hw_encoders(cache, find).empty());
    EXPECT_EQ(lookups, 1);
}

// A fake ffmpeg with a listing of `listing` that exits with `listing_code`, on which only the
// Intel encoders pass their test; every call is noted in calls.txt.
std::filesystem::path encoder_fake(const std::filesystem::path& dir, std::string_view listing, int listing_code) {
    // "$2" is -encoders only in the listing call, which runs as "-hide_banner -encoders". In the
    // other calls the loop keeps the previous argument in prev, so enc ends up as the word after
    // -c:v.
    return test::write_fake_tool(dir / "ffmpeg", fmt::format(R"(echo "$*" >> '{}'
if [ "$2" = "-encoders" ]; then
  printf '%s\n' 'Encoders:' ' V..... libx264   libx264 H.264' '{}'
  exit {}
fi
enc=
prev=
for a in "$@"; do [ "$prev" = "-c:v" ] && enc="$a"; prev="$a"; done
case "$enc" in
  *_qsv) exit 0 ;;
  *) echo "Cannot load $enc" >&2; exit 1 ;;
esac
)", (dir / "calls.txt").string(), listing, listing_code));
}

TEST(FfmpegEncodersRun, ListsOnlyEncodersThatPassTheirTest) {
    test::TempDir dir;
    // The listing exits with 1, yet its output is still used.
    auto fake = encoder_fake(dir.path(), " V..... h264_nvenc\n V..... hevc_nvenc\n V..... h264_qsv\n V..... hevc_qsv\n"
                                         " V..... h264_amf\n V..... hevc_amf", 1);
    EXPECT_EQ(list_hw_encoders(fake), (std::vector<std::string>{"h264_qsv", "hevc_qsv"}));
    auto calls = test::recorded_text(dir.path() / "calls.txt");
    std::string expected = "-hide_banner -encoders\n";
    // Whole-text equality also fixes the order: one listing, then one test per candidate in the
    // order of hw_encoder_candidates, going on after failures.
    for (auto name : hw_encoder_candidates)
        expected += fmt::format("-hide_banner -loglevel error -f lavfi -i color=black:s=256x256:d=0.1 -frames:v 1 -c:v {} "
                                "-f null -\n", name);
    EXPECT_EQ(calls, expected);
}

TEST(FfmpegEncodersRun, OnlyListedCandidatesAreTested) {
    test::TempDir dir;
    // "xh264_qsvx" holds the name as a plain substring, which is enough.
    auto fake = encoder_fake(dir.path(), " V..... xh264_qsvx\n V..... h264_vaapi", 0);
    // The result carries the candidate's name, not the listed word. Two calls, the listing and one
    // test, show that h264_vaapi was never tried.
    EXPECT_EQ(list_hw_encoders(fake), std::vector<std::string>{"h264_qsv"});
    EXPECT_EQ(count_lines(test::recorded_text(dir.path() / "calls.txt")), 2u);

    test::TempDir none;
    auto plain = encoder_fake(none.path(), " V..... libx265", 0);
    EXPECT_TRUE(list_hw_encoders(plain).empty());
    EXPECT_EQ(test::recorded_text(none.path() / "calls.txt"), "-hide_banner -encoders\n");

    // A program that cannot start gives an empty list and a failed test, not an error.
    EXPECT_TRUE(list_hw_encoders(none.path() / "no-ffmpeg").empty());
    EXPECT_FALSE(test_encoder(none.path() / "no-ffmpeg", "h264_qsv"));
}

TEST(FfmpegEncodersRun, CacheDetectsOnceUntilCleared) {
    test::TempDir dir;
    auto fake = encoder_fake(dir.path(), " V..... h264_qsv", 0);
    HwEncoderCache cache;
    auto find = [&]() -> Result<std::filesystem::path> { return fake; };
    EXPECT_EQ(cached_hw_encoders(cache, find), std::vector<std::string>{"h264_qsv"});
    EXPECT_EQ(cached_hw_encoders(cache, find), std::vector<std::string>{"h264_qsv"});
    EXPECT_EQ(count_lines(test::recorded_text(dir.path() / "calls.txt")), 2u);  // one listing, one test
    // Clearing forces a new listing and a new test, which takes the count from 2 to 4.
    cache.clear();
    EXPECT_EQ(cached_hw_encoders(cache, find), std::vector<std::string>{"h264_qsv"});
    EXPECT_EQ(count_lines(test::recorded_text(dir.path() / "calls.txt")), 4u);
}

}  // namespace
}  // namespace qb::ffmpeg
