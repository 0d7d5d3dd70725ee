// The finishing pass of a motion plan: the surprise moment, graphics worked into shots, the
// variety of settings and overlay heights, and the palette and language tags.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion_design/content_mix.hpp"
#include "motion_design/palette.hpp"
#include "motion_design/plan_finishing.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::motion_design {
namespace {

using nlohmann::json;

// The order of the values matters: the camera cases below expect orbit to move on to tilt, and a
// missing camera to take the first value that differs from the previous one.
json camera_enum() { return {{"type", "string"}, {"enum", {"pullback", "orbit", "tilt"}}}; }

// Builds the JSON form of a catalogue entry. The properties become the component's props schema,
// which is where the pass finds the allowed values and ranges.
json entry(std::string name, std::string hint, json properties) {
    return {{"name", std::move(name)},
            {"layout_hint", std::move(hint)},
            {"props", {{"type", "object"}, {"properties", std::move(properties)}}}};
}

// A catalogue just large enough for the pass. The two parameters reach only the allowed range of
// lowerThird's y, so a case can narrow it without touching the rest.
std::vector<CatalogComponent> small_catalogue(double y_min = 0.0, double y_max = 1.0) {
    std::vector<json> entries = {
        entry("shotShatter", "hybrid", {{"title", {{"type", "string"}}}}),
        entry("footageCard3D", "hybrid",
              {{"world", {{"type", "string"}, {"enum", {"blur", "grid", "studio", "space"}}}},
               {"camera", camera_enum()}}),
        entry("holoLayer", "hybrid",
              {{"mode", {{"type", "string"}, {"enum", {"particles", "grid", "contours", "scan", "rings"}}}}}),
        entry("glitchText", "overlay", {{"text", {{"type", "string"}}}}),
        entry("kineticHeadline", "overlay", {{"text", {{"type", "string"}}}}),
        entry("statCounter", "overlay", {{"value", {{"type", "number"}}}}),
        entry("lowerThird", "overlay",
              {{"title", {{"type", "string"}}}, {"y", {{"type", "number"}, {"minimum", y_min}, {"maximum", y_max}}}}),
        entry("globe3d", "fullscreen-graphic", {{"camera", camera_enum()}}),
        entry("barChart", "fullscreen-graphic", {{"camera", camera_enum()}}),
        entry("illustratedScene", "fullscreen-graphic", {{"action", {{"type", "string"}}}}),
    };
    // The iterator pair makes the vector build one CatalogComponent from each JSON entry, in the
    // same order.
    return {entries.begin(), entries.end()};
}

// By default a scene has moving footage; an empty footage string leaves it without an asset. The
// narration has no digit on purpose of the cases: the scene orderings favour scenes with a number.
production::StoryScene scene(std::string id, double seconds, std::string footage = "video",
                             std::string section = "s1") {
    production::StoryScene s;
    s.id = std::move(id);
    s.section_id = std::move(section);
    s.narration = "The harbour wakes up.";
    s.duration_sec = seconds;
    if (!footage.empty()) {
        production::SceneAsset asset;
        // Reads s.id and not the parameter, whose text has been moved away by now.
        asset.candidate.id = "stock:" + s.id;
        asset.candidate.kind = std::move(footage);
        s.asset = asset;
    }
    return s;
}

// The prompt names the graphics language, so the language tags do not depend on other choices. The
// id matters as well: the history case uses "prod-finish" to stand for this same production.
production::Production board(std::vector<production::StoryScene> scenes, std::string prompt = "language: studio") {
    production::Production p;
    p.id = "prod-finish";
    p.title = "Harbours";
    p.prompt = std::move(prompt);
    production::Storyboard b;
    b.scenes = std::move(scenes);
    p.storyboard = b;
    return p;
}

// The default start and duration differ from the 0.0 and 3.0 expected of a converted shatter, so a
// value merely copied from the source would show up.
production::ComponentSpec spec(std::string name, json props, double start = 0.5, double duration = 2.0) {
    production::ComponentSpec c;
    c.name = std::move(name);
    c.start = start;
    c.duration = duration;
    c.props = qb::json::Any(std::move(props));
    return c;
}

styles::StylePreset calm() {
    styles::StylePreset style;
    style.id = "calm";
    style.name = "Calm";
    return style;
}

// The outcome of one run. Scenes are looked up by id alone, without the part of the key after the
// bar. The scene must have an entry, since at() dereferences the result directly, and the
// reference it returns points into this object's plan; names() returns copies and can be used on a
// temporary.
struct Finished {
    std::vector<MotionPlanEntry> plan;
    std::vector<std::string> lines;
    bool logged(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    const MotionPlanEntry& at(std::string_view id) const { return *find_plan_entry(plan, id); }
    std::vector<std::string> names(std::string_view id) const {
        std::vector<std::string> out;
        for (const auto& c : at(id).components) out.push_back(c.name);
        return out;
    }
};

// Takes the plan by value, so a case can finish the same input several times with another history
// or catalogue. The pass edits the copy in place.
Finished finish(const production::Production& p, std::vector<MotionPlanEntry> plan, std::vector<HistEntry> history = {},
                std::vector<CatalogComponent> catalogue = small_catalogue()) {
    Finished out;
    out.plan = std::move(plan);
    finish_motion_plan(p, calm(), catalogue, history, out.plan,
                       [&](const std::string& line) { out.lines.push_back(line); });
    return out;
}

// A history of one production with a different id, which makes it the newest other video.
std::vector<HistEntry> used_before(std::vector<std::string> comps) {
    return {HistEntry{"older-1", "studio", std::move(comps), "2026-01-02T00:00:00+00:00"}};
}

// The marks the pass works from, so that the cases below name their scenes by what they are.
std::vector<bool> break_marks(const production::Production& p) { return pick_break_scenes(p.storyboard->scenes); }
// Chains the same steps from profile to targets to mix to marks, with one mark per scene. A mark
// makes a shot a candidate only; the budget decides how many of them get a graphic.
std::vector<bool> hybrid_marks(const production::Production& p) {
    const auto& scenes = p.storyboard->scenes;
    return pick_hybrid_scenes(scenes,
                              plan_content_mix(scenes, share_targets(profiles::effective_video_type_profile(p))));
}

// Converts a component without a scene around it; an empty props column means that no shatter can
// be made. Text is trimmed and may then have 16 characters at most: "Příliš žluťoučký" has 16
// characters in 23 bytes and passes. A prefix that is not a string is ignored, while a text or
// value of the wrong type prevents the conversion.
TEST(ShotShatter, TheConversionTable) {
    struct Case {
        const char* what;
        production::ComponentSpec source;
        std::optional<json> props;
    };
    const Case cases[] = {
        {"trimmed word with kicker", spec("glitchText", {{"text", "  Boom \n"}, {"kicker", "then"}}),
         json{{"title", "Boom"}, {"kicker", "then"}}},
        {"sixteen letters", spec("kineticHeadline", {{"text", "Sixteen letters!"}}),
         json{{"title", "Sixteen letters!"}}},
        {"seventeen letters", spec("kineticHeadline", {{"text", "Seventeen letters"}}), std::nullopt},
        {"scalar count, not bytes", spec("glitchText", {{"text", "Příliš žluťoučký"}}),
         json{{"title", "Příliš žluťoučký"}}},
        {"text not a string", spec("glitchText", {{"text", 5}}), std::nullopt},
        {"props not an object", spec("glitchText", json::array()), std::nullopt},
        {"decimal comma", spec("statCounter", {{"value", 12.5}, {"prefix", "+"}, {"suffix", " %"}, {"label", "more"}}),
         json{{"title", "+12,5 %"}, {"sub", "more"}}},
        {"whole value", spec("statCounter", {{"value", 3.0}}), json{{"title", "3"}}},
        {"near whole value", spec("statCounter", {{"value", -7.0000000000001}}), json{{"title", "-7"}}},
        {"shortest form", spec("statCounter", {{"value", 0.1}, {"prefix", 4}}), json{{"title", "0,1"}}},
        {"no exponent large", spec("statCounter", {{"value", 1e21}}), json{{"title", "1000000000000000000000"}}},
        {"no exponent small", spec("statCounter", {{"value", 1.5e-7}}), json{{"title", "0,00000015"}}},
        {"value not a number", spec("statCounter", {{"value", "12"}}), std::nullopt},
        {"other component", spec("lowerThird", {{"text", "Boom"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto made = shot_shatter_from_component(c.source);
        // Both sides have to agree before either is dereferenced: past this point a result also
        // means that the case has expected props.
        ASSERT_EQ(made.has_value(), c.props.has_value()) << c.what;
        if (!made) continue;
        EXPECT_EQ(made->name, "shotShatter") << c.what;
        EXPECT_EQ(made->props.get(), *c.props) << c.what;
        // The source starts at 0.5 and lasts 2.0 s, so the start is reset and the duration raised
        // to 3 s.
        EXPECT_EQ(made->start, 0.0) << c.what;
        EXPECT_EQ(made->duration, 3.0) << c.what;
    }
    // A duration above 3 s is kept, and the word the source was tied to is carried over.
    auto source = spec("glitchText", {{"text", "Go"}}, 1.0, 4.5);
    source.at_word = production::WordIndex{2};
    auto made = shot_shatter_from_component(source);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->at_word, source.at_word);
    EXPECT_EQ(made->duration, 4.5);
}

// The first text has 17 letters and cannot be converted, so the pass goes on to the next one and
// replaces it at its own place in the list.
TEST(FinishMotionPlan, ABreakScenesTextBecomesTheShatterAfterAnUnconvertibleOne) {
    auto p = board({scene("sc1", 3.0, ""), scene("sc2", 6.0)});
    // Without the break mark on sc2 the expectations below would say nothing about the surprise,
    // so the case stops here if the marks change.
    ASSERT_TRUE(break_marks(p)[1]);
    std::vector<MotionPlanEntry> plan = {{"sc2|footage",
                                          {spec("kineticHeadline", {{"text", "Seventeen letters"}}, 4.0),
                                           spec("glitchText", {{"text", " Boom "}}, 1.0)}}};
    auto done = finish(p, plan);
    ASSERT_EQ(done.names("sc2"), (std::vector<std::string>{"kineticHeadline", "shotShatter"}));
    // Early enough: it runs to 0.05 s before the end.
    EXPECT_DOUBLE_EQ(done.at("sc2").components[1].start, 1.0);
    // 6.0 s of scene less the start at 1.0 and the margin of 0.05 gives 4.95.
    EXPECT_DOUBLE_EQ(done.at("sc2").components[1].duration, 4.95);
    // finish worked on a copy, so the plan still holds the original glitchText. Its start of 5.5
    // is pulled back to 6.0 - 3.0 = 3.0; up to the margin only 2.95 s would be left, so the
    // minimum of 3 s decides.
    plan[0].components[1].start = 5.5;
    done = finish(p, plan);
    const auto& shatter = done.at("sc2").components[1];
    EXPECT_EQ(shatter.props.get()["title"], "Boom");
    EXPECT_DOUBLE_EQ(shatter.start, 3.0);     // no later than 3 s before the end
    EXPECT_DOUBLE_EQ(shatter.duration, 3.0);  // and at least 3 s long
    EXPECT_TRUE(done.logged("sc2: glitchText \u2192 shotShatter (surprise moment of the video)"));
}

// The same scene, once with a short text and once empty, under different histories. A text can
// turn into a shatter and an empty moving shot into a card, and each of the two is held back
// separately when a recent video used it.
TEST(FinishMotionPlan, TheSurpriseFollowsWhatTheLastVideosUsed) {
    auto p = board({scene("sc1", 3.0, ""), scene("sc2", 6.0), scene("sc3", 3.0, "")});
    std::vector<MotionPlanEntry> texts = {{"sc2|footage", {spec("glitchText", {{"text", "Boom"}})}}};
    std::vector<MotionPlanEntry> empty = {{"sc2|footage", {}}};

    // Both used by the newest other video: no break scene, no surprise at all.
    auto both = used_before({"footageCard3D", "shotShatter"});
    EXPECT_EQ(finish(p, texts, both).names("sc2"), std::vector<std::string>{"glitchText"});
    EXPECT_TRUE(finish(p, empty, both).names("sc2").empty());

    // Only the shatter: no text is converted, the empty shot still flies off as a card.
    auto shatter = used_before({"shotShatter"});
    // The glitchText also keeps the card away: the scene is left as it is and gets no second
    // component.
    EXPECT_EQ(finish(p, texts, shatter).names("sc2"), std::vector<std::string>{"glitchText"});
    auto card = finish(p, empty, shatter);
    ASSERT_EQ(card.names("sc2"), std::vector<std::string>{"footageCard3D"});
    // The space world tells the surprise card from the card that is only worked into a shot, which
    // gets blur.
    EXPECT_EQ(card.at("sc2").components[0].props.get()["world"], "space");
    EXPECT_DOUBLE_EQ(card.at("sc2").components[0].duration, 5.95);
    EXPECT_TRUE(card.logged("sc2: surprise moment \u2013 the shot flies off as a card into 3D space"));

    // The production's own entry in the history does not count.
    auto own = std::vector<HistEntry>{HistEntry{"prod-finish", "studio", {"shotShatter"}, ""}};
    EXPECT_EQ(finish(p, texts, own).names("sc2"), std::vector<std::string>{"shotShatter"});
}

// sc2 is a break scene and its entry is empty, so the kind of footage is the only thing that rules
// out the card.
TEST(FinishMotionPlan, AStillPhotoGetsNoSurpriseCard) {
    auto p = board({scene("sc1", 3.0, ""), scene("sc2", 6.0, "image")});
    ASSERT_TRUE(break_marks(p)[1]);
    auto done = finish(p, {{"sc2|footage", {}}});
    EXPECT_TRUE(done.names("sc2").empty());
}

// One moving shot (sc2) among still photos, so that the mix keeps every shot.
production::Production shots_board(std::size_t count) {
    std::vector<production::StoryScene> scenes;
    for (std::size_t i = 1; i <= count; ++i) {
        double seconds = i == 2 || i == 4 ? 5.0 : i == 6 ? 4.0 : 3.0;
        scenes.push_back(scene("sc" + std::to_string(i), seconds, i == 2 ? "video" : "image"));
    }
    // Gives sc2 spoken words, so that a graphic placed in it can be tied to one of them.
    scenes[1].voice = production::SceneVoice{};
    scenes[1].voice->duration_sec = 5.0;
    scenes[1].voice->words = {{0.0, 0.3, "one"}, {0.4, 0.7, "two"}};
    return board(std::move(scenes));
}

// One entry without components for every scene, so whatever a finished plan contains was added by
// the pass.
std::vector<MotionPlanEntry> empty_entries(const production::Production& p) {
    std::vector<MotionPlanEntry> plan;
    for (const auto& s : p.storyboard->scenes) plan.push_back({s.id + "|footage", {}});
    return plan;
}

// Covers the budget alone, then a plan where a graphic already uses part of it, then one where the
// history rules out the card, and last the mix of one card with holo layers.
TEST(FinishMotionPlan, GraphicsWorkedIntoShotsWithinTheBudget) {
    EXPECT_EQ(hybrid_budget(7), 2u);
    EXPECT_EQ(hybrid_budget(5), 2u);
    EXPECT_EQ(hybrid_budget(1), 0u);

    // Seven shots allow two graphics in shots; the surprise of sc1 is one, so sc2 gets the card.
    auto p = shots_board(7);
    auto marks = hybrid_marks(p);
    ASSERT_EQ(marks, (std::vector<bool>{false, true, false, true, false, true, false}));
    auto plan = empty_entries(p);
    // The shatter in sc1 counts against the budget of 2 although the pass did not add it. One
    // place is left, sc2 takes it, and sc4 stays empty in spite of its mark.
    plan[0].components = {spec("shotShatter", {{"title", "Boom"}})};
    auto done = finish(p, plan);
    ASSERT_EQ(done.names("sc2"), std::vector<std::string>{"footageCard3D"});
    const auto& card = done.at("sc2").components[0];
    EXPECT_EQ(card.props.get()["world"], "blur");
    EXPECT_EQ(card.props.get()["camera"], "pullback");
    // Word positions count from zero, so this is "two", which starts at 0.4 s.
    EXPECT_EQ(card.at_word, production::WordIndex{1});
    // The 5.0 s of the scene less the margin of 0.05.
    EXPECT_DOUBLE_EQ(card.duration, 4.95);
    EXPECT_TRUE(done.names("sc4").empty());
    EXPECT_TRUE(
        done.logged("sc2: graphic integrated into the shot (footageCard3D) \u2013 variety, blended with the footage"));

    // Ten shots allow three. When the last videos used the card, every marked shot gets a holo layer.
    p = shots_board(10);
    ASSERT_EQ(hybrid_marks(p), (std::vector<bool>{false, true, false, true, false, true, false, true, false, false}));
    done = finish(p, empty_entries(p), used_before({"footageCard3D", "shotShatter"}));
    // The three shots are expected to get three different modes, so the holo layers do not repeat
    // each other.
    for (auto [id, mode] : {std::pair{"sc2", "grid"}, std::pair{"sc4", "rings"}, std::pair{"sc6", "contours"}}) {
        ASSERT_EQ(done.names(id), std::vector<std::string>{"holoLayer"}) << id;
        EXPECT_EQ(done.at(id).components[0].props.get()["mode"], mode) << id;
    }
    EXPECT_TRUE(done.names("sc8").empty());  // over the budget

    // Otherwise one card, by the surprise or on the first long moving shot, and holo layers after it.
    for (const auto& history : {std::vector<HistEntry>{}, used_before({"shotShatter"})}) {
        // The empty history and the one with only the shatter have to give the same totals, since
        // the plan has no text that could become a shatter.
        done = finish(p, empty_entries(p), history);
        std::size_t cards = 0;
        std::size_t holos = 0;
        for (const auto& e : done.plan)
            for (const auto& c : e.components) {
                // A comparison adds 1 when it is true and 0 otherwise.
                cards += c.name == "footageCard3D";
                holos += c.name == "holoLayer";
            }
        EXPECT_EQ(done.names("sc2"), std::vector<std::string>{"footageCard3D"});
        EXPECT_EQ(cards, 1u);
        // The total is the whole budget of ten shots, so the fourth marked shot gets nothing here
        // either.
        EXPECT_EQ(cards + holos, 3u);
    }
}

// The same 4 s shot in three situations: it takes the surprise card, it gets nothing because the
// budget is used up, and it gets a holo layer once there is room.
TEST(FinishMotionPlan, AShortMovingShotGetsAHoloLayer) {
    auto p =
        board({scene("sc1", 3.0, "image"), scene("sc2", 4.0), scene("sc3", 3.0, "image"), scene("sc4", 3.0, "image")});
    ASSERT_TRUE(hybrid_marks(p)[1]);
    auto done = finish(p, {{"sc2|footage", {}}}, used_before({"shotShatter"}));
    // The break mark sends the surprise card to this shot first; without it, below 4.5 s only a holo layer.
    ASSERT_TRUE(break_marks(p)[1]);
    EXPECT_EQ(done.names("sc2"), std::vector<std::string>{"footageCard3D"});
    EXPECT_EQ(done.at("sc2").components[0].props.get()["world"], "space");
    done = finish(p, {{"sc1|footage", {spec("shotShatter", json::object())}}, {"sc2|footage", {}}},
                  used_before({"shotShatter"}));
    EXPECT_TRUE(done.names("sc2").empty());  // four shots allow one, the shatter holds it
    // Two more shots raise the count from four to six and the budget above the one that the
    // shatter holds. The history does not rule out the card, so it is the length of 4.0 s that
    // leads to the holo layer.
    p.storyboard->scenes.push_back(scene("sc5", 3.0, "image"));
    p.storyboard->scenes.push_back(scene("sc6", 3.0, "image"));
    done = finish(p, {{"sc1|footage", {spec("shotShatter", json::object())}}, {"sc2|footage", {}}},
                  used_before({"shotShatter"}));
    EXPECT_EQ(done.names("sc2"), std::vector<std::string>{"holoLayer"});
}

// Each camera is compared with the one the previous scene ended up with. sc2 moves from orbit to
// tilt, so the orbit of sc3 is no longer a repeat and stays.
TEST(FinishMotionPlan, VarietyRotatesARepeatedCamera) {
    auto p = board({scene("sc1", 3.0, ""), scene("sc2", 3.0, ""), scene("sc3", 3.0, ""), scene("sc4", 3.0, "")});
    auto done = finish(p, {{"sc1|graphic", {spec("globe3d", {{"camera", "orbit"}})}},
                           {"sc2|graphic", {spec("globe3d", {{"camera", "orbit"}})}},
                           {"sc3|graphic", {spec("globe3d", {{"camera", "orbit"}})}},
                           {"sc4|graphic", {spec("barChart", json::object())}}});
    EXPECT_EQ(done.at("sc1").components[0].props.get()["camera"], "orbit");
    EXPECT_EQ(done.at("sc2").components[0].props.get()["camera"], "tilt");
    EXPECT_EQ(done.at("sc3").components[0].props.get()["camera"], "orbit");
    // A missing camera takes the first one that differs from the last.
    EXPECT_EQ(done.at("sc4").components[0].props.get()["camera"], "pullback");
    EXPECT_TRUE(done.logged("sc2: same graphic family as the previous scene (place)"));
    // barChart belongs to another family than globe3d, so only its camera is adjusted and no
    // repeat is logged.
    EXPECT_FALSE(done.logged("sc4: same graphic family as the previous scene (place)"));
    // Equality is exact: the number 1 is not the text "1".
    done = finish(p, {{"sc1|graphic", {spec("globe3d", {{"camera", "orbit"}})}},
                      {"sc2|graphic", {spec("globe3d", {{"camera", "Orbit"}})}}});
    // The capital letter makes this a different value from orbit, so it is no repeat, and the pass
    // leaves it although the catalogue does not list it.
    EXPECT_EQ(done.at("sc2").components[0].props.get()["camera"], "Orbit");
}

// Heights are compared with the previous overlay, and close counts as equal: 0.41 after 0.4 moves
// to 0.22. The 0.2 in sc3 is just as close to that 0.22 but stays, because its scene is a graphic
// one.
TEST(FinishMotionPlan, AnOverlayMovesOffThePreviousHeight) {
    auto p = board({scene("sc1", 3.0, ""), scene("sc2", 3.0, ""), scene("sc3", 3.0, "")});
    std::vector<MotionPlanEntry> plan = {{"sc1|footage", {spec("lowerThird", {{"y", 0.4}})}},
                                         {"sc2", {spec("lowerThird", {{"y", 0.41}})}},  // no "|": a footage scene
                                         {"sc3|graphic", {spec("lowerThird", {{"y", 0.2}})}}};
    auto done = finish(p, plan);
    EXPECT_EQ(done.at("sc1").components[0].props.get()["y"], 0.4);
    EXPECT_EQ(done.at("sc2").components[0].props.get()["y"], 0.22);
    EXPECT_EQ(done.at("sc3").components[0].props.get()["y"], 0.2);  // graphic scenes keep theirs

    // With the range narrowed to 0.3 to 0.5 the new height has to stay inside it, where 0.22 would
    // not fit.
    done = finish(p, plan, {}, small_catalogue(0.3, 0.5));
    EXPECT_EQ(done.at("sc2").components[0].props.get()["y"], 0.32);

    // A missing height counts as 0.4 and is written only when it moves.
    plan[1].components[0].props = qb::json::Any(json::object());
    done = finish(p, plan);
    EXPECT_EQ(done.at("sc2").components[0].props.get()["y"], 0.22);
    // With sc1 at 0.8 the assumed 0.4 of sc2 is far enough away, so nothing moves and the key
    // stays absent.
    plan[0].components[0].props = qb::json::Any(json{{"y", 0.8}});
    done = finish(p, plan);
    EXPECT_FALSE(done.at("sc2").components[0].props.get().contains("y"));
}

// The language tag can differ from the language in the prompt: both components of sc1 expect neon,
// the other scenes comic. Components outside the catalogue get a language but no look, and only if
// their props are an object; those of the known barChart are replaced by an object so that they
// can carry the look.
TEST(FinishMotionPlan, EveryComponentCarriesItsLookAndLanguage) {
    auto p = board({scene("sc1", 3.0, "", "s1"), scene("sc2", 3.0, "", "s2"), scene("sc3", 3.0, "", "s2")},
                   "language: comic");
    auto done = finish(p, {{"sc1|graphic", {spec("globe3d", json::object()), spec("lowerThird", json::object())}},
                           {"sc2|graphic", {spec("illustratedScene", json::object()), spec("notInTheLibrary", 3)}},
                           {"sc3|graphic", {spec("notInTheLibrary", json::object()), spec("barChart", "odd")}}});
    // Chooses the palettes again from the same input, one per scene, so the expectations follow
    // the choice and name no palette themselves.
    auto looks = choose_palette(p, calm(), p.storyboard->scenes);
    for (const auto& c : done.at("sc1").components) {
        EXPECT_EQ(c.props.get()["__lang"], "neon") << c.name;
        EXPECT_EQ(c.props.get()["__look"], std::string(looks[0])) << c.name;
    }
    EXPECT_EQ(done.at("sc2").components[0].props.get()["__lang"], "comic");
    EXPECT_EQ(done.at("sc2").components[1].props.get(), json(3));  // outside the library, not an object
    EXPECT_EQ(done.at("sc3").components[0].props.get(), (json{{"__lang", "comic"}}));
    EXPECT_EQ(done.at("sc3").components[1].props.get()["__look"], std::string(looks[2]));
    // The log names each change of palette and not each scene. sc2 and sc3 share section s2, so
    // the second scene stands for both, and equal neighbours appear once.
    std::string sequence(looks[0]);
    if (looks[1] != looks[0]) sequence += " \u2192 " + std::string(looks[1]);
    ASSERT_FALSE(done.lines.empty());
    // The look is logged after everything else, so it has to be the last line.
    EXPECT_EQ(done.lines.back(), "Graphics look: language \"Comic\", palettes by topic and section \u2013 " + sequence);
}

// Without a storyboard the pass changes nothing and logs nothing. With an empty catalogue it still
// sets the language but no look, and the camera is left alone.
TEST(FinishMotionPlan, WithoutAStoryboardOrACatalogue) {
    auto p = board({scene("sc1", 3.0)});
    std::vector<MotionPlanEntry> plan = {{"sc1|footage", {spec("globe3d", {{"camera", "orbit"}})}}};
    auto none = p;
    none.storyboard.reset();
    auto done = finish(none, plan);
    EXPECT_EQ(done.plan[0].components[0].props.get(), (json{{"camera", "orbit"}}));
    EXPECT_TRUE(done.lines.empty());
    // The first pair of braces is the empty history, the second replaces the default catalogue
    // with an empty one.
    done = finish(p, plan, {}, {});
    EXPECT_EQ(done.plan[0].components[0].props.get(), (json{{"__lang", "studio"}, {"camera", "orbit"}}));
}

}  // namespace
}  // namespace qb::motion_design
