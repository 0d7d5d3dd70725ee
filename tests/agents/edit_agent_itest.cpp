// The edit in words against the cloud stand-in: the request it sends, a queued answer that
// mixes valid and invalid operations, an answer that is no JSON, a production without a
// storyboard or a cancelled job (no call at all), and the stand-in's own answer to an
// instruction's plain verbs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "agents/edit_agent.hpp"
#include "agents/edit_fixture.hpp"

namespace qb::agents {
namespace {

using nlohmann::json;

json op(std::string_view name, std::string_view scene, json fields, std::string_view why) {
    json value = {{"op", name},
                  {"sceneId", scene},
                  {"transition", "cut"},
                  {"camera", "static"},
                  {"graphicType", "title"},
                  {"text", ""},
                  {"numberFrom", 0},
                  {"numberTo", 0},
                  {"suffix", ""},
                  {"sfx", json::array()},
                  {"queries", json::array()},
                  {"field", ""},
                  {"value", ""},
                  {"number", 0},
                  {"styleId", ""},
                  {"why", why}};
    for (auto& [key, field] : fields.items()) value[key] = field;
    return value;
}

// GoogleTest builds a new fixture object for each test, so an edit made in place in one test does
// not reach the next.
class EditAgent : public test::AgentStandinTest {
protected:
    production::Production production = edit_fixture::edit_fixture_production();
    std::vector<styles::StylePreset> styles = edit_fixture::edit_fixture_styles();
};

TEST_F(EditAgent, AQueuedAnswerIsCarriedOutInOrderAndTheRequestIsTheEditorsCall) {
    // The call below edits the production in place; this copy is what the prompt and the untouched
    // third scene are compared with.
    auto before = production;
    // Seven operations and one cannotDo entry go in. Four operations are carried out and three
    // refused, and the refused ones stand between good ones, so a refusal must not stop what
    // follows it.
    queue_answer("editor", {{"json",
                             {{"cannotDo", {"Nelze přidat hudbu z YouTube."}},
                              {"ops",
                               {op("set_camera", "sc1", {{"camera", "punchIn"}}, "Silnější začátek."),
                                op("set_sfx", "sc1", {{"sfx", {"impact"}}}, ""),
                                op("set_transition", "sc1", {{"transition", "flash"}}, "Záblesk."),
                                op("grade", "", {{"field", "contrast"}, {"number", 1.25}}, "Kontrast."),
                                op("caption_style", "", {{"field", "uppercase"}, {"value", "TRUE"}}, "Velká písmena."),
                                op("set_narration", "sc2", {{"text", " Three keepers lived here. "}}, "Kratší."),
                                op("change_style", "", {{"styleId", "noir"}}, "Temnější.")}}}}});

    auto outcome = plan_edit_operations(context(), production, styles, "Make the opening more dramatic.");
    ASSERT_TRUE(outcome) << outcome.error().display();
    // Applied lines keep the order of the operations. The reason follows a dash; the sound effect
    // has an empty why, so its line ends without one.
    EXPECT_EQ(outcome->applied, (std::vector<std::string>{
                                    "sc1: camera → punchIn – Silnější začátek.",
                                    "sc1: sound effects → impact",
                                    "colors: contrast = 1.25 – Kontrast.",
                                    "sc2: new narration text – Kratší.",
                                }));
    // The answer's own cannotDo text comes first, then the refused operations in their order: a
    // transition on the first scene, "TRUE" in capitals, and a style id that the fixture's list
    // lacks.
    EXPECT_EQ(outcome->rejected, (std::vector<std::string>{
                                     "Nelze přidat hudbu z YouTube.",
                                     "The first scene has no transition.",
                                     "uppercase must be true/false",
                                     "Style noir does not exist",
                                 }));
    // The new narration of sc2 calls for a new voice; no operation touched footage, so the assets
    // flag stays off.
    EXPECT_TRUE(outcome->needs_edit);
    EXPECT_TRUE(outcome->needs_voice);
    EXPECT_FALSE(outcome->needs_assets);

    const auto& scenes = production.storyboard->scenes;
    EXPECT_EQ(scenes[0].camera, "punchIn");
    EXPECT_EQ(scenes[0].sfx, (std::vector<std::string>{"impact"}));
    // A refused operation leaves the old value: still the fixture's cut, not flash. The same holds
    // for the caption overrides and the style id below.
    EXPECT_EQ(scenes[0].transition, timeline::TransitionKind::cut);
    // The text was queued with a space at either end and is stored without them.
    EXPECT_EQ(scenes[1].narration, "Three keepers lived here.");
    EXPECT_EQ(scenes[2], before.storyboard->scenes[2]);
    EXPECT_EQ(production.overrides.grade, (std::map<std::string, double>{{"contrast", 1.25}}));
    EXPECT_TRUE(production.overrides.caption.empty());
    EXPECT_EQ(production.settings.style_id, "documentary");

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    const auto& body = bodies[0];
    EXPECT_EQ(body["purpose"], "editor");
    EXPECT_EQ(body["maxTokens"], 6000);
    EXPECT_FALSE(body.contains("webSearch"));
    EXPECT_EQ(body["schema"], edit_answer_schema());
    EXPECT_EQ(body["system"], edit_system_prompt(styles));
    ASSERT_EQ(body["parts"].size(), 1u);
    // The message has to describe the production as it was before the edits; built from the edited
    // one, it would already show punchIn and the new narration.
    EXPECT_EQ(body["parts"][0]["text"], edit_user_message(before, "Make the opening more dramatic."));
}

TEST_F(EditAgent, AnAnswerThatIsNoJsonFailsWithTheGatewaysErrorAndChangesNothing) {
    // The serialized form lets one comparison cover the whole storyboard.
    auto before = production::serialize_storyboard(*production.storyboard);
    auto overrides = production.overrides;
    queue_answer("editor", {{"text", "I would make the opening darker."}});
    auto outcome = plan_edit_operations(context(), production, styles, "Darker opening.");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), llm::no_json_text);
    EXPECT_EQ(production::serialize_storyboard(*production.storyboard), before);
    EXPECT_EQ(production.overrides, overrides);
}

TEST_F(EditAgent, NoStoryboardOrACancelledJobMakesNoCall) {
    // Works on a copy, so the member keeps its storyboard for the cancelled case below.
    auto without = production;
    without.storyboard.reset();
    auto refused = plan_edit_operations(context(), without, styles, "Shorten sc2.");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(refused.error().display(), "The production has no storyboard yet.");

    // Set after the first call, so that refusal is due to the missing storyboard alone. The second
    // call has a storyboard and can fail just for the cancel.
    cancelled = true;
    auto stopped = plan_edit_operations(context(), production, styles, "Shorten sc2.");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
    // Checked once at the end, so it covers both calls.
    EXPECT_TRUE(sent().empty());
}

TEST_F(EditAgent, TheStandinCarriesOutThePlainVerbsOnTheScenesNamed) {
    production.overrides.caption["animation"] = "pop";
    // No answer is queued here. The text mixes scene ids with "the first scene", and one request
    // that the operations cannot express.
    auto outcome = plan_edit_operations(
        context(), production, styles,
        "Shorten sc2, retitle sc3 \"The Last Light\" and swap the footage of sc1 for stormy sea, rocks and spray. "
        "Remove the graphic on the first scene. Remove the scene about the logbook.");
    ASSERT_TRUE(outcome) << outcome.error().display();
    // The footage phrase stays whole despite its comma and "and", and gives three queries: the
    // phrase itself, with "close-up" and with "cinematic". "The first scene" becomes sc1.
    EXPECT_EQ(outcome->applied, (std::vector<std::string>{
                                    "sc2: new narration text – Zkrácené vyprávění.",
                                    "sc3: graphic title \"The Last Light\" – Nový titulek podle pokynu.",
                                    "sc1: new footage for \"stormy sea, rocks and spray / stormy sea, rocks and spray "
                                    "close-up / stormy sea, rocks and spray cinematic\" – Nové záběry podle pokynu.",
                                    "sc1: graphic removed – Grafika odstraněna podle pokynu.",
                                }));
    EXPECT_EQ(outcome->rejected, (std::vector<std::string>{
                                     "Tohle nejde udělat dostupnými operacemi: Remove the scene about the logbook",
                                 }));
    EXPECT_TRUE(outcome->needs_assets);
    EXPECT_TRUE(outcome->needs_voice);
    const auto& scenes = production.storyboard->scenes;
    // Shortening keeps the first of the scene's two sentences.
    EXPECT_EQ(scenes[1].narration, "Three keepers lived on the rock.");
    // sc3 starts without a graphic, so the retitling has to create one; the ASSERT guards the
    // dereference that follows.
    ASSERT_TRUE(scenes[2].graphic);
    EXPECT_EQ(scenes[2].graphic->text, "The Last Light");
    // Asking for new footage clears the old asset, which is why needs_assets is set.
    EXPECT_FALSE(scenes[0].asset);
    EXPECT_FALSE(scenes[0].graphic);
}

}  // namespace
}  // namespace qb::agents
