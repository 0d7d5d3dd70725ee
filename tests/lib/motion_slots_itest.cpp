// What the motion step calls in the program: the catalogue of the component library that the
// build installs beside the program, the library's fingerprint and the blank-frame probe in the
// real browser. Without the library every run makes basic graphics only.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion/catalogue.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb {
namespace {

TEST(MotionSlots, TheProgramOffersTheLibraryCatalogueAndProbesItsGraphics) {
    motion::set_motion_resource_dir(test::binary_dir);
    auto catalog = motion::load_motion_catalog();
    ASSERT_TRUE(catalog) << catalog.error().display();
    const auto named = [&](std::string_view name) {
        return std::any_of(catalog->begin(), catalog->end(), [&](const json::Any& entry) {
            return entry.get().is_object() && entry.get().value("name", "") == name;
        });
    };
    EXPECT_GT(catalog->size(), 10u);
    EXPECT_TRUE(named("statCounter"));

    const auto fingerprint = motion::motion_library_fingerprint();
    EXPECT_EQ(fingerprint.size(), 24u);
    EXPECT_TRUE(std::all_of(fingerprint.begin(), fingerprint.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << fingerprint;

    // A counter drawn in the library's page shows its number: a detail measure above zero.
    test::TempDir profile;
    std::vector<motion::ComponentProbe> requests{
        {"statCounter", nlohmann::json{{"value", 4000}, {"suffix", "boxes"}, {"label", "Containers a day"}}, 3.0,
         nlohmann::json::array()}};
    auto results = motion::probe_motion_components(requests, profile.path());
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 1u);
    const auto& counter = results->front();
    EXPECT_TRUE(std::isfinite(counter.coverage));
    EXPECT_GT(counter.coverage, 0.0) << ::testing::PrintToString(counter.errors);
    EXPECT_TRUE(counter.errors.empty()) << ::testing::PrintToString(counter.errors);
}

}  // namespace
}  // namespace qb
