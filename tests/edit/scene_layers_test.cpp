// The layer phase on fixture storyboards with exact scene lengths: the plan's lengths (and where
// a case needs it, voice offsets and fast shots) are set by the test before the scenes are built.
#include <algorithm>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "edit/fixture.hpp"
#include "edit/phases.hpp"
#include "profiles/timing.hpp"
#include "support/temp_dir.hpp"

namespace qb::edit {
namespace {

using timeline::Layer;
using timeline::LayerSourceVideo;

// Holds the result of one build together with a copy of the plan after the test's overrides, so an
// expectation can use the values the scenes were built from.
struct Built {
    SceneLayers layers;
    EditPlan plan;
    std::vector<std::string> log;
    // The index counts from 0, while scene ids count from 1: scene(1) is "sc2". After a failed
    // plan there are no scenes, and at() throws instead of reading past the end.
    const timeline::Scene& scene(std::size_t i) const { return layers.scenes.at(i); }
    // Matches any substring of a line, so a test can name just the part it cares about, such as
    // "1.0 s shorter".
    bool logged(std::string_view part) const {
        for (const auto& line : log)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

class SceneLayersTest : public ::testing::Test {
protected:
    // All builds of one test share this folder, so a later build in the same test works on the
    // folder the earlier one filled.
    qb::test::TempDir dir;

    // Plans the fixture, then builds its scenes with the given lengths; `offsets` (when given)
    // replace the voice offsets, `fast` marks fast shots.
    Built build(const char* json, std::vector<double> lengths, std::vector<double> offsets = {},
                std::vector<bool> fast = {}) {
        // Malformed JSON throws here and ends the test. The fixture stays a local because the
        // phase below is made from its storyboard, style and components.
        auto f = test::make_fixture(nlohmann::json::parse(json), dir.path());
        Built out;
        // The line arrives as a view, so it is copied into a string that outlives the call.
        EditLog log = [&](std::string_view line) { out.log.emplace_back(line); };
        auto plan = test::plan_fixture(f);
        // ASSERT_TRUE can't be used in a function that returns a value. The failure is recorded
        // here and the empty result is returned on the next line, before the plan is dereferenced.
        EXPECT_TRUE(plan);
        if (!plan) return out;
        // The lengths are always replaced, one entry for each scene. Offsets and fast shots keep
        // the planner's values when their list is empty, so a test that relies on an exact word
        // time passes its own offset.
        plan->lengths = lengths;
        if (!offsets.empty()) plan->voice_offsets = offsets;
        if (!fast.empty()) plan->fast_shots = fast;
        // Built only after the overrides above, so that the layer phase works from the lengths the
        // test asked for and not from the planner's.
        const LayerPhase phase{f.production.storyboard->scenes, f.production, f.style, *plan, f.components(), log};
        out.layers = build_scene_layers(phase);
        out.plan = *plan;
        return out;
    }
};

// Throws std::bad_variant_access when the layer shows a still or a colour, so a wrong source kind
// fails the test even where no expectation names it.
const LayerSourceVideo& video_of(const Layer& layer) { return std::get<LayerSourceVideo>(layer.source); }

// The scenes differ in the reason text and the stored size. Two 1920 x 1080 close-ups fill the
// frame, while an aerial view of the same size and a 640 x 360 clip are shown whole over a blurred
// fill.
TEST_F(SceneLayersTest, CloseUpIsCroppedWithACappedMoveAndWideShotsShownWhole) {
    auto built = build(R"({"scenes": [
        {"camera": "slowPushIn", "asset": {"file": "@a.mp4", "kind": "video", "provider": "pexels",
         "width": 1920, "height": 1080, "durationSec": 10, "reason": "close-up of hands"}},
        {"camera": "slowPushIn", "asset": {"file": "@b.mp4", "kind": "video", "provider": "pexels",
         "width": 1920, "height": 1080, "durationSec": 10, "reason": "close-up of hands", "visual": "x"}},
        {"camera": "panLeft", "asset": {"file": "@c.mp4", "kind": "video", "provider": "pexels",
         "width": 1920, "height": 1080, "durationSec": 10, "reason": "an aerial view"}},
        {"camera": "panRight", "asset": {"file": "@d.mp4", "kind": "video", "provider": "pexels",
         "width": 640, "height": 360, "durationSec": 10}}]})",
                       {4.0, 4.0, 4.0, 4.0});
    const auto& close = built.scene(0).layers.at(0);
    EXPECT_EQ(close.fit, timeline::LayerFit::cover);
    // The cap shows in the end of the move: the push-in may reach a zoom of 1.03 and no more.
    EXPECT_NEAR(close.motion.to.zoom, 1.03, 1e-12);
    // The second push-in in a row drifts, and is capped the same way.
    EXPECT_NEAR(built.scene(1).layers.at(0).motion.to.zoom, 1.03, 1e-12);
    // Pans are checked at their first frame. Here the zoom is 1.03 x 1.4493, about 1.493, on a
    // picture that is still shown whole.
    const auto& aerial = built.scene(2).layers.at(0);
    EXPECT_EQ(aerial.fit, timeline::LayerFit::blurFill);
    EXPECT_NEAR(aerial.motion.from.zoom, 1.03 * 1.4492753623188408, 1e-12);
    const auto& small = built.scene(3).layers.at(0);
    EXPECT_EQ(small.fit, timeline::LayerFit::blurFill);
    // For the small clip the zoom follows from its width: 640 x 1.9 / 1080 is about 1.126, and
    // times 1.03 about 1.160, well under the 1.493 of the 1920 pixel wide aerial.
    EXPECT_NEAR(small.motion.from.zoom, 1.03 * (640.0 * 1.9 / 1080.0), 1e-12);
}

// Three equal camera requests in a row must not give three equal moves. The second becomes the
// "auto" move, and the third is a push-in again because the scene before it was not one.
TEST_F(SceneLayersTest, RepeatedPushInDriftsOnceThenMovesAgain) {
    auto built = build(R"({"scenes": [
        {"camera": "slowPushIn", "asset": {"file": "@a.png", "kind": "image", "provider": "user"}},
        {"camera": "slowPushIn", "asset": {"file": "@b.png", "kind": "image", "provider": "user"}},
        {"camera": "slowPushIn", "asset": {"file": "@c.png", "kind": "image", "provider": "user"}}]})",
                       {3.0, 3.0, 3.0});
    // The expected moves are computed with the same seed as the build, so this text has to be the
    // id of the fixture's production.
    const std::uint64_t seed = base::fnv1a_64("prod-1");
    // Strength comes from the plan the build returned, kept between 0.1 and 1.2, so the test holds
    // whatever strength the fixture's settings lead to.
    const double amount = std::clamp(built.plan.switches.motion_strength, 0.1, 1.2);
    for (std::size_t i = 0; i < 3; ++i) {
        std::string_view name = i == 1 ? "auto" : "slowPushIn";
        // The scene index is added to the seed, so neighbouring scenes get different variants of a
        // move. 3.0 is the scene length passed to build.
        auto expected = camera_move_motion(name, true, amount, 3.0, 1.0, seed % 6 + i);
        EXPECT_EQ(built.scene(i).layers.at(0).motion, expected) << i;
    }
}

// The middle scene's own file is missing, so it shows the clip of a neighbour. Its photo card
// layout is there to compete with the borrowed look for the grade.
TEST_F(SceneLayersTest, BorrowedClipStartsSeventyPercentIntoItsSpareLength) {
    auto built = build(R"({"scenes": [
        {"asset": {"file": "@a.mp4", "kind": "video", "provider": "pexels", "durationSec": 20}},
        {"asset": "!gone.mp4", "layout": "photoCard", "extras": ["@card.png"]},
        {"asset": {"file": "@c.mp4", "kind": "video", "provider": "pexels", "durationSec": 20}}]})",
                       {4.0, 4.0, 4.0});
    const auto& layer = built.scene(1).layers.at(0);
    EXPECT_EQ(layer.id, "sc2-l1");
    // The clip has 20 s and the scene needs 4 s, which leaves 16 s to spare. Starting 70 percent
    // into that gives 11.2 s, and the 4 s shown end at 15.2 s, inside the clip.
    EXPECT_NEAR(video_of(layer).in_sec, (20.0 - 4.0) * 0.7, 1e-12);
    // Both neighbours have a usable clip; the one before the scene is taken.
    EXPECT_TRUE(video_of(layer).path.ends_with("a.mp4"));
    // A borrowed picture is framed much closer than usual, moving from 1.25 to 1.4, so it doesn't
    // look like a plain repeat of the scene it came from.
    EXPECT_EQ(layer.motion.from.zoom, 1.25);
    EXPECT_EQ(layer.motion.to.zoom, 1.4);
    // Borrowed wins over the photo card's grade.
    EXPECT_EQ(built.scene(1).grade, (timeline::ColorGrade{-0.2, 1.06, 0.55, 0.0, 0.55, 0.0}));
}

// With one scene there is no neighbour to borrow from, so the missing file leads to a plain colour
// layer, with the default grade rather than the borrowed one.
TEST_F(SceneLayersTest, SingleSceneWithoutPictureGetsAColour) {
    auto built = build(R"({"scenes": [{"asset": "!gone.mp4", "purpose": "hook"}]})", {3.0});
    const auto& scene = built.scene(0);
    // Stops the test here if the count is wrong, since the next line indexes the first layer.
    ASSERT_EQ(scene.layers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<timeline::LayerSourceColor>(scene.layers[0].source));
    EXPECT_EQ(scene.grade, timeline::ColorGrade{});
    // The note carries the scene's purpose, and without a voice there are no words to place.
    EXPECT_EQ(scene.note, "hook");
    EXPECT_TRUE(scene.words.empty());
}

// The clip changes picture at 0.5 s. Starting at 0 would show half a second of one shot and then
// jump, so the start moves behind the cut. 10 s of clip for a 4 s scene leave enough room for
// that.
TEST_F(SceneLayersTest, EarlyCutInTheClipIsSkipped) {
    auto built = build(R"({"scenes": [{"asset": {"file": "@a.mp4", "kind": "video", "provider": "pexels",
                                                   "durationSec": 10, "cuts": [0.5]}}]})",
                       {4.0});
    // Just a lower bound, about 0.5417 s: the start has to clear the cut by 1/24 s, but how far
    // beyond it lies is left open.
    EXPECT_GE(video_of(built.scene(0).layers.at(0)).in_sec, 0.5 + 1.0 / 24.0 - 1e-12);
}

// A generated clip shorter than its scene is slowed down first, and its still image covers what
// remains at the front. The three builds differ in the clip's index entry: stretch 1.0, stretch
// 1.5 and none at all.
TEST_F(SceneLayersTest, ShortAiClipOpensOnItsStill) {
    const char* with_index = R"({"clips": {"gen.mp4": {"stretch": 1.0, "image": "@gen.png"}}, "scenes": [
        {"camera": "slowPushIn", "asset": {"file": "@gen.mp4", "kind": "video", "provider": "generated", "durationSec": 2}}]})";
    auto built = build(with_index, {4.0});
    const auto& layers = built.scene(0).layers;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].id, "sc1-lead");
    // The slowed clip lasts 3 s of the 4 s scene, so the still has to cover 1.0 s. It stays 0.3 s
    // longer to lie under the clip while that fades in.
    EXPECT_NEAR(*layers[0].duration, 1.3, 1e-9);
    EXPECT_NEAR(layers[0].motion.to.zoom - layers[0].motion.from.zoom, 0.03, 1e-9);
    // 2 s of clip at a speed of 1/1.5 last 3 s. Starting at 1.0 s, the clip ends exactly with the
    // scene at 4.0 s.
    EXPECT_NEAR(video_of(layers[1]).speed, 1.0 / 1.5, 1e-12);
    EXPECT_NEAR(layers[1].start, 1.0, 1e-9);
    EXPECT_NEAR(*layers[1].duration, 3.0, 1e-9);
    EXPECT_EQ(layers[1].enter, timeline::LayerEnter::fade);
    EXPECT_NEAR(layers[1].enter_duration, 0.3, 1e-12);
    // The clip takes over at the zoom the still ended on. With any other value the picture would
    // jump in size during the fade.
    EXPECT_NEAR(layers[1].motion.from.zoom, layers[0].motion.to.zoom, 1e-12);
    EXPECT_TRUE(built.logged("1.0 s shorter"));

    // An index entry with stretch 1.5 means the clip is not slowed again: it plays its 2 s at
    // normal speed, so the still must cover the first 2.0 s of the scene.
    auto stretched = build(R"({"clips": {"gen.mp4": {"stretch": 1.5, "image": "@gen.png"}}, "scenes": [
        {"asset": {"file": "@gen.mp4", "kind": "video", "provider": "generated", "durationSec": 2}}]})",
                           {4.0});
    ASSERT_EQ(stretched.scene(0).layers.size(), 2u);
    EXPECT_EQ(video_of(stretched.scene(0).layers[1]).speed, 1.0);
    EXPECT_NEAR(stretched.scene(0).layers[1].start, 2.0, 1e-9);

    // Without an entry under "clips" no still is known for the file. The scene keeps a single
    // layer, and the clip is slowed to 0.8.
    auto unindexed = build(R"({"scenes": [
        {"asset": {"file": "@gen.mp4", "kind": "video", "provider": "generated", "durationSec": 2}}]})",
                           {4.0});
    ASSERT_EQ(unindexed.scene(0).layers.size(), 1u);
    EXPECT_EQ(video_of(unindexed.scene(0).layers[0]).speed, 0.8);
}

// The extra clip becomes a second layer only if the scene is long enough for its quality setting;
// the later builds check where the cut falls with and without spoken words.
TEST_F(SceneLayersTest, BRollCutNeedsALongSceneAndLandsOnAWord) {
    const char* four = R"({"settings": {"quality": "%s"}, "scenes": [{"asset": "@a.mp4", "extras": ["@b.mp4"]}]})";
    auto with_quality = [&](const char* quality) {
        std::string json = four;
        // The "%s" is just a marker for these two characters, not a printf format; replace throws
        // if it isn't found.
        json.replace(json.find("%s"), 2, quality);
        return build(json.c_str(), {4.0});
    };
    // The same 4 s scene is cut at premium quality and left whole at balanced, so the length a
    // scene needs depends on the setting.
    EXPECT_EQ(with_quality("premium").scene(0).layers.size(), 2u);
    EXPECT_EQ(with_quality("balanced").scene(0).layers.size(), 1u);

    auto words = build(R"({"scenes": [{"asset": "@a.mp4", "extras": ["@b.mp4"],
        "voice": {"durationSec": 5, "words": [[2.05, 2.5, "one"], [2.9, 3.3, "two"]]}}]})",
                       {6.0}, {0.0});
    // The cut comes 0.1 s before the word at 2.9 s. The other word, at 2.05 s, is farther from the
    // middle of the 6 s scene.
    EXPECT_NEAR(words.scene(0).layers.at(1).start, 2.8, 1e-9);

    auto middle = build(R"({"scenes": [{"asset": "@a.mp4", "extras": ["@b.mp4"]}]})", {4.6});
    const auto& second = middle.scene(0).layers.at(1);
    EXPECT_EQ(second.id, "sc1-b2");
    // With no words to land on, the cut falls at 2.2 s, a little before the middle of the 4.6 s
    // scene.
    EXPECT_NEAR(second.start, 2.2, 1e-9);
}

// The longest part between the full-frame pictures of a scene, as the pacing check measures it.
double longest_part(const timeline::Scene& scene) {
    // Both ends of the scene count as edges, so a scene without a cut measures its full length. A
    // cut at 3.2 s in a 7.5 s scene gives parts of 3.2 and 4.3 s, and the result is 4.3.
    std::vector<double> edges{0.0, scene.duration};
    // The first layer opens the scene and makes no cut. A layer with a rect covers only part of
    // the frame, and one that starts within 0.3 s hardly divides the scene, so neither ends a
    // hold.
    for (std::size_t i = 1; i < scene.layers.size(); ++i)
        if (!scene.layers[i].rect && scene.layers[i].start > 0.3) edges.push_back(scene.layers[i].start);
    // The scene's end was put in before the layer starts, so the differences below would be wrong,
    // even negative, without sorting.
    std::sort(edges.begin(), edges.end());
    double longest = 0.0;
    for (std::size_t i = 1; i < edges.size(); ++i) longest = std::max(longest, edges[i] - edges[i - 1]);
    return longest;
}

// Runs the built scenes through the pacing check and returns its complaints about held pictures.
// An empty result means the cuts made by the layer phase satisfy the check that later judges them.
std::vector<std::string> hold_warnings(const SceneLayers& layers) {
    // Only the scenes are filled in, so warnings on other matters may come up; those without
    // "holds" in their text are left out below.
    timeline::Timeline video;
    video.scenes = layers.scenes;
    std::vector<std::string> out;
    for (const auto& line : profiles::check_timeline_pacing(video, catalogue_without_components()).warnings)
        if (line.find("holds") != std::string::npos) out.push_back(line);
    // Errors are taken whatever they say: a scene the check refuses must not pass as having no
    // hold warnings.
    for (const auto& line : profiles::check_timeline_pacing(video, catalogue_without_components()).errors)
        out.push_back(line);
    return out;
}

// Calls the cut calculation directly, without a fixture. A number of parts n asks for n - 1 cuts,
// and the longest hold that the cases work against is 5.0 s.
TEST(HoldCutTimes, EvenPartsSnappedBeforeANearWordAndNeverPastTheLongestHold) {
    struct Case {
        double length;
        double out;
        std::size_t parts;
        std::vector<double> words;
        std::vector<double> cuts;
    };
    // In the second case the even split is 3.75 s. Cutting 0.1 s before a word offers 3.1 and 4.4,
    // which are 0.65 and 0.65 s away, and the earlier one is expected. In the 9.8 s case 4.6 would
    // leave a part of 5.2 s, and in the last, half of 10.4 would be 5.2 s, so neither can stand.
    const std::vector<Case> cases = {
        {7.5, 0.0, 2, {}, {3.75}},
        {7.5, 0.0, 2, {0.2, 1.1, 3.2, 4.5, 6.0}, {3.1}},
        // A word 0.95 s from the even split is too far; the split stays.
        {8.0, 0.0, 2, {5.05}, {4.0}},
        // A word would leave the second part past the longest hold: the cut waits for the hold.
        {9.8, 0.0, 2, {4.7}, {4.9}},
        {12.0, 0.0, 3, {}, {4.0, 8.0}},
        // The outgoing transition counts against the last part's hold.
        {10.4, 0.4, 2, {}, {5.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " s in " << c.parts);
        auto cuts = hold_cut_times(c.length, c.out, c.parts, c.words);
        // The loop below indexes both lists with the same k, so a wrong count must stop the test
        // first.
        ASSERT_EQ(cuts.size(), c.cuts.size());
        for (std::size_t k = 0; k < cuts.size(); ++k) EXPECT_NEAR(cuts[k], c.cuts[k], 1e-9);
    }
}

// A still may stay up for 5.0 s. Beyond that the scene needs another picture, and when it has none
// of its own the same still returns in a closer framing.
TEST_F(SceneLayersTest, AStillHeldPastTheLongestHoldCutsToAnotherPictureOrACloserFraming) {
    // The hook of a short: one line of 7.5 s on one still the studio chose.
    auto hook = build(R"({"scenes": [{"asset": {"file": "@hook.png", "kind": "image", "provider": "generated",
        "width": 1024, "height": 1536}, "voice": {"durationSec": 7.3, "words": [[0.1, 0.5, "These"],
        [1.2, 1.6, "five"], [3.3, 3.7, "rockets"], [4.6, 5.0, "flew"], [6.4, 7.2, "surprise"]]}}]})",
                      {7.5}, {0.0});
    const auto& scene = hook.scene(0);
    // One cut is enough: 7.5 s split at 3.2 s leaves parts of 3.2 and 4.3 s, both within the hold.
    ASSERT_EQ(scene.layers.size(), 2u);
    const auto& closer = scene.layers[1];
    EXPECT_EQ(closer.id, "sc1-h1");
    EXPECT_NEAR(closer.start, 3.2, 1e-9);  // 0.1 s before "rockets"
    // Both layers show the same file, so what makes the second one look like a cut is its framing
    // alone: a zoom of at least 1.2 and a centre that moves sideways.
    EXPECT_EQ(std::get<timeline::LayerSourceImage>(closer.source).path,
              std::get<timeline::LayerSourceImage>(scene.layers[0].source).path);
    EXPECT_GE(closer.motion.from.zoom, 1.2);
    EXPECT_NE(closer.motion.from.cx, closer.motion.to.cx);
    EXPECT_LE(longest_part(scene), 5.0);
    EXPECT_EQ(hold_warnings(hook.layers), std::vector<std::string>{});
    EXPECT_TRUE(hook.logged("sc1: one picture would hold 7.5 s – cut to a closer framing of it at 3.20 s"));

    // Within the hold, or on moving footage, the scene is left as it was.
    auto short_line = build(R"({"scenes": [{"asset": {"file": "@a.png", "kind": "image"}}]})", {5.0});
    // 5.0 s is exactly the longest hold and still allowed; the cut starts beyond it.
    EXPECT_EQ(short_line.scene(0).layers.size(), 1u);
    // The length here is the 7.5 s that forced a cut on the still above, but a video moves by
    // itself and keeps one layer.
    auto footage = build(R"({"scenes": [{"asset": "@a.mp4"}]})", {7.5});
    EXPECT_EQ(footage.scene(0).layers.size(), 1u);
}

// Here the picture is held by a full-length graphic over a plain colour, not by a layer. To make a
// cut visible the graphic has to end where the still below takes over.
TEST_F(SceneLayersTest, AMovingPlateHeldTooLongEndsWhereItsStillCutsCloser) {
    // The component's image prop needs the full path, while the asset uses the "@" form. Both must
    // name the same file for the expectations on the layer paths.
    const std::string plate = (dir.path() / "plate.png").string();
    const std::string json = R"({"scenes": [{"asset": {"file": "@plate.png", "kind": "image", "provider": "generated"},
        "visualMode": "graphic", "components": [{"name": "cinematicPlate", "start": 0, "duration": 8.8,
        "props": {"image": ")" +
                             plate + R"("}}]}]})";
    auto built = build(json.c_str(), {8.8}, {0.0});
    const auto& scene = built.scene(0);
    ASSERT_EQ(scene.graphics.size(), 1u);
    ASSERT_EQ(scene.layers.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<timeline::LayerSourceColor>(scene.layers[0].source));
    EXPECT_EQ(std::get<timeline::LayerSourceImage>(scene.layers[1].source).path, plate);
    // The 8.8 s are split in the middle. The graphic asked for all 8.8 s and is shortened to 4.4
    // s; left at full length it would keep covering the new layer.
    EXPECT_NEAR(scene.layers[1].start, 4.4, 1e-9);
    EXPECT_NEAR(scene.graphics[0].duration, 4.4, 1e-9);
    EXPECT_EQ(hold_warnings(built.layers), std::vector<std::string>{});

    // The scene's own second picture comes first; a longer line gets a cut every hold.
    const std::string longer = R"({"scenes": [{"asset": {"file": "@plate.png", "kind": "image"},
        "extras": [{"file": "@second.png", "kind": "image"}], "visualMode": "graphic", "components": [{"name": "cinematicPlate",
        "start": 0, "duration": 12, "props": {"image": ")" +
                               plate + R"("}}]}]})";
    auto two = build(longer.c_str(), {12.0}, {0.0});
    const auto& cuts = two.scene(0).layers;
    // 12 s need three parts of 4 s, since two would be 6 s each. That makes cuts at 4 and 8 s, the
    // first to the scene's extra picture and the second back to the plate's still.
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(std::get<timeline::LayerSourceImage>(cuts[1].source).path, (dir.path() / "second.png").string());
    EXPECT_EQ(std::get<timeline::LayerSourceImage>(cuts[2].source).path, plate);
    EXPECT_NEAR(cuts[1].start, 4.0, 1e-9);
    EXPECT_NEAR(cuts[2].start, 8.0, 1e-9);
    EXPECT_EQ(hold_warnings(two.layers), std::vector<std::string>{});
}

// Each scene tests one layout with or without the pictures it needs. The grade follows what was
// really built, so a photo card that lacks its extra picture keeps the default grade.
TEST_F(SceneLayersTest, LayoutsAndTheirGrades) {
    auto built = build(R"({"scenes": [
        {"asset": "@a.mp4", "layout": "split"},
        {"asset": "@b.mp4", "layout": "photoCard"},
        {"asset": "@c.mp4", "layout": "kinetic", "kineticWords": ["Now"]},
        {"layout": "kinetic", "kineticWords": ["Now"], "narration": "Now we go."},
        {"asset": "@e.mp4", "layout": "photoCard", "extras": ["@f.png"]}]})",
                       {3.0, 3.0, 3.0, 3.0, 3.0});
    // Without a usable extra the split keeps its full-frame picture and the card is not built.
    EXPECT_EQ(built.scene(0).layers.size(), 1u);
    EXPECT_FALSE(built.scene(0).layers[0].rect);
    EXPECT_EQ(built.scene(1).grade, timeline::ColorGrade{});
    // Kinetic scenes and finished photo cards share this grade, as the checks on the third and
    // fifth scene show.
    const timeline::ColorGrade card{-0.07, 1.08, 0.85, 0.0, 0.45, 0.0};
    EXPECT_EQ(built.scene(2).grade, card);
    // A kinetic scene without an own asset keeps its layout, but its picture is borrowed.
    EXPECT_EQ(built.scene(3).grade.saturation, 0.55);
    // Its kinetic text stands alone: no lead title repeats the narration beside it.
    ASSERT_EQ(built.scene(3).graphics.size(), 1u);
    EXPECT_EQ(built.scene(3).graphics[0].id, "sc4-kin");
    // These are indexes from 0, so they name the third and fourth scene. The fourth counts
    // although its picture is borrowed.
    EXPECT_EQ(built.layers.blackout_or_kinetic, (std::set<std::size_t>{2, 3}));
    const auto& photo = built.scene(4).layers.at(1);
    EXPECT_EQ(photo.id, "sc5-card");
    // The card leans left or right by the parity of a hash over scene id and production id. The
    // test computes the hash too, so it accepts the one angle that belongs to this scene and not
    // either of them.
    const std::uint64_t hash = scene_hash("sc5", base::fnv1a_64("prod-1"));
    EXPECT_EQ(photo.rotation, hash % 2 == 0 ? -3.0 : 2.5);
    EXPECT_EQ(built.scene(4).grade, card);
}

// Covers the ways a graphic loses its place: the shot is too short, the previous graphic takes all
// the time, or the room before the scene's end can't hold its reading time.
TEST_F(SceneLayersTest, ComponentsTooShortOrCrowdedAreDropped) {
    auto shot = build(R"({"catalogue": {"fullscreen": ["mapRoute"]}, "scenes": [
        {"asset": "@a.mp4", "components": [{"name": "cinematicPlate"}, {"name": "ambientBackdrop"}, {"name": "lowerThird"}]},
        {"visualMode": "graphic", "components": [{"name": "mapRoute", "start": 0.5}, {"name": "quoteCard", "start": 1.0}]}]})",
                      {2.2, 2.2}, {0.2, 0.2});
    // The plate and the backdrop stay in the 2.2 s shot; only the lower third, which has to be
    // read, is dropped.
    ASSERT_EQ(shot.scene(0).graphics.size(), 2u);
    EXPECT_TRUE(shot.logged("sc1: lowerThird skipped – the shot (2.2 s) is too short for a readable graphic"));
    ASSERT_EQ(shot.scene(1).graphics.size(), 1u);
    // The full-screen map asked for 0.5 s. In a graphic scene there is no footage to show before
    // it, so it is moved to the start, and the quote card finds no time after it.
    EXPECT_EQ(shot.scene(1).graphics[0].start, 0.0);
    EXPECT_TRUE(shot.logged("sc2: quoteCard skipped – no time left after the previous graphic"));

    const char* overlays = R"({"scenes": [{"asset": "@a.mp4", "components": [
        {"name": "lowerThird", "start": 1.0}, {"name": "arrowCallout", "start": 1.5}]}]})";
    auto six = build(overlays, {6.0}, {0.2});
    ASSERT_EQ(six.scene(0).graphics.size(), 2u);
    // Spaced to 3.5 s, then kept 0.05 s clear of the end with its 2.5 s reading time.
    EXPECT_NEAR(six.scene(0).graphics[1].start, 3.45, 1e-9);
    auto four = build(overlays, {4.0}, {0.2});
    // In 4 s the latest start would be 4.0 - 0.05 - 2.5 = 1.45 s, long before the 3.5 s that the
    // spacing asks for, so the second overlay is dropped.
    EXPECT_EQ(four.scene(0).graphics.size(), 1u);
    EXPECT_TRUE(four.logged("arrowCallout skipped – no time left after the previous graphic"));
}

// In each of the three scenes the two graphics compete for the same 4 s, and the one that shows
// the rank must be left. A chapter title with the bigNumber variant counts as such a card too.
TEST_F(SceneLayersTest, ARankCardTakesTheTimeOfAGraphicBeforeIt) {
    // The countdown adds its card at the start of the entry's first scene; a graphic the design
    // placed there first goes rather than the card, in either order of the list.
    for (const char* scene : {
             R"({"scenes": [{"asset": "@a.mp4", "components": [
                 {"name": "lowerThird", "start": 0.2}, {"name": "rankCountdown", "start": 0.0, "props": {"rank": 5, "of": 5}}]}]})",
             R"({"scenes": [{"asset": "@a.mp4", "components": [
                 {"name": "rankCountdown", "start": 0.4, "props": {"rank": 5, "of": 5}}, {"name": "lowerThird", "start": 0.0}]}]})",
             R"({"scenes": [{"asset": "@a.mp4", "components": [
                 {"name": "statCounter", "start": 0.0}, {"name": "chapterTitle", "start": 0.3, "props": {"variant": "bigNumber", "number": 4}}]}]})"}) {
        SCOPED_TRACE(scene);
        auto built = build(scene, {4.0}, {0.2});
        ASSERT_EQ(built.scene(0).graphics.size(), 1u);
        // get_if gives null for any other kind of graphic, which the next line turns into a test
        // failure instead of a crash.
        const auto* kept = std::get_if<timeline::GraphicKindComponent>(&built.scene(0).graphics[0].kind);
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(kept->name == "rankCountdown" || kept->name == "chapterTitle") << kept->name;
        // Placed first, the card keeps its time by the ordinary rule; placed after, it takes it.
        EXPECT_TRUE(built.logged("needs its time") || built.logged("no time left after the previous graphic"));
    }
    // Two rank cards keep the ordinary rule between them: the later one waits or goes.
    auto two = build(R"({"scenes": [{"asset": "@a.mp4", "components": [
        {"name": "rankCountdown", "start": 0.0, "props": {"rank": 2}}, {"name": "rankCountdown", "start": 0.5, "props": {"rank": 1}}]}]})",
                     {4.0}, {0.2});
    EXPECT_EQ(two.scene(0).graphics.size(), 1u);
    EXPECT_TRUE(two.logged("no time left after the previous graphic"));
}

// A full-screen graphic hides the footage under it. It has to let the footage be seen for a while
// first, or cover it from the very start.
TEST_F(SceneLayersTest, CoveringGraphicWaitsForTheFootage) {
    const char* map = R"({"catalogue": {"fullscreen": ["mapRoute"]}, "scenes": [
        {"asset": "@a.mp4", "components": [{"name": "mapRoute", "start": 0.8}]}]})";
    auto six = build(map, {6.0}, {0.2});
    ASSERT_EQ(six.scene(0).graphics.size(), 1u);
    // The map asked for 0.8 s and is moved to 2.0 s. In the 4 s scene below the same wait would
    // leave only half the scene, so there it is dropped with a log line.
    EXPECT_NEAR(six.scene(0).graphics[0].start, 2.0, 1e-9);
    auto four = build(map, {4.0}, {0.2});
    EXPECT_TRUE(four.scene(0).graphics.empty());
    EXPECT_TRUE(four.logged("sc1: mapRoute skipped – the shot would disappear before it could be seen (4.0 s scene)"));

    auto at_zero = build(R"({"catalogue": {"fullscreen": ["mapRoute"]}, "scenes": [
        {"asset": "@a.mp4", "components": [{"name": "mapRoute", "start": 0.0}]}]})",
                         {6.0}, {0.2});
    // A start of exactly 0 is kept: no footage appears and then vanishes at once, so there is
    // nothing to wait for.
    EXPECT_EQ(at_zero.scene(0).graphics.at(0).start, 0.0);
}

// Checks both pulls on an overlay's end: it stays until the sentence it belongs to is over, but
// makes way when the next text comes in.
TEST_F(SceneLayersTest, ComponentEndsFollowTheSentenceAndTheNextText) {
    auto quote = build(R"({"scenes": [{"asset": "@a.mp4",
        "voice": {"durationSec": 5, "words": [[0.5, 0.9, "We"], [1.0, 1.4, "choose"], [1.5, 1.9, "to"], [2.0, 2.4, "go"], [2.5, 4.2, "there."]]},
        "components": [{"name": "quoteCard", "atWord": 3, "props": {"quote": "We choose"}}]}]})",
                       {6.0}, {0.0});
    const auto& g = quote.scene(0).graphics.at(0);
    // Words are counted from 0, so atWord 3 is "go" at 2.0 s, and the card comes in 0.2 s before
    // it.
    EXPECT_NEAR(g.start, 1.8, 1e-9);
    // The sentence ends with "there." at 4.2 s; the card must stay at least 0.4 s beyond that.
    EXPECT_GE(g.start + g.duration, 4.6 - 1e-9);

    auto texts = build(R"({"scenes": [{"asset": "@a.mp4", "components": [
        {"name": "lowerThird", "start": 0.5, "duration": 5, "props": {"title": "Apollo"}},
        {"name": "quoteCard", "start": 3.0, "props": {"quote": "Go"}}]}]})",
                       {8.0}, {0.2});
    const auto& first = texts.scene(0).graphics.at(0);
    const double end = first.start + first.duration;
    // With its own 5 s the lower third would run to 5.5 s, over the quote at 3.0 s. It is cut back
    // so that the two texts overlap by at most 0.35 s.
    EXPECT_GE(end, 3.0 - 1e-9);
    EXPECT_LE(end, 3.35 + 1e-9);
}

// The five words have 22 letters together, which gives 3.1 s on screen. The text therefore ends at
// 3.22 s, well before the 5 s scene does.
TEST_F(SceneLayersTest, KineticTextLastsByItsLetters) {
    auto built = build(R"({"scenes": [{"asset": "@a.mp4", "kineticWords": ["Four", "fives", "six", "eights", "four"],
                                        "shape": "circle"}]})",
                       {5.0});
    const auto& graphics = built.scene(0).graphics;
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_EQ(graphics[0].id, "sc1-kin");
    EXPECT_NEAR(graphics[0].start, 0.12, 1e-12);
    EXPECT_NEAR(graphics[0].duration, 3.1, 1e-12);
    const auto& text = std::get<timeline::GraphicKindKineticText>(graphics[0].kind);
    // "slam" is also the style used when none is given, so the style of the finished graphic alone
    // can't tell whether it was asked for. The shake depends on the request.
    EXPECT_EQ(text.style, "slam");
    EXPECT_EQ(text.y, 0.36);
    // No style given: no shake.
    EXPECT_TRUE(built.scene(0).effects.empty());
    EXPECT_EQ(graphics[1].id, "sc1-shape");
    // The circle is placed 0.07 higher than the text at 0.36, so its position follows the text's.
    EXPECT_NEAR(std::get<timeline::GraphicKindShape>(graphics[1].kind).y, 0.29, 1e-12);

    auto slam = build(R"({"scenes": [{"asset": "@a.mp4", "kineticWords": ["Boom"], "kineticStyle": "slam"}]})", {5.0});
    ASSERT_EQ(slam.scene(0).effects.size(), 1u);
    // The shake starts 0.05 s after the text does at 0.12 s, so that it answers the word's
    // arrival.
    EXPECT_NEAR(slam.scene(0).effects[0].start, 0.17, 1e-12);
}

// The limits count across scenes: what the first scene uses is gone for the later ones. A name
// that isn't an effect is passed over without taking a place.
TEST_F(SceneLayersTest, EffectsUnderTheVideoWideLimits) {
    auto built = build(R"({"settings": {"visualMode": "mixed", "editingIntensity": "energetic"}, "scenes": [
        {"asset": "@a.mp4", "effects": ["shake", "shake", "lightLeak"]},
        {"asset": "@b.mp4", "effects": ["flash", "lightLeak", "rgbSplit"]},
        {"asset": "@c.mp4", "effects": ["desaturate", "lightLeak", "nonsense"]}]})",
                       {4.0, 4.0, 4.0});
    // Two shakes used up both fast effects; the second light leak is the last one taken.
    ASSERT_EQ(built.scene(0).effects.size(), 2u);
    // Neither the flash nor the rgbSplit of this scene is left, though rgbSplit is taken in the
    // next build, where no shakes came before it.
    ASSERT_EQ(built.scene(1).effects.size(), 1u);
    EXPECT_EQ(built.scene(1).effects[0].kind, timeline::EffectKind::lightLeak);
    ASSERT_EQ(built.scene(2).effects.size(), 1u);
    EXPECT_EQ(built.scene(2).effects[0].kind, timeline::EffectKind::desaturate);
    // Desaturate lasts for the whole 4 s scene.
    EXPECT_EQ(built.scene(2).effects[0].duration, 4.0);

    auto rgb = build(R"({"settings": {"visualMode": "mixed", "editingIntensity": "energetic"}, "scenes": [
        {"asset": "@a.mp4", "effects": ["nonsense", "desaturate", "rgbSplit"]}]})",
                     {4.0});
    ASSERT_EQ(rgb.scene(0).effects.size(), 2u);
    EXPECT_NEAR(rgb.scene(0).effects[1].start, 0.85, 1e-12);

    auto film = build(R"({"settings": {"visualMode": "cinematic", "editingIntensity": "energetic"},
        "scenes": [{"asset": "@a.mp4", "effects": ["shake", "desaturate"]}]})",
                      {4.0});
    // The cinematic mode drops the shake even at energetic intensity, but keeps the desaturate.
    ASSERT_EQ(film.scene(0).effects.size(), 1u);
    EXPECT_EQ(film.scene(0).effects[0].kind, timeline::EffectKind::desaturate);
}

// The counter starts at 0.25 s and ends 0.1 s before the scene does. A 3 s scene leaves it 2.65 s;
// one of 2.7 s would leave 2.35 s, which is too little.
TEST_F(SceneLayersTest, StoryboardCounterNeedsRoomToBeRead) {
    const char* counter = R"({"scenes": [{"narration": "A hundred of them.",
        "graphic": {"type": "counter", "numberFrom": 0, "numberTo": 100}}]})";
    auto three = build(counter, {3.0});
    ASSERT_EQ(three.scene(0).graphics.size(), 1u);
    EXPECT_NEAR(three.scene(0).graphics[0].start, 0.25, 1e-12);
    EXPECT_NEAR(three.scene(0).graphics[0].duration, 2.65, 1e-12);
    // Too little room: no counter and no lead title in its place.
    EXPECT_TRUE(build(counter, {2.7}).scene(0).graphics.empty());
}

// A scene with neither picture nor graphic shows the start of its narration as a title. The first
// line is cut after six words, and the second fits whole and loses its full stop.
TEST_F(SceneLayersTest, LeadTitleFromTheNarration) {
    auto built = build(R"({"scenes": [
        {"narration": "In 1969, men walked on the Moon."},
        {"narration": "They came back home."}]})",
                       {3.0, 3.0});
    auto title = [&](std::size_t i) {
        return std::get<timeline::GraphicKindTitle>(built.scene(i).graphics.at(0).kind).text;
    };
    EXPECT_EQ(title(0), "In 1969, men walked on the");
    EXPECT_EQ(title(1), "They came back home");
}

// The voice starts 0.3 s into the scene, so the word times, given from the start of the voice,
// have to be moved to scene time.
TEST_F(SceneLayersTest, FastShotNoteAndShiftedWords) {
    auto built = build(R"({"scenes": [{"asset": "@a.mp4", "purpose": "climax",
        "voice": {"durationSec": 2, "words": [[0.1, 0.5, "Go"], [0.6, 1.0, "now"]]}}]})",
                       {3.0}, {0.3}, {true});
    EXPECT_EQ(built.scene(0).note, "climax [fast]");
    ASSERT_EQ(built.scene(0).words.size(), 2u);
    // "Go" is spoken at 0.1 + 0.3 = 0.4 s and is shown 0.2 s ahead of that. The end of a word is
    // only shifted: 1.0 + 0.3 = 1.3 s.
    EXPECT_NEAR(built.scene(0).words[0].t, 0.2, 1e-12);
    EXPECT_NEAR(built.scene(0).words[1].end, 1.3, 1e-12);
}

// When nothing but a plain colour lies behind the graphics, the last one to end is held so that no
// empty background remains. The final two cases show where this must not happen.
TEST_F(SceneLayersTest, OnAPlainColourTheGraphicThatEndsLastStaysToTheSceneEnd) {
    struct Case {
        const char* what;
        const char* json;
        double length;
        // Index of the checked graphic in the scene's list; with two overlays it is the later one,
        // at 1, that is held.
        std::size_t graphic;
        double end;  // where that graphic must end
    };
    const Case cases[] = {
        // The counter's 4 s cap would leave 1.15 s of the dark background at the end.
        {"a storyboard counter without a picture", R"({"scenes": [{"narration": "A hundred of them.",
            "graphic": {"type": "counter", "numberFrom": 0, "numberTo": 100}}]})",
         5.4, 0, 5.4},
        {"an overlay in a graphic scene",
         R"({"catalogue": {"min": {"quoteCard": 2.5}}, "scenes": [{"visualMode": "graphic",
            "components": [{"name": "quoteCard", "start": 0.5, "duration": 3, "props": {"quote": "We choose", "runSeconds": 3}}]}]})",
         8.0, 0, 8.0},
        {"the later of two overlays", R"({"catalogue": {"min": {"quoteCard": 2.5}}, "scenes": [{"visualMode": "graphic",
            "components": [{"name": "quoteCard", "start": 0.5, "duration": 2.5}, {"name": "quoteCard", "start": 3.0, "duration": 2.5}]}]})",
         9.0, 1, 9.0},
        // Its last 0.1 s is too short to read as black, and the title keeps the length it was given.
        {"a lead title without a picture", R"({"scenes": [{"narration": "They came back home."}]})", 4.0, 0, 3.9},
        // Pictures of their own, and a blackout, are left as the rules made them.
        {"an overlay on footage", R"({"catalogue": {"min": {"quoteCard": 2.5}}, "scenes": [{"asset": "@a.mp4",
            "components": [{"name": "quoteCard", "start": 0.5, "duration": 2.5}]}]})",
         8.0, 0, 3.0},
        {"an overlay in a blackout", R"({"catalogue": {"min": {"quoteCard": 2.5}}, "scenes": [{"visualMode": "blackout",
            "components": [{"name": "quoteCard", "start": 0.5, "duration": 2.5}]}]})",
         8.0, 0, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = build(c.json, {c.length}, {0.2});
        const auto& graphics = built.scene(0).graphics;
        // Stops the case before the index below could reach past the end of the list.
        ASSERT_GT(graphics.size(), c.graphic);
        const auto& g = graphics[c.graphic];
        EXPECT_NEAR(g.start + g.duration, c.end, 1e-9);
        // Holding a graphic longer must not push any of them past the end of the scene.
        for (const auto& other : graphics) EXPECT_LE(other.start + other.duration, c.length + 1e-9);
    }

    // A component held longer has its timing props fitted to the time it is now on screen.
    auto quote = build(cases[1].json, {8.0}, {0.2});
    const auto& component = std::get<timeline::GraphicKindComponent>(quote.scene(0).graphics.at(0).kind);
    // The quote asked for 3 s, but from 0.5 s to the end of the 8 s scene it is shown for 7.5 s.
    // With the old value its animation would be timed for a stay that is too short.
    EXPECT_NEAR(component.props.get().at("runSeconds").get<double>(), 7.5, 1e-9);
}

}  // namespace
}  // namespace qb::edit
