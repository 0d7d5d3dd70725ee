// The shot-list request where the case files cannot show it: bounds no stored format reaches,
// the real-footage appendix against the settings, the empty catalogue and the script lines.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/shot_list.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"

namespace qb::cinematic {
namespace {

using nlohmann::json;

constexpr std::string_view appendix = "REAL FOOTAGE OF THE TOPIC IS AVAILABLE";

TEST(ShotListNumbers, ThePictureBudgetNeverPassesThirtyFourAndOneGraphicIsAlwaysAllowed) {
    auto profile = profiles::lookup_video_type_profile("facts");
    profile.ai_picture_budget = 50;
    profile.still_sec = 1.0;
    profile.graphics_share = 0.1;
    auto numbers = shot_list_numbers(600, profile, 2.0);
    EXPECT_EQ(numbers.picture_budget, 34u);
    // 214 scenes × 0.1 rounds to 21.
    EXPECT_EQ(numbers.min_graphics, 20u);
    EXPECT_EQ(numbers.max_graphics, 22u);

    // Three scenes × 0.1 rounds to 0: still one graphic, and never N itself.
    numbers = shot_list_numbers(5, profile, 2.0);
    EXPECT_EQ(numbers.scene_count, 3u);
    EXPECT_EQ(numbers.min_graphics, 1u);
    EXPECT_EQ(numbers.max_graphics, 1u);
    profile.graphics_share = 1.0;
    EXPECT_EQ(shot_list_numbers(5, profile, 2.0).max_graphics, 2u);

    // A half rounds away from zero: 7 s at 2 s per scene is 3.5, so 4.
    profile.scene_sec = 2.0;
    EXPECT_EQ(shot_list_numbers(7, profile, 2.0).scene_count, 4u);
    // A length that is no number plans the smallest video.
    EXPECT_EQ(shot_list_numbers(std::nan(""), profile, 2.0).scene_count, 3u);
    EXPECT_EQ(shot_list_numbers(std::nan(""), profile, 2.0).picture_budget, 4u);
}

struct Request {
    production::ProductionSettings settings;
    production::Script script;
    StyleBible bible;
    std::vector<motion_design::CatalogComponent> catalogue;
    std::string footage_mode = "any";
    int footage_asks = 0;

    ShotListCall build() {
        ShotListEnvironment environment{.cloud_images_available = [] { return false; },
                                        .youtube_footage_mode =
                                            [this] {
                                                ++footage_asks;
                                                return footage_mode;
                                            }};
        return build_shot_list_prompt("idea", settings, script, styles::builtin_styles().front(), bible, catalogue,
                                      environment);
    }
};

TEST(ShotListPrompt, TheRealFootageAppendixFollowsTheFormatTheUsersFootageAndTheSetting) {
    Request r;
    r.settings.video_type = "explainer";
    EXPECT_NE(r.build().system_prompt.find("searched (YouTube clips)"), std::string::npos);
    r.footage_mode = "cc";
    EXPECT_EQ(r.build().system_prompt.find(appendix), std::string::npos);
    r.footage_mode = "off";
    EXPECT_EQ(r.build().system_prompt.find(appendix), std::string::npos);
    // The mode is normalised as the setting is: "Creative_Commons" is cc.
    r.footage_mode = "Creative_Commons";
    EXPECT_EQ(r.build().system_prompt.find(appendix), std::string::npos);

    // The user's own videos need no YouTube, and the setting is not read.
    r.settings.user_video_urls = {"https://example.com/clip.mp4"};
    const int asked = r.footage_asks;
    EXPECT_NE(r.build().system_prompt.find("searched (the customer's own videos and YouTube clips)"),
              std::string::npos);
    EXPECT_EQ(r.footage_asks, asked);

    // Formats that do not welcome footage never get it, and never ask.
    for (std::string type : {"mystery", "story"}) {
        r.settings.video_type = type;
        r.footage_asks = 0;
        EXPECT_EQ(r.build().system_prompt.find(appendix), std::string::npos) << type;
        EXPECT_EQ(r.footage_asks, 0) << type;
    }
}

TEST(ShotListPrompt, AnEmptyCatalogueOffersNothingAndPrefersTheFixedList) {
    Request r;
    r.settings.video_type = "documentary";
    r.footage_mode = "off";
    production::ScriptSection section;
    section.id = "s1";
    section.purpose = "hook";
    section.text = "The ship burned.";
    section.est_sec = 2.5;
    r.script.sections.push_back(section);
    auto call = r.build();
    EXPECT_TRUE(call.offered_components.empty());
    EXPECT_NE(call.system_prompt.find("choose from . The graphics are mainly 2D/3D ANIMATIONS - PREFER: storyMap, "
                                      "mapRoute, sketchDiagram, processFlow, archiveClipping, wordReveal, globe3d ("),
              std::string::npos);
    EXPECT_TRUE(call.system_prompt.ends_with("GRAPHIC COMPONENTS (props schemas, one JSON per line):\n"));
    const auto& component =
        call.schema.get()["properties"]["scenes"]["items"]["properties"]["graphic"]["properties"]["component"];
    EXPECT_EQ(component["enum"], json::array({"none"}));
    // A section without a label: the purpose runs straight into the separator.
    EXPECT_TRUE(call.user_text.ends_with("SCRIPT:\n[s1 | hook | ~2.5s] The ship burned.")) << call.user_text;
}

TEST(ShotListRequest, IsTheStoryboardRoleWithItsLimitAndSchema) {
    Request r;
    auto call = r.build();
    auto request = shot_list_request(call);
    EXPECT_EQ(request.role, llm::LlmRole::storyboard);
    EXPECT_EQ(request.max_tokens, 32000u);
    EXPECT_EQ(request.system, call.system_prompt);
    ASSERT_TRUE(request.schema);
    EXPECT_EQ(*request.schema, call.schema);
    ASSERT_EQ(request.parts.size(), 1u);
    EXPECT_FALSE(request.web_search);
}

}  // namespace
}  // namespace qb::cinematic
