// The three scene orderings of the content-mix planners, through the stable sort their callers
// use, and the duration tenths they compare.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "motion_design/line_situations.hpp"
#include "production/storyboard.hpp"

namespace qb::motion_design {
namespace {

// One row per scene. "none" leaves the scene without an asset and a score of -1 leaves an asset
// without a match score, so a table can tell a missing value from a real 0.
struct SceneRow {
    const char* narration;
    // "none", "image" or "video"
    const char* footage;
    int score;  // -1: no score
    double seconds;
    double intensity;
};

// The two vectors run in parallel: the comparators take two positions and look both up by the same
// index, so each scene needs its own entry in seconds. scenes_of keeps this by pushing one of each
// per row.
struct Scenes {
    std::vector<production::StoryScene> scenes;
    std::vector<double> seconds;
};

Scenes scenes_of(std::initializer_list<SceneRow> rows) {
    Scenes out;
    for (const auto& row : rows) {
        production::StoryScene scene;
        scene.narration = row.narration;
        scene.intensity = row.intensity;
        // The string_view makes this a comparison of text; == on the two char pointers would
        // compare addresses.
        if (std::string_view(row.footage) != "none") {
            production::SceneAsset asset;
            asset.candidate.kind = row.footage;
            // A score of 0 is stored as a real score; only a negative one leaves the field empty.
            if (row.score >= 0) asset.match_score = static_cast<std::uint8_t>(row.score);
            scene.asset = asset;
        }
        out.scenes.push_back(scene);
        out.seconds.push_back(row.seconds);
    }
    return out;
}

// Sorts positions, not scenes, because the orderings compare by index. The result lists the
// original positions in their new order: {2, 0, 1} means that the third scene comes first.
template <class Before>
std::vector<std::size_t> sorted_positions(const Scenes& s, Before before) {
    std::vector<std::size_t> positions(s.scenes.size());
    // Starting from ascending positions is what turns the stability of the sort into storyboard
    // order for scenes that compare equal.
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(), before);
    return positions;
}

// The keys outrank each other in turn. Scene 1 leads in spite of the best score, 95, because of
// its number; scene 3 is the shortest at 2.0 s but comes last, because its missing score counts as
// 100.
TEST(SceneOrderings, DemoteNumbersFirstThenWeakMatchesThenShortScenes) {
    const auto s = scenes_of({
        {"Klidný záběr", "video", 90, 5.0, 0},        // 0
        {"Bylo jich 300", "video", 95, 5.0, 0},       // 1: a number
        {"Další klidný záběr", "video", 60, 5.0, 0},  // 2: weaker match
        {"Bez záběru", "none", -1, 2.0, 0},           // 3: counts as a match of 100
        {"Kratší klidný", "video", 90, 3.0, 0},       // 4: shorter than 0
    });
    auto before = [&](std::size_t i, std::size_t j) { return order_demote_candidates(s.scenes, s.seconds, i, j); };
    EXPECT_EQ(sorted_positions(s, before), (std::vector<std::size_t>{1, 2, 4, 0, 3}));
}

// 3.09 and 3.04 both give 30 tenths, so a stays before b; 2.99 gives 29 and goes first. Comparing
// the raw seconds would give {2, 1, 0}.
TEST(SceneOrderings, DurationsThatAgreeInTheirTenthsKeepTheirStoryboardOrder) {
    const auto s = scenes_of({{"a", "video", 80, 3.09, 0}, {"b", "video", 80, 3.04, 0}, {"c", "video", 80, 2.99, 0}});
    auto before = [&](std::size_t i, std::size_t j) { return order_demote_candidates(s.scenes, s.seconds, i, j); };
    EXPECT_EQ(sorted_positions(s, before), (std::vector<std::size_t>{2, 0, 1}));
}

// Scenes 1, 2 and 3 have no video and precede 4 and 0. Within each group a number beats length:
// scene 4 with 2.0 s comes before scene 0 with 6.0 s.
TEST(SceneOrderings, OverlayScenesWithoutMovingFootageFirstThenNumbersThenLongScenes) {
    const auto s = scenes_of({
        {"Video", "video", -1, 6.0, 0},            // 0
        {"Fotka", "image", -1, 4.0, 0},            // 1: a still is no moving footage
        {"Fotka s 5 lidmi", "image", -1, 3.0, 0},  // 2: a number
        {"Nic", "none", -1, 5.0, 0},               // 3: longer than 1
        {"Video 12", "video", -1, 2.0, 0},         // 4
    });
    auto before = [&](std::size_t i, std::size_t j) { return order_overlay_candidates(s.scenes, s.seconds, i, j); };
    EXPECT_EQ(sorted_positions(s, before), (std::vector<std::size_t>{2, 3, 1, 4, 0}));
}

TEST(SceneOrderings, BreakScenesByIntensityWithNumberAndFootageBonuses) {
    const auto s = scenes_of({
        {"Klid", "none", -1, 3, 0.5},    // 0: 0.5
        {"Klid", "video", -1, 3, 0.45},  // 1: 0.55
        {"Jich 7", "none", -1, 3, 0.3},  // 2: 0.6
        {"Klid", "image", -1, 3, 0.5},   // 3: 0.5, equal to 0: storyboard order
        {"Klid", "none", -1, 3, -0.0},   // 4: -0 sorts below +0 in the total order
        {"Klid", "none", -1, 3, 0.0},    // 5
    });
    auto before = [&](std::size_t i, std::size_t j) { return order_break_candidates(s.scenes, i, j); };
    EXPECT_EQ(sorted_positions(s, before), (std::vector<std::size_t>{2, 1, 0, 3, 5, 4}));
}

// Truncation goes toward zero: -1.25 gives -12, where rounding down would give -13. NaN and values
// beyond the integer range need their own answers, because converting them directly to
// std::int64_t is undefined in C++.
TEST(SceneOrderings, TenthsAreTruncatedAndSaturate) {
    EXPECT_EQ(tenths_truncated(3.04), 30);
    EXPECT_EQ(tenths_truncated(3.09), 30);
    EXPECT_EQ(tenths_truncated(-1.25), -12);
    EXPECT_EQ(tenths_truncated(std::nan("")), 0);
    EXPECT_EQ(tenths_truncated(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(tenths_truncated(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace qb::motion_design
