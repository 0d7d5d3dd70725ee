// The speaker's kinetic words on a card or box read against it: the talkType beats that stand
// on the white card ("neg"), on the dark box ("hud") and on the accent-coloured number tag,
// drawn by the real headless Chromium on one page, once with the accent of every AI edit style
// and once with a dark accent of the user's own. Each frame is laid over a grey picture and the
// letters' solid colours are measured against the box's colour as drawn. The frames are kept
// under build/test-artefacts/motion-contrast.
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/kinetic_contrast.hpp"
#include "autoedit/presets.hpp"
#include "base/base.hpp"
#include "base/contrast.hpp"
#include "component_page.hpp"
#include "motion/browser.hpp"
#include "motion/canvas.hpp"
#include "motion/pages.hpp"
#include "support/temp_dir.hpp"
#include "support/text_on_box.hpp"
#include "test_paths.hpp"

namespace qb::motion::talk_contrast {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Large enough that the small number tag has solid letters.
constexpr std::uint32_t page_w = 720;
constexpr std::uint32_t page_h = 1280;
constexpr std::uint32_t picture = 0x808080;
// A face in the upper middle: the beat's band starts at half the height, the tag just above.
const json face_high = {{"x", 0.3}, {"y", 0.1}, {"w", 0.4}, {"h", 0.2}};

fs::path artefacts() { return fs::path(test::binary_dir) / "test-artefacts" / "motion-contrast"; }

json page_spec(const json& props) { return fixture::component_page_spec(page_w, page_h, "talkType", 3.0, props); }

// One beat of two words in one role, with or without a number tag.
json beat_props(const std::string& accent, const std::string& layout, const std::string& role, bool tag) {
    json beat = {
        {"t0", 0.0},
        {"t1", 3.0},
        {"layout", layout},
        {"align", "center"},
        {"tilt", 0},
        {"safeRect", face_high},
        {"words", {{{"text", "Stop"}, {"t", 0.0}, {"role", role}}, {{"text", "now"}, {"t", 0.1}, {"role", role}}}}};
    if (tag) {
        beat["tag"] = "#38";
        beat["tagAt"] = 0.2;
    }
    return {{"accent", accent}, {"safeRect", face_high}, {"beats", json::array({beat})}};
}

struct Case {
    std::string name;
    json props;
    test::PixelRect region;
};

// The accents the AI edit's styles give their kinetic words (kit name, colour), each once.
std::vector<std::pair<std::string, std::string>> style_accents() {
    std::vector<std::pair<std::string, std::string>> accents;
    std::set<std::string> seen;
    for (const auto& preset : autoedit::edit_style_presets()) {
        const std::string accent(autoedit::graphics_kit_accent(preset.graphics_kit));
        if (seen.insert(accent).second) accents.emplace_back(std::string(preset.graphics_kit), accent);
    }
    return accents;
}

std::vector<Case> contrast_cases() {
    // The accents of the styles, and one a user might choose.
    auto accents = style_accents();
    accents.emplace_back("chosen", "#3F2BAA");

    const int w = static_cast<int>(page_w), h = static_cast<int>(page_h);
    const test::PixelRect band{0, h / 2 - 8, w, h}, above_band{0, 0, w, h / 2 - 8};
    std::vector<Case> cases;
    for (const auto& [kit, accent] : accents) {
        for (const std::string layout : {"neg", "hud"})
            for (const std::string role : {"lead", "bold"})
                cases.push_back(
                    {fmt::format("{}_{}_{}", kit, layout, role), beat_props(accent, layout, role, false), band});
        cases.push_back({fmt::format("{}_tag", kit), beat_props(accent, "line", "bold", true), above_band});
    }
    return cases;
}

// One browser page on the component runtime, for the cases of one test; its page errors are
// checked when the test ends.
class TalkTypeContrast : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(artefacts());
        BrowserOptions options;
        options.file_roots = {fs::path(test::motion_library_dir), dir.path()};
        options.start_limit = std::chrono::seconds(180);
        auto started = start_browser_session(dir.path() / "profile", 1, options);
        ASSERT_TRUE(started) << started.error().display();
        session = std::move(*started);
    }
    void TearDown() override {
        if (!session) return;
        if (ready) EXPECT_EQ(*evaluate_script(session->pages.front(), page_errors_expression, false), json::array());
        close_browser_session(*session);
    }
    // The page drawing `props` (the runtime is loaded the first time), kept as `file` and laid
    // over `under`, once every word is in and the tag has grown to its size.
    void draw_over(const json& props, const fs::path& file, std::uint32_t under, test::RgbPicture& frame) {
        auto& page = session->pages.front();
        if (!ready) {
            const std::string runtime = page_file_url(fs::path(test::motion_library_dir) / "runtime.html");
            ASSERT_TRUE(wait_page_ready_thread(page, runtime, page_load_expression(page_spec(props)), page_w, page_h));
            ready = true;
        }
        auto loaded = evaluate_script(page, page_load_expression(page_spec(props)), true);
        ASSERT_TRUE(loaded) << loaded.error().display();
        ASSERT_TRUE(evaluate_script(page, overlay_seek_expression(1.2), true));
        auto png = capture_screenshot(page, page_w, page_h, 1.0, false, 95);
        ASSERT_TRUE(png) << png.error().display();
        ASSERT_TRUE(base::write_file_atomic(file, *png));
        auto canvas = read_png(file);
        ASSERT_TRUE(canvas) << canvas.error().display();
        std::string rgba;
        rgba.reserve(std::size_t{page_w} * page_h * 4);
        for (int y = 0; y < canvas->height(); ++y)
            for (int x = 0; x < canvas->width(); ++x)
                for (std::uint8_t v : straight_pixel(*canvas, x, y)) rgba.push_back(static_cast<char>(v));
        frame = test::over_colour(rgba, canvas->width(), canvas->height(), under);
    }

    test::TempDir dir;
    std::unique_ptr<BrowserSession> session;
    bool ready = false;
};

TEST_F(TalkTypeContrast, EveryKineticWordOnACardOrBoxReadsAgainstIt) {
    const auto cases = contrast_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RgbPicture frame;
        draw_over(c.props, artefacts() / (c.name + ".png"), picture, frame);
        if (HasFatalFailure()) return;
        const auto measured = test::measure_text_on_box(frame, picture, c.region);
        ASSERT_FALSE(measured.text.empty()) << "no letters on the box: " << measured.describe();
        EXPECT_GT(measured.text_pixels, 50U) << measured.describe();
        EXPECT_GE(measured.worst_ratio(), base::legible_contrast) << measured.describe();
    }
}

// The speaker's words straight over the picture: over a white shirt and over a lit window the
// program gives a beat the plate its words need (autoedit's stand_words_out, fed the picture's
// pixels), and the words the browser draws on that plate reach the legible contrast against it
// as it shows over the picture, for the accent of every edit style and one pale accent.
TEST_F(TalkTypeContrast, WordsOverAWhiteShirtOrABrightWindowReadOnTheirPlate) {
    auto accents = style_accents();
    accents.emplace_back("pale", "#FFF3A0");
    const int w = static_cast<int>(page_w), h = static_cast<int>(page_h);
    for (const auto& [name, under] : {std::pair{"white-shirt", 0xF4F4F2u}, std::pair{"bright-window", 0xD6E7F8u}}) {
        const std::vector<std::uint8_t> pixels = {std::uint8_t(under >> 16), std::uint8_t(under >> 8),
                                                  std::uint8_t(under)};
        for (const auto& [kit, accent] : accents) {
            SCOPED_TRACE(fmt::format("{} accent {} over {}", kit, accent, name));
            const auto words = autoedit::stand_words_out(pixels, accent, true, true);
            ASSERT_GT(words.plate, 0.0);
            json props = beat_props(accent, "line", "lead", false);
            auto& beat = props["beats"][0];
            beat["words"][1]["role"] = "bold";
            beat["plate"] = words.plate;
            if (words.accent != accent) beat["accent"] = words.accent;
            test::RgbPicture frame;
            draw_over(props, artefacts() / fmt::format("plate-{}-{}.png", name, accent.substr(1)), under, frame);
            if (HasFatalFailure()) return;
            const auto measured = test::measure_text_on_box(frame, under, test::PixelRect{0, h / 2 - 8, w, h});
            ASSERT_FALSE(measured.text.empty()) << "no letters on the plate: " << measured.describe();
            EXPECT_GT(measured.text_pixels, 50U) << measured.describe();
            EXPECT_GE(measured.worst_ratio(), base::legible_contrast) << measured.describe();
        }
    }
}

}  // namespace
}  // namespace qb::motion::talk_contrast
