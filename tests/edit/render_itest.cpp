// A timeline the edit builder made from a fixture storyboard, rendered by the render job: the
// builder's layers, camera moves, layouts and transitions must be things the renderer can draw,
// and the finished file must hold exactly the frames the render planned.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/base.hpp"
#include "edit/fixture.hpp"
#include "lib/renderer.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"
#include "styles/styles.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::edit {
namespace render_test {

namespace fs = std::filesystem;

// Stills of the test picture framed in each colour, made by one ffmpeg run.
void make_stills(const std::vector<std::pair<fs::path, std::string_view>>& stills) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffmpeg().string(), "-v", "error", "-y"};
    for (const auto& [path, colour] : stills) {
        spec.argv.insert(spec.argv.end(),
                         {"-f", "lavfi", "-i", fmt::format("testsrc2=size=640x480,drawbox=c={}:t=40", colour)});
    }
    for (std::size_t k = 0; k < stills.size(); ++k)
        spec.argv.insert(spec.argv.end(), {"-map", fmt::format("{}:v", k), "-frames:v", "1", stills[k].first.string()});
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    ASSERT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
}

// A 440 Hz tone written here, without an ffmpeg run per file.
void make_tone(const fs::path& path, double seconds) {
    constexpr int rate = 48000;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * k / rate));
    ASSERT_TRUE(base::write_file_atomic(path, voice::wav_file_bytes(samples, rate)));
}

TEST(EditRender, ABuiltTimelineRendersToExactlyItsPlannedFrames) {
    install_renderer();
    qb::test::TempDir dir;
    auto input = nlohmann::json::parse(
        R"({"id": "prod-render", "stylePatch": {"transitions": {"primary": ["dissolve"]}}, "scenes": [
        {"narration": "The crew gathers before dawn.", "voice": {"durationSec": 2.2, "file": "@vo1.wav"}, "camera": "slowPushIn", "purpose": "open",
         "asset": {"file": "@crew.mp4", "kind": "video", "provider": "pexels", "width": 320, "height": 180,
                   "durationSec": 6, "reason": "hands on the console"}},
        {"narration": "Nobody speaks.", "voice": {"durationSec": 1.6, "file": "@vo2.wav"}, "camera": "panRight", "asset": "@pad.png",
         "sectionId": "s2", "transition": "dissolve"},
        {"narration": "The photographs tell the rest.", "voice": {"durationSec": 2.0, "file": "@vo3.wav"}, "layout": "photoCard",
         "asset": "@first.png", "extras": ["@second.png"]},
        {"narration": "Then the launch.", "voice": {"durationSec": 1.8, "file": "@vo4.wav"}, "asset": "!lost.mp4", "transition": "dissolve"}]})");
    auto fixture = test::make_fixture(input, dir.path());
    // The fixture's files are placeholders; the renderer needs real media under the same names.
    qb::test::VideoSpec clip;
    clip.duration_sec = 6;
    clip.with_audio = false;
    ASSERT_TRUE(qb::test::make_video(dir.path(), "crew.mp4", clip));
    for (auto [name, seconds] : {std::pair{"vo1.wav", 2.2}, {"vo2.wav", 1.6}, {"vo3.wav", 2.0}, {"vo4.wav", 1.8}})
        make_tone(dir.path() / name, seconds);
    make_stills(
        {{dir.path() / "pad.png", "red"}, {dir.path() / "first.png", "blue"}, {dir.path() / "second.png", "yellow"}});

    std::vector<std::string> log;
    auto built = test::build_fixture(fixture, [&](std::string_view line) { log.emplace_back(line); });
    ASSERT_TRUE(built) << built.error().display();
    ASSERT_EQ(built->scenes.size(), 4u);

    render::RenderOptions options;
    options.scale = 0.1;
    options.fast = true;
    const auto plan = render::scene_frame_plan(*built, options.scale);
    std::uint64_t planned = 0;
    std::uint64_t shared = 0;
    for (std::size_t k = 0; k < plan.frames.size(); ++k) {
        planned += plan.frames[k] - plan.overlaps[k];
        shared += plan.overlaps[k];
    }
    // The section change is blended, so the count also proves the overlap came off once.
    ASSERT_GT(shared, 0u);

    std::vector<std::string> render_log;
    render::RenderCallbacks callbacks{
        {}, [] { return false; }, [&](std::string_view line) { render_log.emplace_back(line); }};
    const auto output = dir.path() / "out" / "final.mp4";
    auto made = render::render_timeline(qb::test::system_ffmpeg(), *built, options, false, dir.path() / "render",
                                        output, callbacks);
    ASSERT_TRUE(made) << made.error().display() << "\n" << ::testing::PrintToString(render_log);
    EXPECT_EQ(made->scenes_rendered.size(), 4u);
    EXPECT_EQ(qb::test::probe_counts(output).frames, planned);
    EXPECT_NEAR(made->duration_sec, plan.total_sec, 1e-9);
}

// The brightest luma of the frame shown at `t` seconds (the measure of ffmpeg's signalstats).
double brightest_at(const fs::path& video, double t) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffmpeg().string(),
                 "-v",
                 "info",
                 "-ss",
                 fmt::format("{:.3f}", t),
                 "-i",
                 video.string(),
                 "-frames:v",
                 "1",
                 "-vf",
                 "signalstats,metadata=print",
                 "-f",
                 "null",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    if (!out || !out->exit.success()) return -1;
    const std::string key = "lavfi.signalstats.YMAX=";
    const auto at = out->stderr_text.find(key);
    return at == std::string::npos ? -1 : std::atof(out->stderr_text.c_str() + at + key.size());
}

// The last scene has no picture of its own nor one to borrow: a counter on a dark colour, with
// the film mode's long tail after the voice. The counter's own reading time ends long before
// the scene does; the finished file must still show it, not the bare dark colour, to the end.
TEST(EditRender, ALastSceneWithoutAPictureHoldsItsGraphicToTheEnd) {
    install_renderer();
    qb::test::TempDir dir;
    auto input = nlohmann::json::parse(
        R"({"id": "prod-tail", "settings": {"visualMode": "cinematic"}, "scenes": [
        {"narration": "A hundred of them reached the shore.", "voice": {"durationSec": 4.0, "file": "@vo.wav"},
         "graphic": {"type": "counter", "numberFrom": 0, "numberTo": 100, "text": "crates"}}]})");
    auto fixture = test::make_fixture(input, dir.path());
    make_tone(dir.path() / "vo.wav", 4.0);

    auto built = test::build_fixture(fixture);
    ASSERT_TRUE(built) << built.error().display();
    ASSERT_EQ(built->scenes.size(), 1u);
    // The premise: a colour for a picture, and a tail after the voice (and after the caption's
    // hold) longer than the counter's 4 s.
    const auto& scene = built->scenes[0];
    ASSERT_TRUE(std::holds_alternative<timeline::LayerSourceColor>(scene.layers.at(0).source));
    ASSERT_GT(scene.duration, 5.0);

    render::RenderOptions options;
    options.scale = 0.25;
    options.fast = true;
    const auto output = dir.path() / "out" / "final.mp4";
    auto made =
        render::render_timeline(qb::test::system_ffmpeg(), *built, options, false, dir.path() / "render", output, {});
    ASSERT_TRUE(made) << made.error().display();
    // The dark colour alone peaks near 20, the counter's white figures near 235. Sampled after
    // the caption's hold (0.4 s past the voice) and before the counter's own fade at its end.
    for (double t : {4.6, made->duration_sec - 0.35})
        EXPECT_GT(brightest_at(output, t), 150) << "only the bare colour at " << t << " s";
}

// Five scenes cut on their narration, whose lengths fall between frames, with captions drawn in
// boxes (as the bolder looks draw them): every page change is then a change of the picture that
// the quality check sees. The pages must change on the frames where the picture cuts, not a few
// frames before or after them, where the check reports the two changes as a flash.
TEST(EditRender, CaptionPagesChangeOnTheFramesWhereThePictureCuts) {
    install_renderer();
    qb::test::TempDir dir;
    auto input = nlohmann::json::parse(R"({"id": "prod-cuts", "scenes": [
        {"narration": "The crew counted every crate", "asset": "@a.png", "voice": {"durationSec": 2.21, "file": "@vo1.wav",
         "words": [[0.0, 0.5, "The"], [0.5, 1.0, "crew"], [1.0, 1.5, "counted"], [1.5, 1.9, "every"], [1.9, 2.21, "crate"]]}},
        {"narration": "and then they counted again", "asset": "@b.png", "voice": {"durationSec": 1.87, "file": "@vo2.wav",
         "words": [[0.0, 0.4, "and"], [0.4, 0.8, "then"], [0.8, 1.2, "they"], [1.2, 1.6, "counted"], [1.6, 1.87, "again"]]}},
        {"narration": "and once more for luck", "asset": "@c.png", "voice": {"durationSec": 2.43, "file": "@vo3.wav",
         "words": [[0.0, 0.5, "and"], [0.5, 1.0, "once"], [1.0, 1.5, "more"], [1.5, 2.0, "for"], [2.0, 2.43, "luck"]]}},
        {"narration": "and the boats left", "asset": "@d.png", "voice": {"durationSec": 2.07, "file": "@vo4.wav",
         "words": [[0.0, 0.5, "and"], [0.5, 1.0, "the"], [1.0, 1.5, "boats"], [1.5, 2.07, "left"]]}},
        {"narration": "at dawn they were gone.", "asset": "@e.png", "voice": {"durationSec": 2.33, "file": "@vo5.wav",
         "words": [[0.0, 0.5, "at"], [0.5, 1.0, "dawn"], [1.0, 1.5, "they"], [1.5, 2.0, "were"], [2.0, 2.33, "gone."]]}}]})");
    auto fixture = test::make_fixture(input, dir.path());
    for (auto [name, seconds] :
         {std::pair{"vo1.wav", 2.21}, {"vo2.wav", 1.87}, {"vo3.wav", 2.43}, {"vo4.wav", 2.07}, {"vo5.wav", 2.33}})
        make_tone(dir.path() / name, seconds);
    make_stills({{dir.path() / "a.png", "red"},
                 {dir.path() / "b.png", "blue"},
                 {dir.path() / "c.png", "yellow"},
                 {dir.path() / "d.png", "green"},
                 {dir.path() / "e.png", "white"}});

    auto built = test::build_fixture(fixture);
    ASSERT_TRUE(built) << built.error().display();
    ASSERT_EQ(built->scenes.size(), 5u);
    ASSERT_TRUE(built->captions.has_value());
    built->captions->style.background_box = true;
    built->captions->style.size = 110;
    built->captions->style.animation = timeline::CaptionAnimation::none;

    render::RenderOptions options;
    options.scale = 0.25;
    options.fast = true;
    const auto output = dir.path() / "out" / "final.mp4";
    auto made =
        render::render_timeline(qb::test::system_ffmpeg(), *built, options, false, dir.path() / "render", output, {});
    ASSERT_TRUE(made) << made.error().display();
    auto report = render::run_quality_check(qb::test::system_ffmpeg(), qb::test::system_ffprobe(), output, *built,
                                            render::empty_component_catalogue());
    ASSERT_TRUE(report) << report.error().display();
    ASSERT_NE(std::find(report->checks_run.begin(), report->checks_run.end(), "flash"), report->checks_run.end());
    for (const auto& issue : report->issues) EXPECT_NE(issue.code, "flash") << issue.message;
}

// The rows the captions keep clear of text on screen hold the captions as the renderer burns
// them: a page of the style's longest lines in every built-in editing style and every "pro:"
// preset, at its own height at 9:16, 1:1 and 16:9 and moved to a height of its own at 9:16,
// burned alone by ffmpeg's ass filter over grey, lies inside `render::caption_rows`.
TEST(EditRender, EveryStylesBurnedCaptionLiesInsideTheRowsItKeepsClearOf) {
    qb::test::TempDir dir;
    auto fonts = render::render_fonts_dir(dir.path());
    ASSERT_TRUE(fonts) << fonts.error().display();
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    std::vector<std::pair<std::string, timeline::CaptionStyle>> styles;
    for (const auto& preset : styles::builtin_styles()) styles.emplace_back(preset.id, preset.captions);
    for (const auto& row : render::caption_presets())
        if (auto style =
                render::caption_preset("pro:" + std::string(row.key), 1080, 1920, render::preset_fonts_state()))
            styles.emplace_back("pro:" + std::string(row.key), *style);
    std::set<std::string> burned;
    for (const auto& [w, h] : {std::pair{360, 640}, std::pair{360, 360}, std::pair{640, 360}})
        for (const auto& [id, style] : styles)
            for (const std::optional<double> middle : {std::optional<double>(), std::optional<double>(0.3)}) {
                // A moved page is centred alike in every shape: one shape shows it.
                if (middle && !(w < h)) continue;
                SCOPED_TRACE(fmt::format("{} at {}x{}{}", id, w, h, middle ? " moved to 0.3" : ""));
                timeline::CaptionTrack track;
                track.style = style;
                timeline::CaptionCue cue;
                cue.end = 1.0;
                cue.position_y = middle;
                for (const char* word :
                     {"THE", "ONE", "MOST", "PEOPLE", "NEVER", "NOTICE", "WHEN", "WAITING", "QUIETLY"}) {
                    cue.words.push_back({0.05 * static_cast<double>(cue.words.size()), 0.95, word, false});
                    cue.text += (cue.text.empty() ? "" : " ") + std::string(word);
                }
                track.cues = {cue};
                const std::string doc = render::write_captions_ass(track, w, h, render::preset_fonts_state());
                if (!burned.insert(doc).second) continue;
                ASSERT_TRUE(base::write_file_atomic(work / "captions.ass", doc));
                platform::ProcessSpec spec;
                spec.cwd = work;
                spec.argv = {qb::test::system_ffmpeg().string(),
                             "-nostdin",
                             "-v",
                             "error",
                             "-f",
                             "lavfi",
                             "-i",
                             fmt::format("color=c=0x808080:s={}x{}:r=25:d=1", w, h),
                             "-vf",
                             "format=rgb24,ass=captions.ass:fontsdir=../fonts,select='eq(n\\,20)'",
                             "-frames:v",
                             "1",
                             "-f",
                             "rawvideo",
                             "-pix_fmt",
                             "rgb24",
                             "frame.rgb",
                             "-y"};
                auto run = platform::run_process(spec, std::chrono::seconds(60));
                ASSERT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().display());
                const std::string rgb = base::read_file(work / "frame.rgb").value_or(std::string());
                ASSERT_EQ(rgb.size(), static_cast<std::size_t>(w) * h * 3);
                int first = h, last = -1;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
                        int d = 0;
                        for (int c = 0; c < 3; ++c) d += std::abs(static_cast<unsigned char>(rgb[i + c]) - 0x80);
                        if (d > 36) first = std::min(first, y), last = std::max(last, y);
                    }
                ASSERT_GE(last, first) << "no caption drawn";
                const auto [top, bottom] = render::caption_rows(style, w, h, middle);
                EXPECT_LE(top * h, first + 1.0)
                    << "caption drawn from row " << first << ", kept clear from " << top * h;
                EXPECT_GE(bottom * h, last - 1.0)
                    << "caption drawn to row " << last << ", kept clear to " << bottom * h;
            }
}

}  // namespace render_test
}  // namespace qb::edit
