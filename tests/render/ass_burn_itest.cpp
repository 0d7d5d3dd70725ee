// The subtitle writers' documents burned into a 1080 x 1920 clip by ffmpeg's ass filter, as the
// renderer does (the clip's folder as working directory, a fonts folder beside it): frames
// grabbed at chosen word times are judged by their pixels and kept as artefacts under the build
// folder (test-artefacts/render/captions), and libass's own "fontselect" lines must show every
// face resolving to the installed file the font table promises, none to a fallback face.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base.hpp"
#include "platform/platform.hpp"
#include "render/ass.hpp"
#include "render/captions.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::render::ass_burn {
namespace {

constexpr std::uint32_t burn_w = 1080;
constexpr std::uint32_t burn_h = 1920;
constexpr int burn_fps = 25;
// The background: a colour no caption uses, so every caption pixel stands out.
constexpr int background[3] = {0x33, 0x66, 0x99};

struct Rgb {
    int r, g, b;
};

constexpr Rgb white{255, 255, 255};

Rgb hex(std::string_view colour) {
    auto digit = [&](std::size_t k) { return std::stoi(std::string(colour.substr(k, 2)), nullptr, 16); };
    return {digit(1), digit(3), digit(5)};
}

// Decoded RGB frames and what libass said while drawing them.
struct Burned {
    std::vector<std::string> frames;
    std::string log;
    // The face of every fontselect line: requested family -> file name of the chosen face.
    std::multimap<std::string, std::string> faces;

    // Pixels within `tolerance` of `colour` in every channel, between rows y0 and y1 (and
    // columns x0 and x1).
    int count(std::size_t frame, Rgb colour, int y0 = 0, int y1 = burn_h, int tolerance = 24, int x0 = 0,
              int x1 = burn_w) const {
        return pixels(frame, y0, y1, x0, x1, [&](const unsigned char* p) {
            return std::abs(p[0] - colour.r) <= tolerance && std::abs(p[1] - colour.g) <= tolerance &&
                   std::abs(p[2] - colour.b) <= tolerance;
        });
    }
    // Pixels that differ from the background by more than `threshold` in some channel.
    int changed(std::size_t frame, int y0 = 0, int y1 = burn_h, int threshold = 40, int x0 = 0, int x1 = burn_w) const {
        return pixels(frame, y0, y1, x0, x1, [&](const unsigned char* p) {
            return std::abs(p[0] - background[0]) > threshold || std::abs(p[1] - background[1]) > threshold ||
                   std::abs(p[2] - background[2]) > threshold;
        });
    }
    template <class Test>
    int pixels(std::size_t frame, int y0, int y1, int x0, int x1, const Test& test) const {
        const auto* f = reinterpret_cast<const unsigned char*>(frames.at(frame).data());
        int n = 0;
        for (int y = std::max(0, y0); y < std::min<int>(burn_h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min<int>(burn_w, x1); ++x)
                if (test(f + (static_cast<std::size_t>(y) * burn_w + x) * 3)) ++n;
        return n;
    }
    // The first and last rows holding pixels near `colour`, or (-1, -1).
    std::pair<int, int> rows_of(std::size_t frame, Rgb colour) const {
        int first = -1, last = -1;
        for (int y = 0; y < static_cast<int>(burn_h); ++y)
            if (count(frame, colour, y, y + 1) > 0) {
                if (first < 0) first = y;
                last = y;
            }
        return {first, last};
    }
};

std::filesystem::path artefacts(const std::string& name) {
    auto dir = std::filesystem::path(test::binary_dir) / "test-artefacts" / "render" / "captions" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Burns `document` into a `duration_sec` clip and grabs the frames at `times` (seconds); the
// grabs are kept as PNG files named after `name` and the times.
Burned burn(const std::string& name, const std::string& document, const std::vector<double>& times,
            double duration_sec = 3.0) {
    test::TempDir dir;
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(dir.path() / "fonts");
    std::ofstream(work / "captions.ass", std::ios::binary) << document;

    std::string select;
    for (double t : times) {
        if (!select.empty()) select += "+";
        select += fmt::format("eq(n\\,{})", static_cast<int>(std::lround(t * burn_fps)));
    }
    const auto keep = artefacts(name);
    const std::string graph =
        fmt::format("[0:v]format=rgb24,ass=captions.ass:fontsdir=../fonts,select='{}',split[png][raw]", select);
    platform::ProcessSpec spec;
    spec.cwd = work;
    spec.argv = {test::system_ffmpeg().string(),
                 "-nostdin",
                 "-v",
                 "debug",
                 "-f",
                 "lavfi",
                 "-i",
                 fmt::format("color=c=0x{:02X}{:02X}{:02X}:s={}x{}:r={}:d={}", background[0], background[1],
                             background[2], burn_w, burn_h, burn_fps, duration_sec),
                 "-filter_complex",
                 graph,
                 "-map",
                 "[png]",
                 "-fps_mode",
                 "passthrough",
                 "-f",
                 "image2",
                 (keep / "grab_%02d.png").string(),
                 "-map",
                 "[raw]",
                 "-fps_mode",
                 "passthrough",
                 "-f",
                 "rawvideo",
                 "-pix_fmt",
                 "rgb24",
                 "frames.rgb"};
    Burned out;
    auto run = platform::run_process(spec, std::chrono::seconds(120));
    EXPECT_TRUE(run) << (run ? "" : run.error().display());
    if (!run) return out;
    out.log = run->stderr_text;
    EXPECT_TRUE(run->exit.success()) << out.log.substr(out.log.size() > 4000 ? out.log.size() - 4000 : 0);
    std::ofstream(keep / "captions.ass", std::ios::binary) << document;
    // Name the grabs after their times, so that a look at the folder says what each shows.
    for (std::size_t k = 0; k < times.size(); ++k) {
        auto grab = keep / fmt::format("grab_{:02}.png", k + 1);
        if (std::filesystem::exists(grab))
            std::filesystem::rename(grab, keep / fmt::format("{}_{:05.2f}s.png", name, times[k]));
    }

    // Read whole: a character-wise stream copy of the frames costs more than the burn itself.
    const std::string bytes = base::read_file(work / "frames.rgb").value_or(std::string());
    const std::size_t frame_bytes = std::size_t{burn_w} * burn_h * 3;
    EXPECT_EQ(bytes.size(), frame_bytes * times.size()) << "frames grabbed";
    for (std::size_t k = 0; k + frame_bytes <= bytes.size(); k += frame_bytes)
        out.frames.push_back(bytes.substr(k, frame_bytes));

    static const std::regex fontselect(R"(fontselect: \((.*), (\d+), (\d+)\) -> ([^,]*), )");
    std::istringstream lines(out.log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, fontselect))
            out.faces.emplace(m[1].str(), std::filesystem::path(m[4].str()).filename().string());
    }
    if (out.frames.size() < times.size()) out.frames.resize(times.size(), std::string(frame_bytes, '\0'));
    return out;
}

// The installed file each face name of the font table must resolve to.
const std::map<std::string, std::set<std::string>>& expected_files() {
    static const std::map<std::string, std::set<std::string>> files = {
        {"Lato", {"Lato-Regular.ttf", "Lato-Bold.ttf"}},
        {"Lato Black", {"Lato-Black.ttf"}},
        {"Lato Semibold", {"Lato-Semibold.ttf"}},
        {"Inter Display Black", {"InterDisplay-Black.otf"}},
        {"Inter Display Semi Bold", {"InterDisplay-SemiBold.otf"}},
        {"Inter Display Extra Bold", {"InterDisplay-ExtraBold.otf"}},
        {"Inter", {"Inter-Regular.otf", "Inter-Bold.otf", "Inter.var.ttf"}},
        {"DejaVu Serif", {"DejaVuSerif.ttf"}},
    };
    return files;
}

// Every Fontname of the document's styles was selected, each to its expected installed file.
void expect_installed_faces(const Burned& burned, const std::string& document) {
    std::set<std::string> wanted;
    static const std::regex style_line(R"(^Style: [^,]*,([^,]*),)");
    std::istringstream lines(document);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, style_line)) wanted.insert(m[1].str());
    }
    ASSERT_FALSE(wanted.empty());
    for (const auto& family : wanted) {
        SCOPED_TRACE("face " + family);
        auto known = expected_files().find(family);
        ASSERT_NE(known, expected_files().end()) << "a face outside the installed table";
        auto [begin, end] = burned.faces.equal_range(family);
        EXPECT_NE(begin, end) << "libass never selected it";
        for (auto it = begin; it != end; ++it) EXPECT_TRUE(known->second.count(it->second)) << it->second;
    }
    for (const auto& [family, file] : burned.faces) EXPECT_TRUE(wanted.count(family)) << family << " -> " << file;
}

timeline::CaptionStyle plain_style(timeline::CaptionAnimation animation) {
    timeline::CaptionStyle style;
    style.preset = "plain";
    style.font = "Segoe UI Black";
    style.size = 90;
    style.weight_bold = false;
    style.uppercase = true;
    style.color = "#FFFFFF";
    style.highlight_color = "#FFD60A";
    style.outline_color = "#000000";
    style.outline = 4;
    style.shadow = 2;
    style.position_y = 0.7;
    style.max_chars_per_line = 20;
    style.max_lines = 1;
    style.animation = animation;
    return style;
}

// Three words, one second each from 0.5 s: "one two six".
timeline::CaptionTrack three_words(timeline::CaptionStyle style) {
    timeline::CaptionTrack track;
    track.style = std::move(style);
    timeline::CaptionCue cue;
    cue.start = 0.5;
    cue.end = 2.5;
    cue.text = "one two six";
    cue.words = {{0.5, 1.1, "one", false}, {1.2, 1.8, "two", false}, {1.9, 2.5, "six", false}};
    track.cues.push_back(cue);
    return track;
}

// The caption band of the word captions: around 0.7 of the height.
constexpr int band_top = 1200;
constexpr int band_bottom = 1500;

TEST(AssBurn, WordByWordRevealsEachWordInTheHighlightAsItIsSpoken) {
    const std::string doc = write_captions_ass(three_words(plain_style(timeline::CaptionAnimation::wordByWord)), burn_w,
                                               burn_h, PresetFonts::unavailable);
    auto b = burn("word_by_word", doc, {0.2, 0.9, 1.5, 2.2});
    ASSERT_EQ(b.frames.size(), 4u);
    const Rgb yellow = hex("#FFD60A");
    EXPECT_EQ(b.changed(0), 0) << "nothing before the first word";
    // Each frame shows one word more, the current one in the highlight colour.
    EXPECT_GT(b.count(1, yellow, band_top, band_bottom), 300);
    EXPECT_LT(b.count(1, white, band_top, band_bottom), 100) << "later words are hidden";
    EXPECT_GT(b.count(2, white, band_top, band_bottom), 300) << "the first word turned back to white";
    EXPECT_GT(b.count(2, yellow, band_top, band_bottom), 300);
    EXPECT_GT(b.changed(3, band_top, band_bottom), b.changed(2, band_top, band_bottom));
    EXPECT_GT(b.changed(2, band_top, band_bottom), b.changed(1, band_top, band_bottom));
    expect_installed_faces(b, doc);
}

TEST(AssBurn, KaraokeShowsThePageAtOnceAndMovesTheHighlight) {
    const std::string doc = write_captions_ass(three_words(plain_style(timeline::CaptionAnimation::karaoke)), burn_w,
                                               burn_h, PresetFonts::unavailable);
    auto b = burn("karaoke", doc, {0.9, 2.2});
    ASSERT_EQ(b.frames.size(), 2u);
    const Rgb yellow = hex("#FFD60A");
    // The whole page is on screen from the first word on; only the highlight moves.
    EXPECT_GT(b.count(0, white, band_top, band_bottom), 300);
    EXPECT_GT(b.count(0, yellow, band_top, band_bottom), 300);
    EXPECT_NEAR(b.changed(0, band_top, band_bottom), b.changed(1, band_top, band_bottom),
                0.25 * b.changed(1, band_top, band_bottom));
    expect_installed_faces(b, doc);
}

TEST(AssBurn, StaticPagesShowEveryWordForNoneFadeAndPop) {
    for (auto animation :
         {timeline::CaptionAnimation::none, timeline::CaptionAnimation::fade, timeline::CaptionAnimation::pop}) {
        auto style = plain_style(animation);
        const std::string name = json::write_compact(animation).value_or("?");
        SCOPED_TRACE(name);
        auto track = three_words(style);
        track.cues[0].words[1].emphasis = true;  // a key word in the highlight colour
        const std::string doc = write_captions_ass(track, burn_w, burn_h, PresetFonts::unavailable);
        auto b = burn("static_" + name.substr(1, name.size() - 2), doc, {0.2, 1.5, 2.7});
        ASSERT_EQ(b.frames.size(), 3u);
        EXPECT_EQ(b.changed(0), 0);
        EXPECT_GT(b.count(1, white, band_top, band_bottom), 300);
        EXPECT_GT(b.count(1, hex("#FFD60A"), band_top, band_bottom), 300);
        EXPECT_EQ(b.changed(2), 0) << "gone after the cue";
        expect_installed_faces(b, doc);
    }
}

// One row of the preset table burned with a cue of four timed words, grabbed while the second
// word is spoken.
struct PresetLook {
    const char* key;
    // A colour that must show on the page while the second word is spoken (the highlight, the
    // word box or the page box), or none when the look highlights in white.
    std::optional<Rgb> marker;
};

TEST(AssBurn, EveryPresetRowDrawsItsLookWithItsOwnFaces) {
    const PresetLook looks[] = {
        {"brastel", hex("#FFD60A")},   {"ad", std::nullopt},        {"clean", std::nullopt},
        {"editorial", hex("#E9C46A")}, {"karaoke", hex("#FFC93C")}, {"podcast", hex("#141418")},
        {"boxed", hex("#6C4BFF")},     {"chunk", std::nullopt},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.key);
        for (auto fonts : {PresetFonts::unavailable, PresetFonts::available}) {
            const bool own = fonts == PresetFonts::available;
            // Editorial's own face comes only from the render's fonts folder, never installed.
            if (own && std::string(look.key) == "editorial") continue;
            auto style = caption_preset(std::string("pro:") + look.key, burn_w, burn_h, fonts);
            ASSERT_TRUE(style);
            timeline::CaptionTrack track;
            track.style = *style;
            timeline::CaptionCue cue;
            cue.start = 0.5;
            cue.end = 2.6;
            cue.text = "we go far out";
            cue.words = {
                {0.5, 0.9, "we", false}, {1.0, 1.5, "go", false}, {1.6, 2.0, "far", false}, {2.1, 2.6, "out", false}};
            track.cues.push_back(cue);
            const std::string doc = write_captions_ass(track, burn_w, burn_h, fonts);
            ASSERT_NE(doc.find("ProFace"), std::string::npos);
            auto b = burn(fmt::format("pro_{}{}", look.key, own ? "_own_faces" : ""), doc, {0.2, 1.3, 3.0}, 3.2);
            ASSERT_EQ(b.frames.size(), 3u);
            // Pro pages sit with their bottom at the anchor, 0.55 to 0.8 of the height.
            const int anchor = static_cast<int>(burn_h * std::clamp(style->position_y, 0.55, 0.8));
            EXPECT_EQ(b.changed(0), 0) << "nothing before the first word";
            EXPECT_GT(b.changed(1, anchor - 400, anchor + 60), 2000) << "the page is drawn at its anchor";
            EXPECT_EQ(b.changed(1, 0, anchor - 500), 0) << "and nowhere else";
            EXPECT_GT(b.count(1, white, anchor - 400, anchor + 60), 300);
            if (look.marker) {
                EXPECT_GT(b.count(1, *look.marker, anchor - 400, anchor + 80), 200);
            }
            EXPECT_EQ(b.changed(2), 0) << "gone after the last page";
            expect_installed_faces(b, doc);
        }
    }
}

TEST(AssBurn, SceneGraphicsDrawTheBoxTheTypedDateAndTheBar) {
    timeline::Scene scene;
    scene.id = "s1";
    scene.duration = 3;
    scene.graphics = {
        {"box", 0.2, 2.5, timeline::GraphicKindHighlightBox{0.25, 0.4, 0.5, 0.2}, timeline::GraphicAnimation::fade},
        {"date", 0.2, 2.5, timeline::GraphicKindDateStamp{"12 May 1945"}, timeline::GraphicAnimation::typewriter},
        {"bar", 0.2, 2.5, timeline::GraphicKindProgressBar{0.0, 1.0}, timeline::GraphicAnimation::fade},
    };
    auto doc = write_graphics_ass(scene, burn_w, burn_h);
    ASSERT_TRUE(doc);
    // Every style draws a word too, so that libass selects the face of each.
    std::string with_samples = *doc;
    for (const char* style : {"Title", "Sub", "Counter", "Label", "Tag", "Shape"})
        with_samples += fmt::format("Dialogue: 5,0:00:02.80,0:00:03.00,{},,0,0,0,,{{\\an5\\pos(540,1700)}}Ag\n", style);
    auto b = burn("graphics", with_samples, {0.25, 0.45, 1.5, 2.75, 2.9});
    ASSERT_EQ(b.frames.size(), 5u);
    const Rgb accent = hex("#F5B83D");
    const int bar_top = static_cast<int>(0.05 * burn_h);
    // The bar's fill widens over the graphic's time.
    const int fill_early = b.count(1, accent, bar_top - 2, bar_top + 12);
    const int fill_late = b.count(2, accent, bar_top - 2, bar_top + 12);
    EXPECT_GT(fill_late, fill_early + 1000);
    // The highlight box's outline is drawn in the accent around (and not inside) its area.
    // Its area runs from (270, 768) to (810, 1152).
    EXPECT_GT(b.count(2, accent, 760, 1160, 24, 262, 818), 5000);
    for (std::size_t frame : {0, 1, 2})
        EXPECT_EQ(b.changed(frame, 790, 1130, 40, 292, 788), 0) << "the box's inside stays transparent, " << frame;
    // The date is typed out: more of it stands at 1.5 s than at 0.25 s.
    const int tag_top = static_cast<int>(0.12 * burn_h);
    EXPECT_GT(b.count(2, white, tag_top, tag_top + 120), b.count(0, white, tag_top, tag_top + 120) + 300);
    EXPECT_EQ(b.count(3, accent, bar_top - 2, bar_top + 12), 0) << "gone after its time";
    expect_installed_faces(b, with_samples);
}

TEST(AssBurn, ACaptionWordWithOverrideCharactersRendersAsPlainText) {
    auto style = plain_style(timeline::CaptionAnimation::none);
    style.uppercase = false;
    timeline::CaptionTrack track;
    track.style = style;
    timeline::CaptionCue cue;
    cue.start = 0.5;
    cue.end = 2;
    cue.text = "x";
    cue.words = {{0.5, 2, "{\\b1}x\\Ny\nz", false}};
    track.cues.push_back(cue);
    const std::string doc = write_captions_ass(track, burn_w, burn_h, PresetFonts::unavailable);
    ASSERT_NE(doc.find("(/b1)x/Ny z"), std::string::npos);
    auto safe = burn("escaped_word", doc, {1.0}, 2.2);
    // The same word put into the event without escaping: libass would read a bold tag and a
    // forced line break.
    std::string raw = doc;
    raw.replace(raw.find("(/b1)x/Ny z"), 11, "{\\b1}x\\Ny z");
    auto unsafe = burn("unescaped_word", raw, {1.0}, 2.2);
    ASSERT_EQ(safe.frames.size(), 1u);
    ASSERT_EQ(unsafe.frames.size(), 1u);
    const auto [safe_top, safe_bottom] = safe.rows_of(0, white);
    const auto [raw_top, raw_bottom] = unsafe.rows_of(0, white);
    ASSERT_GE(safe_top, 0);
    ASSERT_GE(raw_top, 0);
    // One line of text, about the font size (90) high; the unescaped word takes two lines.
    EXPECT_LT(safe_bottom - safe_top, 110) << safe_top << " to " << safe_bottom;
    EXPECT_GT(raw_bottom - raw_top, 130) << raw_top << " to " << raw_bottom;
    // Braces and backslashes are drawn as parentheses and slashes, beside the letters.
    EXPECT_GT(safe.count(0, white), unsafe.count(0, white) * 3 / 2);
}

// Emoji a topic brings into the captions: libass falls back only to faces with outlines, so a
// colour emoji face draws nothing there. The volcano and the smile have outlines in Symbola and
// are drawn; the shaking face exists only as a colour bitmap and is left out, never a box.
TEST(AssBurn, EmojiAreDrawnByAnOutlineFaceOrLeftOutNeverBoxes) {
    auto style = plain_style(timeline::CaptionAnimation::none);
    timeline::CaptionTrack track;
    track.style = style;
    timeline::CaptionCue cue;
    cue.start = 0.5;
    cue.end = 2;
    cue.text = "story \U0001F30B\U0001F642 \U0001FAE8";
    cue.words = {{0.5, 1, "story", false}, {1, 1.5, "\U0001F30B\U0001F642", false}, {1.5, 2, "\U0001FAE8", false}};
    track.cues.push_back(cue);
    const std::string doc = write_captions_ass(track, burn_w, burn_h, PresetFonts::unavailable);
    EXPECT_NE(doc.find("\U0001F30B\U0001F642"), std::string::npos) << "the volcano and the smile are kept";
    EXPECT_EQ(doc.find("\U0001FAE8"), std::string::npos) << "the shaking face is left out";
    auto burned = burn("emoji", doc, {1.8}, 2.2);
    ASSERT_EQ(burned.frames.size(), 1u);
    // libass says so for every code point it ends up drawing as a missing-glyph box.
    EXPECT_EQ(burned.log.find("failed to find any fallback"), std::string::npos) << burned.log.substr(0, 3000);
    const auto [top, bottom] = burned.rows_of(0, white);
    EXPECT_GE(top, 0) << "the caption is drawn";
}

}  // namespace
}  // namespace qb::render::ass_burn
