// The art direction of AI stills: the medium and palette tables, the fallback plan, the strict
// reading of the director's answer, its cleaning, the request it is asked with, and the plan
// that comes back for good, short, stray and failed answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "imagegen/art_plan.hpp"
#include "production/production.hpp"

namespace qb::imagegen {
namespace {

using Json = nlohmann::json;
using production::StoryScene;

// Visual and tone may be left out; the fallback plan then has to find its own description and
// mood.
StoryScene story_scene(std::string id, std::string narration, std::string visual = {}, std::string tone = {}) {
    StoryScene s;
    s.id = std::move(id);
    s.narration = std::move(narration);
    s.visual = std::move(visual);
    s.tone = std::move(tone);
    return s;
}

// The expected medium and palette are written out here instead of being read from the table, so a
// change of wording there shows up as a failure.
constexpr std::string_view film_medium =
    "photorealistic cinematic film still, shot on 35mm, natural motivated lighting, shallow depth of field, subtle "
    "film grain";
constexpr std::string_view film_palette =
    "muted, desaturated palette with warm amber highlights and cool teal-grey shadows";

TEST(ArtDirectionTables, NamesOutsideTheTableGetTheFilmStill) {
    // Lookup is exact: "Archive" with a capital gets the film still, while "archive" below has a
    // medium of its own.
    for (std::string_view name : {"studio", "cinema", "", "Archive", "unknown"}) {
        EXPECT_EQ(image_style_for_language(name), film_medium) << name;
        EXPECT_EQ(palette_for_language(name), film_palette) << name;
    }
    EXPECT_EQ(palette_for_language("neon"), "magenta and cyan highlights against near-black");
    EXPECT_EQ(palette_for_language("swiss"), palette_for_language("editorial"));
    EXPECT_TRUE(image_style_for_language("archive").starts_with("authentic period photograph"));
}

// The fallback prompt takes the visual, then the first search query, then the narration. A visual
// of blanks counts as missing, so scene b ends up with its narration.
TEST(ArtDirectionFallback, DescriptionsToneAndFullStops) {
    std::vector<StoryScene> scenes{story_scene("a", "Said.", "  A harbour at dawn...  ", "calm"),
                                   story_scene("b", "The narration itself.", "   ", ""),
                                   story_scene("c", "Narration.", "", "tense")};
    // Only the first query is looked at. As it is blank, the prompt of this scene has nothing
    // before its mood, and "second" is not tried.
    scenes[2].search_queries = {"  ", "second"};
    std::vector<const StoryScene*> chosen{&scenes[0], &scenes[1], &scenes[2]};
    auto plan = image_look_for_language("studio", chosen);
    EXPECT_EQ(plan.look, std::string(film_medium) + "; " + std::string(film_palette) + ".");
    EXPECT_EQ(plan.method, "fallback");
    EXPECT_TRUE(plan.people.empty());
    ASSERT_EQ(plan.scenes.size(), 3u);
    // Blanks and all three closing dots are cut before the mood is added, which avoids a run of
    // full stops. An empty tone turns into "quiet, documentary".
    EXPECT_EQ(plan.scenes[0].prompt, "A harbour at dawn. Mood: calm.");
    EXPECT_EQ(plan.scenes[1].prompt, "The narration itself. Mood: quiet, documentary.");
    // A blank first search query still wins over the narration.
    EXPECT_EQ(plan.scenes[2].prompt, ". Mood: tense.");
    EXPECT_EQ(plan.scenes[0].focus, "place");
    EXPECT_TRUE(plan.scenes[0].quality.empty());
}

// Objects are read by key and arrays by position, and the two may be mixed, as the person here is
// an array inside an object. Unknown keys are skipped, and a missing field such as focus stays
// empty.
TEST(ArtDirectionReading, ObjectsArraysAndWrongTypes) {
    auto by_key = read_art_plan(Json{{"look", "l"},
                                     {"scenes", Json::array({Json{{"sceneId", "s1"}, {"prompt", "p"}}})},
                                     {"people", Json::array({Json::array({"Ada Lovelace", Json::array({"s1"})})})},
                                     {"extra", 5}});
    ASSERT_TRUE(by_key);
    EXPECT_EQ(by_key->look, "l");
    ASSERT_EQ(by_key->scenes.size(), 1u);
    EXPECT_EQ(by_key->scenes[0].scene_id, "s1");
    EXPECT_TRUE(by_key->scenes[0].focus.empty());
    ASSERT_EQ(by_key->people.size(), 1u);
    EXPECT_EQ(by_key->people[0].scene_ids, std::vector<std::string>{"s1"});

    // The order is look, scenes, people at the top and id, prompt, focus in a scene. A short array
    // is valid: the people are simply absent here.
    auto by_position = read_art_plan(Json::array({"look", Json::array({Json::array({"s2", "prompt", "object"})})}));
    ASSERT_TRUE(by_position);
    EXPECT_EQ(by_position->scenes[0].focus, "object");

    // One value of the wrong type fails the whole reading, whether it is the answer itself, the
    // look, a scene or a person. No half-read plan comes back.
    for (const auto& bad : {Json(3), Json{{"look", 1}}, Json{{"scenes", Json::array({5})}},
                            Json{{"people", Json::array({Json{{"sceneIds", "s1"}}})}}})
        EXPECT_FALSE(read_art_plan(bad)) << bad.dump();
}

// Every object of the schema forbids further properties.
void expect_closed(const Json& schema) {
    // Walks down through objects and arrays alike, so nested schemas are reached at any depth.
    // Maps such as "properties" have no type of their own and are only passed through. If an
    // object schema lacks the key, at() throws and the test fails.
    if (schema.is_object()) {
        if (schema.value("type", "") == "object") EXPECT_EQ(schema.at("additionalProperties"), false) << schema.dump();
        for (const auto& [key, value] : schema.items()) expect_closed(value);
    } else if (schema.is_array()) {
        for (const auto& value : schema) expect_closed(value);
    }
}

TEST(ArtDirectionSchema, StrictEverywhere) {
    auto schema = art_direction_schema();
    expect_closed(schema);
    // Arrays compare in order, so the required keys must keep this sequence. A key missing from
    // this non-const copy would be added as null by the brackets and fail the comparison.
    EXPECT_EQ(schema["required"], Json::array({"look", "scenes", "people"}));
    auto scene = schema["properties"]["scenes"]["items"];
    EXPECT_EQ(scene["required"], Json::array({"sceneId", "prompt", "focus"}));
    EXPECT_EQ(scene["properties"]["focus"]["enum"], Json::array({"place", "object", "people", "abstract"}));
    EXPECT_EQ(schema["properties"]["people"]["items"]["required"], Json::array({"name", "sceneIds"}));
}

// The video type "auto" is sent as "explainer", and empty research leaves its heading with nothing
// after it. The narration part lists both scenes, the prompt part only the chosen one.
TEST(ArtDirectionMessage, AutoTypeNoResearchAndSceneListing) {
    production::Production p;
    p.title = "The Lighthouse";
    p.settings.video_type = "auto";
    std::vector<StoryScene> scenes{story_scene("s1", "First line."),
                                   story_scene("s2", "Second line.", "Rocks", "calm")};
    scenes[1].color_mood = "cold";
    // Chosen scenes are pointers into the story's own list, so that vector must not grow or go
    // away while they are in use.
    std::vector<const StoryScene*> chosen{&scenes[1]};
    auto text = art_direction_message(p, "neon", chosen, scenes);
    EXPECT_TRUE(
        text.starts_with("Topic: The Lighthouse\nVideo type: explainer\nBackground from research: \n\n"
                         "Medium for every picture: cinematic night photograph"))
        << text;
    // The JSON library sorts object keys by name, which puts colorMood before id whatever the
    // order in the code. The expected text stops after the id, so later fields may change without
    // breaking this test.
    EXPECT_NE(text.find("\n\nWhole narration (for context and for finding named real people):\n[s1] First line.\n"
                        "[s2] Second line.\n\nWrite a picture prompt for each of these scenes:\n[\n  {\n    "
                        "\"colorMood\": \"cold\",\n    \"id\": \"s2\","),
              std::string::npos)
        << text;
    // With no scene chosen the list is still written, as an empty array.
    EXPECT_TRUE(art_direction_message(p, "neon", {}, scenes).ends_with("these scenes:\n[]"));
}

// One answer of the director and the plan expected from it. The scene ids are compared in order
// and with repeats, and an empty line means that nothing may be logged.
struct AnswerCase {
    std::string name;
    std::optional<Json> answer;  // none: the gateway fails
    std::vector<std::string> scene_ids;
    std::vector<std::string> people;
    std::string method;
    std::string line;
};

class ArtDirectionPlan : public ::testing::TestWithParam<AnswerCase> {};

// Sends each answer through plan_ai_images with a fake gateway, then compares the ids, the names,
// the method and the log. An unreadable answer and a failed call both end in the fallback plan,
// with one log line that tells them apart.
TEST_P(ArtDirectionPlan, CleansOrFallsBack) {
    const auto& c = GetParam();
    production::Production p;
    p.title = "Bridges";
    std::vector<StoryScene> scenes{story_scene("s1", "One."), story_scene("s2", "Two."), story_scene("s3", "Three.")};
    // Scene s2 belongs to the story but is not chosen, so a prompt for it in the answer counts as
    // stray.
    std::vector<const StoryScene*> chosen{&scenes[0], &scenes[2]};
    std::vector<std::string> lines;
    int calls = 0;
    agents::AgentContext agent;
    agent.log = [&lines](std::string_view line) { lines.emplace_back(line); };
    // The fake gateway also checks the request: the director role, the token limit and no web
    // search.
    agent.llm = [&](const llm::LlmRequest& request, const agents::LogSink&) -> Result<llm::LlmResponse> {
        ++calls;
        EXPECT_EQ(request.role, llm::LlmRole::director);
        EXPECT_EQ(request.max_tokens, 4000u);
        EXPECT_FALSE(request.web_search);
        if (!c.answer) return fail(AppError::other("gateway down"));
        llm::LlmResponse response;
        response.json = ::qb::json::Any(*c.answer);
        return response;
    };
    auto plan = plan_ai_images(agent, p, "archive", chosen, scenes);
    // Exactly one call in every case: neither a bad answer nor a failure is asked again.
    EXPECT_EQ(calls, 1);
    std::vector<std::string> ids, people;
    for (const auto& s : plan.scenes) ids.push_back(s.scene_id);
    // In the case with many names, "Brunel" is dropped as a single word and the second name for
    // its 61 characters. Of the five short names left the first four stay, so "I J" is cut.
    for (const auto& person : plan.people) people.push_back(person.name);
    EXPECT_EQ(ids, c.scene_ids);
    EXPECT_EQ(people, c.people);
    EXPECT_EQ(plan.method, c.method);
    if (c.line.empty())
        EXPECT_TRUE(lines.empty());
    else
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    // The medium from the table always leads the look, so the director can add to it but not
    // replace it, even with an empty look.
    if (c.method == "llm") EXPECT_TRUE(plan.look.starts_with(std::string(image_style_for_language("archive")) + "; "));
}

Json scene_answer(std::string id, std::string prompt) {
    return Json{{"sceneId", std::move(id)}, {"prompt", std::move(prompt)}, {"focus", "place"}};
}

// Long enough to survive the cleaning, unlike "ten bytes." in the second case.
const std::string long_prompt = "A rusty iron bridge over a river at dawn";

// A good answer keeps the director's order, s3 before s1. In the second case the prompt of s1 is
// too short and s2 was not chosen, so both go; s3 stays twice, and s1 is put back at the end
// because every chosen scene needs a prompt. An answer with no scenes gets s1 and s3 in story
// order and still counts as "llm", since it could be read.
INSTANTIATE_TEST_SUITE_P(
    Answers, ArtDirectionPlan,
    ::testing::Values(
        AnswerCase{"good",
                   Json{{"look", "grey dawn"},
                        {"scenes", Json::array({scene_answer("s3", long_prompt), scene_answer("s1", long_prompt)})},
                        {"people", Json::array({Json{{"name", "Isambard Kingdom Brunel"}, {"sceneIds", {"s1"}}}})}},
                   {"s3", "s1"},
                   {"Isambard Kingdom Brunel"},
                   "llm",
                   ""},
        AnswerCase{"too short and unknown scene",
                   Json{{"look", ""},
                        {"scenes", Json::array({scene_answer("s1", "  ten bytes.  "), scene_answer("s2", long_prompt),
                                                scene_answer("s3", long_prompt), scene_answer("s3", long_prompt)})},
                        {"people", Json::array()}},
                   {"s3", "s3", "s1"},
                   {},
                   "llm",
                   ""},
        AnswerCase{"one-word and long names, only four people",
                   Json{{"look", "l"},
                        {"scenes", Json::array()},
                        {"people", Json::array({Json{{"name", "Brunel"}},
                                                Json{{"name", std::string(30, 'a') + " " + std::string(30, 'b')}},
                                                Json{{"name", "A B"}}, Json{{"name", "C D"}}, Json{{"name", "E F"}},
                                                Json{{"name", "G H"}}, Json{{"name", "I J"}}})}},
                   {"s1", "s3"},
                   {"A B", "C D", "E F", "G H"},
                   "llm",
                   ""},
        AnswerCase{"no plan",
                   Json("just text"),
                   {"s1", "s3"},
                   {},
                   "fallback",
                   "AI images: art direction returned no valid plan – using the storyboard descriptions"},
        AnswerCase{"failing gateway",
                   std::nullopt,
                   {"s1", "s3"},
                   {},
                   "fallback",
                   "AI images: art direction failed (gateway down) – using the storyboard descriptions"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so blanks, commas
        // and dashes are replaced. The names must still differ afterwards.
        std::string name;
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The counter is the real proof here: a failed call would also give the method "fallback", so the
// plan alone could not show that nobody was asked. The look is filled even without scenes.
TEST(ArtDirectionPlanEmpty, NothingToPlanAsksNobody) {
    agents::AgentContext agent;
    int calls = 0;
    agent.llm = [&](const llm::LlmRequest&, const agents::LogSink&) -> Result<llm::LlmResponse> {
        ++calls;
        return fail(AppError::other("unexpected"));
    };
    auto plan = plan_ai_images(agent, production::Production{}, "clay", {}, {});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(plan.method, "fallback");
    EXPECT_EQ(plan.look,
              "claymation stop-motion miniature set, handmade plasticine textures, soft studio lighting; "
              "soft pastel palette, gentle contrast.");
}

}  // namespace
}  // namespace qb::imagegen
