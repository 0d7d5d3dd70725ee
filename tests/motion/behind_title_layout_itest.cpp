// The title behind the head, drawn by the real headless Chromium, stands where the AI edit's
// builder expects it when it judges how much of each word a head would hide: for a one-word
// title, a sentence that wraps into lines and a title pushed to the top of the frame, the
// letters the builder places (autoedit's behind_title_letters) are found in the accent colour
// the page draws them in, and the page draws almost none of that colour outside them, also when
// the words stand on a dark plate. The
// frames are kept under build/test-artefacts/motion-behind.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_build.hpp"
#include "base/base.hpp"
#include "component_page.hpp"
#include "motion/browser.hpp"
#include "motion/canvas.hpp"
#include "motion/pages.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion::behind_layout {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint32_t page_w = 540;
constexpr std::uint32_t page_h = 960;
constexpr std::array<int, 3> accent = {0xFF, 0xC2, 0x4B};

fs::path artefacts() { return fs::path(test::binary_dir) / "test-artefacts" / "motion-behind"; }

struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> words;  // text, role
    double head_top;
    double plate = 0.0;  // the dark plate a bright picture calls for
};

TEST(BehindTitleLayout, TheLettersStandWhereTheBuilderPlacesThem) {
    const std::vector<std::pair<std::string, std::string>> sentence = {{"Roasting", "lead"}, {"coffee", "serif"},
                                                                       {"at", "lead"},       {"home", "lead"},
                                                                       {"is", "lead"},       {"simple.", "lead"}};
    const std::vector<Case> cases = {
        {"one-word", {{"Roasting", "lead"}}, 0.3},
        {"sentence", sentence, 0.3},
        {"at-the-top", {{"You", "lead"}, {"have", "lead"}, {"successfully", "serif"}, {"installed", "lead"}}, 0.0},
        // The plate leaves the words where they were judged.
        {"sentence-on-a-plate", sentence, 0.3, 0.7},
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

    bool ready = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json words = json::array();
        std::vector<autoedit::build::KineticWord> kinetic;
        for (std::size_t k = 0; k < c.words.size(); ++k) {
            words.push_back({{"text", c.words[k].first}, {"t", 0.1 * double(k)}, {"role", c.words[k].second}});
            kinetic.push_back({c.words[k].first, c.words[k].second, k, 0.0, 0.0});
        }
        json props = {{"layout", "behind"},    {"behindSubject", true}, {"accent", "#ffc24b"},
                      {"headTop", c.head_top}, {"words", words},        {"tailEnd", 2.8}};
        if (c.plate > 0.0) props["plate"] = c.plate;
        const json spec = fixture::component_page_spec(page_w, page_h, "talkType", 3.0, props);
        if (!ready) {
            ASSERT_TRUE(wait_page_ready_thread(page, runtime, page_load_expression(spec), page_w, page_h));
            ready = true;
        }
        auto loaded = evaluate_script(page, page_load_expression(spec), true);
        ASSERT_TRUE(loaded) << loaded.error().display();
        // Every word is in and has settled.
        ASSERT_TRUE(evaluate_script(page, overlay_seek_expression(1.5), true));
        auto png = capture_screenshot(page, page_w, page_h, 1.0, false, 95);
        ASSERT_TRUE(png) << png.error().display();
        const fs::path file = artefacts() / (c.name + ".png");
        ASSERT_TRUE(base::write_file_atomic(file, *png));
        auto canvas = read_png(file);
        ASSERT_TRUE(canvas) << canvas.error().display();
        const auto inked = [&](int x, int y) {
            const auto p = straight_pixel(*canvas, x, y);
            if (p[3] < 200) return false;
            int far = 0;
            for (std::size_t i = 0; i < 3; ++i) far = std::max(far, std::abs(int(p[i]) - accent[i]));
            return far < 40;
        };

        const auto letters = autoedit::build::behind_title_letters(kinetic, c.head_top, page_w, page_h);
        std::size_t placed = 0, found = 0;
        std::vector<bool> claimed(std::size_t{page_w} * page_h, false);
        for (const auto& l : letters) {
            if (c.words[l.word].second != "lead") continue;
            ++placed;
            const int x0 = int(l.left * page_w), x1 = int(std::ceil(l.right * page_w));
            const int y0 = int(l.top * page_h), y1 = int(std::ceil(l.bottom * page_h));
            std::size_t area = 0, ink = 0;
            for (int y = std::max(y0, 0); y < std::min(y1, int(page_h)); ++y)
                for (int x = std::max(x0, 0); x < std::min(x1, int(page_w)); ++x) {
                    ++area;
                    if (inked(x, y)) ++ink;
                }
            if (area > 0 && ink * 100 >= area * 15) ++found;
            // Near the letter (a fifth of its height around it) the accent is the letter's.
            const int pad = (y1 - y0) / 5;
            for (int y = std::max(y0 - pad, 0); y < std::min(y1 + pad, int(page_h)); ++y)
                for (int x = std::max(x0 - pad, 0); x < std::min(x1 + pad, int(page_w)); ++x)
                    claimed[std::size_t(y) * page_w + std::size_t(x)] = true;
        }
        std::size_t ink = 0, stray = 0;
        for (int y = 0; y < int(page_h); ++y)
            for (int x = 0; x < int(page_w); ++x)
                if (inked(x, y)) {
                    ++ink;
                    if (!claimed[std::size_t(y) * page_w + std::size_t(x)]) ++stray;
                }
        std::cout << fmt::format("{}: {} of {} placed letters found, {} of {} accent pixels away from them\n", c.name,
                                 found, placed, stray, ink);
        ASSERT_GT(placed, 0u);
        EXPECT_GE(found * 10, placed * 9) << "letters not where the builder places them";
        EXPECT_GT(ink, 500u);
        EXPECT_LE(stray * 10, ink) << "accent drawn where the builder places no letter";
    }
    EXPECT_EQ(*evaluate_script(page, page_errors_expression, false), json::array());
    close_browser_session(**session);
}

}  // namespace
}  // namespace qb::motion::behind_layout
