// The asset search tests against the cloud stand-in: application settings published once for
// the process (the search reads them), a cloud session on the stand-in installed as the
// process-wide one (signed out until a test signs in), the search's lines, and the asset search
// sources put back as they were after each test.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/asset_search.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_service.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::assets::fixtures {

// The state every test of this executable shares; published on first use.
inline std::shared_ptr<AppState> asset_search_state() {
    static auto* dir = new test::TempDir();
    static std::shared_ptr<AppState> state = [] {
        auto made = test::make_test_state(dir->path()).state;
        publish_global_app_state(made);
        return global_app_state();
    }();
    return state;
}

class AssetSearchStandinTest : public test::StandinSuite {
protected:
    // Publishes the settings with the given footage mode and installs a signed-out session.
    void start(std::string_view youtube_footage) {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        auto state = asset_search_state();
        ASSERT_TRUE(state);
        ASSERT_TRUE(settings::update_settings(*state, nlohmann::json{{"youtubeFootage", youtube_footage}}));
        saved_sources = asset_search_sources();
        session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), cloud_clock.clock());
        cloud::install_cloud_session(session);
    }
    void TearDown() override {
        cloud::install_cloud_session(nullptr);
        update_asset_search_sources([this](AssetSearchSources& s) { s = saved_sources; });
    }
    // Signs in by a mailed code and forgets the requests the stand-in saw so far.
    void sign_in(const std::string& email) {
        auto started = cloud::cloud_auth_start(*session, email);
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code(email);
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    SearchProgress sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    bool logged(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    test::CleanHttpSeam seam;
    std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock cloud_clock;
    std::shared_ptr<cloud::CloudSession> session;
    AssetSearchSources saved_sources;
    std::vector<std::string> lines;
};

}  // namespace qb::assets::fixtures
