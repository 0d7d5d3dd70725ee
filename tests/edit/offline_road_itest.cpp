// The offline road from a storyboard to a video file: generated footage and a still, narration
// spoken by espeak-ng with its word times, a music file and prepared effects go through the edit
// builder and the render job; the MP4 lasts as long as the timeline, carries an audio stream,
// shows the captions, and the quality check finds no error. Also the visual peak of an impact
// scene measured on a clip that brightens.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "edit/fixture.hpp"
#include "platform/platform.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"
#include "sound/sound_fixture.hpp"
#include "support/media_maker.hpp"
#include "voice/espeak.hpp"

namespace qb::edit {
namespace {

namespace fs = std::filesystem;

std::string run_ok(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    auto out = platform::run_process(spec, std::chrono::seconds(180));
    EXPECT_TRUE(out) << (out ? "" : out.error().display());
    if (!out) return {};
    EXPECT_TRUE(out->exit.success()) << out->stderr_text;
    return out->stdout_text;
}

// Speaks `text` into `file` and returns the voice record with the engine's word times.
production::SceneVoice speak(const fs::path& file, std::string_view text) {
    voice::EspeakRequest request;
    request.voice = "en-us";
    request.text = text;
    auto spoken = voice::espeak_speak(request);
    EXPECT_TRUE(spoken) << (spoken ? "" : spoken.error().message);
    production::SceneVoice v;
    if (!spoken) return v;
    std::ofstream(file, std::ios::binary) << voice::wav_file_bytes(spoken->samples, spoken->sample_rate);
    v.path = file.string();
    v.duration_sec = spoken->duration_sec();
    v.words = spoken->words;
    v.timing_source = "provider";
    return v;
}

struct OfflineRoad : sound::test::SoundItest {};

TEST_F(OfflineRoad, StoryboardToRenderedVideo) {
    const fs::path& dir = temp.path();
    const std::string ff = ffmpeg.string();
    // Dark pictures, so that the light caption text stands out in a grabbed frame.
    run_ok({ff, "-v", "error", "-f", "lavfi", "-i", "color=c=0x102030:s=320x568:r=25:d=8", "-f", "lavfi", "-i",
            "sine=frequency=220:duration=8", "-shortest", "-pix_fmt", "yuv420p", "-y", (dir / "footage.mp4").string()});
    run_ok({ff, "-v", "error", "-f", "lavfi", "-i", "color=c=0x302010:s=320x568", "-frames:v", "1", "-y",
            (dir / "still.png").string()});
    run_ok({ff, "-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=30:sample_rate=44100", "-y",
            (dir / "music.wav").string()});
    run_ok({ff, "-v", "error", "-f", "lavfi", "-i", "anoisesrc=d=0.6:a=0.4:r=48000", "-af", "afade=t=out:d=0.5", "-y",
            (dir / "whoosh_short.wav").string()});

    production::Production p;
    p.id = "offline-road";
    p.settings.visual_mode = "mixed";
    p.music_path = (dir / "music.wav").string();
    production::Storyboard board;
    const char* lines[] = {"The river rises every spring.", "Farmers watch the water climb.",
                           "Then the old bridge gives way."};
    for (int i = 0; i < 3; ++i) {
        production::StoryScene s;
        s.id = "sc" + std::to_string(i + 1);
        s.section_id = i < 2 ? "s1" : "s2";
        s.narration = lines[i];
        s.duration_sec = 4;
        s.voice = speak(dir / (s.id + ".wav"), lines[i]);
        ASSERT_FALSE(s.voice->words.empty());
        s.asset = production::SceneAsset{};
        s.asset->path = (dir / (i == 1 ? "still.png" : "footage.mp4")).string();
        s.asset->candidate.kind = i == 1 ? "image" : "video";
        s.asset->candidate.width = 320;
        s.asset->candidate.height = 568;
        if (i != 1) s.asset->candidate.duration_sec = 8;
        if (i == 2) s.transition = timeline::TransitionKind::dissolve;
        if (i == 1) s.sfx = {"whoosh_short"};
        board.scenes.push_back(std::move(s));
    }
    p.storyboard = std::move(board);
    styles::StylePreset style;
    for (const auto& builtin : styles::builtin_styles())
        if (builtin.id == "motion-pro") style = builtin;
    // Transitions the render job draws in this build.
    style.transitions.primary = {timeline::TransitionKind::dissolve};
    style.sound.sfx_density = 1;

    const std::vector<SoundFile> sounds{{"whoosh_short", dir / "whoosh_short.wav"}};
    std::vector<std::string> log;
    // The builder finds ffmpeg on PATH and measures the music and the voices itself.
    auto built = build_edit_timeline(
        p, style, sounds, [&](std::string_view line) { log.emplace_back(line); }, catalogue_without_components());
    ASSERT_TRUE(built) << built.error().message();
    const auto& tl = *built;
    const double total = timeline::timeline_duration(tl);
    ASSERT_GT(total, 6.0);
    ASSERT_LT(total, 20.0);
    ASSERT_TRUE(tl.captions);
    std::size_t voices = 0;
    bool music = false;
    for (const auto& clip : tl.audio) {
        voices += clip.kind == timeline::AudioKind::voice;
        music = music || clip.id == "music";
    }
    EXPECT_EQ(voices, 3u);
    EXPECT_TRUE(music);
    EXPECT_NE(
        std::find_if(tl.audio.begin(), tl.audio.end(), [](const auto& c) { return c.id == "sc2-sfx-whoosh_short"; }),
        tl.audio.end());
    EXPECT_NE(std::find_if(log.begin(), log.end(), [](const auto& l) { return l.starts_with("Readability check: "); }),
              log.end());

    render::RenderOptions options;
    options.scale = 0.2;
    options.fast = true;
    const fs::path output = dir / "out" / "video.mp4";
    fs::create_directories(output.parent_path());
    std::vector<std::string> render_log;
    render::RenderCallbacks callbacks;
    callbacks.log = [&](std::string_view line) { render_log.emplace_back(line); };
    auto rendered = render::render_timeline(ffmpeg, tl, options, false, dir / "render", output, callbacks);
    ASSERT_TRUE(rendered) << rendered.error().display();
    // Three voices, the music and the effect.
    EXPECT_NE(std::find(render_log.begin(), render_log.end(), "Audio tracks in the mix: 5"), render_log.end());

    auto probe = nlohmann::json::parse(run_ok({qb::test::system_ffprobe().string(), "-v", "error", "-show_format",
                                               "-show_streams", "-of", "json", output.string()}));
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), total, 0.1);
    bool audio_stream = false;
    for (const auto& stream : probe["streams"]) audio_stream = audio_stream || stream["codec_type"] == "audio";
    EXPECT_TRUE(audio_stream);

    // A frame in the middle of the first caption: light pixels in the caption's band of rows.
    const auto& cue = tl.captions->cues.front();
    const double at = (cue.start + cue.end) / 2;
    const std::string gray = run_ok({ff, "-v", "error", "-ss", std::to_string(at), "-i", output.string(), "-frames:v",
                                     "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const int width = 216, height = 384;
    ASSERT_EQ(gray.size(), static_cast<std::size_t>(width * height));
    const double y = tl.captions->style.position_y;
    const int from = std::max(0, static_cast<int>((y - 0.12) * height));
    const int to = std::min(height, static_cast<int>((y + 0.12) * height));
    int light = 0;
    for (int row = from; row < to; ++row)
        for (int x = 0; x < width; ++x) light += static_cast<unsigned char>(gray[row * width + x]) > 180;
    EXPECT_GT(light, 40) << "caption rows " << from << ".." << to;

    auto qc =
        render::run_quality_check(ffmpeg, qb::test::system_ffprobe(), output, tl, render::empty_component_catalogue());
    ASSERT_TRUE(qc) << qc.error().display();
    for (const auto& issue : qc->issues) EXPECT_NE(issue.severity, "error") << issue.code << ": " << issue.message;
}

// A clip that brightens by far more than 12 levels at 3.0 s, played from 1.0 s at double speed
// in a layer that starts 0.5 s into a scene at 10 s: the hit lands at 11.5 s.
TEST_F(OfflineRoad, VisualPeakOnTheFlash) {
    const fs::path clip = temp.path() / "flash.mp4";
    run_ok({ffmpeg.string(), "-v", "error", "-f", "lavfi", "-i", "color=c=0x202020:s=64x64:r=12:d=3", "-f", "lavfi",
            "-i", "color=c=0xE0E0E0:s=64x64:r=12:d=2", "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]",
            "-pix_fmt", "yuv420p", "-y", clip.string()});
    production::StoryScene story;
    story.id = "boom";
    story.sfx = {"boom"};
    timeline::Scene before;
    before.id = "before";
    before.duration = 10;
    timeline::Scene scene;
    scene.id = "boom";
    scene.duration = 6;
    timeline::Layer layer;
    layer.start = 0.5;
    layer.source = timeline::LayerSourceVideo{clip.string(), 1.0, 2.0, true, 0.0};
    scene.layers.push_back(layer);
    const std::vector<timeline::Scene> scenes{before, scene};
    const std::vector<double> starts{0.0, 10.0};
    const std::vector<production::StoryScene> board{story};

    auto peaks = find_visual_peaks(board, 1, scenes, starts, ffmpeg);
    ASSERT_EQ(peaks.size(), 1u);
    ASSERT_TRUE(peaks[0]);
    EXPECT_NEAR(*peaks[0], 11.5, 1e-6);
    // Without ffmpeg: half the entry transition after the scene's start.
    scene.transition_in = {timeline::TransitionKind::dissolve, 0.6};
    const std::vector<timeline::Scene> stills{before, scene};
    EXPECT_NEAR(find_visual_peaks(board, 1, stills, starts, std::nullopt)[0].value_or(-1), 10.3, 1e-9);
    // A graphic shot never asks for an impact.
    auto graphic = board;
    graphic[0].cine = production::CineShot{};
    graphic[0].cine->graphic = "mdkBigNumber";
    EXPECT_FALSE(find_visual_peaks(graphic, 1, scenes, starts, ffmpeg)[0]);
}

}  // namespace
}  // namespace qb::edit
