// Agents against the cloud stand-in: a signed-in session installed as the process-wide one (on
// a virtual clock, so that polls take no time), a private answer-cache folder per test so that
// no cached answer of another test wins, the thread's cloud scope of a running job, answers
// queued by purpose, and the request bodies the service received.
//
// Roles share purposes (script, script_fix and script_critique are "script"; retention and
// polish are "review"), so a test queues the answers of one purpose in the order the agent
// makes its calls and reads the bodies back to see which call got which.
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "llm/llm.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace qb::agents::test {

class AgentStandinTest : public qb::test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (temp.path() / "llm-cache").c_str(), 1);
        session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), clock.clock());
        auto started = cloud::cloud_auth_start(*session, "agent@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("agent@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        cloud::install_cloud_session(session);
        cloud::set_cloud_scope(cloud::CloudCallScope{"job-agent", "balanced", std::nullopt});
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    void TearDown() override {
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
    }

    // The context an agent gets: the real gateway, lines kept in `lines`, cancelled by `cancelled`.
    // Agents that rate batches side by side log from several threads, as a job's log allows.
    AgentContext context() {
        AgentContext ctx;
        ctx.log = [this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        };
        ctx.cancel_requested = [this] { return cancelled.load(); };
        return ctx;
    }

    // Queues the next answer of a purpose: any of "text", "json" and "webSources".
    void queue_answer(std::string_view purpose, nlohmann::json answer) {
        answer["purpose"] = purpose;
        ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers", answer));
    }

    // The bodies of the text requests the service received, in order.
    std::vector<nlohmann::json> sent() {
        std::vector<nlohmann::json> out;
        auto log = standin->requests("/v1/ai/llm");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log)
                if (r["method"] == "POST") out.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
        return out;
    }

    qb::test::TempDir temp;
    std::shared_ptr<qb::test::MemoryCredentialStore> store = std::make_shared<qb::test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    std::atomic<bool> cancelled = false;
};

}  // namespace qb::agents::test
