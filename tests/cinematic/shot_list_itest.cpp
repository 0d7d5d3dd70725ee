// The shot-list request built from the installed motion library's catalogue and sent through the
// real gateway to the cloud stand-in: what the service receives, and the stand-in's own answer
// written from the request, which fits the request's strict schema.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "cinematic/shot_list.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/prop_schema.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"
#include "test_paths.hpp"

namespace qb::cinematic {
namespace {

using nlohmann::json;
using ShotListRequest = agents::test::AgentStandinTest;

production::Script halifax_script() {
    production::Script script;
    auto add = [&](std::string id, std::string purpose, std::string text, double sec) {
        production::ScriptSection section;
        section.id = std::move(id);
        section.purpose = std::move(purpose);
        section.text = std::move(text);
        section.est_sec = sec;
        script.sections.push_back(std::move(section));
    };
    add("s1", "hook", "At nine in the morning a burning ship drifted towards the crowded pier.", 4.5);
    add("s2", "context", "The freighter carried 2925 tons of explosives. Nobody on the quay knew it.", 6.0);
    add("s3", "climax", "Twenty minutes later the whole harbour disappeared in a white flash.", 5.0);
    script.estimated_sec = 15.5;
    return script;
}

StyleBible harbour_bible() {
    StyleBible bible;
    bible.medium = "film35";
    bible.medium_desc = "photorealistic cinematic film still shot on 35mm film, fine film grain.";
    bible.palette = "smoke grey and ember orange";
    bible.light = "cold winter morning light";
    bible.graphics_lang = "cinema";
    return bible;
}

TEST_F(ShotListRequest, TheStandinReceivesTheStoryboardCallAndAnswersWithinItsSchema) {
    auto installed = motion_design::read_motion_catalog(std::filesystem::path(test::binary_dir) / "motion");
    ASSERT_TRUE(installed) << installed.error().display();
    ASSERT_FALSE(installed->empty());

    production::ProductionSettings settings;
    settings.video_type = "explainer";
    const auto script = halifax_script();
    const auto preset = styles::builtin_styles().front();
    ShotListEnvironment environment{.cloud_images_available = [] { return true; },
                                    .youtube_footage_mode = [] { return std::string("off"); }};
    auto call = build_shot_list_prompt("The Halifax explosion", settings, script, preset, harbour_bible(), *installed,
                                       environment);

    // The menu offers only what the installed library has, and describes each offered entry once.
    ASSERT_FALSE(call.offered_components.empty());
    for (const auto& name : call.offered_components)
        EXPECT_TRUE(motion_design::name_in_catalog(*installed, name)) << name;
    const auto lines_at = call.system_prompt.find("GRAPHIC COMPONENTS (props schemas, one JSON per line):\n");
    ASSERT_NE(lines_at, std::string::npos);
    const auto lines = call.system_prompt.substr(lines_at);
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), call.offered_components.size());
    // YouTube footage is off and the user gave none of their own: no appendix.
    EXPECT_EQ(call.system_prompt.find("REAL FOOTAGE OF THE TOPIC"), std::string::npos);

    auto answer = context().request(shot_list_request(call));
    ASSERT_TRUE(answer) << answer.error().display();

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    const auto& body = bodies[0];
    EXPECT_EQ(body["purpose"], "storyboard");
    EXPECT_EQ(body["maxTokens"], 32000);
    EXPECT_EQ(body["system"], call.system_prompt);
    EXPECT_EQ(body["parts"][0]["text"], call.user_text);
    const auto& schema = body["schema"];
    EXPECT_EQ(schema, call.schema.get());
    EXPECT_EQ(schema["additionalProperties"], false);
    const auto& scene = schema["properties"]["scenes"]["items"];
    EXPECT_EQ(scene["additionalProperties"], false);
    EXPECT_EQ(scene["properties"].size(), 20u);
    EXPECT_EQ(scene["required"],
              json({"sectionId", "narration",     "source",     "shot",    "framing",   "move",    "focusX",
                    "focusY",    "searchQueries", "overlay",    "graphic", "animation", "inserts", "callout",
                    "atmos",     "layers",        "transition", "sfx",     "intensity", "tone"}));
    EXPECT_EQ(scene["properties"]["sfx"]["items"]["enum"].size(), 24u);

    // The stand-in's answer: one scene per sentence, the script word for word, valid for the schema.
    ASSERT_TRUE(answer->json);
    const auto& reply = answer->json->get();
    EXPECT_EQ(motion_design::validate_against_schema(schema, reply, "answer"), std::nullopt) << reply.dump(2);
    const auto& scenes = reply["scenes"];
    ASSERT_EQ(scenes.size(), 4u) << reply.dump(2);
    std::string narration;
    for (const auto& s : scenes) narration += (narration.empty() ? "" : " ") + s["narration"].get<std::string>();
    EXPECT_EQ(narration,
              "At nine in the morning a burning ship drifted towards the crowded pier. The freighter carried 2925 "
              "tons of explosives. Nobody on the quay knew it. Twenty minutes later the whole harbour disappeared in "
              "a white flash.");
    // The hook is a film shot of what its line names; no move repeats directly.
    EXPECT_EQ(scenes[0]["source"], "aiImage");
    EXPECT_NE(scenes[0]["shot"].get<std::string>().find("burning"), std::string::npos) << scenes[0]["shot"];
    for (std::size_t i = 1; i < scenes.size(); ++i) EXPECT_NE(scenes[i]["move"], scenes[i - 1]["move"]);
    EXPECT_EQ(scenes[1]["sectionId"], "s2");
    // The number that is no year becomes the counter where the request offers one.
    const bool counter_offered = std::find(call.offered_components.begin(), call.offered_components.end(),
                                           "statCounter") != call.offered_components.end();
    EXPECT_EQ(scenes[1]["source"], counter_offered ? "graphic" : "aiImage");
    if (counter_offered) {
        EXPECT_EQ(json::parse(scenes[1]["graphic"]["propsJson"].get<std::string>())["value"], 2925);
    }
}

}  // namespace
}  // namespace qb::cinematic
