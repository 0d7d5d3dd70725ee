// Scene starts and the total length against the vectors that the interface's timeline editor
// also checks, so that both compute the same numbers.
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::timeline {
namespace {

nlohmann::json timing_vectors() {
    std::ifstream in(std::filesystem::path(test::fixtures_dir) / "timeline" / "scene_timing.json");
    return nlohmann::json::parse(in);
}

Timeline timeline_of(const nlohmann::json& scenes) {
    Timeline t;
    for (const auto& s : scenes) {
        Scene scene;
        scene.id = "s" + std::to_string(t.scenes.size() + 1);
        scene.duration = s.at("duration").get<double>();
        const auto& transition = s.at("transition");
        scene.transition_in =
            Transition{TransitionKind::dissolve,
                       transition.is_null() ? std::numeric_limits<double>::quiet_NaN() : transition.get<double>()};
        t.scenes.push_back(std::move(scene));
    }
    return t;
}

TEST(SceneTiming, MatchesTheSharedVectors) {
    auto vectors = timing_vectors();
    ASSERT_FALSE(vectors.at("cases").empty());
    for (const auto& c : vectors.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        Timeline t = timeline_of(c.at("scenes"));
        auto starts = scene_start_times(t);
        auto expected = c.at("starts").get<std::vector<double>>();
        ASSERT_EQ(starts.size(), expected.size());
        for (std::size_t k = 0; k < starts.size(); ++k) EXPECT_NEAR(starts[k], expected[k], 1e-9) << "scene " << k;
        EXPECT_NEAR(timeline_duration(t), c.at("total").get<double>(), 1e-9);
    }
}

TEST(SceneTiming, AnInfiniteTransitionStartsItsSceneAtZero) {
    // The running time becomes minus infinity, which is below 0, so the stored start is 0.
    Timeline t =
        timeline_of(nlohmann::json::parse(R"([{"duration": 2, "transition": 0}, {"duration": 3, "transition": 0}])"));
    t.scenes[1].transition_in.duration = std::numeric_limits<double>::infinity();
    auto starts = scene_start_times(t);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1], 0.0);
}

}  // namespace
}  // namespace qb::timeline
