// The stand-in's text and image kinds: answers that satisfy the request's schema, texts from the
// prompt, cited pages, queued answers per purpose, and real PNG pictures of each aspect.
#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "agents/storyboard_writer.hpp"
#include "base/text.hpp"
#include "clipper/select.hpp"
#include "cloud/standin_internal.hpp"
#include "imagegen/art_plan.hpp"
#include "production/production.hpp"
#include "standin/standin_fixture.hpp"

namespace qb::test {
namespace {

// Why `value` does not satisfy `schema` (the subset of JSON Schema the generator knows), or
// empty when it does.
std::string violation(const json& schema, const json& value, const json& root, const std::string& at = "$") {
    // The checks run in a fixed order and the first failure is returned, prefixed with its path,
    // as in "$.scenes[2].kind: not in the enumeration". A schema that is not an object, such as a
    // bare true, puts no limit on the value.
    if (!schema.is_object()) return {};
    if (schema.contains("$ref")) {
        // Dropping the leading "#" turns "#/$defs/point" into the JSON pointer "/$defs/point". It
        // is resolved against the root and not the current subschema, which is why every recursive
        // call passes the root on unchanged. The target then decides alone, since keywords beside
        // "$ref" are not read.
        auto ref = schema["$ref"].get<std::string>().substr(1);
        return violation(root.at(json::json_pointer(ref)), value, root, at);
    }
    // A match does not end the check; the remaining keywords still apply to the same value.
    if (schema.contains("const") && value != schema["const"]) return at + ": not the constant";
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
        return at + ": not in the enumeration";
    // One alternative that reports nothing is enough. This branch returns either way, so unlike
    // allOf below it ends the check for this value.
    if (schema.contains("anyOf")) {
        for (const auto& alternative : schema["anyOf"])
            if (violation(alternative, value, root, at).empty()) return {};
        return at + ": no alternative matches";
    }
    // Each part is tested against the same whole value, and when all of them pass the schema's own
    // keywords are still checked. A part may leave out its type, as the one requiring "b" in the
    // test below does.
    if (schema.contains("allOf"))
        for (const auto& part : schema["allOf"])
            if (auto v = violation(part, value, root, at); !v.empty()) return v;
    if (schema.contains("type")) {
        // The type may be one name or a list of names. A single name is wrapped in an array so
        // that one loop serves both, and a value needs to match just one of them.
        auto types = schema["type"].is_array() ? schema["type"] : json::array({schema["type"]});
        bool any = false;
        for (const auto& t : types) {
            // An integer also passes as a "number", because is_number() is true for it, but 7.0
            // stored as a floating value does not pass as an "integer".
            any |= (t == "object" && value.is_object()) || (t == "array" && value.is_array()) ||
                   (t == "string" && value.is_string()) || (t == "integer" && value.is_number_integer()) ||
                   (t == "number" && value.is_number()) || (t == "boolean" && value.is_boolean()) ||
                   (t == "null" && value.is_null());
        }
        if (!any) return at + ": wrong type " + value.dump();
    }
    // Limits apply by the kind of the value and not by the declared type, so a null that is
    // allowed beside a number is never compared with a minimum.
    if (value.is_number()) {
        double v = value.get<double>();
        if (schema.contains("minimum") && v < schema["minimum"].get<double>()) return at + ": below minimum";
        if (schema.contains("maximum") && v > schema["maximum"].get<double>()) return at + ": above maximum";
        // The bound itself is refused here: with an exclusive minimum of 2 and an exclusive
        // maximum of 5, the only integers left are 3 and 4.
        if (schema.contains("exclusiveMinimum") && v <= schema["exclusiveMinimum"].get<double>())
            return at + ": too low";
        if (schema.contains("exclusiveMaximum") && v >= schema["exclusiveMaximum"].get<double>())
            return at + ": too high";
        // The remainder has to be exactly zero: for a step of 5, 25 passes and 27 leaves 2.
        if (schema.contains("multipleOf") && std::fmod(v, schema["multipleOf"].get<double>()) != 0)
            return at + ": not a multiple";
    }
    if (value.is_string()) {
        auto n = static_cast<std::int64_t>(value.get<std::string>().size());
        if (schema.contains("minLength") && n < schema["minLength"].get<std::int64_t>()) return at + ": too short";
        if (schema.contains("maxLength") && n > schema["maxLength"].get<std::int64_t>()) return at + ": too long";
    }
    if (value.is_array()) {
        auto n = static_cast<std::int64_t>(value.size());
        if (schema.contains("minItems") && n < schema["minItems"].get<std::int64_t>()) return at + ": too few items";
        if (schema.contains("maxItems") && n > schema["maxItems"].get<std::int64_t>()) return at + ": too many items";
        // Every pair is compared by value, which is quadratic but fine for the short arrays of a
        // test.
        if (schema.value("uniqueItems", false))
            for (std::size_t i = 0; i < value.size(); ++i)
                for (std::size_t j = i + 1; j < value.size(); ++j)
                    if (value[i] == value[j]) return at + ": repeated items";
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Positions covered by "prefixItems" use their own schema and later ones fall back to
            // "items", or to an empty schema that accepts anything. One branch yields a temporary,
            // so the conditional gives a copy, and binding it to a const reference keeps that copy
            // alive for the loop body.
            const json& item = schema.contains("prefixItems") && i < schema["prefixItems"].size()
                                   ? schema["prefixItems"][i]
                                   : schema.value("items", json::object());
            if (auto v = violation(item, value[i], root, at + "[" + std::to_string(i) + "]"); !v.empty()) return v;
        }
    }
    if (value.is_object()) {
        // Absent keywords default to an empty object or array, so the loops below need no separate
        // test for them.
        auto properties = schema.value("properties", json::object());
        // Required names are checked apart from the members, because the member loop sees just the
        // keys that are present and would not notice a missing one.
        for (const auto& name : schema.value("required", json::array()))
            if (!value.contains(name.get<std::string>())) return at + ": missing " + name.get<std::string>();
        for (const auto& [key, member] : value.items()) {
            if (properties.contains(key)) {
                // A declared key is checked against its own schema, with its name added to the
                // path. An undeclared key is refused only when "additionalProperties" is literally
                // false; without that keyword it is accepted unchecked.
                if (auto v = violation(properties[key], member, root, at + "." + key); !v.empty()) return v;
            } else if (schema.value("additionalProperties", json(true)) == false) {
                return at + ": extra key " + key;
            }
        }
    }
    return {};
}

// A near miss for the storyboard test: it has a "scenes" array whose items carry a narration, but
// none of the other fields a storyboard scene has. Keep it that sparse, or it stops proving that a
// "scenes" key alone does not select the storyboard responder.
constexpr const char* schemas_with_scenes =
    R"({"type": "object", "properties": {"scenes": {"type": "array", "items": {"type": "object",
        "properties": {"narration": {"type": "string"}}, "required": ["narration"]}}}, "required": ["scenes"]})";

// Runs six schemas with four seeds each, 24 answers in all, through the checker above. Every
// answer is generated twice, since tests that rely on the generator need equal input to give equal
// output.
TEST(StandinSchemaAnswers, SatisfyTheSchemaTheyWereAskedWith) {
    const std::vector<std::string> words = {"Amber", "lanterns", "over", "the", "harbour", "wall"};
    // The schemas aim at narrow ranges: a number between -1 and -0.5, an integer whose minimum and
    // maximum are both 3, an array that must stay empty, and a text of at most three characters,
    // which has room for "the" but for none of the other words. "mood" has to satisfy its type
    // list and its enumeration together, and both admit null.
    const char* schemas[] = {
        R"({"type": "object", "properties": {"title": {"type": "string"}}, "required": ["title"],
            "additionalProperties": false})",
        R"({"type": "object", "properties": {
              "scenes": {"type": "array", "minItems": 4, "maxItems": 9, "items": {
                  "type": "object", "additionalProperties": false,
                  "required": ["narration", "kind", "intensity", "seconds", "tags"],
                  "properties": {
                      "narration": {"type": "string", "minLength": 30, "maxLength": 80},
                      "kind": {"type": "string", "enum": ["video", "image", "graphic"]},
                      "intensity": {"type": "number", "minimum": 0, "maximum": 1},
                      "seconds": {"type": "integer", "exclusiveMinimum": 2, "exclusiveMaximum": 5},
                      "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": true, "maxItems": 3}}}},
              "mood": {"type": ["string", "null"], "enum": ["calm", "tense", null]},
              "ok": {"type": "boolean"}, "nothing": {"type": "null"}, "fixed": {"const": 7},
              "steps": {"type": "integer", "minimum": 10, "maximum": 40, "multipleOf": 5},
              "link": {"type": "string", "format": "uri"}},
            "required": ["scenes", "mood", "ok"], "additionalProperties": false})",
        R"({"$defs": {"point": {"type": "object", "properties": {"x": {"type": "number", "minimum": -1, "maximum": -0.5}},
                                 "required": ["x"], "additionalProperties": false}},
            "type": "object", "properties": {"points": {"type": "array", "items": {"$ref": "#/$defs/point"}, "minItems": 1},
                                             "either": {"anyOf": [{"type": "null"}, {"type": "integer", "minimum": 3, "maximum": 3}]},
                                             "both": {"allOf": [{"type": "object", "properties": {"a": {"type": "string"}}, "required": ["a"]},
                                                                {"properties": {"b": {"type": "boolean"}}, "required": ["b"]}]}},
            "required": ["points", "either", "both"], "additionalProperties": false})",
        R"({"type": "array", "items": {"type": "integer"}, "minItems": 0, "maxItems": 0})",
        R"({"type": "array", "prefixItems": [{"type": "string"}, {"type": "number"}], "minItems": 2, "maxItems": 2})",
        R"({"type": "string", "maxLength": 3})",
    };
    for (const char* text : schemas) {
        auto schema = json::parse(text);
        for (std::uint64_t seed : {1ull, 2ull, 99ull, 123456789ull}) {
            auto value = standin::schema_instance(schema, words, seed);
            // The schema is passed a second time as the root, so "#/$defs/point" resolves inside
            // the same document.
            EXPECT_EQ(violation(schema, value, schema), "") << value.dump() << "\nfor " << schema.dump();
            EXPECT_EQ(standin::schema_instance(schema, words, seed), value) << "the same seed answers the same";
        }
    }
    // Texts are made of the prompt's words.
    auto title = standin::schema_instance(json::parse(schemas[0]), words, 5)["title"].get<std::string>();
    // Extraction splits at white space and the comparison is exact, so added punctuation or
    // changed capitals would fail here as well as a foreign word.
    std::istringstream in(title);
    for (std::string w; in >> w;) EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w;
}

// The responder is looked up by the answer schema alone; neither a purpose nor the prompt takes
// part in the choice. Its answer is then checked twice, first against the schema and then field by
// field against the script in the prompt.
TEST(StandinResponders, StoryboardAnswerCutsTheScriptAndSatisfiesItsSchema) {
    auto schema = agents::storyboard_answer_schema();
    const auto* responder = standin::find_llm_responder(schema);
    ASSERT_NE(responder, nullptr);
    EXPECT_EQ(responder->name, "storyboard");
    // A list of scenes of another shape is not the storyboard's.
    EXPECT_EQ(standin::find_llm_responder(json::parse(schemas_with_scenes)), nullptr);

    // Each script line carries a bracket with the section id, the purpose with an optional label,
    // and the length, followed by the narration. The idea and style lines before "SCRIPT:" must
    // not turn into scenes.
    json body = {{"parts",
                  {{{"type", "text"},
                    {"text",
                     "USER IDEA: x\nStyle: Calm \u2013 Slow.\n\nSCRIPT:\n[s1 | hook | ~4.0s] Ships sank near "
                     "the reef in 1850. Why?\n[s2 | build Step 1 | ~3.0s] Divers mapped every wreck."}}}}};
    auto answer = responder->answer(body);
    EXPECT_EQ(violation(schema, answer, schema), "") << answer.dump();
    const auto& scenes = answer["scenes"];
    ASSERT_EQ(scenes.size(), 2u);
    // The bracket is removed and the rest of the line stays whole: "Ships sank near the reef in
    // 1850." and "Why?" share one scene, so two script lines give two scenes and not three.
    EXPECT_EQ(scenes[0]["narration"], "Ships sank near the reef in 1850. Why?");
    EXPECT_EQ(scenes[0]["sectionId"], "s1");
    EXPECT_EQ(scenes[0]["assetKind"], "graphic");
    // The year in the narration makes this scene a graphic and becomes the number it counts to.
    EXPECT_EQ(scenes[0]["graphic"]["numberTo"], 1850);
    EXPECT_EQ(scenes[1]["narration"], "Divers mapped every wreck.");
    // The purpose is taken from "build Step 1" without its label. The 1 in that label must not
    // count as a number of the narration, since this scene is expected to be a video and not a
    // graphic.
    EXPECT_EQ(scenes[1]["purpose"], "build");
    EXPECT_EQ(scenes[1]["assetKind"], "video");
    EXPECT_EQ(scenes[1]["searchQueries"].size(), 3u);
}

// The prompt is built with the same message function the image generation code offers, so a change
// to that message's layout that the responder can't read shows up here.
TEST(StandinResponders, ArtDirectionPromptsEveryListedSceneAndNamesThePeople) {
    auto schema = imagegen::art_direction_schema();
    const auto* responder = standin::find_llm_responder(schema);
    ASSERT_NE(responder, nullptr);
    EXPECT_EQ(responder->name, "art direction");

    production::Production p;
    p.title = "The first computer program";
    std::vector<production::StoryScene> scenes(3);
    scenes[0].id = "s1";
    scenes[0].narration = "In 1843 a translation changed everything.";
    scenes[1].id = "s2";
    scenes[1].narration = "The notes of Ada Lovelace described a machine that could weave numbers.";
    scenes[1].visual = "Handwritten notes beside brass gears.";
    scenes[2].id = "s3";
    scenes[2].narration = "Charles Babbage never finished it, and Ada Lovelace never saw it run.";
    // The pointers refer to elements of the scenes vector, which must not grow or be destroyed
    // while they are in use. The first scene is left out of the choice but still passed to the
    // message as part of the whole story, and no prompt may come back for it.
    std::vector<const production::StoryScene*> chosen{&scenes[1], &scenes[2]};
    json body = {
        {"parts", {{{"type", "text"}, {"text", imagegen::art_direction_message(p, "archive", chosen, scenes)}}}}};
    auto answer = responder->answer(body);
    EXPECT_EQ(violation(schema, answer, schema), "") << answer.dump();
    ASSERT_EQ(answer["scenes"].size(), 2u);
    EXPECT_EQ(answer["scenes"][0]["sceneId"], "s2");
    // The second scene has a visual description and its prompt must use it. The third has none, so
    // its prompt has to draw on the narration instead.
    EXPECT_NE(answer["scenes"][0]["prompt"].get<std::string>().find("Handwritten notes beside brass gears"),
              std::string::npos);
    EXPECT_NE(answer["scenes"][1]["prompt"].get<std::string>().find("Charles Babbage never finished it"),
              std::string::npos);
    // The comparison is exact, order included: Ada Lovelace is named in s2 and s3 and comes first,
    // Charles Babbage is named in s3 alone. A name repeated across scenes gives one person with
    // several scene ids, not several persons.
    EXPECT_EQ(answer["people"], json::array({json{{"name", "Ada Lovelace"}, {"sceneIds", {"s2", "s3"}}},
                                             json{{"name", "Charles Babbage"}, {"sceneIds", {"s3"}}}}))
        << answer["people"].dump();
    // The answer reads as a plan whose prompts all survive the cleaning.
    auto plan = imagegen::read_art_plan(answer);
    ASSERT_TRUE(plan);
    auto cleaned = imagegen::clean_art_plan(*plan, "archive", chosen);
    // An equal prompt shows that the cleaning neither rewrote nor dropped it; a responder whose
    // wording the cleaning alters would fail here.
    EXPECT_EQ(cleaned.scenes[0].prompt, answer["scenes"][0]["prompt"]);
    EXPECT_EQ(cleaned.people.size(), 2u);
}

// The answer function is called directly, without the lookup by schema that the other responder
// tests use.
TEST(StandinResponders, AutoEditPlanNoteCountsItsCutsInTheSingularForOne) {
    // Transcript lines as the plan request lists them; flagged words become cuts of their own
    // when a kept word lies between them.
    auto body_with = [](std::vector<std::string> lines) {
        std::string block;
        for (const auto& line : lines) block += line + "\n";
        return json{
            {"parts",
             {{{"type", "text"}, {"text", "TRANSCRIPT (index, word, source seconds, flags):\n" + block + "\n\n"}}}}};
    };
    // A line holds the index, the word, its start and end in the source, the speaker and, on
    // hesitations, the flag {F}. "everybody" stands between the two flagged words and keeps their
    // cuts apart.
    const std::vector<std::string> spoken = {"[0] Welcome (0.00–0.40) speaker_0", "[1] um (0.40–0.60) speaker_0 {F}",
                                             "[2] everybody (0.60–1.20) speaker_0", "[3] uh (1.20–1.40) speaker_0 {F}",
                                             "[4] today. (1.40–1.90) speaker_0"};
    struct Case {
        std::vector<std::string> lines;
        std::size_t cuts;
        std::string note;
    };
    // The first case flags just "um", giving one cut and the singular note. The whole list flags
    // "um" and "uh" with a kept word between them, giving two cuts. The last has no flagged word,
    // and zero takes the plural.
    const std::vector<Case> cases = {
        {{spoken[0], spoken[1], spoken[2]}, 1, "Removed 1 flagged hesitation, retake or sound."},
        {spoken, 2, "Removed 2 flagged hesitations, retakes and sounds."},
        {{spoken[0], spoken[2]}, 0, "Removed 0 flagged hesitations, retakes and sounds."},
    };
    for (const auto& c : cases) {
        const auto plan = standin::autoedit_plan_answer(body_with(c.lines));
        EXPECT_EQ(plan["cuts"].size(), c.cuts) << c.note;
        EXPECT_EQ(plan["notes"], json::array({c.note}));
    }
}

TEST(StandinResponders, ClipPicksKeepTheBestWindowsAndTheRankingOrdersByScore) {
    const auto pick_schema = clipper::clip_pick_schema();
    const auto* picks = standin::find_llm_responder(pick_schema);
    ASSERT_NE(picks, nullptr);
    EXPECT_EQ(picks->name, "clip picks");
    // Twelve sentences 5 s apart; the question opens the window the rules like best.
    std::vector<clipper::ClipSentence> sentences;
    // Sentence k holds words 5k to 5k+4 and lasts from second 5k to 5k+4, so word numbers and
    // seconds coincide. The question at k = 6 covers words 30 to 34 and starts at 30 s.
    for (std::uint64_t k = 0; k < 12; ++k) {
        clipper::ClipSentence s;
        s.first_word = 5 * k;
        s.last_word = 5 * k + 4;
        s.start = 5.0 * static_cast<double>(k);
        s.end = s.start + 4;
        s.word_count = 5;
        s.text = k == 6 ? "Why do you never save money?" : fmt::format("Plain words in line {}.", k);
        s.question = k == 6;
        sentences.push_back(s);
    }
    // One section spans sentences 0 to 11, both ends included, so the whole transcript reaches the
    // responder in a single prompt.
    auto section = clipper::clip_sections_text(sentences, {{0, 11}});
    json body = {{"parts",
                  {{{"type", "text"},
                    {"text", "Video language: en. Find up to 1 clips, each 10\u201320 s long (ideal \u2248 16 s).\n\n" +
                                 section[0]}}}}};
    auto answer = picks->answer(body);
    EXPECT_EQ(violation(pick_schema, answer, pick_schema), "") << answer.dump();
    ASSERT_EQ(answer["clips"].size(), 1u);
    // The window must open on the first word of the question, 5 * 6 = 30. The same sentence then
    // serves as hook line and title.
    EXPECT_EQ(answer["clips"][0]["startWord"], 30);
    EXPECT_EQ(answer["clips"][0]["hookLine"], "Why do you never save money?");
    EXPECT_EQ(answer["clips"][0]["title"], "Why do you never save money?");

    const auto ranking_schema = clipper::ranking_schema();
    const auto* ranking = standin::find_llm_responder(ranking_schema);
    ASSERT_NE(ranking, nullptr);
    EXPECT_EQ(ranking->name, "clip ranking");
    std::vector<clipper::Clip> clips(3);
    for (std::size_t k = 0; k < 3; ++k) {
        clips[k].id = fmt::format("c{}", k + 1);
        clips[k].start = 30.0 * static_cast<double>(k);
        clips[k].end = clips[k].start + 20;
        // The scores come out as 60, 90 and 58 for c1, c2 and c3. The best clip is deliberately
        // not the first, so an answer that merely kept the input order would fail.
        clips[k].score = k == 1 ? 90 : 60 - static_cast<double>(k);
        clips[k].title = "T";
    }
    auto lines = clipper::ranking_candidate_lines(clips);
    json ask = {{"parts",
                 {{{"type", "text"},
                   {"text", fmt::format("Pick the best 2 clips and rank them.\n\n{}", fmt::join(lines, "\n"))}}}}};
    // The prompt asks for two of the three clips, so c3 with its 58 drops out and c2 comes before
    // c1.
    auto ranked = ranking->answer(ask);
    EXPECT_EQ(violation(ranking_schema, ranked, ranking_schema), "") << ranked.dump();
    // The extra parentheses are needed because the preprocessor would split the braced list at its
    // commas and see too many macro arguments.
    EXPECT_EQ(ranked, (json{{"ranking", {{{"id", "c2"}, {"score", 90}}, {{"id", "c1"}, {"score", 60}}}}}));
}

// Gives each test a freshly signed-in account. The image and speech tests rely on this: they
// compare the final balance with 1000 minus their own jobs, so an account shared between tests
// would break them.
class StandinAiKinds : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        token_ = password_account("noa@example.com");
    }
    // Submits a job and polls it to its end; gives the final poll.
    json run(std::string_view path, const json& body) { return run_job(path, body, token_); }
    json text_body(json extra = json::object()) {
        json body = {{"maxTokens", 400},
                     {"parts", {{{"text", "Quiet harbour towns at night"}, {"type", "text"}}}},
                     {"purpose", "director"},
                     {"quality", "balanced"},
                     {"system", "Be brief."}};
        // The update is shallow: a key in `extra` replaces the whole default value of the same
        // name, so a different purpose overrides "director" and a schema is simply added. The
        // default has to be an empty object, since updating from null throws.
        body.update(extra);
        return body;
    }
    std::string token_;
};

TEST_F(StandinAiKinds, TextJobsAnswerFromThePrompt) {
    // The plain request sets neither a schema nor a web search, so the result must lack both keys
    // entirely and not hold them as null.
    auto free = run("/v1/ai/llm", text_body());
    ASSERT_EQ(free["status"], "succeeded") << free.dump();
    EXPECT_EQ(free["result"]["text"], "director answer: Quiet harbour towns at night.");
    EXPECT_FALSE(free["result"].contains("json"));
    EXPECT_FALSE(free["result"].contains("webSources"));
    EXPECT_EQ(free["price"], 2);

    json schema = {{"type", "object"},
                   {"properties", {{"n", {{"type", "integer"}, {"minimum", 1}, {"maximum", 2}}}}},
                   {"required", {"n"}}};
    auto shaped = run("/v1/ai/llm", text_body({{"schema", schema}, {"webSearch", {{"maxUses", 0}}}}));
    ASSERT_EQ(shaped["status"], "succeeded") << shaped.dump();
    auto result = shaped["result"];
    EXPECT_EQ(violation(schema, result["json"], schema), "");
    // Text and JSON must carry the same answer. The text is parsed before comparing, so its
    // spacing does not matter.
    EXPECT_EQ(json::parse(result["text"].get<std::string>()), result["json"]);
    // Web search asked, even with no searches allowed: at least one cited page.
    ASSERT_TRUE(result["webSources"].is_array());
    ASSERT_FALSE(result["webSources"].empty());
    EXPECT_TRUE(result["webSources"][0]["url"].get<std::string>().starts_with("https://example.org/"));
    // Asking for a schema together with web search costs 3 credits, against 2 for the plain
    // request above.
    EXPECT_EQ(shaped["price"], 3);

    // Posted directly and not through run(), because the request is refused at submission and
    // leaves no job to poll.
    auto bad = call("POST", "/v1/ai/llm", text_body({{"purpose", "poetry"}}), token_);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"]["code"], "validation");
}

TEST_F(StandinAiKinds, QueuedAnswersGoToTheirPurposeInOrder) {
    // Three ways of queueing follow: "text" and "json" become a result with just that key, while
    // "result" is handed back whole, extra members included.
    control("POST", "/_standin/llm/answers", json{{"purpose", "director"}, {"text", "first"}});
    control("POST", "/_standin/llm/answers", json{{"purpose", "director"}, {"result", {{"text", "second"}, {"x", 1}}}});
    control("POST", "/_standin/llm/answers", json{{"purpose", "review"}, {"json", {{"a", 1}}}});
    auto listed = control("GET", "/_standin/llm/answers");
    EXPECT_EQ(listed["answers"]["director"].size(), 2u);
    EXPECT_EQ(listed["answers"]["review"][0], (json{{"json", {{"a", 1}}}}));

    EXPECT_EQ(run("/v1/ai/llm", text_body())["result"], (json{{"text", "first"}}));
    // A script request sent while a director answer is still waiting must get the generated text
    // and leave the queue alone; the next director request then receives "second".
    EXPECT_EQ(run("/v1/ai/llm", text_body({{"purpose", "script"}}))["result"]["text"],
              "script answer: Quiet harbour towns at night.");
    EXPECT_EQ(run("/v1/ai/llm", text_body())["result"], (json{{"text", "second"}, {"x", 1}}));
    // With its queue used up, the purpose goes back to answers made from the prompt.
    EXPECT_EQ(run("/v1/ai/llm", text_body())["result"]["text"], "director answer: Quiet harbour towns at night.");

    // Sent with the raw request so that the refusal's status can be read. The result is tested
    // first because it is dereferenced on the next line.
    auto refused = sd().request("POST", "/_standin/llm/answers", json{{"purpose", "poetry"}, {"text", "x"}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // A known purpose without a text, a JSON value or a result leaves nothing to queue and is
    // refused too.
    auto empty = sd().request("POST", "/_standin/llm/answers", json{{"purpose", "review"}}.dump());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 400);
    ASSERT_TRUE(sd().request("DELETE", "/_standin/llm/answers"));
    EXPECT_EQ(control("GET", "/_standin/llm/answers")["answers"], json::object());
    // The queue is filled again after the delete; otherwise the reset would find nothing to clear
    // and the last check would prove nothing.
    control("POST", "/_standin/llm/answers", json{{"purpose", "review"}, {"text", "x"}});
    control("POST", "/_standin/reset");
    EXPECT_EQ(control("GET", "/_standin/llm/answers")["answers"], json::object());
}

// Width, height and colour type from a PNG's signature and header chunk.
struct PngHeader {
    bool signature = false;
    std::uint32_t width = 0, height = 0;
    int colour_type = -1;
};
PngHeader png_header(const std::string& bytes) {
    PngHeader h;
    // 33 bytes are the 8 of the signature plus a complete header chunk: 4 for the length, 4 for
    // the name, 13 of data and 4 for the checksum. Anything shorter returns the defaults, which
    // match none of the expected pictures.
    if (bytes.size() < 33) return h;
    h.signature = bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && bytes.compare(12, 4, "IHDR") == 0;
    // PNG stores numbers with the highest byte first: 00 00 03 00 gives 3 * 256 = 768. The cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling the higher
    // bits.
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    h.width = be32(16);
    h.height = be32(20);
    // Width and height fill bytes 16 to 23 and the bit depth is byte 24, which puts the colour
    // type at 25.
    h.colour_type = static_cast<unsigned char>(bytes[25]);
    return h;
}

TEST_F(StandinAiKinds, ImageJobsMakePngPictures) {
    struct Case {
        json body;
        std::uint32_t width, height;
        int colour_type;  // 2: RGB, 6: RGB with alpha
        int price;
    };
    const Case cases[] = {
        {{{"aspect", "16:9"}, {"background", "opaque"}, {"count", 1}, {"draft", true}, {"prompt", "dunes"}},
         768,
         432,
         2,
         1},
        {{{"aspect", "9:16"}, {"background", "transparent"}, {"draft", true}, {"prompt", "a gull"}}, 432, 768, 6, 1},
        // A premium picture is drawn at the medium quality, which costs more than the low one.
        {{{"aspect", "1:1"}, {"prompt", "a boat"}, {"quality", "premium"}}, 1024, 1024, 2, 4},
        {{{"aspect", "16:9"}, {"prompt", "a boat"}, {"quality", "balanced"}}, 1536, 864, 2, 1},
    };
    for (const auto& c : cases) {
        auto done = run("/v1/ai/image", c.body);
        ASSERT_EQ(done["status"], "succeeded") << done.dump();
        EXPECT_EQ(done["price"], c.price);
        auto image = done["result"]["images"][0];
        // The size is checked twice, here as the job reports it and below as the file itself
        // states it, so the two can't drift apart.
        EXPECT_EQ(image["width"], c.width);
        EXPECT_EQ(image["height"], c.height);
        auto url = image["url"].get<std::string>();
        ASSERT_TRUE(url.starts_with(sd().base_url() + "/files/")) << url;
        // call() takes a path, so the base address is cut off the link; the check above makes sure
        // the link really starts with it.
        auto file = call("GET", url.substr(sd().base_url().size()));
        EXPECT_EQ(file.status, 200);
        EXPECT_EQ(file.header("Content-Type"), "image/png");
        auto h = png_header(file.body);
        EXPECT_TRUE(h.signature);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.colour_type, c.colour_type) << c.body.dump();
    }
    // Each body breaks one rule: an unknown aspect, a blank prompt, an unknown background, two
    // pictures at once, an input image given as a web link, and a data link whose content is not
    // base64.
    for (const auto& bad : {json{{"aspect", "4:3"}, {"prompt", "x"}}, json{{"aspect", "1:1"}, {"prompt", " "}},
                            json{{"aspect", "1:1"}, {"prompt", "x"}, {"background", "glass"}},
                            json{{"aspect", "1:1"}, {"prompt", "x"}, {"count", 2}},
                            json{{"aspect", "1:1"}, {"prompt", "x"}, {"inputImage", "https://example.org/a.jpg"}},
                            json{{"aspect", "1:1"}, {"prompt", "x"}, {"inputImage", "data:image/jpeg;base64,@@"}}}) {
        auto r = call("POST", "/v1/ai/image", bad, token_);
        EXPECT_EQ(r.status, 400) << bad.dump();
    }
    // The four pictures cost 1 + 1 + 4 + 1 = 7 credits, so the refused requests must not have been
    // charged.
    EXPECT_EQ(wallet(token_)["available"], 1000 - 7);
}

// Sample rate, channel count, bits and duration from a WAV's header.
struct WavHeader {
    bool riff = false;
    int sample_rate = 0, channels = 0, bits = 0;
    double duration_sec = 0.0;
};
WavHeader wav_header(const std::string& bytes) {
    WavHeader h;
    // 44 bytes are the plain WAV header: 12 for RIFF and WAVE, 24 for the format chunk and 8 for
    // the head of the data chunk. A shorter body leaves riff false.
    if (bytes.size() < 44) return h;
    // WAV stores the lowest byte first, so the loop runs from the last byte down: 10 00 gives 16.
    auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    // The fields are read at fixed places, so "data" must start at byte 36; a file with another
    // chunk before its samples is not recognised.
    h.riff = bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0 && bytes.compare(36, 4, "data") == 0;
    h.channels = static_cast<int>(le(22, 2));
    h.sample_rate = static_cast<int>(le(24, 4));
    h.bits = static_cast<int>(le(34, 2));
    // The data size is divided by two bytes per sample and then by the rate, so 48000 bytes at
    // 24000 samples a second last 1 s. This holds for 16-bit mono, which the speech test checks
    // separately.
    if (h.sample_rate > 0) h.duration_sec = static_cast<double>(le(40, 4)) / 2.0 / h.sample_rate;
    return h;
}

TEST_F(StandinAiKinds, VoiceCatalogueHasAVoicePerNarrationLanguage) {
    auto voices = call("GET", "/v1/ai/voices", std::nullopt, token_).json()["voices"];
    ASSERT_EQ(voices.size(), 7u);
    std::set<std::string> languages;
    for (const auto& v : voices) {
        EXPECT_TRUE(v["id"].is_string() && v["name"].is_string()) << v.dump();
        EXPECT_TRUE(v["gender"] == "male" || v["gender"] == "female") << v.dump();
        // Only the two-letter language part is kept, so a regional tag still counts as its
        // language. Seven voices and seven different languages together mean one voice for each.
        languages.insert(v["language"].get<std::string>().substr(0, 2));
    }
    EXPECT_EQ(languages, (std::set<std::string>{"cs", "sk", "de", "en", "fr", "es", "pl"}));
    // The catalogue needs a signed-in account: the same call without the token is refused.
    EXPECT_EQ(call("GET", "/v1/ai/voices").status, 401);
    // Every voice of the catalogue speaks.
    for (const auto& v : voices) {
        auto done = run("/v1/ai/tts", json{{"voice", v["id"]}, {"text", "Hello, one two three."}});
        EXPECT_EQ(done["status"], "succeeded") << v.dump() << done.dump();
        // Words are split at white space and keep their punctuation, so "Hello, one two three."
        // has four.
        EXPECT_EQ(done["result"]["words"].size(), 4u) << v.dump();
    }
}

TEST_F(StandinAiKinds, SpeechJobsSpeakAWavWithATimeForEveryWord) {
    const std::string text = "Dobrý den. Tohle je zkouška hlasu, která má dvě věty.";
    // Style and language are sent as null on purpose: the job must treat that like leaving them
    // out. The status is checked with EXPECT because ASSERT returns without a value and can't be
    // used in a function that gives one back.
    auto spoken = [&](double speed) {
        auto done = run("/v1/ai/tts", json{{"voice", "cs-vera"},
                                           {"text", text},
                                           {"speed", speed},
                                           {"style", nullptr},
                                           {"language", nullptr},
                                           {"quality", "balanced"}});
        EXPECT_EQ(done["status"], "succeeded") << done.dump();
        return done;
    };
    auto normal = spoken(1.0);
    EXPECT_EQ(normal["price"], 1);
    auto result = normal["result"];
    EXPECT_EQ(result["format"], "wav");
    auto url = result["audioUrl"].get<std::string>();
    ASSERT_TRUE(url.starts_with(sd().base_url() + "/files/")) << url;
    auto file = call("GET", url.substr(sd().base_url().size()));
    EXPECT_EQ(file.header("Content-Type"), "audio/wav");
    auto h = wav_header(file.body);
    EXPECT_TRUE(h.riff);
    EXPECT_EQ(h.channels, 1);
    EXPECT_EQ(h.bits, 16);
    // The reported length must agree with the number of samples actually in the file, not just
    // with an estimate.
    EXPECT_NEAR(h.duration_sec, result["durationSec"].get<double>(), 1e-6);

    const char* words[] = {"Dobrý", "den.", "Tohle", "je", "zkouška", "hlasu,", "která", "má", "dvě", "věty."};
    // The count has to be right before the loop, which indexes both lists by the same position.
    ASSERT_EQ(result["words"].size(), std::size(words));
    // Starting below zero lets the first word begin at 0. Starts may not go backwards, and no word
    // may end after the sound does.
    double previous = -1.0;
    for (std::size_t i = 0; i < std::size(words); ++i) {
        const auto& w = result["words"][i];
        EXPECT_EQ(w["text"], words[i]);
        EXPECT_GE(w["start"].get<double>(), previous);
        EXPECT_LE(w["start"].get<double>(), w["end"].get<double>());
        EXPECT_LE(w["end"].get<double>(), h.duration_sec);
        previous = w["start"].get<double>();
    }
    // The speed is honoured: twice as fast takes well under three quarters of the time.
    auto fast = spoken(2.0);
    // Perfect halving would give 0.5; the limit of 0.75 leaves room for parts of the speech that
    // do not shrink in proportion.
    EXPECT_LT(fast["result"]["durationSec"].get<double>(), 0.75 * h.duration_sec);

    // In order: an unknown voice, a blank text, a text of 4001 characters, a speed out of range, a
    // speed that is not a number, a style that is not a text, and a field the request does not
    // know.
    for (const auto& bad : {json{{"voice", "xx"}, {"text", "Ahoj"}}, json{{"voice", "cs-vera"}, {"text", " "}},
                            json{{"voice", "cs-vera"}, {"text", std::string(4001, 'a')}},
                            json{{"voice", "cs-vera"}, {"text", "Ahoj"}, {"speed", 3}},
                            json{{"voice", "cs-vera"}, {"text", "Ahoj"}, {"speed", "fast"}},
                            json{{"voice", "cs-vera"}, {"text", "Ahoj"}, {"style", 1}},
                            json{{"voice", "cs-vera"}, {"text", "Ahoj"}, {"pitch", 2}}}) {
        auto r = call("POST", "/v1/ai/tts", bad, token_);
        EXPECT_EQ(r.status, 400) << bad.dump();
    }
    // 9 credits per 1000 characters, at least one.
    std::string longer;
    for (int i = 0; i < 60; ++i) longer += "word ";  // 300 characters
    auto priced = run("/v1/ai/tts", json{{"voice", "en-oliver"}, {"text", longer}});
    // 300 characters at 9 credits per 1000 come to 2.7, which is rounded up to 3.
    EXPECT_EQ(priced["price"], 3);
    // The normal and the fast reading cost 1 credit each and the long text 3, leaving 995; the
    // refused requests cost nothing.
    EXPECT_EQ(wallet(token_)["available"], 1000 - 1 - 1 - 3);
}

TEST_F(StandinAiKinds, ANarratorReadsAtThePaceOfItsLanguageAndSlowerAtALowerSpeed) {
    // A script's sentences, as the studio sends them one scene at a time.
    const struct {
        const char* voice;
        const char* text;
        double words_per_sec;
    } cases[] = {
        {"en-oliver",
         "The first rockets were built to leave the air behind. Each stage burns for a few minutes and falls away, "
         "so the rest of the ship is lighter and climbs faster toward the moon.",
         2.6},
        {"cs-vera",
         "První rakety měly za úkol opustit vzduch. Každý stupeň hoří jen pár minut a pak odpadne, takže zbytek "
         "lodi je lehčí a k Měsíci stoupá rychleji.",
         2.05},
    };
    for (const auto& c : cases) {
        // The pace is words split at white space over the length of the whole recording, so
        // silences count as time. A result without a length gives 0 and fails the lower bound
        // below instead of dividing by zero.
        auto pace = [&](double speed) {
            auto done = run("/v1/ai/tts", json{{"voice", c.voice}, {"text", c.text}, {"speed", speed}});
            EXPECT_EQ(done["status"], "succeeded") << done.dump();
            const double seconds = done["result"].value("durationSec", 0.0);
            return seconds > 0 ? static_cast<double>(base::split_white(c.text).size()) / seconds : 0.0;
        };
        // Never faster than the narrator; a pause between sentences may make it a little slower.
        const double normal = pace(1.0);
        // For the English voice at 2.6 words a second the accepted range is 1.95 to 2.73; for the
        // Czech one at 2.05 it is about 1.54 to 2.15.
        EXPECT_LE(normal, 1.05 * c.words_per_sec) << c.voice;
        EXPECT_GE(normal, 0.75 * c.words_per_sec) << c.voice;
        // A speed of 0.8 would ideally give 0.8 of the normal pace; the limit of 0.92 tolerates
        // some deviation but still fails if the speed is ignored.
        EXPECT_LT(pace(0.8), 0.92 * normal) << c.voice;
    }
}

}  // namespace
}  // namespace qb::test
