#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffmpeg/ffmpeg.hpp"
#include "profiles/tarn.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::profiles {
namespace {

namespace fs = std::filesystem;

class GlueCompressorTest : public ::testing::Test {
protected:
    // A two-second 440 Hz tone; the generator's level is -18 dBFS, `gain` scales it.
    fs::path tone(const std::string& name, double gain) {
        auto out = dir_.path() / name;
        auto run = ffmpeg::run_ffmpeg_capture(
            test::system_ffmpeg(), dir_.path(),
            {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration=2:sample_rate=48000,volume={}", gain),
             "-c:a", "pcm_s16le", "-y", out.string()});
        EXPECT_TRUE(run) << run.error().display();
        return out;
    }

    // Renders the compressed intermediate of `input` with `filter`, as the mix does.
    fs::path compressed(const fs::path& input, const std::string& filter, const std::string& name) {
        auto out = dir_.path() / name;
        auto run = ffmpeg::run_ffmpeg_capture(test::system_ffmpeg(), dir_.path(),
                                              {"-i", input.string(), "-af", filter, "-c:a", "pcm_s16le", "-y",
                                               out.string()});
        EXPECT_TRUE(run) << run.error().display();
        return out;
    }

    // The mean level of a file in dB, measured by ffmpeg's volumedetect.
    std::optional<double> mean_volume_db(const fs::path& file) {
        auto run = ffmpeg::run_ffmpeg_capture(test::system_ffmpeg(), dir_.path(),
                                              {"-i", file.string(), "-af", "volumedetect", "-f", "null", "-"});
        if (!run) return std::nullopt;
        const std::string key = "mean_volume: ";
        auto at = run->find(key);
        if (at == std::string::npos) return std::nullopt;
        const char* begin = run->data() + at + key.size();
        double value = 0;
        auto [end, ec] = std::from_chars(begin, run->data() + run->size(), value);
        if (ec != std::errc()) return std::nullopt;
        return value;
    }

    test::TempDir dir_;
};

TEST_F(GlueCompressorTest, RealFfmpegCompressesALoudToneAndLeavesAQuietOne) {
    auto gentle = mix_glue_compressor(8.0);   // ratio 2.44
    auto strong = mix_glue_compressor(20.0);  // ratio 3.50
    ASSERT_TRUE(gentle && strong);

    // About -5.5 dB mean, far above the -26 dB threshold.
    auto loud = tone("loud.wav", 6.0);
    auto loud_db = mean_volume_db(loud);
    auto gentle_db = mean_volume_db(compressed(loud, *gentle, "loud-gentle.wav"));
    auto strong_db = mean_volume_db(compressed(loud, *strong, "loud-strong.wav"));
    ASSERT_TRUE(loud_db && gentle_db && strong_db);
    EXPECT_LT(*gentle_db, *loud_db - 8.0) << *loud_db << " -> " << *gentle_db;
    EXPECT_LT(*strong_db, *gentle_db - 1.0) << *gentle_db << " -> " << *strong_db;

    // About -61 dB mean, far below the threshold: the compressor leaves it as it was.
    auto quiet = tone("quiet.wav", 0.01);
    auto quiet_db = mean_volume_db(quiet);
    auto quiet_after_db = mean_volume_db(compressed(quiet, *strong, "quiet-strong.wav"));
    ASSERT_TRUE(quiet_db && quiet_after_db);
    EXPECT_NEAR(*quiet_after_db, *quiet_db, 0.5);
}

}  // namespace
}  // namespace qb::profiles
