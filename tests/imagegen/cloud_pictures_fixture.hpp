// The AI picture tests against the cloud stand-in: a running application state published once
// for the process (the cloud provider needs it), a signed-in session installed as the
// process-wide one on a virtual clock, the cloud scope of a running job, and the image jobs the
// service received.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::imagegen::fixtures {

// The state every test of this executable shares; published on first use.
inline std::shared_ptr<AppState> published_state() {
    static auto* dir = new qb::test::TempDir();
    static std::shared_ptr<AppState> state = [] {
        auto made = qb::test::make_test_state(dir->path()).state;
        publish_global_app_state(made);
        return global_app_state();
    }();
    return state;
}

class CloudPicturesTest : public qb::test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(published_state());
        session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), clock.clock());
        auto started = cloud::cloud_auth_start(*session, "pics@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("pics@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        cloud::install_cloud_session(session);
        cloud::set_cloud_scope(scope);
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    void TearDown() override {
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
    }

    // The bodies of the image jobs submitted so far.
    std::vector<nlohmann::json> image_jobs() {
        std::vector<nlohmann::json> out;
        auto log = standin->requests("/v1/ai/image");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log) out.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
        return out;
    }

    qb::test::TempDir temp;
    std::shared_ptr<qb::test::MemoryCredentialStore> store = std::make_shared<qb::test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
    cloud::CloudCallScope scope{"job-pictures", "balanced", std::nullopt};
    std::vector<std::string> lines;
};

}  // namespace qb::imagegen::fixtures
