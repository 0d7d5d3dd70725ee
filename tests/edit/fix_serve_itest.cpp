// The repair plan as the page asks for it: the real program behind its loopback transport plans
// the repair of a stored, reviewed production and keeps the review stage's message in step.
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "production/production.hpp"
#include "production/store.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::edit::fix_serve_test {
namespace {

using json = nlohmann::json;

json answer(const test::ServeProcess& core, std::string_view command, const json& args) {
    auto reply = core.invoke(command, args.dump());
    EXPECT_TRUE(reply) << reply.error().display();
    if (!reply) return nullptr;
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    return json::parse(reply->body, nullptr, false);
}

TEST(FixPlanThroughTheProgram, TheStoredReviewAndReportArePlannedAndTheReviewStageSaysSo) {
    test::TempDir home;
    auto text = base::read_file(std::filesystem::path(test::fixtures_dir) / "production" / "full_production.json");
    ASSERT_TRUE(text);
    auto read = production::parse_production(*text);
    ASSERT_TRUE(read) << read.error().text();
    auto p = *read;
    auto qc = p.qc->get();
    qc["coherence"] = {{"score", 6},
                       {"verdict", "Clear, but the city looks murky"},
                       {"problems", {"the skyline in scene 2 is too dark at 0:07"}}};
    p.qc = qb::json::Any(qc);
    {
        std::filesystem::create_directories(home.path() / "app.orvante");
        auto made = test::make_test_state(home.path() / "app.orvante");
        ASSERT_TRUE(made.state);
        ASSERT_TRUE(production::save_production(*made.state, nullptr, p));
    }

    auto core = test::ServeProcess::start(home.path());
    ASSERT_TRUE(core) << core.error().display();
    auto plan = answer(**core, "plan_production_fix", {{"id", p.id}, {"hasInstruction", false}});
    ASSERT_TRUE(plan.is_object()) << plan.dump();
    // The repair verdict, the review's problem and the two quality findings, none of them
    // something the application can fix by itself.
    EXPECT_EQ(plan["summary"], "4 things to fix (4 need your description)");
    EXPECT_EQ(plan["verdict"], "Clear, but the city looks murky");
    EXPECT_EQ(plan["score"], 6);
    EXPECT_EQ(plan["needsReview"], false);
    EXPECT_EQ(plan["canReview"], true);
    EXPECT_EQ(plan["fixes"], json::array());
    ASSERT_EQ(plan["findings"].size(), 4u);
    EXPECT_EQ(plan["findings"][0]["text"], "the skyline in scene 2 is too dark at 0:07");
    EXPECT_EQ(plan["findings"][0]["start"], 7.0);
    EXPECT_EQ(plan["findings"][0]["sceneId"], "s02-city");
    EXPECT_EQ(plan["findings"][3]["source"], "review");
    EXPECT_EQ(plan["findings"][3]["serious"], true);
    // Nothing to fix by itself and a review stored: nothing to pay, nothing to review again.
    EXPECT_EQ(plan["breakdown"], json::array());
    EXPECT_EQ(plan["usdHigh"], 0.0);
    EXPECT_EQ(plan["lastFix"], nullptr);

    auto stored = answer(**core, "get_production", {{"id", p.id}});
    ASSERT_TRUE(stored.is_object()) << stored.dump();
    bool found = false;
    for (const auto& stage : stored["stages"]) {
        if (stage["stage"] != "review") continue;
        found = true;
        EXPECT_EQ(stage["summary"], "4 things to fix (4 need your description)");
    }
    EXPECT_TRUE(found);

    // The price the page shows before a scene is regenerated, from the same program.
    auto price = [&](std::string_view scene, std::string_view what) {
        return answer(**core, "estimate_scene_regenerate", {{"id", p.id}, {"sceneId", scene}, {"what", what}});
    };
    auto text_only = price("s02-city", "narration");
    EXPECT_EQ(text_only["usdLow"], 0.04);
    EXPECT_EQ(text_only["usdHigh"], 0.15);
    ASSERT_EQ(text_only["breakdown"].size(), 1u);
    // A new shot may be found footage at no cost, or an AI picture; a clip scene may need a new
    // AI clip on top.
    auto still = price("s02-city", "visual");
    EXPECT_EQ(still["usdLow"], 0.0);
    EXPECT_GE(still["usdHigh"].get<double>(), 0.09);
    auto clip = price("s01-cold-open", "visual");
    EXPECT_GT(clip["usdHigh"].get<double>(), still["usdHigh"].get<double>());
    auto whole = price("s02-city", "all");
    EXPECT_NEAR(whole["usdHigh"].get<double>(), 0.15 + still["usdHigh"].get<double>(), 0.006);
    EXPECT_EQ(whole["usdLow"], 0.04);
    EXPECT_EQ(whole["breakdown"].size(), 2u);
    for (auto [scene, what, refusal] : {std::tuple{"s02-city", "Visual", "Unknown regenerate option."},
                                        std::tuple{"nope", "visual", "Scene does not exist."}}) {
        auto reply =
            (**core).invoke("estimate_scene_regenerate", json{{"id", p.id}, {"sceneId", scene}, {"what", what}}.dump());
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->status, 200);
        EXPECT_NE(reply->body.find(refusal), std::string::npos) << reply->body;
    }
}

}  // namespace
}  // namespace qb::edit::fix_serve_test
