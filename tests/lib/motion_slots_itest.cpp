// The motion step's slots as the program fills them at start: the catalogue of the component
// library that the build installs beside the program, the library's fingerprint and the
// blank-frame probe in the real browser. Without them every run made basic graphics only.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/renderer.hpp"
#include "motion/pages.hpp"
#include "motion_design/install.hpp"
#include "pipeline/pipeline.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb {
namespace {

TEST(MotionSlots, TheProgramOffersTheLibraryCatalogueAndProbesItsGraphics) {
    motion::set_motion_resource_dir(test::binary_dir);
    motion_design::install_motion_design_step();
    install_renderer();
    const auto slots = pipeline::neighbours();

    ASSERT_TRUE(slots.load_motion_catalog);
    auto catalog = slots.load_motion_catalog();
    ASSERT_TRUE(catalog) << catalog.error().display();
    const auto named = [&](std::string_view name) {
        return std::any_of(catalog->begin(), catalog->end(), [&](const json::Any& entry) {
            return entry.get().is_object() && entry.get().value("name", "") == name;
        });
    };
    EXPECT_GT(catalog->size(), 10u);
    EXPECT_TRUE(named("statCounter"));

    ASSERT_TRUE(slots.motion.motion_library_fingerprint);
    const auto fingerprint = slots.motion.motion_library_fingerprint();
    EXPECT_EQ(fingerprint.size(), 24u);
    EXPECT_TRUE(std::all_of(fingerprint.begin(), fingerprint.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << fingerprint;

    // A counter drawn in the library's page shows its number: a detail measure above zero.
    ASSERT_TRUE(slots.motion.probe_motion_components);
    test::TempDir profile;
    std::vector<pipeline::ProbeRequest> requests{
        {"statCounter", nlohmann::json{{"value", 4000}, {"suffix", "boxes"}, {"label", "Containers a day"}}, 3.0,
         nlohmann::json::array()}};
    auto results = slots.motion.probe_motion_components(requests, profile.path());
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 1u);
    const auto& counter = results->front();
    ASSERT_TRUE(counter.detail);
    EXPECT_TRUE(std::isfinite(*counter.detail));
    EXPECT_GT(*counter.detail, 0.0) << ::testing::PrintToString(counter.errors);
    EXPECT_TRUE(counter.errors.empty()) << ::testing::PrintToString(counter.errors);
}

}  // namespace
}  // namespace qb
