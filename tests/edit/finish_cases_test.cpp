// Runs tests/fixtures/edit/finish.cases: fixture productions (fixture.hpp) through the whole
// edit builder, printed as what the last phase adds (finish_description.hpp). Also the pieces of
// the last phase that stand on their own: WAV lengths, brightness peaks, estimated word timings.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "edit/finish_description.hpp"
#include "support/case_file.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::edit {
namespace {

TEST(EditFinishCases, Finish) {
    qb::test::check_case_file(std::filesystem::path(qb::test::fixtures_dir) / "edit" / "finish.cases",
                              test::run_finish_case);
}

std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return out;
}

// A header: "RIFF", size, form, a "fmt " chunk with a byte rate, an odd-sized "LIST" chunk with
// its pad byte, then "data" with the given size field.
std::string wav_head(std::string_view form, std::uint32_t byte_rate, std::uint32_t data_size) {
    std::string fmt_chunk =
        std::string("\x01\x00\x01\x00", 4) + le32(byte_rate / 2) + le32(byte_rate) + std::string("\x02\x00\x10\x00", 4);
    return "RIFF" + le32(0) + std::string(form) + "fmt " + le32(16) + fmt_chunk + "LIST" + le32(3) + "abc" +
           std::string(1, '\0') + "data" + le32(data_size);
}

TEST(EditWavLength, ChunkWalk) {
    const std::string plain = wav_head("WAVE", 16000, 32000);
    EXPECT_EQ(wav_duration_from_header(plain, plain.size() + 32000), 2.0);
    // A streaming writer's size fields: the length comes from the file's size.
    const std::string ones = wav_head("WAVE", 16000, 0xFFFFFFFFu);
    EXPECT_EQ(wav_duration_from_header(ones, ones.size() + 8000), 0.5);
    const std::string zero = wav_head("WAVE", 16000, 0);
    EXPECT_EQ(wav_duration_from_header(zero, zero.size() + 16000), 1.0);
    // "RIFF" with another form type.
    const std::string avi = wav_head("AVI ", 16000, 32000);
    EXPECT_EQ(wav_duration_from_header(avi, avi.size() + 32000), std::nullopt);
    EXPECT_EQ(wav_duration_from_header(plain.substr(0, 19), 1000), std::nullopt);
    EXPECT_EQ(wav_duration_from_header(wav_head("WAVE", 0, 32000), 40000), std::nullopt);
    // No "data" chunk within the bytes read.
    EXPECT_EQ(wav_duration_from_header(plain.substr(0, plain.size() - 8), 40000), std::nullopt);
}

TEST(EditWavLength, CacheFollowsTheFile) {
    qb::test::TempDir dir;
    const auto path = dir.path() / "a.wav";
    test::fixture_wav(path, 1.0, 0.05, false);
    EXPECT_NEAR(wav_duration_cached(path).value_or(-1), 1.0, 1e-9);
    test::fixture_wav(path, 2.5, 0.05, true);
    EXPECT_NEAR(wav_duration_cached(path).value_or(-1), 2.5, 1e-9);
    EXPECT_EQ(wav_duration_cached(dir.path() / "missing.wav"), std::nullopt);
}

TEST(EditVisualPeaks, PrintedSamplesAndFlash) {
    const std::string print =
        "frame:0    pts:0       pts_time:0\r\n"
        "lavfi.signalstats.YAVG=40.5\r\n"
        "frame:1    pts:1       pts_time:0.0833\n"
        "lavfi.signalstats.YAVG=nonsense\n"
        "frame:2    pts:2       pts_time:3\n"
        "  lavfi.signalstats.YAVG=60.5\n"
        "frame:3    pts:3       pts_time:3.0833\n"
        "lavfi.signalstats.YAVG=59\n";
    auto samples = luma_samples_from_print(print);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1], (std::pair<double, double>{3.0, 60.5}));
    EXPECT_EQ(flash_time(samples), 3.0);
    // A swing of 11 is no flash.
    std::vector<std::pair<double, double>> calm{{0, 40}, {1, 51}, {2, 45}};
    EXPECT_EQ(flash_time(calm), std::nullopt);
    // A value before any time adds nothing.
    EXPECT_TRUE(luma_samples_from_print("lavfi.signalstats.YAVG=40\n").empty());
}

TEST(EditCaptions, EstimatedTimingsFollowWordLengths) {
    auto words = estimate_word_timings("ab  čdef", 1.0, 2.0);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_DOUBLE_EQ(words[0].start, 1.0);
    EXPECT_DOUBLE_EQ(words[0].end, 1.75);  // (2 + 1) / (3 + 5) of 2 s
    EXPECT_DOUBLE_EQ(words[1].end, 3.0);
    EXPECT_TRUE(estimate_word_timings(" \t ", 0, 1).empty());
}

}  // namespace
}  // namespace qb::edit
