// The edit builder's phases one at a time, on plans set up by hand where a case needs lengths
// that the earlier phases would never produce.
#include "edit/phases.hpp"

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "edit/fixture.hpp"
#include "support/temp_dir.hpp"

namespace qb::edit {
namespace {

using timeline::TransitionKind;

test::Fixture fixture(const char* text) {
    static qb::test::TempDir dir;
    return test::make_fixture(nlohmann::json::parse(text), dir.path());
}

std::vector<std::string> run_plan(const test::Fixture& f, EditPlan* out = nullptr) {
    std::vector<std::string> log;
    auto plan = test::plan_fixture(f, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().message());
    if (plan && out) *out = *plan;
    return log;
}

TEST(EditSwitches, SeedIsTheHashOfTheId) {
    auto a = fixture(R"({"id": "1b4e28ba-2fa1-11d2-883f-0016d3cca427", "scenes": []})");
    auto b = fixture(R"({"id": "another", "scenes": []})");
    auto first = derive_switches(a.production, a.style);
    EXPECT_EQ(first.seed, base::fnv1a_64("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    EXPECT_EQ(derive_switches(a.production, a.style).seed, first.seed);
    EXPECT_NE(derive_switches(b.production, b.style).seed, first.seed);
}

TEST(EditSwitches, TypeModeAndPacing) {
    // "auto" without a resolved type is an explainer; mixed mode without any shot plan is plain.
    auto plain = fixture(R"({"settings": {"videoType": "auto"}, "scenes": [{}]})");
    auto s = derive_switches(plain.production, plain.style);
    EXPECT_EQ(s.type_profile->id, "explainer");
    EXPECT_EQ(s.format.id, "explainer");
    EXPECT_FALSE(s.cinematic);
    // An empty storyboard in mixed mode is not cinematic either.
    auto empty = fixture(R"({"scenes": []})");
    EXPECT_FALSE(derive_switches(empty.production, empty.style).cinematic);
    // One shot plan makes a mixed production cinematic; a resolved story gets the cut rules.
    auto story = fixture(R"({"settings": {"videoType": "auto"}, "videoTypeResolved": "story",
        "scenes": [{}, {"cine": {"source": "", "shot": "", "framing": "", "move": ""}}]})");
    s = derive_switches(story.production, story.style);
    EXPECT_TRUE(s.cinematic);
    EXPECT_TRUE(s.story_cut_rules);
    // A calm type never cuts at the fast pace; an energetic explainer does.
    auto calm = fixture(R"({"settings": {"videoType": "mystery", "editingIntensity": "energetic"}, "scenes": [{}]})");
    EXPECT_FALSE(derive_switches(calm.production, calm.style).fast_pacing);
    auto fast = fixture(R"({"settings": {"editingIntensity": "energetic"}, "scenes": [{}]})");
    EXPECT_TRUE(derive_switches(fast.production, fast.style).fast_pacing);
    // Bold pictures move 1.4 times as much as the style says.
    auto bold = fixture(R"({"settings": {"visualIntensity": "bold"}, "stylePatch": {"motion": {"intensity": 0.5}},
        "scenes": [{"components": [{"name": "storyScene3D", "start": 0, "duration": 3,
                                    "props": {"__medium": "papercraft3d"}}]}]})");
    s = derive_switches(bold.production, bold.style);
    EXPECT_DOUBLE_EQ(s.motion_strength, 0.7);
    EXPECT_TRUE(s.paper_craft);
}

TEST(EditGraphicScenes, NeighboursNeverBothShowTheirGraphic) {
    auto f = fixture(R"({"stylePatch": {"graphics": {"density": 0.8}}, "scenes": [
        {"asset": "!a.jpg"},
        {"asset": "!b.jpg", "graphic": {"type": "counter", "text": "", "subtitle": "", "numberFrom": 0, "numberTo": 9,
                                        "decimals": 0, "prefix": "", "suffix": "", "x": 0, "y": 0}},
        {"asset": "!c.jpg", "graphic": {"type": "counter", "text": "", "subtitle": "", "numberFrom": 0, "numberTo": 9,
                                        "decimals": 0, "prefix": "", "suffix": "", "x": 0, "y": 0}},
        {"asset": "!d.jpg"},
        {"graphic": {"type": "title", "text": "T", "subtitle": "", "numberFrom": 0, "numberTo": 0,
                     "decimals": 0, "prefix": "", "suffix": "", "x": 0, "y": 0}}]})");
    // Limit ceil(5 x 0.44) = 3: the graphic without a picture first, then the first counter; the
    // second counter stands next to it.
    EXPECT_EQ(choose_graphic_scenes(f.production.storyboard->scenes, 0.8), (std::vector<std::size_t>{1, 4}));
}

TEST(EditGrade, OverridesReplaceOnlyTheirOwnValue) {
    auto f = fixture(R"({"overrides": {"grade": {"grain": 0.4, "sparkle": 2}}, "scenes": []})");
    auto grade = edit_grade(f.style, f.production);
    auto expected = f.style.grade;
    expected.grain = 0.4;
    EXPECT_EQ(grade, expected);
}

TEST(EditTransitions, DissolveLengthFollowsTheShortScene) {
    auto f = fixture(R"({"stylePatch": {"transitions": {"primary": ["dissolve"]}}, "scenes": [
        {"asset": "!a.jpg"}, {"asset": "!b.jpg", "sectionId": "s2", "transition": "dissolve"}]})");
    const auto& scenes = f.production.storyboard->scenes;
    for (auto [second, kind, duration] :
         {std::tuple{1.8, TransitionKind::dissolve, 0.4}, std::tuple{1.4, TransitionKind::cut, 0.0}}) {
        EditPlan plan;
        plan.switches = derive_switches(f.production, f.style);
        plan.lengths = {4.0, second};
        plan.min_lengths = {2.0, 0.8};
        plan.fast_shots = {false, false};
        plan_transitions(scenes, f.style, plan, [](std::string_view) {});
        EXPECT_EQ(plan.transitions[1].kind, kind) << second;
        EXPECT_NEAR(plan.transitions[1].duration, duration, 1e-12) << second;
        if (kind == TransitionKind::dissolve) {
            // The scene before overlaps the dissolve; the narration of the next waits for half of it.
            EXPECT_NEAR(plan.lengths[0], 4.4, 1e-12);
            EXPECT_NEAR(plan.voice_offsets[1], 0.2, 1e-12);
            EXPECT_NEAR(plan.lengths[1], 2.0, 1e-12);
        }
    }
}

TEST(EditTransitions, AJCutNeverPushesASceneBelowItsMinimum) {
    auto f = fixture(R"({"scenes": [{"asset": "!a.jpg"}, {"asset": "!b.jpg", "sectionId": "s2"}]})");
    const auto& scenes = f.production.storyboard->scenes;
    for (auto [second, offset] : {std::pair{2.0, 0.0}, std::pair{3.0, -0.25}}) {
        EditPlan plan;
        plan.switches = derive_switches(f.production, f.style);
        plan.lengths = {3.0, second};
        plan.min_lengths = {2.0, 2.0};
        plan.fast_shots = {false, false};
        plan_transitions(scenes, f.style, plan, [](std::string_view) {});
        EXPECT_EQ(plan.transitions[1].kind, TransitionKind::cut);
        EXPECT_NEAR(plan.voice_offsets[1], offset, 1e-12) << second;
        EXPECT_NEAR(plan.lengths[0], 3.0 - offset, 1e-12) << second;
        EXPECT_NEAR(plan.lengths[1], second + offset, 1e-12) << second;
    }
}

// Where each scene starts and its narration starts and ends, in the cut's own time.
struct PlannedVoice {
    double start = 0.0;
    double end = 0.0;
};

TEST(EditLength, TheTransitionsAndThePauseBeforeTheTurnKeepTheCutInsideTheAskedLength) {
    struct Case {
        const char* name;
        double asked;
        bool turn;
        const char* json;
    };
    const Case cases[] = {
        // Slow pauses between four sections whose dissolves each grow the scene before them by
        // their overlap and the next by half of it, after the first squeeze has run.
        {"dissolves between sections", 14.0, false,
         R"({"overrides": {"pacing": 1.5}, "stylePatch": {"transitions": {"primary": ["dissolve"]}},
             "settings": {"durationSec": 14}, "scenes": [
          {"narration": "One.", "voice": 3, "asset": "!a.jpg", "sectionId": "s1"},
          {"narration": "Two.", "voice": 3, "asset": "!b.jpg", "sectionId": "s2", "transition": "dissolve"},
          {"narration": "Three.", "voice": 3, "asset": "!c.jpg", "sectionId": "s3", "transition": "dissolve"},
          {"narration": "Four.", "voice": 3, "asset": "!d.jpg", "sectionId": "s4", "transition": "dissolve"}]})"},
        // A documentary film on music: its cuts open sections early and it keeps a silence
        // before the turn.
        {"documentary with a turn", 20.0, true,
         R"({"musicPath": "/music/theme.mp3", "overrides": {"pacing": 1.5},
             "settings": {"videoType": "documentary", "visualMode": "cinematic", "durationSec": 20}, "scenes": [
          {"narration": "One.", "voice": 3.4, "asset": "@a.mp4", "intensity": 0.9, "sectionId": "s1"},
          {"narration": "Two.", "voice": 3.4, "asset": "@b.mp4", "intensity": 0.5, "sectionId": "s2"},
          {"narration": "Three.", "voice": 3.4, "asset": "@c.mp4", "intensity": 0.8, "sectionId": "s3"},
          {"narration": "Four.", "voice": 3.4, "asset": "@d.mp4", "intensity": 0.5, "sectionId": "s4"},
          {"narration": "Five.", "voice": 3.4, "asset": "@e.mp4", "intensity": 0.5, "sectionId": "s5"}]})"},
    };
    for (const auto& c : cases) {
        auto f = fixture(c.json);
        EditPlan plan;
        run_plan(f, &plan);
        const auto& scenes = f.production.storyboard->scenes;
        ASSERT_EQ(plan.lengths.size(), scenes.size()) << c.name;
        EXPECT_LE(planned_video_length(plan), 1.04 * c.asked + 1e-6) << c.name;
        // Every line is whole: it starts after the one before it has ended with a breath, ends
        // before its scene's picture starts to give way, and the last keeps a moment after it.
        std::vector<PlannedVoice> voices;
        std::vector<double> ends;
        double start = 0.0;
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            if (i > 0) start += plan.lengths[i - 1] - plan.transitions[i].duration;
            const double v = start + plan.voice_offsets[i];
            voices.push_back({v, v + voice_length(scenes[i])});
            ends.push_back(start + plan.lengths[i]);
        }
        for (std::size_t i = 0; i + 1 < scenes.size(); ++i) {
            EXPECT_GE(voices[i + 1].start - voices[i].end, 0.3 - 1e-6) << c.name << " after " << scenes[i].id;
            EXPECT_LE(voices[i].end, ends[i] - plan.transitions[i + 1].duration + 1e-6)
                << c.name << " " << scenes[i].id;
            EXPECT_GE(plan.lengths[i], plan.min_lengths[i] - 1e-6) << c.name << " " << scenes[i].id;
        }
        EXPECT_GE(ends.back() - voices.back().end, 0.8 - 1e-6) << c.name;
        bool turn = false;
        for (const auto& m : plan.moments)
            if (m.kind == MomentKind::turn && m.scene > 0) {
                turn = true;
                EXPECT_GE(voices[m.scene].start - voices[m.scene - 1].end, 0.95 - 1e-6) << c.name << " turn";
            }
        EXPECT_EQ(turn, c.turn) << c.name;
    }
}

TEST(EditTransitions, TimeJumps) {
    struct Case {
        const char* narration;
        const char* overlay;
        bool jump;
    };
    const Case cases[] = {
        {"V roce 1905 se to změnilo.", "", true}, {"\u201CLater,\u201D she said.", "", true},
        {"PŘÍŠTÍ ráno odjel.", "", true},         {"In 1905 the paper came out.", "", true},
        {"About 19051 people came.", "", false},  {"One two three four five six later.", "", false},
        {"Nothing here.", "date", true},          {"Nothing here.", "person", false},
    };
    for (const auto& c : cases) {
        production::StoryScene scene;
        scene.narration = c.narration;
        if (*c.overlay) {
            scene.cine = production::CineShot{};
            scene.cine->overlay_kind = c.overlay;
        }
        EXPECT_EQ(is_time_jump(scene), c.jump) << c.narration;
    }
}

TEST(EditMusic, WithoutMusicNothingIsAnalysedOrLogged) {
    auto f = fixture(R"({"music": {"bpm": 120, "confidence": 0.9, "beats": {"period": 0.5, "count": 100},
                                   "downbeats": "every4", "end": 50},
                         "scenes": [{"voice": 3, "asset": "!a.jpg"}, {"voice": 3, "asset": "!b.jpg"}]})");
    EditPlan plan;
    auto log = run_plan(f, &plan);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(plan.music.map);
    EXPECT_EQ(plan.music.offset, 0.0);
    EXPECT_EQ(plan.music.fade_out, 2.5);
    EXPECT_EQ(plan.music.beat_period, 0.55);
}

}  // namespace
}  // namespace qb::edit
