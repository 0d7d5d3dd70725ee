// The visual plan through the real gateway against the cloud stand-in: the stand-in's own answer
// (one picture per idea, same ids), a queued answer for twelve ideas whose scenes and style bible
// read back through their own readers, and the provider failures that stop the plan or leave it
// to the script's notes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "cinematic/visual_plan.hpp"
#include "production/storyboard.hpp"

namespace qb::cinematic {
namespace {

using nlohmann::json;

class VisualPlanStandin : public agents::test::AgentStandinTest {
protected:
    // Returns a fresh production for each call, with a script of twelve sentences of 8 to 10
    // words. They are short enough to become one idea each, which is why the tests count twelve
    // scenes and can address a sentence by its index.
    production::Production production() const {
        production::Production p;
        p.id = "p1";
        p.prompt = "The Halifax explosion of 1917";
        p.settings.video_type = "documentary";
        auto& script = p.script.emplace();
        script.title = "The day Halifax vanished";
        script.words_per_sec = 2.5;
        const std::vector<std::string> sentences = {
            "A burning ship drifted toward the crowded Halifax pier.",
            "The Mont-Blanc carried 2,925 tons of explosives in its hold.",
            "Nobody on the quay knew what the ship carried.",
            "Children ran down to the water to watch the fire.",
            "Vince Coleman, a railway dispatcher, stayed at his telegraph key.",
            "He warned an incoming train just in time.",
            "At 9:04 the ship exploded in a white flash.",
            "The blast flattened the whole Richmond district of the city.",
            "A wave of harbour water climbed the snowy streets.",
            "Boston sent a relief train through the snowstorm that night.",
            "Halifax still sends a Christmas tree to Boston every year.",
            "The explosion remains the largest accidental blast of its age.",
        };
        // The sections start without text or beats; the loop fills them with six sentences each.
        production::ScriptSection first{"s1", "hook", "", 0.0, std::nullopt, {}};
        production::ScriptSection second{"s2", "build", "", 0.0, std::nullopt, {}};
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            auto& section = i < 6 ? first : second;
            // The blank goes in only from the second sentence on, so the section text has no
            // leading space and each sentence can be found in it exactly as its beat spells it.
            section.text += (section.text.empty() ? "" : " ") + sentences[i];
            // Two beats carry a wish of the script: index 4 says what to see and index 5 asks for
            // real footage. The tests look for both at scenes 4 and 5, so moving a sentence in the
            // list means changing those indexes too.
            section.beats.push_back(
                {sentences[i], i == 4 ? "the dispatcher at his telegraph key" : "", i == 5 ? "real_footage" : ""});
        }
        // The sections are copied into the script, so this has to come after the loop; beats added
        // to the local ones later would be lost.
        script.sections = {first, second};
        return p;
    }

    // One component is enough to test a graphic. Its schema requires a label and both coordinates,
    // and the queued answer below supplies all three.
    std::vector<motion_design::CatalogComponent> catalogue = {
        json{{"name", "coreMap"},
             {"description", "A full-screen map that flies to a real place."},
             {"props",
              {{"type", "object"},
               {"properties",
                {{"label", {{"type", "string"}}}, {"lat", {{"type", "number"}}}, {"lon", {{"type", "number"}}}}},
               {"required", {"label", "lat", "lon"}}}}},
    };
};

TEST_F(VisualPlanStandin, TheStandinAnswersOnePicturePerIdeaWithTheSameIds) {
    const auto p = production();
    auto plan = plan_visuals(context(), p, *p.script, catalogue);
    ASSERT_TRUE(plan) << plan.error().display();
    // One request covers all twelve ideas; a second one would mean that the plan was split or the
    // call repeated.
    ASSERT_EQ(sent().size(), 1u);
    ASSERT_EQ(plan->scenes.size(), 12u);
    // The plan could also have come out with twelve scenes from the script's notes after a bad
    // answer. Ruling out the log lines for a wrong number of entries and for a failed call shows
    // that the answer itself was used.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("entries for"), std::string::npos) << line;
        EXPECT_EQ(line.find("AI call failed"), std::string::npos) << line;
    }
    EXPECT_EQ(plan->scenes[4].cine->visual_type, "archive_photo");
    EXPECT_EQ(plan->scenes[5].cine->visual_type, "real_footage");
    EXPECT_FALSE(plan->scenes[0].search_queries.empty());
    EXPECT_EQ(plan->bible.method, "plan-v3:real");
    // The length counts bytes, not characters: each middle dot takes two in UTF-8, so these 36
    // characters are 38 bytes. The rest of the line is left open.
    EXPECT_EQ(lines.back().substr(0, 38), "Visual plan: 12 ideas \u00b7 look real \u00b7 ");
}

// Sends a complete answer through the gateway and then writes and reads both results, the scenes
// and the bible. A value that the plan can produce but the readers drop or change would show up as
// a difference here.
TEST_F(VisualPlanStandin, AQueuedAnswerGivesScenesAndABibleThatReadBack) {
    const auto p = production();
    json units = json::array();
    // The ids count from 1 and the scenes from 0, so unit u10 becomes scenes[9] and u5 becomes
    // scenes[4].
    for (int i = 1; i <= 12; ++i) {
        json unit = {{"id", "u" + std::to_string(i)},
                     {"type", "archive_photo"},
                     {"subject", "Halifax harbour scene number " + std::to_string(i)},
                     {"queries", {"Halifax 1917 view " + std::to_string(i)}},
                     {"person", ""},
                     {"role", ""},
                     {"aiBrief", "A wide view of a wooden harbour town in winter, 1917, smoke on the water"},
                     {"framing", i % 2 ? "wide" : "close"},
                     {"focusX", 0.5},
                     {"focusY", 0.4},
                     {"overlay", {{"kind", "none"}, {"text", ""}, {"sub", ""}}},
                     {"keyword", ""},
                     {"component", "none"},
                     {"propsJson", "{}"},
                     {"altSubject", ""},
                     {"altQueries", json::array()},
                     {"reality", "event"}};
        // The tenth sentence is the one about Boston, so a map of that city fits it.
        if (i == 10) {
            unit["type"] = "map";
            unit["component"] = "coreMap";
            // The props travel as a string that holds JSON, not as a nested object, hence the
            // dump.
            unit["propsJson"] = json{{"label", "Boston"}, {"lat", 42.36}, {"lon", -71.06}}.dump();
        }
        if (i == 5) {
            unit["type"] = "portrait";
            unit["person"] = "Vince Coleman";
            unit["role"] = "dispatcher";
        }
        units.push_back(std::move(unit));
    }
    // The answer is queued for the storyboard role and has to be in place before the plan is
    // requested. It asks for the real look together with an illustrated medium, and the bible is
    // still expected to come out with the natural grade.
    queue_answer("storyboard", {{"json",
                                 {{"look", "real"},
                                  {"medium", "editorialIllustration"},
                                  {"era", "1917"},
                                  {"place", "Halifax, Nova Scotia"},
                                  {"palette", {"#1F2A33", "#D9A441", "#F2EFE8"}},
                                  {"people", {"Vince Coleman"}},
                                  {"continuity", json::array()},
                                  {"music", "Low strings and a slow piano."},
                                  {"units", units}}}});
    auto plan = plan_visuals(context(), p, *p.script, catalogue);
    ASSERT_TRUE(plan) << plan.error().display();
    ASSERT_EQ(plan->scenes.size(), 12u);
    EXPECT_EQ(plan->scenes[9].cine->graphic, "coreMap");
    EXPECT_EQ(plan->scenes[4].cine->visual_type, "portrait");
    // The unit's overlay has kind "none" and no text, so the name shown over the portrait must
    // have been taken from its person field.
    EXPECT_EQ(plan->scenes[4].cine->overlay_text, "Vince Coleman");

    auto text = production::serialize_storyboard(production::Storyboard{plan->scenes});
    auto back = production::parse_storyboard(text);
    ASSERT_TRUE(back) << back.error().text();
    // Compares whole scenes and not just the fields set above, so defaults filled in by the
    // planner have to survive the file as well.
    EXPECT_EQ(back->scenes, plan->scenes);

    auto bible = parse_style_bible(style_bible_to_json(plan->bible));
    ASSERT_TRUE(bible) << bible.error().text();
    EXPECT_EQ(*bible, plan->bible);
    EXPECT_EQ(bible->method, "plan-v3:real");
    EXPECT_EQ(bible->grade, "natural");
    // The answer gives the colours as a list; the bible keeps them as one text joined by a comma
    // and a blank.
    EXPECT_EQ(bible->palette, "#1F2A33, #D9A441, #F2EFE8");
    // The answer names a person, but the bible's list stays empty. Code that needs the names from
    // this plan has to find them in the scenes.
    EXPECT_TRUE(bible->people.empty());
}

// Missing credit is not something a plan from the notes could make good, since later steps need
// the service too. The planner must therefore return an error the user can act on.
TEST_F(VisualPlanStandin, AnOutOfCreditProviderStopsThePlan) {
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/llm"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "No credit left."}}));
    const auto p = production();
    auto plan = plan_visuals(context(), p, *p.script, catalogue);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().kind(), ErrorKind::Other);
    // The text no longer repeats the provider's code but speaks of being out of credit, which
    // shows that the failure was recognised and translated.
    EXPECT_NE(plan.error().display().find("out of credit"), std::string::npos) << plan.error().display();
    // No log line may appear, since a message about falling back to the notes would contradict the
    // error.
    EXPECT_TRUE(lines.empty());
}

TEST_F(VisualPlanStandin, AnUnavailableServicePlansFromTheScriptsNotes) {
    // The failure is requested five times and not once, so that a client that tries again does not
    // get through on its second attempt.
    ASSERT_TRUE(
        standin->control("POST", "/_standin/inject",
                         json{{"path", "/v1/ai/llm"}, {"status", 503}, {"message", "Try again later."}, {"count", 5}}));
    const auto p = production();
    auto plan = plan_visuals(context(), p, *p.script, catalogue);
    ASSERT_TRUE(plan) << plan.error().display();
    ASSERT_FALSE(lines.empty());
    // Start and end of the line are checked separately because the text in the brackets comes from
    // the lower layers and is not this test's concern.
    EXPECT_TRUE(lines.front().starts_with("Visual plan: the AI call failed (")) << lines.front();
    EXPECT_TRUE(lines.front().ends_with(") \u2013 a plan from the script's own notes is used")) << lines.front();
    ASSERT_EQ(plan->scenes.size(), 12u);
    // Scene 4 takes its picture from the beat's own note, which shows that the fallback reads what
    // the script asked for and does not just fill the scenes with a standard text.
    EXPECT_EQ(plan->scenes[4].cine->visual_type, "archive_photo");
    EXPECT_EQ(plan->scenes[4].visual, "the dispatcher at his telegraph key");
}

}  // namespace
}  // namespace qb::cinematic
