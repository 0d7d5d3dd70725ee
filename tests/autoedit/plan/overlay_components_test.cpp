// The overlay component choice, the graphics check of an unchecked plan and the catalogue lines
// of the plan prompt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/plan/plan.hpp"
#include "plan_fixture.hpp"

namespace qb::autoedit::plan {
namespace {

using Json = nlohmann::json;
using test_fixture::plan_test_catalogue;

// Checks three steps that stand between the component catalogue and a finished plan: which
// components may be overlays, which graphics of a plan survive the check, and how components are
// described in the prompt. The selection tests feed small catalogues to select_overlay_components.
// The graphics tests go through GraphicCheck, which holds a fixed 60-word timing and passes the
// selected overlays on to check_graphic_cues, so a component that isn't selected can't be accepted
// there. Notes collect in the fixture across runs, which is why the table tests build a new one
// for each case.
std::vector<::qb::json::Any> components_of(const Json& list) {
    std::vector<::qb::json::Any> out;
    for (const auto& c : list) out.emplace_back(c);
    return out;
}

TEST(OverlayComponents, SafeRectComponentsAndTheCutawaysPresentAreChosenInCatalogueOrder) {
    const auto chosen = select_overlay_components(plan_test_catalogue());
    const std::vector<std::string> expected = {
        "talkCta",         "kineticHeadline", "behindTitle", "trackTag",   "listBuilder", "checklist",
        "progressSteps",   "statPop",         "statCounter", "iconPop",    "keywordSlam", "underlineWord",
        "highlightMarker", "mdkChain",        "mdkKinetic",  "depthCards", "numberWorld", "keywordSpace"};
    EXPECT_EQ(chosen, expected);

    // An entry gets in by a safeRect property or by a cutaway name. The key alone counts, so the
    // null safeRect passes; numberWorld needs no props at all; lowerThird has neither and is left
    // out. A name that isn't a string is skipped, and a repeated name is returned twice.
    const auto one = components_of(Json::parse(R"([
        {"name": "lowerThird", "props": {"properties": {"title": {}}}},
        {"name": "numberWorld"},
        {"name": "quote", "props": {"properties": {"safeRect": {}}}},
        {"name": 7, "props": {"properties": {"safeRect": {}}}},
        {"name": "keywordSpace"},
        {"name": "quote", "props": {"properties": {"safeRect": null}}}])"));
    EXPECT_EQ(select_overlay_components(one),
              (std::vector<std::string>{"numberWorld", "quote", "keywordSpace", "quote"}));
}

TEST(OverlayComponents, OlderCataloguesUseTheFourteenNamesAndEmptyOnesTheFallback) {
    // No entry here has a safeRect or a cutaway name, so the choice goes by a fixed set of names
    // instead, which barChart is not in.
    const auto older = components_of(Json::parse(R"([
        {"name": "statCounter"}, {"name": "barChart"}, {"name": "lowerThird"}, {"name": "iconGrid"}])"));
    EXPECT_EQ(select_overlay_components(older), (std::vector<std::string>{"statCounter", "lowerThird", "iconGrid"}));
    const std::vector<std::string> fallback = {"kineticHeadline", "highlightMarker", "statCounter",
                                               "percentRing",     "checklist",       "lowerThird",
                                               "iconGrid",        "progressSteps",   "warningAlert"};
    EXPECT_EQ(select_overlay_components({}), fallback);
    // A catalogue with entries but no usable one gives the same fallback as an empty catalogue,
    // and entries that aren't objects do no harm.
    EXPECT_EQ(select_overlay_components(components_of(Json::parse(R"([{"name": "barChart"}, 3, null])"))), fallback);
}

TEST(OverlayComponents, TheTwoComponentTests) {
    EXPECT_TRUE(component_accepts_safe_rect(Json::parse(R"({"props": {"properties": {"safeRect": null}}})")));
    // Each text breaks the path props, properties, safeRect at another point: key absent, an array
    // in place of an object, or no object at the top. The answer must be false at each point, not
    // an exception.
    for (const char* text : {R"({"props": {"properties": {"y": {}}}})", R"({"props": {"properties": []}})",
                             R"({"props": []})", R"([])", R"("safeRect")"})
        EXPECT_FALSE(component_accepts_safe_rect(Json::parse(text))) << text;
    for (std::string_view name : {"mdkChain", "mdkKinetic", "depthCards", "numberWorld", "keywordSpace"})
        EXPECT_TRUE(is_full_frame_cutaway(name)) << name;
    // Names are compared with their case.
    EXPECT_FALSE(is_full_frame_cutaway("keywordspace"));
    EXPECT_FALSE(is_full_frame_cutaway("kineticHeadline"));
}

// Words 0..59 kept at one word per 0.5 s, except the cut words 40 to 44.
struct GraphicCheck {
    // Cut words have no entry in times or segments, so a lookup for words 40 to 44 finds nothing.
    WordTimes times;
    WordSegments segments;
    std::vector<bool> kept = std::vector<bool>(60, true);
    PlanCatalogue catalogue = plan_catalogue(plan_test_catalogue());
    std::vector<std::string> overlay = select_overlay_components(plan_test_catalogue());
    // A copy of the preset, so a test can change its limits without touching other tests.
    EditStylePreset preset = edit_style_or_default("educational-clean");
    std::vector<std::string> notes;

    GraphicCheck() {
        for (std::uint64_t w = 0; w < 60; ++w) {
            if (w >= 40 && w <= 44) {
                kept[w] = false;
                continue;
            }
            // Word 20 plays at 10.0 s and word 45 at 22.5 s: the times run on across the cut as if
            // it took up time, which keeps the sums in the tests simple.
            times[w] = 0.5 * static_cast<double>(w);
            segments[w] = w < 40 ? 0 : 1;
        }
        preset.graphic_spacing_sec = 2;  // accepted graphics at least 1.5 s apart
        // High enough that the count limit, 30 for the default one minute, doesn't interfere with
        // the spacing tests.
        preset.graphics_per_min = 30;
    }
    // The 60 is the word count, so word 60 and above are outside. The minutes only matter for the
    // count limit. Notes are added to the member and not cleared between calls.
    std::vector<GraphicCue> run(const std::vector<GraphicCue>& cues, double minutes = 1.0) {
        return check_graphic_cues(cues, times, segments, kept, 60, minutes, preset, catalogue, overlay, notes);
    }
};

GraphicCue cue(std::uint64_t at, std::string component, Json props = Json::object(),
               std::optional<std::uint64_t> to = std::nullopt) {
    return GraphicCue{at, to, std::move(component), ::qb::json::Any(props)};
}

// Writes a cue as word and component, such as "2:iconPop", so that one comparison covers the
// choice, the position and the order.
std::vector<std::string> names_at(const std::vector<GraphicCue>& cues) {
    std::vector<std::string> out;
    for (const auto& c : cues) out.push_back(std::to_string(c.at_word) + ":" + c.component);
    return out;
}

TEST(GraphicCheck, SpacingCutawayDistanceRepeatsAndUnknownComponents) {
    struct Case {
        std::string what;
        std::vector<GraphicCue> cues;
        std::vector<std::string> kept;
    };
    const Json word{{"word", "ROK"}};
    // Two words make one second. Words 2 and 4 are 1.0 s apart, under the 1.5 s needed, and the
    // earlier one wins although it is listed second; words 2 and 5 are exactly 1.5 s apart and
    // both stay. The cutaways at 1.0 s and 6.0 s are too close, while iconPop at 8.0 s is fine. In
    // the repeat case the iconPop at word 30 goes, but the one at word 38 stays because
    // underlineWord now stands between.
    const std::vector<Case> cases = {
        {"1.0 s apart keeps the earlier",
         {cue(4, "underlineWord", {{"text", "a"}}), cue(2, "iconPop", {{"icon", "x"}})},
         {"2:iconPop"}},
        {"1.5 s apart keeps both",
         {cue(5, "underlineWord", {{"text", "a"}}), cue(2, "iconPop", {{"icon", "x"}})},
         {"2:iconPop", "5:underlineWord"}},
        {"two cutaways 5 s apart keep the first",
         {cue(2, "mdkChain"), cue(12, "keywordSpace", word), cue(16, "iconPop")},
         {"2:mdkChain", "16:iconPop"}},
        {"the same component twice in a row keeps the first",
         {cue(2, "iconPop"), cue(30, "iconPop"), cue(34, "underlineWord"), cue(38, "iconPop")},
         {"2:iconPop", "34:underlineWord", "38:iconPop"}},
        {"cut, outside and unknown words and components disappear",
         {cue(41, "iconPop"), cue(70, "iconPop"), cue(2, "barChart"), cue(6, "lowerThird"), cue(10, "ghost")},
         {}},
        {"props that are not an object fail",
         {GraphicCue{2, std::nullopt, "iconPop", ::qb::json::Any(Json(nullptr))}, cue(8, "iconPop")},
         {"8:iconPop"}},
        {"equal times keep the plan's order",
         {cue(8, "underlineWord", {{"text", "a"}}), cue(8, "iconPop")},
         {"8:underlineWord"}},
    };
    for (const auto& c : cases) {
        GraphicCheck check;
        EXPECT_EQ(names_at(check.run(c.cues)), c.kept) << c.what;
        // All these drops are silent, even the one for props that aren't an object.
        EXPECT_TRUE(check.notes.empty()) << c.what;
    }
}

TEST(GraphicCheck, TheCountLimitRoundsUp) {
    GraphicCheck check;
    // The cues play at 1.0, 5.0 and 10.0 s and no component follows itself, so only the count
    // limit can remove one. 2 × 0.6 is 1.2, which rounds up to 2; zero minutes allow none.
    check.preset.graphics_per_min = 2;
    // ceil(2 × 0.6) = 2.
    EXPECT_EQ(check.run({cue(2, "iconPop"), cue(10, "underlineWord"), cue(20, "iconPop")}, 0.6).size(), 2u);
    EXPECT_TRUE(check.run({cue(2, "iconPop")}, 0.0).empty());
}

TEST(GraphicCheck, PropsLoseThePositionsTheProgramSetsAndGainTheSafeRect) {
    GraphicCheck check;
    // The plan's own y, safeRect and atWord are thrown away. iconPop accepts a safeRect, so the
    // program's rectangle replaces the 1 given here.
    const auto out = check.run({cue(2, "iconPop", {{"icon", "x"}, {"y", 0.8}, {"safeRect", 1}, {"atWord", 3}}),
                                cue(20, "lowerThird", {{"title", "T"}, {"y", 0.8}})});
    ASSERT_EQ(out.size(), 1u);  // lowerThird is not an overlay of this catalogue
    EXPECT_EQ(out[0].props.get(),
              Json::parse(R"({"icon": "x", "safeRect": {"x": 0.3, "y": 0.1, "w": 0.4, "h": 0.4}})"));

    // With lowerThird allowed as an overlay it is accepted, but it takes no safeRect: both
    // position values are removed and nothing is put in their place.
    GraphicCheck older;
    older.overlay.push_back("lowerThird");
    const auto plain = older.run({cue(20, "lowerThird", {{"title", "T"}, {"y", 0.8}, {"safeRect", 2}})});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].props.get(), Json::parse(R"({"title": "T"})"));
}

TEST(GraphicCheck, ListItemsGetTheirTimeFromTheirWord) {
    GraphicCheck check;
    // The graphic's word 20 plays at 10.0 s; word 57 at 28.5 s (inside the second range).
    check.times[57] = 11.30;
    // An item's "at" counts from the start of the graphic, plus 0.08 s: word 57 gives 11.30 - 10.0
    // + 0.08 = 1.38, and the graphic's own word gives 0.08. The cut word 42 and the invalid -1
    // have no time, so those items keep just their text, and the "at": 9 that came with the plan
    // is removed too.
    const Json props = Json::parse(R"({"items": [
        {"text": "one", "atWord": 57},
        {"text": "two", "atWord": 42},
        {"text": "three", "atWord": -1, "at": 9},
        {"text": "four", "atWord": 20}]})");
    const auto out = check.run({cue(20, "checklist", props)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].props.get()["items"], Json::parse(R"([
        {"text": "one", "at": 1.38}, {"text": "two"}, {"text": "three"}, {"text": "four", "at": 0.08}])"));

    // Items described with "atWord" keep it.
    const Json steps = Json::parse(R"({"steps": [{"text": "a", "atWord": 57}]})");
    const auto kept = check.run({cue(20, "progressSteps", steps)});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].props.get()["steps"], steps["steps"]);
}

TEST(GraphicCheck, PropsTheCatalogueRefusesAddANote) {
    GraphicCheck check;
    // Unlike the silent drops, a value the catalogue's schema refuses leaves a note with the
    // component, the property and the reason. The rest of the plan is still checked.
    const auto out = check.run({cue(2, "statCounter", {{"value", 5000000}}), cue(20, "iconPop")});
    EXPECT_EQ(names_at(out), (std::vector<std::string>{"20:iconPop"}));
    EXPECT_EQ(check.notes, (std::vector<std::string>{"Graphic statCounter skipped: statCounter.value: above maximum"}));
}

TEST(GraphicCheck, EndWordsMustBeKeptAndNotBeforeTheStart) {
    struct Case {
        std::optional<std::uint64_t> to;
        std::optional<std::uint64_t> kept;
    };
    // The end word may equal the start word. A word before the start (19), a cut one (42) or one
    // past the last word (60) is only cleared; the graphic itself stays. The list type is spelled
    // out because it can't be deduced from nested braces.
    for (const Case& c : std::initializer_list<Case>{{24, 24},
                                                     {20, 20},
                                                     {19, std::nullopt},
                                                     {42, std::nullopt},
                                                     {60, std::nullopt},
                                                     {std::nullopt, std::nullopt}}) {
        GraphicCheck check;
        const auto out = check.run({cue(20, "iconPop", Json::object(), c.to)});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].to_word, c.kept) << (c.to ? *c.to : 0);
    }
}

TEST(PlanPromptEntry, ComponentLinesHaveByteOrderedKeysAndTheRoleOfTheirKind) {
    const std::vector<std::string> allowed = {"talkCta", "mdkKinetic", "lowerThird", "bare"};
    const auto catalogue = plan_test_catalogue();
    std::vector<std::string> lines;
    // The lines follow the catalogue's order, not that of the allowed list, so lowerThird comes
    // before mdkKinetic. "bare" isn't in the catalogue and gives no line here.
    for (const auto& component : catalogue)
        if (auto line = plan_component_entry(component.get(), allowed)) lines.push_back(*line);
    ASSERT_EQ(lines.size(), 3u);
    // The delimiter j is needed because the role text ends in a bracket and a quote, which would
    // close a plain raw string. talkCta takes a safeRect, yet its printed properties don't list
    // it, as the program fills it in. The three lines cover the three roles.
    EXPECT_EQ(
        lines[0],
        R"j({"maxDur":6,"minDur":1.5,"name":"talkCta","props":{"additionalProperties":false,"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"},"role":"talking-head overlay (places itself beside the face; the program fills safeRect)","use":"A call-to-action card beside the speaker."})j");
    EXPECT_EQ(
        lines[1],
        R"j({"maxDur":6,"minDur":1.5,"name":"lowerThird","props":{"additionalProperties":false,"properties":{"subtitle":{"type":"string"},"title":{"type":"string"}},"type":"object"},"role":"overlay in the free area under the face (the program sets y)","use":"A lower third in the free area under the face."})j");
    EXPECT_EQ(
        lines[2],
        R"j({"maxDur":5,"minDur":null,"name":"mdkKinetic","props":{"properties":{"text":{"type":"string"}},"type":"object"},"role":"FULL-FRAME cutaway (speaker hidden, voice continues)","use":"Full-frame kinetic type."})j");

    // Durations and use that the component doesn't state are written as null, so the set of keys
    // stays the same.
    EXPECT_EQ(
        plan_component_entry(Json::parse(R"({"name": "bare", "props": {"type": "object"}})"), allowed),
        R"j({"maxDur":null,"minDur":null,"name":"bare","props":{"type":"object"},"role":"overlay in the free area under the face (the program sets y)","use":null})j");
    // No line for a name that isn't allowed, a name that isn't a string, or an entry that isn't an
    // object.
    EXPECT_EQ(plan_component_entry(Json::parse(R"({"name": "ghost"})"), allowed), std::nullopt);
    EXPECT_EQ(plan_component_entry(Json::parse(R"({"name": 4})"), allowed), std::nullopt);
    EXPECT_EQ(plan_component_entry(Json::parse(R"("talkCta")"), allowed), std::nullopt);
}

}  // namespace
}  // namespace qb::autoedit::plan
