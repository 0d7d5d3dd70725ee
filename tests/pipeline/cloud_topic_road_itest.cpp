// A topic with no source pages, made the way a new user makes it: the real program behind its
// loopback transport, signed in to the cloud stand-in, an explainer of 30 s with the defaults,
// every stage run through to the review. The stand-in has nothing to cite for the topic, so the
// road shows what the studio makes of research that says so: a script of the asked length, or a
// production that needs attention, never a finished video of a few seconds.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base.hpp"
#include "support/cloud_standin.hpp"
#include "support/private_session.hpp"
#include "support/serve_calls.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::pipeline::cloud_topic_road_test {
namespace {

using nlohmann::json;
using test::job_log_text;
using test::json_text;
using test::serve_answer;
using test::wait_for_job;

const json* stage_of(const json& production, std::string_view name) {
    if (!production.contains("stages")) return nullptr;
    for (const auto& stage : production["stages"])
        if (json_text(stage, "stage") == name) return &stage;
    return nullptr;
}

TEST(CloudRoad, ATopicWithoutSourcePagesGetsAScriptOfTheAskedLengthOrNeedsAttention) {
    if (!test::running_inside()) return test::run_inside(test::Session::keyring, std::chrono::seconds(1500));

    auto standin = test::CloudStandinProcess::start();
    ASSERT_TRUE(standin) << standin.error().display();
    // A fresh account may run AI work at once, and every cloud job ends in its submission.
    ASSERT_TRUE((*standin)->control("POST", "/_standin/config", json{{"requireVerifiedEmail", false}}));
    ASSERT_TRUE(
        (*standin)->control("POST", "/_standin/jobs/script", json{{"outcomes", json::array_t(1000, "immediate")}}));
    test::TempDir home;
    // The studio that spends no time on the public sources it cannot reach.
    auto core = test::ServeProcess::start(home.path(), {{"QUILLBAY_CLOUD_URL", (*standin)->base_url()}},
                                          test::studio_without_outside_world());
    ASSERT_TRUE(core) << core.error().display();
    const std::string password = "pw-" + base::hex_lower(base::random_bytes(10));
    serve_answer(**core, "cloud_register",
                 {{"email", "bees@example.org"}, {"password", password}, {"displayName", "Bee"}});
    ASSERT_EQ(serve_answer(**core, "cloud_status", json::object())["signedIn"], true);

    const double target = 30;
    auto created = serve_answer(
        **core, "create_production",
        {{"prompt", "How honeybees make honey"},
         {"settings", {{"videoType", "explainer"}, {"durationSec", target}, {"sourceUrls", json::array()}}}});
    const std::string id = json_text(created, "id");
    ASSERT_FALSE(id.empty()) << created.dump();
    auto run = serve_answer(**core, "run_production", {{"id", id}});
    auto job = wait_for_job(**core, json_text(run, "id"), std::chrono::seconds(900));
    const auto log = job_log_text(**core, json_text(run, "id"));
    ASSERT_EQ(json_text(job, "status"), "completed") << job.dump() << "\n" << log;
    auto p = serve_answer(**core, "get_production", {{"id", id}});
    // The run's log and the production as stored, kept to be looked at after the run.
    const auto kept = std::filesystem::path(test::binary_dir) / "artefacts" / "cloud-road";
    std::filesystem::create_directories(kept);
    std::ofstream(kept / "job-log.txt") << log;
    std::ofstream(kept / "production.json") << p.dump(1);
    for (const auto& render : p["renders"])
        if (json_text(render, "kind") == "final" && std::filesystem::is_regular_file(json_text(render, "path")))
            std::filesystem::copy_file(json_text(render, "path"), kept / "final.mp4",
                                       std::filesystem::copy_options::overwrite_existing);

    // The research says that it had nothing to cite, and cites nothing.
    ASSERT_TRUE(p["research"].is_object()) << p.dump();
    EXPECT_NE(json_text(p["research"], "summary").find("No source pages were given"), std::string::npos)
        << p["research"].dump();
    EXPECT_EQ(p["research"]["sources"], json::array());

    // The script is of the asked length and says no sentence twice.
    ASSERT_TRUE(p["script"].is_object()) << p.dump();
    const double estimated = p["script"].value("estimatedSec", 0.0);
    const bool in_length = estimated >= 0.85 * target && estimated <= 1.08 * target;
    std::vector<std::string> sentences;
    for (const auto& section : p["script"]["sections"])
        for (const auto& beat : section["beats"]) sentences.push_back(json_text(beat, "text"));
    for (std::size_t i = 0; i < sentences.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(sentences[i], sentences[j]) << "sentence " << i + 1;
    const auto* script_stage = stage_of(p, "script");
    ASSERT_NE(script_stage, nullptr);
    EXPECT_NE(json_text(*script_stage, "summary").find("(target 30 s)"), std::string::npos) << script_stage->dump();

    // Either the script is within the length rules, or the production needs attention and says
    // why; a video of a few seconds never ends ready.
    const std::string status = json_text(p, "status");
    EXPECT_TRUE(status == "ready" || status == "needs_attention") << status << "\n" << log;
    if (!in_length) {
        EXPECT_EQ(status, "needs_attention") << estimated << " s\n" << log;
        EXPECT_NE(p["qc"]["needsAttention"].dump().find("script"), std::string::npos) << p["qc"].dump();
    }
    double final_sec = 0;
    for (const auto& render : p["renders"])
        if (json_text(render, "kind") == "final") final_sec = render.value("durationSec", 0.0);
    if (status == "ready") EXPECT_GE(final_sec, 0.6 * target) << p["renders"].dump();
}

}  // namespace
}  // namespace qb::pipeline::cloud_topic_road_test
