// Captions drawn on a box read against it: every built-in caption preset with a page or word
// box, every built-in editing style with a background box, and user styles whose colours would
// not read on the box, each burned by ffmpeg's ass filter into one frame over a grey picture
// (720 x 1280, so that thin caption letters still have solid pixels); the letters' solid
// colours are measured against the box's colour as drawn. The frames are kept under the build
// folder (test-artefacts/render/caption-contrast).
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "base/contrast.hpp"
#include "platform/platform.hpp"
#include "render/captions.hpp"
#include "render/render.hpp"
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

// Captions over the picture. Two pictures a caption must read over, made once per build at a
// phone's 9:16: a white shirt, and a lit window (white and pale blue panes crossed by its grey
// frame, one bar through the caption rows).
constexpr int over_w = 360;
constexpr int over_h = 640;
constexpr int over_fps = 25;
// The frame burned: the third word is being spoken.
constexpr int over_frame = 26;

struct Picture {
    std::string name;
    std::string filter;
};

const std::vector<Picture>& bright_pictures() {
    static const std::vector<Picture> pictures = {
        {"white-shirt", fmt::format("color=c=0xF4F4F2:s={}x{}:r={}:d=2", over_w, over_h, over_fps)},
        {"bright-window", fmt::format("color=c=0xDCE9F6:s={}x{}:r={}:d=2,"
                                      "drawbox=x=20:y=300:w=150:h=340:color=0xFFFFFF:t=fill,"
                                      "drawbox=x=190:y=300:w=150:h=340:color=0xF2F8FF:t=fill,"
                                      "drawbox=x=0:y=288:w=360:h=12:color=0xA8B4BE:t=fill,"
                                      "drawbox=x=172:y=288:w=18:h=352:color=0xA8B4BE:t=fill,"
                                      "drawbox=x=0:y=462:w=360:h=6:color=0xA8B4BE:t=fill",
                                      over_w, over_h, over_fps)}};
    return pictures;
}

// The pictures as the segments of a render hold them (H.264 files), and each one's frame burned.
struct PictureMedia {
    std::filesystem::path segment;
    test::RgbPicture frame;
};

std::vector<PictureMedia> bright_picture_media() {
    std::string recipe;
    for (const auto& picture : bright_pictures()) recipe += picture.filter + ";";
    auto folder = test::shared_media_folder("caption-pictures", recipe, [](const std::filesystem::path& dir) -> Status {
        for (const auto& picture : bright_pictures())
            TRY(test::make_with_ffmpeg(
                {"-f", "lavfi", "-i", picture.filter, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                dir / (picture.name + ".mp4")));
        return {};
    });
    EXPECT_TRUE(folder) << folder.error().display();
    std::vector<PictureMedia> media;
    if (!folder) return media;
    for (const auto& picture : bright_pictures()) {
        PictureMedia m{*folder / (picture.name + ".mp4"), {over_w, over_h, {}}};
        auto run = platform::run_process(
            platform::ProcessSpec{.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-i",
                                           m.segment.string(), "-vf", fmt::format("select='eq(n\\,{})'", over_frame),
                                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}},
            std::chrono::seconds(60));
        EXPECT_TRUE(run && run->exit.success());
        if (run) m.frame.bytes = run->stdout_text;
        media.push_back(std::move(m));
    }
    return media;
}

// The frame of `document` burned over the segment, beside the same burned over its negative:
// letters drawn solid look the same in both, the picture and whatever shows it through do not.
std::pair<test::RgbPicture, test::RgbPicture> burn_over(const std::string& name, const std::string& document,
                                                        const std::filesystem::path& segment,
                                                        const std::filesystem::path& fonts) {
    test::TempDir dir;
    std::ofstream(dir.path() / "captions.ass", std::ios::binary) << document;
    std::filesystem::create_directories(artefacts());
    platform::ProcessSpec spec;
    spec.cwd = dir.path();
    const std::string ass = fmt::format("ass=captions.ass:fontsdir={}", fonts.string());
    spec.argv = {test::system_ffmpeg().string(),
                 "-nostdin",
                 "-v",
                 "error",
                 "-i",
                 segment.string(),
                 "-filter_complex",
                 fmt::format("[0:v]format=rgb24,select='eq(n\\,{})',split[a][b];[b]negate[n];[a]{}[x];[n]{}[y];"
                             "[x][y]hstack,split[png][raw]",
                             over_frame, ass, ass),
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
    const std::string both = base::read_file(dir.path() / "frame.rgb").value_or(std::string());
    std::pair<test::RgbPicture, test::RgbPicture> out{{over_w, over_h, {}}, {over_w, over_h, {}}};
    if (both.size() != std::size_t{2 * over_w} * over_h * 3) return out;
    for (int y = 0; y < over_h; ++y) {
        const auto row = static_cast<std::size_t>(y) * 2 * over_w * 3;
        out.first.bytes.append(both, row, std::size_t{over_w} * 3);
        out.second.bytes.append(both, row + std::size_t{over_w} * 3, std::size_t{over_w} * 3);
    }
    return out;
}

std::uint32_t pixel_at(const test::RgbPicture& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
    return (std::uint32_t{static_cast<unsigned char>(p.bytes[i])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(p.bytes[i + 1])} << 8) |
           static_cast<unsigned char>(p.bytes[i + 2]);
}

bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

std::uint32_t blend(std::uint32_t under, std::uint32_t over, double opacity) {
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double c = ((under >> shift) & 0xFF) * (1 - opacity) + ((over >> shift) & 0xFF) * opacity;
        out |= static_cast<std::uint32_t>(std::clamp(std::lround(c), 0L, 255L)) << shift;
    }
    return out;
}

std::uint32_t negative(std::uint32_t rgb) { return ~rgb & 0xFFFFFF; }

// One colour the frame's words are drawn in: solid, or laid faint over what is under it (the
// plate over the picture, `plate` opacity).
struct WordInk {
    std::string label;
    std::uint32_t colour = 0;
    double opacity = 1.0;
};

struct WordContrast {
    std::string label;
    std::size_t letters = 0;
    double ratio = 21.0;
};

// Each ink's letters (the pixels drawn in it over both pictures) against what shows
// around them: the pixels beyond their anti-aliased edge and within `radius` of them, letters
// of any word left out; the ratio nine in ten of those reach against the letters' mean colour.
std::vector<WordContrast> measure_words(const test::RgbPicture& burned, const test::RgbPicture& over_negative,
                                        const test::RgbPicture& picture, std::span<const WordInk> inks, double plate,
                                        double radius, int y0, int y1) {
    constexpr int tolerance = 14;
    const int w = burned.width;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, burned.height);
    const auto is_ink = [&](const WordInk& ink, int x, int y) {
        if (ink.opacity >= 1.0)
            return near_colour(pixel_at(burned, x, y), ink.colour, tolerance) &&
                   near_colour(pixel_at(over_negative, x, y), ink.colour, tolerance);
        const std::uint32_t under = blend(pixel_at(picture, x, y), caption_plate_colour, plate);
        const std::uint32_t under_negative = blend(negative(pixel_at(picture, x, y)), caption_plate_colour, plate);
        return near_colour(pixel_at(burned, x, y), blend(under, ink.colour, ink.opacity), tolerance) &&
               near_colour(pixel_at(over_negative, x, y), blend(under_negative, ink.colour, ink.opacity), tolerance) &&
               !near_colour(pixel_at(burned, x, y), under, tolerance);
    };
    // The ink of every pixel drawn in one over both pictures, or -1. Thin faces have strokes of
    // a pixel or two, so single pixels count: a blend of a letter's edge with what is around it
    // matches no ink over both pictures.
    std::vector<int> ink_of(std::size_t(w) * burned.height, -1);
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x)
            for (std::size_t k = 0; k < inks.size() && ink_of[std::size_t(y) * w + x] < 0; ++k)
                if (is_ink(inks[k], x, y)) ink_of[std::size_t(y) * w + x] = static_cast<int>(k);
    // Pixels next to a letter (its anti-aliased edge) are neither letter nor surround.
    std::vector<bool> edge(ink_of.size(), false);
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x)
            if (ink_of[std::size_t(y) * w + x] >= 0)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (y + dy >= 0 && y + dy < burned.height && x + dx >= 0 && x + dx < w)
                            edge[std::size_t(y + dy) * w + x + dx] = true;
    const int reach = static_cast<int>(std::ceil(radius));
    std::vector<WordContrast> out;
    for (std::size_t k = 0; k < inks.size(); ++k) {
        std::vector<bool> around(ink_of.size(), false);
        double sum[3] = {0, 0, 0};
        std::size_t letters = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                if (ink_of[std::size_t(y) * w + x] != static_cast<int>(k)) continue;
                ++letters;
                const std::uint32_t c = pixel_at(burned, x, y);
                sum[0] += (c >> 16) & 0xFF, sum[1] += (c >> 8) & 0xFF, sum[2] += c & 0xFF;
                for (int dy = -reach; dy <= reach; ++dy)
                    for (int dx = -reach; dx <= reach; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || nx >= w || ny < 0 || ny >= burned.height || dx * dx + dy * dy > radius * radius)
                            continue;
                        const std::size_t i = std::size_t(ny) * w + nx;
                        if (!edge[i]) around[i] = true;
                    }
            }
        WordContrast measured{inks[k].label, letters, 21.0};
        if (letters > 0) {
            std::vector<std::uint8_t> surround;
            for (int y = 0; y < burned.height; ++y)
                for (int x = 0; x < w; ++x)
                    if (around[std::size_t(y) * w + x]) {
                        const std::uint32_t c = pixel_at(burned, x, y);
                        surround.insert(surround.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
                    }
            const auto mean = [&](int channel) {
                return static_cast<std::uint32_t>(std::lround(sum[channel] / static_cast<double>(letters)));
            };
            measured.ratio = base::contrast_over_pixels(surround, (mean(0) << 16) | (mean(1) << 8) | mean(2));
        }
        out.push_back(measured);
    }
    return out;
}

// The inks of a look in the burned frame: the said words' text colour, the spoken word's
// highlight (unless it stands on its own box), the key word's colour and, for a look whose
// upcoming words show faint, their faint text.
std::vector<WordInk> frame_inks(const timeline::CaptionStyle& style) {
    std::vector<WordInk> inks;
    const auto add = [&](std::string label, std::string_view hex, double opacity = 1.0) {
        const std::uint32_t colour = base::parse_rgb_hex(hex).value();
        for (const auto& ink : inks)
            if (ink.colour == colour && ink.opacity == opacity) return;
        inks.push_back({std::move(label), colour, opacity});
    };
    if (style.preset.starts_with("pro:")) {
        const CaptionPreset& row = *find_caption_preset(std::string_view(style.preset).substr(4));
        const CaptionColours colours = pro_caption_colours(style, row);
        add("text", colours.text);
        if (row.highlight != HighlightMode::word_box) add("spoken", colours.highlight);
        add("key", colours.emphasis);
        if (row.highlight == HighlightMode::light_up && row.dim_alpha > 0)
            add("upcoming", colours.text, (255.0 - row.dim_alpha) / 255.0);
        return inks;
    }
    const CaptionColours colours = plain_caption_colours(style);
    add("text", colours.text);
    add("spoken and key", colours.highlight);
    return inks;
}

TEST(CaptionContrast, EveryStylesBurnedWordsReadOverAWhiteShirtAndABrightWindow) {
    test::TempDir dir;
    const auto fonts = render_fonts_dir(dir.path());
    ASSERT_TRUE(fonts) << fonts.error().display();
    const auto media = bright_picture_media();
    ASSERT_EQ(media.size(), bright_pictures().size());
    std::vector<std::pair<std::string, timeline::CaptionStyle>> looks;
    for (const auto& style : styles::builtin_styles()) looks.emplace_back(style.id, style.captions);
    for (const auto& row : caption_presets())
        if (auto style = caption_preset(row.key, over_w, over_h, preset_fonts_state()))
            looks.emplace_back("pro-" + std::string(row.key), *style);
    // A key word, a word said, the word being spoken, one to come and the last.
    timeline::CaptionCue cue;
    cue.start = 0.2;
    cue.end = 1.9;
    cue.words = {{0.2, 0.5, "Key", true},
                 {0.5, 0.8, "said", false},
                 {0.8, 1.3, "spoken", false},
                 {1.3, 1.6, "next", false},
                 {1.6, 1.9, "last", false}};
    cue.text = "Key said spoken next last";
    for (std::size_t p = 0; p < media.size(); ++p)
        for (const auto& [id, style] : looks) {
            const std::string name = bright_pictures()[p].name + "_" + id;
            SCOPED_TRACE(name);
            timeline::CaptionTrack track;
            track.style = style;
            track.cues = {cue};
            // The plates as the render finds them, over the picture it made (the render reads
            // the frame from its segment as this test does).
            const std::optional<CaptionFrame> under[] = {CaptionFrame{over_w, over_h, media[p].frame.bytes}};
            const auto plates = caption_plates(track, over_w, over_h, under);
            ASSERT_EQ(plates.size(), 1U);
            const std::string document = write_captions_ass(track, over_w, over_h, preset_fonts_state(), plates);
            const auto [burned, over_negative] = burn_over(name, document, media[p].segment, *fonts);
            ASSERT_EQ(burned.bytes.size(), std::size_t{over_w} * over_h * 3);
            const bool pro = style.preset.starts_with("pro:");
            const double px = pro ? over_h * find_caption_preset(style.preset.substr(4))->size / 100.0
                                  : legible_caption_px(style, over_w, over_h);
            const auto [top, bottom] = caption_rows(style, over_w, over_h);
            const auto inks = frame_inks(style);
            const auto measured = measure_words(
                burned, over_negative, media[p].frame, inks, plates[0], std::max(2.0, caption_ring_least * px),
                static_cast<int>(top * over_h) - 12, static_cast<int>(bottom * over_h) + 12);
            // The plate stays inside the rows the captions keep clear of text on screen.
            int first_row = over_h, last_row = -1;
            for (int y = 0; y < over_h; ++y)
                for (int x = 0; x < over_w; ++x)
                    if (!near_colour(pixel_at(burned, x, y), pixel_at(media[p].frame, x, y), 40)) {
                        first_row = std::min(first_row, y);
                        last_row = std::max(last_row, y);
                    }
            EXPECT_GE(first_row, std::floor(top * over_h) - 2) << "rows " << top * over_h << "-" << bottom * over_h;
            EXPECT_LE(last_row, std::ceil(bottom * over_h) + 2) << "rows " << top * over_h << "-" << bottom * over_h;
            for (const auto& m : measured) {
                EXPECT_GT(m.letters, 20U) << "no " << m.label << " letters found (plate " << plates[0] << ")";
                EXPECT_GE(m.ratio, base::legible_contrast)
                    << m.label << " words at " << m.ratio << ":1 against what shows around them (plate " << plates[0]
                    << ", " << m.letters << " letter pixels)";
            }
        }
}

}  // namespace
}  // namespace qb::render::caption_contrast
