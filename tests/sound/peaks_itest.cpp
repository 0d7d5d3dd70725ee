// The placement of effects by their loudest instant on WAV files written by ffmpeg, and the
// per-process memory of each path's peak, failures included.
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "sound/sound.hpp"
#include "sound/sound_fixture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;

struct PeaksItest : ::testing::Test {
    qb::test::TempDir temp;

    // A 2 s file at 48 kHz with one click at 1.000 s, in the given sample format.
    fs::path click_file(std::string_view name, std::string_view codec) {
        auto file = temp.path() / name;
        test::run_ok({qb::test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                      "aevalsrc=exprs='if(between(t,1,1.002),0.9*sin(2*PI*3000*t),0)':s=48000:d=2", "-c:a",
                      std::string(codec), file.string()});
        return file;
    }
};

TEST_F(PeaksItest, TheClickLandsOnTheHit) {
    for (auto [name, codec] : {std::pair{"click16.wav", "pcm_s16le"}, std::pair{"click24.wav", "pcm_s24le"},
                               std::pair{"click32.wav", "pcm_s32le"}, std::pair{"clickf.wav", "pcm_f32le"}}) {
        SCOPED_TRACE(name);
        auto file = click_file(name, codec);
        auto wav = read_wav_samples(*base::read_file(file));
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->sample_rate, 48000u);
        EXPECT_EQ(wav->samples.size(), 96000u);
        auto placed = sound_peak_time(file, 3.0);
        EXPECT_NEAR(placed.start, 2.0, 0.0125);
        EXPECT_EQ(placed.in_sec, 0.0);
    }
}

TEST_F(PeaksItest, AnEarlyHitSkipsTheStartOfTheFile) {
    auto file = click_file("early.wav", "pcm_s16le");
    auto placed = sound_peak_time(file, 0.02);
    EXPECT_EQ(placed.start, 0.0);
    EXPECT_NEAR(placed.in_sec, 0.98, 0.0125);
}

TEST_F(PeaksItest, UnreadableFilesTakeTheDefaultPeakAndAreNotReadAgain) {
    auto missing = temp.path() / "missing.wav";
    auto eight_bit = click_file("u8.wav", "pcm_u8");
    auto double_float = click_file("f64.wav", "pcm_f64le");
    for (const auto& file : {missing, eight_bit, double_float}) {
        SCOPED_TRACE(file.filename().string());
        auto placed = sound_peak_time(file, 1.0);
        EXPECT_DOUBLE_EQ(placed.start, 0.95);
        EXPECT_EQ(placed.in_sec, 0.0);
    }
    // A readable file now at those paths changes nothing: the first answer is remembered.
    auto readable = click_file("readable.wav", "pcm_s16le");
    for (const auto& file : {missing, eight_bit, double_float}) {
        fs::copy_file(readable, file, fs::copy_options::overwrite_existing);
        EXPECT_DOUBLE_EQ(sound_peak_time(file, 1.0).start, 0.95);
    }
    // And a found peak stays too when the file goes.
    EXPECT_NEAR(sound_peak_time(readable, 3.0).start, 2.0, 0.0125);
    fs::remove(readable);
    EXPECT_NEAR(sound_peak_time(readable, 3.0).start, 2.0, 0.0125);
}

}  // namespace
}  // namespace qb::sound
