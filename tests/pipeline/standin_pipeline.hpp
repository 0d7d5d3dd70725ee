// The pipeline's harness with the text steps' agents asking the cloud stand-in: a signed-in
// session installed as the process-wide one (on a virtual clock, so that the polls of a cloud
// job take no time), a private answer-cache folder, the calling thread's cloud scope for steps
// a test calls directly, answers queued by purpose, and the request bodies the service received.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "llm/llm.hpp"
#include "pipeline_fixture.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"

namespace qb::pipeline::test_support {

class StandinPipelineTest : public PipelineFixture<qb::test::StandinSuite> {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        if (HasFatalFailure()) return;
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (dir.path() / "llm-cache").c_str(), 1);
        session = std::make_shared<cloud::CloudSession>(credentials, standin->base_url(), clock.clock());
        auto started = cloud::cloud_auth_start(*session, "steps@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("steps@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        cloud::install_cloud_session(session);
        // A step called on the test's own thread asks in the scope a production job would give it.
        cloud::set_cloud_scope(cloud::CloudCallScope{"job-steps", "balanced", std::nullopt});
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    void TearDown() override {
        PipelineFixture::TearDown();
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
    }

    // Queues the next answer of a purpose: any of "text", "json" and "webSources".
    void queue_answer(std::string_view purpose, nlohmann::json answer) {
        answer["purpose"] = purpose;
        ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers", answer));
    }

    // The bodies of the jobs submitted under the path that the service received, in order.
    std::vector<nlohmann::json> submitted(std::string_view path) {
        std::vector<nlohmann::json> out;
        auto log = standin->requests(path);
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log)
                if (r["method"] == "POST") out.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
        return out;
    }
    // The bodies of the text requests the service received, in order.
    std::vector<nlohmann::json> sent() { return submitted("/v1/ai/llm"); }

    // The text of every part of every request body sent with the purpose.
    std::vector<std::string> sent_texts(std::string_view purpose) {
        std::vector<std::string> out;
        for (const auto& body : sent()) {
            if (body.value("purpose", "") != purpose) continue;
            std::string text;
            for (const auto& part : body.value("parts", nlohmann::json::array()))
                if (part.contains("text") && part["text"].is_string()) text += part["text"].get<std::string>();
            out.push_back(std::move(text));
        }
        return out;
    }

    // The research agent's two answers: a dossier whose web search found `sources` pages, and a
    // fact sheet of `facts` facts, the first `confirmed` of them confirmed, each citing every page.
    void queue_research(std::size_t facts, std::size_t confirmed, std::size_t sources) {
        auto pages = nlohmann::json::array();
        auto cited = nlohmann::json::array();
        for (std::size_t i = 0; i < sources; ++i) {
            pages.push_back({{"title", fmt::format("Salt page {}", i + 1)},
                             {"url", fmt::format("https://salt{}.example.org/sea", i + 1)}});
            cited.push_back(i + 1);
        }
        queue_answer("research", {{"text", "Notes on the salt of the sea."}, {"webSources", pages}});
        auto listed = nlohmann::json::array();
        for (std::size_t i = 0; i < facts; ++i)
            listed.push_back({{"text", fmt::format("Salt fact {}.", i + 1)},
                              {"confidence", i < confirmed ? "confirmed" : "likely"},
                              {"sources", cited},
                              {"hook", "none"}});
        queue_answer("research", {{"json",
                                   {{"summary", "The sea keeps what rivers bring."},
                                    {"angle", ""},
                                    {"facts", listed},
                                    {"core", nlohmann::json::array()},
                                    {"conflicts", nlohmann::json::array()}}}});
    }

    // The script writer's first draft, which names the title; its later calls take the stand-in's own
    // answers.
    static nlohmann::json script_draft(std::string_view title) {
        return {
            {"hooks", nlohmann::json::array({{{"text", "Why is the sea salty?"}, {"formula", "question"}}})},
            {"chosenHook", 0},
            {"title", title},
            {"sections", nlohmann::json::array(
                             {{{"purpose", "hook"}, {"label", ""}, {"text", "Why is the sea salty?"}},
                              {{"purpose", "build"},
                               {"label", ""},
                               {"text", "Rivers carry a little salt from the rocks to the sea, every single day."}},
                              {{"purpose", "payoff"},
                               {"label", ""},
                               {"text", "The water rises into the clouds, and the salt stays behind in the sea."}}})}};
    }
    // The summary the script step gives the script it stored.
    static std::string script_summary_of(const production::Script& script) {
        std::optional<std::string> parts;
        if (!script.sections.empty()) parts = counted_item(script.sections.size(), "part", "parts");
        return join_summary_parts(parts, fmt::format("about {} (target {})", format_duration_text(script.estimated_sec),
                                                     format_duration_text(script.target_sec)));
    }
    // One operation of an answer of the edit in words: every field the answer schema requires,
    // with those of `fields` set.
    static nlohmann::json edit_operation(std::string_view name, std::string_view scene, nlohmann::json fields,
                                         std::string_view why) {
        nlohmann::json value = {{"op", name},
                                {"sceneId", scene},
                                {"transition", "cut"},
                                {"camera", "static"},
                                {"graphicType", "title"},
                                {"text", ""},
                                {"numberFrom", 0},
                                {"numberTo", 0},
                                {"suffix", ""},
                                {"sfx", nlohmann::json::array()},
                                {"queries", nlohmann::json::array()},
                                {"field", ""},
                                {"value", ""},
                                {"number", 0},
                                {"styleId", ""},
                                {"why", why}};
        for (auto& [key, field] : fields.items()) value[key] = field;
        return value;
    }
    // The text every review of a finished video opens its request with.
    static constexpr std::string_view finished_video_sheet = "Finished video: contact sheet";
    // Queues the reviewer's next answer to the review of a finished video; no other request of
    // the purpose takes it.
    void queue_finished_video_review(nlohmann::json answer) {
        queue_answer("review", {{"json", std::move(answer)}, {"match", finished_video_sheet}});
    }
    // Cancels a job the test runs itself while its next AI call waits on the service.
    struct CancelAtNextAiCall : qb::test::AtNextAiCall {
        CancelAtNextAiCall(StandinPipelineTest& test, jobs::CancelFlag flag)
            : AtNextAiCall(*test.standin, [flag] { flag->store(true); }) {}
        CancelAtNextAiCall(StandinPipelineTest& test, std::function<void()> on_held)
            : AtNextAiCall(*test.standin, std::move(on_held)) {}
    };

    // The bodies of the reviews of a finished video the service received, in order.
    std::vector<nlohmann::json> finished_video_reviews() {
        std::vector<nlohmann::json> out;
        for (auto& body : sent())
            for (const auto& part : body.value("parts", nlohmann::json::array()))
                if (part.value("text", "").starts_with(finished_video_sheet)) {
                    out.push_back(std::move(body));
                    break;
                }
        return out;
    }
    // The bodies of the image jobs the service received, in order.
    std::vector<nlohmann::json> image_jobs() { return submitted("/v1/ai/image"); }

    // Queues the answer of the edit in words: the operations and what it cannot do.
    void queue_edit_answer(nlohmann::json operations, std::vector<std::string> cannot_do = {}) {
        queue_answer("editor", {{"json", {{"cannotDo", cannot_do}, {"ops", std::move(operations)}}}});
    }

    std::shared_ptr<qb::test::MemoryCredentialStore> credentials = std::make_shared<qb::test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
};

}  // namespace qb::pipeline::test_support
