// The speaker's kinetic words stand in the band the AI edit gives each beat, clear of the head:
// talkType pages drawn by the real headless Chromium at the AI edit's small upright and square
// sizes, with a head that leaves room only below it or only above it, in the layouts whose words
// are largest, tilted, and with a number tag. Every drawn pixel lies outside the head's rows.
// The frames are kept under build/test-artefacts/motion-band.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "component_page.hpp"
#include "motion/browser.hpp"
#include "motion/canvas.hpp"
#include "motion/pages.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion::talk_band {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path artefacts() { return fs::path(test::binary_dir) / "test-artefacts" / "motion-band"; }

json page_spec(std::uint32_t w, std::uint32_t h, const json& props) {
    return fixture::component_page_spec(w, h, "talkType", 3.0, props);
}

struct Case {
    std::string name;
    std::uint32_t w, h;
    json head;  // the safe rectangle: the head box
    json band;  // the band the build chose for it
    std::string layout;
    double tilt;
    bool tag;
};

TEST(TalkTypeBand, TheWordsStayInTheirBandOffTheHead) {
    // A tall head leaves room below it only; a low one above it only (the bands are what the
    // build gives these heads).
    const json tall = {{"x", 0.2}, {"y", 0.08}, {"w", 0.6}, {"h", 0.67}};
    const json tall_band = {{"y", 0.78}, {"h", 0.18}};
    const json low = {{"x", 0.25}, {"y", 0.5}, {"w", 0.5}, {"h", 0.45}};
    const json low_band = {{"y", 0.25}, {"h", 0.22}};
    const std::vector<Case> cases = {
        {"upright_stack_below", 270, 480, tall, tall_band, "stack", -7, false},
        {"upright_neg_tag_below", 270, 480, tall, tall_band, "neg", 4, true},
        {"upright_hud_above", 270, 480, low, low_band, "hud", -2, true},
        {"square_stack_above", 360, 360, low, low_band, "stack", 7, false},
        {"square_line_below", 360, 360, tall, tall_band, "line", 0, true},
    };
    fs::create_directories(artefacts());
    test::TempDir dir;
    BrowserOptions options;
    options.file_roots = {fs::path(test::motion_library_dir), dir.path()};
    options.start_limit = std::chrono::seconds(180);
    auto session = start_browser_session(dir.path() / "profile", 1, options);
    ASSERT_TRUE(session) << session.error().display();
    auto& page = (*session)->pages.front();
    const std::string runtime = page_file_url(fs::path(test::motion_library_dir) / "runtime.html");

    std::pair<std::uint32_t, std::uint32_t> ready_size{0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json beat = {{"t0", 0.0},
                     {"t1", 3.0},
                     {"layout", c.layout},
                     {"align", "center"},
                     {"tilt", c.tilt},
                     {"safeRect", c.head},
                     {"band", c.band},
                     {"words",
                      {{{"text", "Never"}, {"t", 0.0}, {"role", "lead"}},
                       {{"text", "across"}, {"t", 0.1}, {"role", "bold"}},
                       {{"text", "the face"}, {"t", 0.2}, {"role", "serif"}}}}};
        if (c.tag) {
            beat["tag"] = "#38";
            beat["tagAt"] = 0.2;
        }
        // A hud beat also brings the face track it would otherwise follow.
        if (c.layout == "hud")
            beat["track"] = {{{"t", 0.0}, {"x", 0.35}, {"y", 0.55}, {"w", 0.3}, {"h", 0.25}},
                             {{"t", 3.0}, {"x", 0.4}, {"y", 0.6}, {"w", 0.3}, {"h", 0.25}}};
        const json props = {{"accent", "#ffc24b"}, {"safeRect", c.head}, {"beats", json::array({beat})}};
        const json spec = page_spec(c.w, c.h, props);
        if (ready_size != std::pair{c.w, c.h}) {
            ASSERT_TRUE(wait_page_ready_thread(page, runtime, page_load_expression(spec), c.w, c.h));
            ready_size = {c.w, c.h};
        }
        auto loaded = evaluate_script(page, page_load_expression(spec), true);
        ASSERT_TRUE(loaded) << loaded.error().display();
        ASSERT_TRUE(evaluate_script(page, overlay_seek_expression(1.2), true));
        auto png = capture_screenshot(page, c.w, c.h, 1.0, false, 95);
        ASSERT_TRUE(png) << png.error().display();
        const fs::path file = artefacts() / (c.name + ".png");
        ASSERT_TRUE(base::write_file_atomic(file, *png));
        auto canvas = read_png(file);
        ASSERT_TRUE(canvas) << canvas.error().display();

        const double head_top = c.head.at("y").get<double>() * c.h;
        const double head_bottom = head_top + c.head.at("h").get<double>() * c.h;
        std::size_t drawn = 0, on_head = 0;
        int first_row = -1;
        for (int y = 0; y < canvas->height(); ++y)
            for (int x = 0; x < canvas->width(); ++x) {
                if (straight_pixel(*canvas, x, y)[3] < 96) continue;
                ++drawn;
                // Rows whose whole pixel lies within the head's rows.
                if (y >= head_top + 1 && y + 1 <= head_bottom - 1) {
                    ++on_head;
                    if (first_row < 0) first_row = y;
                }
            }
        EXPECT_GT(drawn, 200u) << "no words drawn";
        EXPECT_EQ(on_head, 0u) << "drawn pixels on the head's rows, the first at row " << first_row << " of " << c.h
                               << " (head " << head_top << " to " << head_bottom << ")";
    }
    EXPECT_EQ(*evaluate_script(page, page_errors_expression, false), json::array());
    close_browser_session(**session);
}

}  // namespace
}  // namespace qb::motion::talk_band
