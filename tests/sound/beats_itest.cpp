// The beat and loudness analysis on audio made with ffmpeg: click tracks at known tempos with
// accented bar starts, digital silence and tones of known loudness; and its cache: served
// without ffmpeg, never filled by a failed or broken-off run, private to the user.
#include <sys/stat.h>

#include <charconv>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "ffmpeg/tool_location.hpp"
#include "sound/sound.hpp"
#include "sound/sound_fixture.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;

struct BeatsItest : test::SoundItest {
    // A stand-in for ffmpeg that hands the decode (or the loudness run) to a script of its own
    // and everything else to the real ffmpeg.
    fs::path wrapped_ffmpeg(std::string_view decode, std::string_view loudness) {
        auto body = fmt::format("case \"$*\" in\n  *f32le*) {}\n  ;;\n  *ebur128*) {}\n  ;;\nesac\nexec '{}' \"$@\"",
                                decode, loudness, ffmpeg.string());
        return qb::test::write_fake_tool(temp.path() / "wrapped" / "ffmpeg", body);
    }
    fs::path click_track(double bpm, double seconds = 12) {
        return test::make_expr_wav(temp.path() / fmt::format("click{}.wav", bpm), test::click_expr(bpm), seconds,
                                   44100);
    }
};

// The time of the click nearest to `t` and its beat number.
std::pair<double, int> nearest_click(double t, double period) {
    int k = std::max(0, static_cast<int>(std::lround((t - test::first_click_sec) / period)));
    return {test::first_click_sec + k * period, k};
}

TEST_F(BeatsItest, ClickTracksGiveTheirTempoBeatsBarsAndOnsets) {
    for (double bpm : {120.0, 90.0}) {
        SCOPED_TRACE(bpm);
        auto file = click_track(bpm);
        auto map = analyze_beats(ffmpeg, file);
        ASSERT_TRUE(map);
        const double period = 60.0 / bpm;
        EXPECT_EQ(map->bpm, bpm);
        EXPECT_GT(map->confidence, 0.25);
        EXPECT_EQ(map->duration, 12.0);
        // A beat is the middle of the frame whose flux marks the click (the frame's start plus
        // 2h). The flux of a sharp click peaks when the click has entered the last quarter of
        // the frame's 1,024 samples, and frames come every 11.6 ms, so a beat lies 6 to 20 ms
        // before its click and never after it.
        int clicks = static_cast<int>(std::floor((12.0 - test::first_click_sec) / period)) + 1;
        EXPECT_GE(static_cast<int>(map->beats.size()), clicks - 1);
        for (double beat : map->beats) {
            auto [click, k] = nearest_click(beat, period);
            EXPECT_GE(beat - click, -0.020) << "beat " << beat;
            EXPECT_LE(beat - click, 0.0) << "beat " << beat;
        }
        // The bar starts fall on the accented clicks, every fourth beat.
        ASSERT_GE(map->downbeats.size(), 2u);
        for (double downbeat : map->downbeats) {
            auto [click, k] = nearest_click(downbeat, period);
            EXPECT_EQ(k % 4, 0) << "downbeat " << downbeat;
        }
        // Every click is a strong onset, and nothing else is.
        EXPECT_GE(static_cast<int>(map->onsets.size()), clicks - 1);
        for (const auto& onset : map->onsets) {
            auto [click, k] = nearest_click(onset.time_sec, period);
            EXPECT_GE(onset.time_sec - click, -0.020) << "onset " << onset.time_sec;
            EXPECT_LE(onset.time_sec - click, 0.0) << "onset " << onset.time_sec;
            EXPECT_GE(onset.strength, 0.35);
            EXPECT_LE(onset.strength, 1.0);
        }
        EXPECT_GT(map->lufs, -40.0);
        EXPECT_LE(map->start, test::first_click_sec);
        EXPECT_LE(map->end, 12.0);
        EXPECT_GT(map->end, 11.0);
    }
}

TEST_F(BeatsItest, DigitalSilence) {
    auto file = test::make_expr_wav(temp.path() / "silence.wav", "0", 3);
    auto map = analyze_beats(ffmpeg, file);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->bpm, 0.0);
    EXPECT_EQ(map->confidence, 0.0);
    EXPECT_TRUE(map->beats.empty());
    EXPECT_TRUE(map->downbeats.empty());
    EXPECT_TRUE(map->onsets.empty());
    EXPECT_EQ(map->start, 0.0);
    EXPECT_EQ(map->end, map->duration);
    EXPECT_EQ(map->duration, 3.0);
    EXPECT_EQ(map->lufs, -70.0);
}

TEST_F(BeatsItest, TheSecondCallReadsTheCacheAndRunsNoFfmpeg) {
    auto file = click_track(120, 6);
    auto first = analyze_beats(ffmpeg, file);
    ASSERT_TRUE(first);
    auto entry = beats_cache_path(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parent_path(), cache.beats());
    EXPECT_EQ(entry->extension(), ".json");
    EXPECT_EQ(entry->stem().string().size(), 16u);
    EXPECT_EQ(*base::read_file(*entry), *qb::json::write_compact(*first));

    auto second = analyze_beats(recording_ffmpeg(), file);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(BeatsItest, AChangedFileGetsANewKeyAndAStaleVersionIsRedone) {
    auto file = click_track(120, 6);
    ASSERT_TRUE(analyze_beats(ffmpeg, file));
    auto entry = *beats_cache_path(file);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    auto moved_on = beats_cache_path(file);
    ASSERT_TRUE(moved_on);
    EXPECT_NE(*moved_on, entry);

    // A map of version 1 (or one without every key) under the new key is analysed again.
    auto stale = R"({"version":1,"duration":6.0,"bpm":77.0,"confidence":1.0,"beats":[],"downbeats":[],"onsets":[],)"
                 R"("lufs":-20.0,"start":0.0,"end":6.0})";
    ASSERT_TRUE(base::write_file_atomic(*moved_on, stale));
    auto redone = analyze_beats(ffmpeg, file);
    ASSERT_TRUE(redone);
    EXPECT_EQ(redone->bpm, 120.0);
    EXPECT_EQ(redone->version, 2u);
    ASSERT_TRUE(base::write_file_atomic(*moved_on, R"({"version":2,"duration":6.0})"));
    EXPECT_EQ(analyze_beats(ffmpeg, file)->bpm, 120.0);
    EXPECT_NE(*base::read_file(*moved_on), R"({"version":2,"duration":6.0})");
}

TEST_F(BeatsItest, AMissingFfmpegOrTooLittleAudioLeavesNoCacheFile) {
    auto file = click_track(120, 6);
    EXPECT_EQ(analyze_beats(temp.path() / "no-such" / "ffmpeg", file), std::nullopt);
    EXPECT_FALSE(fs::exists(*beats_cache_path(file)));

    auto short_file = test::make_expr_wav(temp.path() / "short.wav", "sin(2*PI*440*t)", 0.9);
    EXPECT_EQ(analyze_beats(ffmpeg, short_file), std::nullopt);
    EXPECT_FALSE(fs::exists(*beats_cache_path(short_file)));
    auto no_audio = qb::test::make_video(temp.path(), "silent.mp4", {.duration_sec = 2, .with_audio = false});
    ASSERT_TRUE(no_audio);
    EXPECT_EQ(analyze_beats(ffmpeg, *no_audio), std::nullopt);
}

TEST_F(BeatsItest, ABrokenOffDecodeIsAnalysedButNotCached) {
    auto file = click_track(120, 6);
    // The decode delivers the real samples, then reports a failure, as a file damaged past its
    // first seconds does.
    auto raw = temp.path() / "decoded.f32";
    test::run_ok(
        {ffmpeg.string(), "-v", "error", "-i", file.string(), "-ac", "1", "-ar", "22050", "-f", "f32le", raw.string()});
    auto broken = wrapped_ffmpeg(fmt::format("cat '{}'; exit 1", raw.string()), "");
    auto map = analyze_beats(broken, file);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->bpm, 120.0);
    EXPECT_FALSE(fs::exists(*beats_cache_path(file)));
    // A complete run fills the cache.
    ASSERT_TRUE(analyze_beats(ffmpeg, file));
    EXPECT_TRUE(fs::exists(*beats_cache_path(file)));
}

TEST_F(BeatsItest, AFailedLoudnessMeasurementIsNeverCached) {
    auto file = click_track(120, 6);
    auto no_loudness = wrapped_ffmpeg("", "echo 'Error opening filters' >&2; exit 1");
    auto map = analyze_beats(no_loudness, file);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->lufs, -70.0);
    EXPECT_FALSE(fs::exists(*beats_cache_path(file)));

    auto lufs_entry = fs::path(*beats_cache_path(file)).replace_extension("lufs");
    EXPECT_EQ(measure_loudness_cached(no_loudness, file), -70.0);
    EXPECT_FALSE(fs::exists(lufs_entry));
    // An ffmpeg that ends well but prints no summary is no measurement either.
    auto no_summary = wrapped_ffmpeg("", "exit 0");
    EXPECT_EQ(measure_loudness_cached(no_summary, file), -70.0);
    EXPECT_FALSE(fs::exists(lufs_entry));

    double measured = measure_loudness_cached(ffmpeg, file);
    EXPECT_GT(measured, -40.0);
    double stored = 0;
    auto text = *base::read_file(lufs_entry);
    std::from_chars(text.data(), text.data() + text.size(), stored);
    EXPECT_EQ(stored, measured);
    EXPECT_EQ(measure_loudness_cached(recording_ffmpeg(), file), measured);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(BeatsItest, AStoredLoudnessOfMinus70IsServedWithoutMeasuring) {
    auto file = test::make_expr_wav(temp.path() / "tone.wav", "0.1*sin(2*PI*997*t)", 2);
    auto lufs_entry = fs::path(*beats_cache_path(file)).replace_extension("lufs");
    ASSERT_TRUE(base::write_file_atomic(lufs_entry, " -70\n"));
    EXPECT_EQ(measure_loudness_cached(recording_ffmpeg(), file), -70.0);
    EXPECT_FALSE(fs::exists(marker));
    // Silence measured by ffmpeg is a real -70 and is stored.
    auto silence = test::make_expr_wav(temp.path() / "silence.wav", "0", 2);
    EXPECT_EQ(measure_loudness_cached(ffmpeg, silence), -70.0);
    EXPECT_EQ(*base::read_file(fs::path(*beats_cache_path(silence)).replace_extension("lufs")), "-70");
}

TEST_F(BeatsItest, LoudnessOfTonesAgreesWithLoudnorm) {
    // A mono 997 Hz sine at full scale reads about -3 LUFS; these amplitudes aim at -23 and -14.
    for (auto [target, amplitude] : {std::pair{-23.0, 0.1}, std::pair{-14.0, 0.2818}}) {
        auto file = test::make_expr_wav(temp.path() / fmt::format("tone{}.wav", target),
                                        fmt::format("{}*sin(2*PI*997*t)", amplitude), 3, 48000);
        double measured = measure_loudness(ffmpeg, file);
        EXPECT_NEAR(measured, test::loudnorm_input_i(file), 0.2) << target;
        EXPECT_NEAR(measured, target, 0.5) << target;
    }
    EXPECT_EQ(measure_loudness(temp.path() / "no-such" / "ffmpeg", temp.path() / "x.wav"), -70.0);
    EXPECT_EQ(measure_loudness(ffmpeg, temp.path() / "missing.wav"), -70.0);
}

TEST_F(BeatsItest, TheCacheFolderIsPrivateAndFollowsNoLinks) {
    auto dir = beats_cache_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, cache.beats());
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(dir->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A cache entry planted as a link is neither read nor written through.
    auto file = click_track(120, 6);
    auto entry = *beats_cache_path(file);
    auto planted = temp.path() / "planted.json";
    std::string fake = R"({"version":2,"duration":6.0,"bpm":61.0,"confidence":1.0,"beats":[],"downbeats":[],)"
                       R"("onsets":[],"lufs":-20.0,"start":0.0,"end":6.0})";
    { std::ofstream(planted) << fake; }
    fs::create_symlink(planted, entry);
    auto map = analyze_beats(ffmpeg, file);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->bpm, 120.0);
    EXPECT_EQ(*base::read_file(planted), fake);
    EXPECT_FALSE(fs::is_symlink(entry));

    // A cache folder that is a link elsewhere is refused: the analysis runs, nothing is stored.
    fs::remove_all(cache.beats());
    auto elsewhere = temp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, cache.beats());
    EXPECT_EQ(beats_cache_dir(), std::nullopt);
    EXPECT_EQ(beats_cache_path(file), std::nullopt);
    EXPECT_TRUE(analyze_beats(ffmpeg, file));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(BeatsItest, TheAnalysesFfmpegComesFromTheApplicationsBinFolder) {
    auto app = temp.path() / "app";
    auto fake = qb::test::write_fake_tool(app / "bin" / "ffmpeg", "exit 0");
    EXPECT_EQ(locate_ffmpeg_binary(app / "productions" / "p1" / "music.mp3"), fake);
    // Too few folders above, or no file at all: PATH alone.
    auto on_path = ffmpeg::locate_tool("ffmpeg", std::nullopt, {});
    EXPECT_EQ(locate_ffmpeg_binary(fs::path("/music.mp3")), on_path);
    EXPECT_EQ(locate_ffmpeg_binary(std::nullopt), on_path);
    EXPECT_EQ(locate_ffmpeg_binary(app / "productions" / "music.mp3"), on_path);
}

}  // namespace
}  // namespace qb::sound
