// The loudness of the loudest 400 ms against ffmpeg's own EBU R128 meter, and the cap it sets on
// the level of a big bang.
#include <regex>

#include "base/base.hpp"
#include "sound/foley.hpp"
#include "sound_fixture.hpp"

namespace qb::sound {
namespace {

// Writes a file, making its folder.
void put_file(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(base::write_file_atomic(file, text));
}

using test::SoundItest;

// A 48 kHz stereo file, the same in both channels: a quiet tone, a loud low burst, a quiet tail.
std::filesystem::path make_stereo_burst(const std::filesystem::path& file) {
    const std::string expr =
        "if(lt(t,0.5),0.05*sin(2*PI*1000*t),if(lt(t,1.1),0.5*sin(2*PI*180*t)+0.1*sin(2*PI*3100*t),0.02*sin(2*PI*700*t))"
        ")";
    test::run_ok({qb::test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                  fmt::format("aevalsrc=exprs='{0}|{0}':s=48000:d=1.6", expr), "-c:a", "pcm_s16le", file.string()});
    return file;
}

// The largest momentary loudness in ffmpeg's ebur128 report.
double ebur128_largest_momentary(const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffmpeg().string(),
                 "-hide_banner",
                 "-nostats",
                 "-i",
                 file.string(),
                 "-af",
                 "ebur128",
                 "-f",
                 "null",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::minutes(1));
    EXPECT_TRUE(out && out->exit.success());
    double largest = -1000;
    if (!out) return largest;
    static const std::regex momentary(R"(\bM:\s*(-?[0-9.]+))");
    for (auto it = std::sregex_iterator(out->stderr_text.begin(), out->stderr_text.end(), momentary);
         it != std::sregex_iterator(); ++it) {
        double value = 0;
        const auto text = (*it)[1].str();
        std::from_chars(text.data(), text.data() + text.size(), value);
        largest = std::max(largest, value);
    }
    return largest;
}

TEST_F(SoundItest, MomentaryPeakAgreesWithFfmpegsMeter) {
    auto file = make_stereo_burst(temp.path() / "burst.wav");
    auto measured = momentary_peak_loudness(file);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(*measured, ebur128_largest_momentary(file), 0.2);
    // Measured once per path: a changed file keeps its first measurement.
    put_file(file, "not a wav any more");
    EXPECT_EQ(momentary_peak_loudness(file), measured);
    EXPECT_FALSE(momentary_peak_loudness(temp.path() / "missing.wav"));
}

TEST_F(SoundItest, BigBangIsCappedByItsMeasuredLoudestMoment) {
    auto file = make_stereo_burst(temp.path() / "fx_explosion_huge.wav");
    const double m = *momentary_peak_loudness(file);
    production::StoryScene scene;
    scene.id = "s1";
    scene.visual = "a huge explosion";
    scene.intensity = 0.8;
    FoleyPlanInput in;
    in.scenes = {scene};
    in.scene_starts = {0};
    in.total_duration = 30;
    in.sfx_density = 1;
    in.reference_lufs = -14.0;
    in.sounds = {{"fx_explosion_huge", file}};
    auto plan = plan_foley_cues(in);
    ASSERT_EQ(plan.clips.size(), 1u);
    // -3 dB from the level rule, then at most -14 - 1 - M.
    EXPECT_NEAR(plan.clips[0].volume_db, std::min(-3.0, -14.0 - 1.0 - m), 1e-9);
    EXPECT_LT(plan.clips[0].volume_db, -3.0);
}

}  // namespace
}  // namespace qb::sound
