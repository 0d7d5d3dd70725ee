// Captions drawn on a box read against it: every built-in caption preset with a page or word
// box, every built-in editing style with a background box, and user styles whose colours would
// not read on the box, each burned by ffmpeg's ass filter into one frame over a grey picture
// (720 x 1280, so that thin caption letters still have solid pixels); the letters' solid
// colours are measured against the box's colour as drawn. The frames are kept under the build
// folder (test-artefacts/render/caption-contrast).
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "base/contrast.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "styles/styles.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/text_on_box.hpp"
#include "test_paths.hpp"

namespace qb::render::caption_contrast {
namespace {

constexpr int frame_w = 720;
constexpr int frame_h = 1280;
constexpr int frame_fps = 25;
constexpr std::uint32_t picture = 0x808080;

std::filesystem::path artefacts() {
    return std::filesystem::path(test::binary_dir) / "test-artefacts" / "render" / "caption-contrast";
}

// The frame at `t` of `document` burned over the grey picture.
test::RgbPicture burn_frame(const std::string& name, const std::string& document, double t) {
    test::TempDir dir;
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(dir.path() / "fonts");
    std::ofstream(work / "captions.ass", std::ios::binary) << document;
    std::filesystem::create_directories(artefacts());
    const int frame = static_cast<int>(std::lround(t * frame_fps));
    platform::ProcessSpec spec;
    spec.cwd = work;
    spec.argv = {
        test::system_ffmpeg().string(),
        "-nostdin",
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        fmt::format("color=c=0x{:06X}:s={}x{}:r={}:d={}", picture, frame_w, frame_h, frame_fps, t + 0.2),
        "-filter_complex",
        fmt::format("[0:v]format=rgb24,ass=captions.ass:fontsdir=../fonts,select='eq(n\\,{})',split[png][raw]", frame),
        "-map",
        "[png]",
        "-frames:v",
        "1",
        (artefacts() / (name + ".png")).string(),
        "-map",
        "[raw]",
        "-frames:v",
        "1",
        "-f",
        "rawvideo",
        "-pix_fmt",
        "rgb24",
        "frame.rgb",
        "-y"};
    auto run = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(run && run->exit.success()) << (run ? run->stderr_text : run.error().display());
    std::ofstream(artefacts() / (name + ".ass"), std::ios::binary) << document;
    return {frame_w, frame_h, base::read_file(work / "frame.rgb").value_or(std::string())};
}

// What a frame shows: four plain words during the last one (the text colour), four key words
// (the key-word colour) or one word while it is spoken (the highlight).
enum class Shown { words, key_words, spoken_word };

struct Shot {
    std::vector<timeline::CaptionWord> words;
    double t = 0;
};

Shot shot_of(Shown shown) {
    if (shown == Shown::spoken_word) return {{{0.3, 2.3, "legible", false}}, 1.3};
    const bool key = shown == Shown::key_words;
    return {{{0.3, 0.8, "yes", key}, {0.8, 1.3, "we", key}, {1.3, 1.8, "read", key}, {1.8, 2.3, "this", key}}, 2.1};
}

struct Case {
    std::string name;
    timeline::CaptionStyle style;
};

std::vector<Case> boxed_caption_cases() {
    std::vector<Case> cases;
    for (const CaptionPreset& preset : caption_presets()) {
        if (!preset.page_box && !preset.word_box) continue;
        auto style = caption_preset(preset.key, frame_w, frame_h, PresetFonts::unavailable);
        if (style) cases.push_back({"preset_" + std::string(preset.key), *style});
    }
    for (const auto& style : styles::builtin_styles())
        if (style.captions.background_box) cases.push_back({"style_" + style.id, style.captions});
    // A user's copy of a boxed style with dark letters on the black box, and a user's preset
    // look with a highlight of the box's own darkness: both are corrected as they are drawn.
    for (const auto& style : styles::builtin_styles())
        if (style.captions.background_box) {
            Case dark{"user_dark_" + style.id, style.captions};
            dark.style.color = "#202020";
            dark.style.highlight_color = "#3A2A5A";
            cases.push_back(std::move(dark));
            break;
        }
    for (const CaptionPreset& preset : caption_presets())
        if (auto style = caption_preset(preset.key, frame_w, frame_h, PresetFonts::unavailable);
            style && preset.page_box) {
            style->highlight_color = "#2A2A36";
            cases.push_back({"user_dark_highlight_" + std::string(preset.key), *style});
        }
    return cases;
}

TEST(CaptionContrast, EveryCaptionOnABoxReadsAgainstIt) {
    const auto cases = boxed_caption_cases();
    ASSERT_FALSE(cases.empty());
    const std::pair<Shown, const char*> shown[] = {
        {Shown::words, "words"}, {Shown::key_words, "key_words"}, {Shown::spoken_word, "spoken"}};
    for (const auto& c : cases) {
        for (const auto& [what, label] : shown) {
            const std::string name = c.name + "_" + label;
            SCOPED_TRACE(name);
            const Shot s = shot_of(what);
            timeline::CaptionTrack track;
            track.style = c.style;
            timeline::CaptionCue cue;
            cue.start = s.words.front().start;
            cue.end = s.words.back().end;
            for (const auto& word : s.words) cue.text += (cue.text.empty() ? "" : " ") + word.text;
            cue.words = s.words;
            track.cues.push_back(cue);
            const auto frame =
                burn_frame(name, write_captions_ass(track, frame_w, frame_h, PresetFonts::unavailable), s.t);
            ASSERT_EQ(frame.bytes.size(), std::size_t{frame_w} * frame_h * 3);
            const auto measured = test::measure_text_on_box(frame, picture, {0, 0, frame_w, frame_h});
            ASSERT_FALSE(measured.text.empty()) << "no letters on the box: " << measured.describe();
            EXPECT_GT(measured.text_pixels, 50U) << measured.describe();
            EXPECT_GE(measured.worst_ratio(), base::legible_contrast) << measured.describe();
        }
    }
}

}  // namespace
}  // namespace qb::render::caption_contrast
