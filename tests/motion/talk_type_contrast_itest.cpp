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

std::vector<Case> contrast_cases() {
    // The accents the AI edit's styles give their kinetic words, and one a user might choose.
    std::vector<std::pair<std::string, std::string>> accents;
    std::set<std::string> seen;
    for (const auto& preset : autoedit::edit_style_presets()) {
        const std::string accent(autoedit::graphics_kit_accent(preset.graphics_kit));
        if (seen.insert(accent).second) accents.emplace_back(std::string(preset.graphics_kit), accent);
    }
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

TEST(TalkTypeContrast, EveryKineticWordOnACardOrBoxReadsAgainstIt) {
    fs::create_directories(artefacts());
    test::TempDir dir;
    BrowserOptions options;
    options.file_roots = {fs::path(test::motion_library_dir), dir.path()};
    options.start_limit = std::chrono::seconds(180);
    auto session = start_browser_session(dir.path() / "profile", 1, options);
    ASSERT_TRUE(session) << session.error().display();
    auto& page = (*session)->pages.front();
    const std::string runtime = page_file_url(fs::path(test::motion_library_dir) / "runtime.html");
    const auto cases = contrast_cases();
    ASSERT_FALSE(cases.empty());
    ASSERT_TRUE(
        wait_page_ready_thread(page, runtime, page_load_expression(page_spec(cases.front().props)), page_w, page_h));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = evaluate_script(page, page_load_expression(page_spec(c.props)), true);
        ASSERT_TRUE(loaded) << loaded.error().display();
        // Every word is in and the tag has grown to its size.
        ASSERT_TRUE(evaluate_script(page, overlay_seek_expression(1.2), true));
        auto png = capture_screenshot(page, page_w, page_h, 1.0, false, 95);
        ASSERT_TRUE(png) << png.error().display();
        const fs::path file = artefacts() / (c.name + ".png");
        ASSERT_TRUE(base::write_file_atomic(file, *png));
        auto canvas = read_png(file);
        ASSERT_TRUE(canvas) << canvas.error().display();
        std::string rgba;
        rgba.reserve(std::size_t{page_w} * page_h * 4);
        for (int y = 0; y < canvas->height(); ++y)
            for (int x = 0; x < canvas->width(); ++x)
                for (std::uint8_t v : straight_pixel(*canvas, x, y)) rgba.push_back(static_cast<char>(v));
        const auto frame = test::over_colour(rgba, canvas->width(), canvas->height(), picture);
        const auto measured = test::measure_text_on_box(frame, picture, c.region);
        ASSERT_FALSE(measured.text.empty()) << "no letters on the box: " << measured.describe();
        EXPECT_GT(measured.text_pixels, 50U) << measured.describe();
        EXPECT_GE(measured.worst_ratio(), base::legible_contrast) << measured.describe();
    }
    EXPECT_EQ(*evaluate_script(page, page_errors_expression, false), json::array());
    close_browser_session(**session);
}

}  // namespace
}  // namespace qb::motion::talk_contrast
