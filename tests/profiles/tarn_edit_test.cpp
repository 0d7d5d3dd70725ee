#include "profiles/tarn.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace qb::profiles {
namespace {

using timeline::TransitionKind;

TEST(TarnClimax, StrongestSceneOfTheSecondHalf) {
    struct Case {
        std::vector<double> lengths;
        std::vector<double> intensities;
        std::optional<std::size_t> climax;
    };
    const Case cases[] = {
        // Half is 12; scenes 3 and 4 start at 12 and 16 and tie at 0.95: the later one wins.
        {{4, 4, 4, 4, 4, 4}, {0.5, 0.9, 0.8, 0.95, 0.95, 0.6}, 4},
        // Scene 1 is strong but starts before half.
        {{4, 4, 4, 4}, {0.5, 0.99, 0.8, 0.7}, 2},
        // The opening scene is never the climax.
        {{30, 1, 1}, {1.0, 0.2, 0.3}, std::nullopt},
        {{0, 0, 5}, {1.0, 0.1, 0.6}, std::nullopt},
        // Below 0.7 nothing is strong.
        {{2, 2, 2, 2}, {0.1, 0.2, 0.69, 0.6}, std::nullopt},
        // Fewer than two scenes with an intensity.
        {{5}, {0.9}, std::nullopt},
        {{5, 5, 5}, {0.9}, std::nullopt},
        {{}, {}, std::nullopt},
        // Only scenes with both a length and an intensity are candidates.
        {{2, 2, 2, 2}, {0.1, 0.2, 0.9}, 2},
        // Half comes from the plain sum, starts from the lengths held at 0.
        {{-10, 4, 4, 4}, {0, 0.8, 0.75, 0.9}, 3},
        {{-10, 4, 4}, {0, 0.8, 0.75}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(climax_scene(c.lengths, c.intensities), c.climax) << testing::PrintToString(c.lengths);
    }
}

TEST(TarnClimax, FastScenesAndTheMontage) {
    // Starts 0, 1.5, 3, 4.5, 6.5, 7.7, 9.1, 10.4, 11.5; half is 8.75; the climax is scene 8.
    const std::vector<double> lengths = {1.5, 1.5, 1.5, 2, 1.2, 1.4, 1.3, 1.1, 6};
    const std::vector<double> intensities = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.9};
    EXPECT_EQ(climax_scene(lengths, intensities), 8u);
    EXPECT_EQ(fast_scene_flags(lengths, intensities),
              (std::vector<bool>{true, true, true, true, true, true, true, true, false}));
    // Scene 3 starts at 4.5 s, inside the hook, and is left out.
    EXPECT_EQ(climax_burst_scenes(lengths, intensities), (std::vector<std::size_t>{4, 5, 6, 7}));

    // Three short scenes are no montage.
    const std::vector<double> three = {6, 6, 1.5, 1.5, 1.5, 6};
    const std::vector<double> three_int = {0.5, 0.5, 0.5, 0.5, 0.5, 0.9};
    EXPECT_EQ(fast_scene_flags(three, three_int), (std::vector<bool>{true, false, true, true, true, false}));
    EXPECT_TRUE(climax_burst_scenes(three, three_int).empty());

    // A scene longer than 2 s breaks the run; the first of two equally long runs is kept.
    // The climax starts at 16.1 s, so every scene from 8.1 s on is in the burst.
    const std::vector<double> runs = {10, 0.5, 0.5, 0.5, 0.5, 2.1, 0.5, 0.5, 0.5, 0.5, 4};
    const std::vector<double> runs_int = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.8};
    EXPECT_EQ(climax_scene(runs, runs_int), 10u);
    EXPECT_EQ(fast_scene_flags(runs, runs_int),
              (std::vector<bool>{true, true, true, true, true, true, true, true, true, true, false}));
    EXPECT_EQ(climax_burst_scenes(runs, runs_int), (std::vector<std::size_t>{1, 2, 3, 4}));

    // The window edges: a start exactly 8 s before the climax is in the burst, exactly 5 s is
    // out of the hook.
    const std::vector<double> edges = {5, 3, 8, 8};
    const std::vector<double> edges_int = {0.5, 0.5, 0.5, 0.9};
    EXPECT_EQ(fast_scene_flags(edges, edges_int), (std::vector<bool>{true, false, true, false}));

    // Without a climax only the hook is fast and there is no montage.
    EXPECT_EQ(fast_scene_flags({2, 2, 2, 2}, {0.1, 0.1, 0.1, 0.1}), (std::vector<bool>{true, true, true, false}));
    EXPECT_TRUE(climax_burst_scenes({2, 2, 2, 2}, {0.1, 0.1, 0.1, 0.1}).empty());
    EXPECT_TRUE(fast_scene_flags({}, {}).empty());
    // A flag for every length, even without intensities.
    EXPECT_EQ(fast_scene_flags({3, 3}, {}), (std::vector<bool>{true, true}));
}

// Runs the limiter over a whole build, one proposed kind per transition.
std::vector<TransitionKind> limit_all(const char* type, const std::vector<TransitionKind>& proposed,
                                      TransitionCounts& counts, const std::vector<bool>& fast = {},
                                      const std::vector<bool>& blackout = {}) {
    std::vector<TransitionKind> used;
    auto count = static_cast<std::uint32_t>(proposed.size());
    for (std::size_t i = 0; i < proposed.size(); ++i) {
        bool is_fast = i < fast.size() && fast[i];
        bool is_blackout = i < blackout.size() && blackout[i];
        used.push_back(profile_transition_limit(type, proposed[i], is_fast, is_blackout, count, counts));
    }
    return used;
}

TEST(TarnTransitions, StoryKeepsOneOfEachUnderTheCap) {
    using enum TransitionKind;
    // Ten scenes, nine transitions: a cap of one.
    TransitionCounts counts;
    EXPECT_EQ(limit_all("story", {dissolve, dissolve, fadeBlack, zoomThrough, bloom, cut, dissolve, whip, dissolve},
                        counts),
              (std::vector<TransitionKind>{dissolve, cut, cut, cut, cut, cut, cut, cut, cut}));
    EXPECT_EQ(counts, (TransitionCounts{.zoom_throughs = 0, .dissolves = 1, .fades_to_black = 0, .non_cuts = 1}));

    // Forty transitions: a cap of six; a bloom becomes the one dissolve, the fade and two
    // zoom-throughs pass, every other kind is a cut in a story.
    std::vector<TransitionKind> proposed = {bloom,       dissolve,   fadeBlack, fadeBlack, zoomThrough,
                                            zoomThrough, zoomThrough, whip,      glitch,    lightLeak};
    proposed.resize(40, dissolve);
    counts = {};
    auto used = limit_all("story", proposed, counts);
    EXPECT_EQ(std::vector<TransitionKind>(used.begin(), used.begin() + 10),
              (std::vector<TransitionKind>{dissolve, cut, fadeBlack, cut, zoomThrough, zoomThrough, cut, cut, cut,
                                           cut}));
    EXPECT_EQ(counts, (TransitionCounts{.zoom_throughs = 2, .dissolves = 1, .fades_to_black = 1, .non_cuts = 4}));
}

TEST(TarnTransitions, DocumentaryKeepsAnyKindUpToTheCap) {
    using enum TransitionKind;
    // Forty-one scenes: forty transitions and a cap of six.
    std::vector<TransitionKind> proposed(40, whip);
    proposed[0] = glitch;
    proposed[1] = dissolve;
    proposed[2] = dissolve;
    TransitionCounts counts;
    auto used = limit_all("documentary", proposed, counts);
    EXPECT_EQ(std::vector<TransitionKind>(used.begin(), used.begin() + 7),
              (std::vector<TransitionKind>{glitch, dissolve, dissolve, whip, whip, whip, cut}));
    EXPECT_TRUE(std::all_of(used.begin() + 6, used.end(), [](TransitionKind k) { return k == cut; }));
    EXPECT_EQ(counts, (TransitionCounts{.zoom_throughs = 0, .dissolves = 2, .fades_to_black = 0, .non_cuts = 6}));
}

TEST(TarnTransitions, FastScenesBlackoutsAndOtherTypes) {
    using enum TransitionKind;
    TransitionCounts counts;
    // Fast scenes cut; a proposed cut stays a cut and counts nothing.
    EXPECT_EQ(profile_transition_limit("story", dissolve, true, false, 20, counts), cut);
    EXPECT_EQ(profile_transition_limit("documentary", cut, false, false, 20, counts), cut);
    EXPECT_EQ(counts, TransitionCounts{});

    // A blackout keeps its kind, fast or not, after the cap, and uses up the story's one fade.
    counts = {.non_cuts = 9};
    EXPECT_EQ(profile_transition_limit("story", fadeWhite, true, true, 9, counts), fadeWhite);
    EXPECT_EQ(counts, (TransitionCounts{.fades_to_black = 1, .non_cuts = 10}));
    counts = {};
    EXPECT_EQ(profile_transition_limit("story", fadeBlack, false, true, 30, counts), fadeBlack);
    EXPECT_EQ(profile_transition_limit("story", fadeBlack, false, false, 30, counts), cut);

    // Other types are not limited, but a blackout still counts.
    counts = {};
    EXPECT_EQ(limit_all("mystery", {whip, whip, dissolve}, counts, {true, true, true}),
              (std::vector<TransitionKind>{whip, whip, dissolve}));
    EXPECT_EQ(counts, TransitionCounts{});
    EXPECT_EQ(profile_transition_limit("Story", fadeBlack, false, true, 3, counts), fadeBlack);
    EXPECT_EQ(counts, (TransitionCounts{.fades_to_black = 1, .non_cuts = 1}));

    // With one transition or none the cap is still one.
    counts = {};
    EXPECT_EQ(profile_transition_limit("documentary", zoomIn, false, false, 0, counts), zoomIn);
    EXPECT_EQ(profile_transition_limit("documentary", zoomIn, false, false, 0, counts), cut);
}

}  // namespace
}  // namespace qb::profiles
