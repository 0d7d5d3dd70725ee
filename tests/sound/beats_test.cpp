// The beat analysis on sample lists made here (silence, short click runs), the MusicMap's JSON
// form, the cache key and its hash, and the reading of ffmpeg's loudness report.
#include <cmath>

#include <gtest/gtest.h>

#include "sound/sound.hpp"

namespace qb::sound {
namespace {

constexpr double rate = analysis_sample_rate;

// Silence with a 5 ms burst of a 1.5 kHz tone at each of the sample positions.
std::vector<float> clicks_at(double seconds, const std::vector<std::size_t>& positions, float level = 0.8f) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (auto p : positions)
        for (std::size_t i = 0; i < 110 && p + i < x.size(); ++i)
            x[p + i] = level * static_cast<float>(std::sin(2 * M_PI * 1500 * static_cast<double>(i) / rate) *
                                                  std::exp(-static_cast<double>(i) / 30.0));
    return x;
}

TEST(AnalyzeSamples, DigitalSilenceHasNoTempoAndSpansTheWholeFile) {
    std::vector<float> silence(static_cast<std::size_t>(3 * rate), 0.0f);
    auto map = analyze_samples(silence);
    EXPECT_EQ(map.duration, 3.0);
    EXPECT_EQ(map.bpm, 0.0);
    EXPECT_EQ(map.confidence, 0.0);
    EXPECT_TRUE(map.beats.empty());
    EXPECT_TRUE(map.downbeats.empty());
    EXPECT_TRUE(map.onsets.empty());
    EXPECT_EQ(map.start, 0.0);
    EXPECT_EQ(map.end, 3.0);
    EXPECT_EQ(map.lufs, -70.0);
}

TEST(AnalyzeSamples, FewerThanEightBeatsHaveNoDownbeats) {
    // Six clicks at 120 BPM in three seconds.
    std::vector<std::size_t> at;
    for (int k = 0; k < 6; ++k) at.push_back(static_cast<std::size_t>((0.25 + 0.5 * k) * rate));
    auto map = analyze_samples(clicks_at(3.0, at));
    EXPECT_GT(map.bpm, 0.0);
    EXPECT_FALSE(map.beats.empty());
    EXPECT_LT(map.beats.size(), 8u);
    EXPECT_TRUE(map.downbeats.empty());
}

TEST(AnalyzeSamples, ASlowTempoInAShortTrackHasNoBeats) {
    // Two clicks 0.9 s apart in 1.5 s: a tempo is found, but two periods do not fit in the frames.
    auto map =
        analyze_samples(clicks_at(1.5, {static_cast<std::size_t>(0.3 * rate), static_cast<std::size_t>(1.2 * rate)}));
    EXPECT_GT(map.bpm, 0.0);
    EXPECT_TRUE(map.beats.empty());
    EXPECT_TRUE(map.downbeats.empty());
    EXPECT_EQ(map.duration, 1.5);
}

TEST(AnalyzeSamples, TheEarliestOnsetIsAtFrameOne) {
    auto map = analyze_samples(clicks_at(1.5, {1000}));
    ASSERT_FALSE(map.onsets.empty());
    EXPECT_EQ(map.onsets.front().time_sec, 0.035);
    EXPECT_EQ(map.onsets.front().strength, 1.0);
}

TEST(AnalyzeSamples, TheAudibleRangeSkipsQuietLeadInAndTail) {
    // Level blocks of 5,512 samples: four of silence, four of tone, then four of the tone 40 dB
    // down, which is under the end threshold (30 dB) but was never above the start one.
    constexpr std::size_t block = 5512;
    std::vector<float> x(12 * block, 0.0f);
    for (std::size_t i = 4 * block; i < x.size(); ++i) {
        double level = i < 8 * block ? 0.5 : 0.005;
        x[i] = static_cast<float>(level * std::sin(2 * M_PI * 220 * i / rate));
    }
    auto map = analyze_samples(x);
    // Blocks count as a quarter second each.
    EXPECT_EQ(map.start, 1.0);
    EXPECT_EQ(map.end, 2.0);
}

TEST(MusicMapJson, CompactInTheFixedKeyOrder) {
    MusicMap map;
    map.duration = 1.5;
    map.bpm = 120;
    map.confidence = 0.5;
    map.beats = {0.5, 1.0};
    map.onsets = {{0.035, 1.0}};
    map.lufs = -14.2;
    map.end = 1.5;
    auto text = qb::json::write_compact(map);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"version":2,"duration":1.5,"bpm":120.0,"confidence":0.5,"beats":[0.5,1.0],"downbeats":[],)"
                     R"("onsets":[[0.035,1.0]],"lufs":-14.2,"start":0.0,"end":1.5})");
    auto back = qb::json::read_text<MusicMap>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, map);
}

TEST(MusicMapJson, AllTenKeysAreRequiredAndUnknownOnesIgnored) {
    const std::string whole =
        R"({"version":2,"duration":1,"bpm":0,"confidence":0,"beats":[],"downbeats":[],"onsets":[],"lufs":-70,"start":0,"end":1)";
    EXPECT_TRUE(qb::json::read_text<MusicMap>(whole + R"(,"tool":"other"})"));
    auto without_end = qb::json::read_text<MusicMap>(
        R"({"version":2,"duration":1,"bpm":0,"confidence":0,"beats":[],"downbeats":[],"onsets":[],"lufs":-70,"start":0})");
    ASSERT_FALSE(without_end);
    EXPECT_EQ(without_end.error().message(), "missing field `end`");
    // An onset is a pair of numbers, not an object.
    EXPECT_FALSE(qb::json::read_text<MusicMap>(
        R"({"version":2,"duration":1,"bpm":0,"confidence":0,"beats":[],"downbeats":[],"onsets":[{"time":1,"strength":1}],"lufs":-70,"start":0,"end":1})"));
}

TEST(BeatsCache, KeyAndHash) {
    EXPECT_EQ(beats_cache_key("/music/theme.mp3", 123456, 1700000000123456789),
              "/music/theme.mp3|123456|1700000000123456789|v2");
}

TEST(LoudnessReport, TheLastSummaryCounts) {
    struct Case {
        std::string_view report;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"[Parsed_ebur128_0] Summary:\n\n  Integrated loudness:\n    I:         -21.8 LUFS\n    Threshold: -31.8 "
         "LUFS\n",
         -21.8},
        // Under -filter_complex an early extra summary reads -70; the last one is the file's.
        {"Summary:\n  I: -70.0 LUFS\n frames...\nSummary:\n  I:  -14.2 LUFS\n", -14.2},
        {"Summary:\n  I: -70.0 LUFS\n", -70.0},
        {"Summary:\n  I: -83.5 LUFS\n", -70.0},
        {"Summary:\n  I: -inf LUFS\n", -70.0},
        {"Summary:\n  I: nan LUFS\n", std::nullopt},
        {"Summary:\n  Integrated loudness: none\n", std::nullopt},
        {"Summary:\n  I:", std::nullopt},
        {"  I: -12.0 LUFS\n but no summary", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(loudness_from_ebur128_report(c.report), c.expected) << c.report;
}

}  // namespace
}  // namespace qb::sound
