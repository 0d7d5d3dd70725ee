// Fitting music to length with real ffmpeg runs, measured with ffprobe: the bar-based loop of a
// track whose beat grid is known, the plain loop, reuse of finished files, and failed runs that
// leave nothing behind for the next call to mistake for music.
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "sound/sound.hpp"
#include "sound/sound_fixture.hpp"
#include "support/fake_tool.hpp"
#include "support/log_capture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;

struct MusicLoopItest : test::SoundItest {
    // A tone of `seconds` (a small mono WAV, quick to make and to read).
    fs::path tone(std::string_view name, double seconds) {
        return test::make_expr_wav(temp.path() / name, "0.2*sin(2*PI*330*t)", seconds, 8000);
    }
    // Stores a beat grid for the file as the analysis would, so that the loop uses exactly it.
    void store_map(const fs::path& file, double duration, double bpm, std::vector<double> downbeats) {
        MusicMap map;
        map.duration = duration;
        map.bpm = bpm;
        map.confidence = bpm > 0 ? 0.8 : 0;
        if (bpm > 0)
            for (double t = 0.5; t < duration; t += 60 / bpm) map.beats.push_back(t);
        map.downbeats = std::move(downbeats);
        map.lufs = -20;
        map.end = duration;
        auto entry = beats_cache_path(file);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(base::write_file_atomic(*entry, *qb::json::write_compact(map)));
    }
    // Every name in the source folder that is neither the source nor in `keep`.
    std::vector<std::string> leftovers(const std::vector<std::string>& keep) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp.path())) {
            auto name = e.path().filename().string();
            if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
        }
        return names;
    }
};

TEST_F(MusicLoopItest, ALongEnoughSourceIsReturnedAndNothingRuns) {
    auto source = temp.path() / "theme.mp3";
    EXPECT_EQ(loop_music_to_length(temp.path() / "no-such-ffmpeg", source, 60, 60), source);
    EXPECT_EQ(loop_music_to_length(temp.path() / "no-such-ffmpeg", source, 61, 60), source);
}

TEST_F(MusicLoopItest, TheBarLoopRepeatsWholeBarsToTheLengthItWorksOut) {
    auto source = tone("theme.wav", 100);
    store_map(source, 100, 120, {0.1, 8, 48, 88, 98});
    auto fitted = loop_music_to_length(ffmpeg, source, 100, 300);
    ASSERT_TRUE(fitted) << fitted.error().display();
    EXPECT_EQ(*fitted, temp.path() / "theme_bars300.m4a");
    // M - u + v + n (v - u) = 100 - 8 + 88 + 2 x 80, not cut to 300.
    EXPECT_NEAR(test::probe_duration(*fitted), 340.0, 0.1);

    // Any need that rounds up to the same second reuses the file; nothing runs.
    EXPECT_EQ(loop_music_to_length(recording_ffmpeg(), source, 100, 299.2), *fitted);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(leftovers({"theme.wav", "theme_bars300.m4a", "fake"}), std::vector<std::string>{});
}

TEST_F(MusicLoopItest, ThePlainLoopCrossfadesCopiesAndCutsToTheNeed) {
    auto source = tone("bed", 30);
    store_map(source, 30, 0, {});
    auto fitted = loop_music_to_length(ffmpeg, source, 30, 100);
    ASSERT_TRUE(fitted) << fitted.error().display();
    // A name without an extension keeps its whole name.
    EXPECT_EQ(*fitted, temp.path() / "bed_loop100.m4a");
    EXPECT_NEAR(test::probe_duration(*fitted), 100.0, 0.05);
}

TEST_F(MusicLoopItest, AFailedBarRunLeavesNoBarsFileAndThePlainLoopFollows) {
    auto source = temp.path() / "broken.mp3";
    {
        // A start that names MP3 frames and then garbage: ffmpeg can read no audio from it.
        std::string bytes = "ID3\x03";
        bytes += std::string(4000, '\x5a');
        ASSERT_TRUE(base::write_file_atomic(source, bytes));
    }
    store_map(source, 100, 120, {8, 48, 88, 98});
    qb::test::LogCapture log;
    auto fitted = loop_music_to_length(ffmpeg, source, 100, 300);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(fitted.error().message().starts_with("Music loop failed: ")) << fitted.error().message();
    EXPECT_LE(base::scalar_count(fitted.error().message()), std::string_view("Music loop failed: ").size() + 300);
    EXPECT_NE(log.text().find("Bar-based music loop failed: "), std::string::npos) << log.text();
    // Neither method left a file, finished or partial.
    EXPECT_EQ(leftovers({"broken.mp3"}), std::vector<std::string>{});
}

TEST_F(MusicLoopItest, AFolderOfTheBarsNameIsNotTakenForMusic) {
    auto source = tone("theme.wav", 40);
    store_map(source, 40, 120, {8, 16, 32, 36});
    fs::create_directories(temp.path() / "theme_bars90.m4a");
    qb::test::LogCapture log;
    auto fitted = loop_music_to_length(ffmpeg, source, 40, 90);
    ASSERT_TRUE(fitted) << fitted.error().display();
    EXPECT_EQ(*fitted, temp.path() / "theme_loop90.m4a");
    EXPECT_TRUE(fs::is_regular_file(*fitted));
    EXPECT_NEAR(test::probe_duration(*fitted), 90.0, 0.05);
    EXPECT_NE(log.text().find("Bar-based music loop failed: "), std::string::npos);
    EXPECT_EQ(leftovers({"theme.wav", "theme_bars90.m4a", "theme_loop90.m4a"}), std::vector<std::string>{});
}

TEST_F(MusicLoopItest, AnFfmpegThatCannotStartIsAnIoError) {
    auto source = tone("theme.wav", 20);
    auto fitted = loop_music_to_length(temp.path() / "no-such" / "ffmpeg", source, 20, 60);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace qb::sound
