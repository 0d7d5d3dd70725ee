// The component gallery: every catalogue component of the built motion library drawn by the
// real headless Chromium through the page contract at three moments (entering, holding,
// leaving), again with the longest texts its schema allows, at the two other export sizes, and
// once more to show that the same props give the same frame. The frames are kept under
// build/test-artefacts/motion-gallery for a person to look at.
//
// The catalogue is split into thirteen parts, one browser session each, so that a slow machine
// renders each part well within a test's time.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "component_page.hpp"
#include "motion/browser.hpp"
#include "motion/canvas.hpp"
#include "motion/catalogue.hpp"
#include "motion/pages.hpp"
#include "motion_design/component_rules.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int gallery_parts = 13;
// The pages lay out at the export sizes; their screenshots are taken at a quarter of that, which
// is enough for the corner and same-frame checks and for a person to look at.
constexpr double capture_scale = 0.25;

fs::path artefacts() { return fs::path(test::binary_dir) / "test-artefacts" / "motion-gallery"; }

// The texts of every box the components mark that are cut off by it or reach outside it, and
// the boxes that lie outside the frame, as the page lays them out now.
constexpr std::string_view overflow_expression = R"js((() => {
  const bad = [];
  const stage = document.querySelector('.qb-stage');
  if (!stage) return ['no stage'];
  const S = stage.getBoundingClientRect();
  const inside = (r, b, tol) => r.left >= b.left - tol && r.right <= b.right + tol && r.top >= b.top - tol && r.bottom <= b.bottom + tol;
  for (const el of document.querySelectorAll('.qb-element [data-qb-box]')) {
    const B = el.getBoundingClientRect();
    if (B.width === 0 || B.height === 0 || el.textContent.trim() === '') continue;
    if (getComputedStyle(el).opacity === '0') continue;
    if (!inside(B, S, 3)) bad.push('box outside the frame: ' + el.textContent.slice(0, 40));
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
      bad.push('text cut off by its box: ' + el.textContent.slice(0, 40));
    // Glyphs reach above and below their line by a fraction of the font size.
    const slack = parseFloat(getComputedStyle(el).fontSize) * 0.3 + 2;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let out = false;
    while (!out && walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(walker.currentNode);
      for (const r of range.getClientRects())
        if (r.width > 0 && (r.left < B.left - 4 || r.right > B.right + 4 || r.top < B.top - slack || r.bottom > B.bottom + slack)) { out = true; break; }
    }
    if (out) bad.push('text outside its box: ' + el.textContent.slice(0, 40));
  }
  return bad;
})())js";

json page_spec(std::uint32_t width, std::uint32_t height, const std::string& name, double duration, const json& props) {
    return fixture::component_page_spec(width, height, name, duration, props);
}

// Every picture slot of the schema that the example leaves out or empty gets `url`, so that the
// gallery shows the components with a real picture in each slot.
void fill_pictures(const json& schema, json& value, const std::string& url) {
    if (!schema.is_object()) return;
    if (value.is_array() && schema.contains("items")) {
        for (auto& item : value) fill_pictures(schema["items"], item, url);
        return;
    }
    if (!value.is_object() || !schema.contains("properties")) return;
    const json& properties = schema["properties"];
    if (properties.contains("image") && (!value.contains("image") || value["image"] == "")) value["image"] = url;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        if (value.contains(it.key())) fill_pictures(*it, value[it.key()], url);
}

std::optional<Canvas> decode_png(const fs::path& path) {
    auto canvas = read_png(path);
    if (!canvas) return std::nullopt;
    return std::move(*canvas);
}

// The share of pixels of two equally sized frames that differ clearly (a channel by more than
// 24 levels). The browser's rasterisation of 3-D layers is not bit-exact from one capture to
// the next, so a frame counts as the same when at most a sliver of its pixels differ.
double clearly_different_share(const fs::path& a, const fs::path& b) {
    auto x = decode_png(a);
    auto y = decode_png(b);
    if (!x || !y || x->width() != y->width() || x->height() != y->height()) return 1.0;
    std::uint64_t differing = 0;
    for (int j = 0; j < x->height(); ++j)
        for (int i = 0; i < x->width(); ++i) {
            const auto p = straight_pixel(*x, i, j);
            const auto q = straight_pixel(*y, i, j);
            for (int c = 0; c < 4; ++c)
                if (std::abs(int(p[c]) - int(q[c])) > 24) {
                    ++differing;
                    break;
                }
        }
    return static_cast<double>(differing) / (static_cast<double>(x->width()) * x->height());
}

class MotionGallery : public ::testing::TestWithParam<int> {};

TEST_P(MotionGallery, EveryComponentDrawsInsideItsBoxAtEveryMoment) {
    auto entries = read_motion_catalog(fs::path(test::motion_library_dir));
    ASSERT_TRUE(entries) << entries.error().display();
    ASSERT_FALSE(entries->empty());
    fs::create_directories(artefacts());

    test::TempDir dir;
    const fs::path photo = dir.path() / "photo.jpg";
    platform::ProcessSpec make;
    make.argv = {test::system_ffmpeg().string(), "-v",        "error", "-y",          "-f", "lavfi", "-i",
                 "testsrc2=size=480x360",        "-frames:v", "1",     photo.string()};
    auto made = platform::run_process(make, std::chrono::seconds(120));
    ASSERT_TRUE(made && made->exit.success());
    BrowserOptions options;
    options.file_roots = {fs::path(test::motion_library_dir), dir.path()};
    // A loaded machine may take long to start the browser; nothing here is timed.
    options.start_limit = std::chrono::seconds(180);
    auto session = start_browser_session(dir.path() / "profile", 1, options);
    ASSERT_TRUE(session) << session.error().display();
    auto& page = (*session)->pages.front();
    const std::string runtime = page_file_url(fs::path(test::motion_library_dir) / "runtime.html");
    ASSERT_TRUE(wait_page_ready_thread(page, runtime, page_load_expression(page_spec(1080, 1920, "colorField", 1, {})),
                                       1080, 1920));

    // The languages and palettes go round, so that the gallery shows every skin.
    static const std::vector<std::string> languages = {"studio",  "cinema", "neon",  "blueprint", "chalk",
                                                       "archive", "sketch", "paper", "editorial", "swiss",
                                                       "comic",   "iso",    "clay"};
    static const std::vector<std::string> looks = {"amber",  "steel", "toxic", "crimson", "ember", "teal",
                                                   "violet", "ice",   "sepia", "rose",    "dusk"};
    int index = -1;
    for (const auto& entry : *entries) {
        const json& e = entry.get();
        ++index;
        if (index % gallery_parts != GetParam()) continue;
        const std::string name = e.at("name");
        SCOPED_TRACE(name);
        json props = e.at("example");
        fill_pictures(e.at("props"), props, page_file_url(photo));
        props["__lang"] = languages[index % languages.size()];
        props["__look"] = looks[index % looks.size()];
        const double duration =
            std::max(e.value("min_duration", 2.5), motion_design::component_min_seconds(name, props));
        const bool full = e.value("layout_hint", "") == "fullscreen-graphic";

        auto load = [&](std::uint32_t w, std::uint32_t h, const json& p) {
            auto loaded = evaluate_script(page, page_load_expression(page_spec(w, h, name, duration, p)), true);
            ASSERT_TRUE(loaded) << loaded.error().display();
        };
        auto capture = [&](std::uint32_t w, std::uint32_t h, double t, const std::string& label) -> std::string {
            auto seek = evaluate_script(page, overlay_seek_expression(t), true);
            EXPECT_TRUE(seek) << seek.error().display();
            auto png = capture_screenshot(page, w, h, capture_scale, false, 95);
            EXPECT_TRUE(png) << png.error().display();
            if (!png) return {};
            EXPECT_TRUE(base::write_file_atomic(artefacts() / fmt::format("{}_{}.png", name, label), *png));
            return *png;
        };
        auto no_overflow = [&](const std::string& label) {
            auto bad = evaluate_script(page, overflow_expression, false);
            ASSERT_TRUE(bad) << bad.error().display();
            EXPECT_EQ(*bad, json::array()) << label;
        };

        load(1080, 1920, props);
        capture(1080, 1920, std::min(0.2, duration * 0.1), "1_entering");
        const double hold = duration * 0.55;
        const std::string held = capture(1080, 1920, hold, "2_holding");
        no_overflow("holding");
        EXPECT_EQ(*evaluate_script(page, overlay_seek_expression(hold), true), full) << "opaque while holding";
        capture(1080, 1920, duration - 0.12, "3_leaving");
        EXPECT_EQ(*evaluate_script(page, page_errors_expression, false), json::array());

        // Over footage an overlay leaves the frame's corners clear; a full-frame graphic covers them.
        if (auto image = decode_png(artefacts() / fmt::format("{}_2_holding.png", name))) {
            const unsigned corner = straight_pixel(*image, 1, 1)[3];
            if (e.value("layout_hint", "") == "overlay") {
                EXPECT_EQ(corner, 0U) << "an overlay covers the corner";
            }
            if (full) {
                EXPECT_EQ(corner, 255U) << "a full-frame graphic leaves the corner clear";
            }
        }

        // The same props seeked through the same moments give the same frame.
        load(1080, 1920, props);
        ASSERT_TRUE(evaluate_script(page, overlay_seek_expression(std::min(0.2, duration * 0.1)), true));
        ASSERT_TRUE(evaluate_script(page, overlay_seek_expression(hold), true));
        auto again = capture_screenshot(page, 1080, 1920, capture_scale, false, 95);
        ASSERT_TRUE(again);
        if (*again != held) {
            const fs::path second = dir.path() / "again.png";
            ASSERT_TRUE(base::write_file_atomic(second, *again));
            EXPECT_LT(clearly_different_share(artefacts() / fmt::format("{}_2_holding.png", name), second), 0.002)
                << "a second render of the same props differs";
        }

        // The longest texts the schema allows stay inside their boxes.
        const json longest_props = fixture::longest(e.at("props"), props);
        const double long_duration =
            std::max(e.value("min_duration", 2.5), motion_design::component_min_seconds(name, longest_props));
        const double long_hold = long_duration * 0.55;
        auto load_long = [&](std::uint32_t w, std::uint32_t h) {
            auto loaded =
                evaluate_script(page, page_load_expression(page_spec(w, h, name, long_duration, longest_props)), true);
            ASSERT_TRUE(loaded) << loaded.error().display();
        };
        load_long(1080, 1920);
        capture(1080, 1920, long_hold, "4_longest");
        no_overflow("longest texts");
        EXPECT_EQ(*evaluate_script(page, page_errors_expression, false), json::array());

        // The other two export sizes.
        for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, {1080, 1080}}) {
            ASSERT_TRUE(set_page_viewport(page, w, h));
            load_long(w, h);
            capture(w, h, long_hold, fmt::format("5_{}x{}", w, h));
            no_overflow(fmt::format("{}x{}", w, h));
        }
        ASSERT_TRUE(set_page_viewport(page, 1080, 1920));
        EXPECT_EQ(*evaluate_script(page, page_errors_expression, false), json::array());
    }
    close_browser_session(**session);
}

INSTANTIATE_TEST_SUITE_P(Parts, MotionGallery, ::testing::Range(0, gallery_parts));

}  // namespace
}  // namespace qb::motion
