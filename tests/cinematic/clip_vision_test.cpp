// The reading of the vision check's reply and its strict schema.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/clip_vision.hpp"

namespace qb::cinematic::clip_vision_cases {
namespace {

using Json = nlohmann::json;

// Builds one well-formed reply entry with the five text keys that StrictSchema requires, so a case
// varies only the id and "main" unless it also needs the other two.
Json shot(std::string id, std::string main, std::string subject = "a lamp", std::string secondary = "") {
    return Json{{"id", id}, {"visible", "lamp"}, {"subject", subject}, {"main", main}, {"secondary", secondary}};
}

TEST(ClipVision, ShotsAreFiledUnderTheStillTheyName) {
    // The first field is the key a result is filed under, the second the id the reply must name.
    // k2 and k3 share "s2" to test a duplicate id, and k4 has a capital letter to test case.
    const std::vector<imagegen::ClipStill> sent = {
        {"k1", "s1", "a.png", ""}, {"k2", "s2", "b.png", ""}, {"k3", "s2", "c.png", ""}, {"k4", "S4", "d.png", ""}};
    // Brackets and blanks around an id are stripped, so " [s1] " finds s1 and lands under k1. An
    // entry that is no object, or whose id is a number, is skipped without spoiling the others.
    Json reply{{"shots", Json::array({
                             shot(" [s1] ", "  the man turns his head "),
                             shot("[[s2]]", "first"),
                             shot("s2", "second, for the same still"),
                             shot("s4", "another letter case"),
                             shot("s9", "no such still"),
                             shot("S4", "   ", "filled", "filled too"),
                             "not an object",
                             Json{{"id", 4}, {"main", "id is no text"}},
                         })}};
    auto seen = read_seen_shots(reply, sent);
    // Eight entries leave two results: one for s1, and the two for s2 merged under k2.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen["k1"], (imagegen::Seen{"a lamp", "the man turns his head", ""}));
    // The later shot replaces the earlier; the second still of that id gets nothing.
    EXPECT_EQ(seen["k2"].main, "second, for the same still");
    EXPECT_FALSE(seen.contains("k3"));
    EXPECT_FALSE(seen.contains("k4"));  // blank main dropped, other case never matched

    // A "shots" that is no array and a null reply both give an empty result instead of an
    // exception.
    EXPECT_TRUE(read_seen_shots(Json{{"shots", "none"}}, sent).empty());
    EXPECT_TRUE(read_seen_shots(Json(), sent).empty());
}

TEST(ClipVision, TheVisionModelGate) {
    // Signed out and no frame to send (no folder is allowed): only the gate can write a line.
    const std::vector<imagegen::ClipStill> stills = {{"k1", "s1", "/nowhere/a.png", "Line: \"x\" Brief: y"}};
    struct Case {
        std::string all;
        bool gate_line;
    };
    // Blanks around the setting are ignored, but the rest must match whole: "claude_code_max"
    // shares the prefix and still gets the gate line.
    const Case cases[] = {{" claude_code ", false}, {"claude_code", false}, {"claude_code_max", true}, {"", true}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        agents::AgentContext agent;
        agent.settings.models["all"] = c.all;
        agent.log = [&](std::string_view line) { lines.emplace_back(line); };
        agent.llm = [](const llm::LlmRequest&, const agents::LogSink&) -> Result<llm::LlmResponse> {
            ADD_FAILURE() << "no request without a frame";
            return llm::LlmResponse{};
        };
        // The result is empty in all four cases, so only the log tells them apart.
        EXPECT_TRUE(write_clip_motion_prompts(agent, "ffmpeg", stills, FrameGrabLimits{}).empty());
        if (c.gate_line)
            EXPECT_EQ(lines, (std::vector<std::string>{
                                 "AI video: no vision model \u2013 clip motion stays camera + atmosphere only"}))
                << c.all;
        else
            EXPECT_TRUE(lines.empty()) << c.all;
    }
    // No stills: nothing at all.
    agents::AgentContext quiet;
    bool said = false;
    quiet.log = [&](std::string_view) { said = true; };
    // An empty list must keep even the gate line away.
    EXPECT_TRUE(write_clip_motion_prompts(quiet, "ffmpeg", {}, FrameGrabLimits{}).empty());
    EXPECT_FALSE(said);
}

TEST(ClipVision, StrictSchema) {
    auto schema = clip_vision_schema();
    EXPECT_EQ(schema["required"], Json::array({"shots"}));
    EXPECT_EQ(schema["additionalProperties"], false);
    const auto& item = schema["properties"]["shots"]["items"];
    // JSON arrays compare in order, so reordering the keys in the schema fails here too.
    EXPECT_EQ(item["required"], Json::array({"id", "visible", "subject", "main", "secondary"}));
    EXPECT_EQ(item["additionalProperties"], false);
    for (const auto& [key, value] : item["properties"].items()) EXPECT_EQ(value["type"], "string") << key;
    // Only the opening and the end of the prompt are pinned; the wording between them can change
    // without touching this test.
    EXPECT_TRUE(clip_vision_system_prompt().starts_with("You prepare prompts for an image-to-video model"));
    EXPECT_TRUE(clip_vision_system_prompt().ends_with("Return every still with its id."));
}

}  // namespace
}  // namespace qb::cinematic::clip_vision_cases
