// The cloud stand-in as the AI edit's integration tests meet it: a library in a folder of the
// test's own, the text answers cached there, the job's cloud scope, a session that is not signed
// in until `sign_in`, and the stand-in's request log emptied before the test begins.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "llm/llm.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::autoedit::standin_fixture {

class AutoEditStandinTest : public test::StandinSuite {
protected:
    explicit AutoEditStandinTest(std::string job_id) : job_id_(std::move(job_id)) {}

    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(state);
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (temp.path() / "llm-cache").c_str(), 1);
        cloud::set_cloud_scope(cloud::CloudCallScope{job_id_, "balanced", std::nullopt});
        // The stand-in hears the audio itself, which on a busy machine takes seconds.
        clock.set_real_share(0.01);
        cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
            std::make_shared<test::MemoryCredentialStore>(), standin->base_url(), clock.clock()));
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    void TearDown() override {
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
    }
    // Signs in as `email` with the code the stand-in mailed, then empties its request log.
    void sign_in(std::string_view email) {
        auto session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), clock.clock());
        cloud::install_cloud_session(session);
        ASSERT_TRUE(cloud::cloud_auth_start(*session, std::string(email)));
        auto code = standin->latest_code(email);
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }

    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock clock;

private:
    std::string job_id_;
};

}  // namespace qb::autoedit::standin_fixture
