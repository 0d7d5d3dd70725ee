// The asset search against the cloud stand-in's stock search, signed in with a session on the
// stand-in and published settings, the free sources replaced by recording stand-ins: what the
// cloud is asked, what it counts, which free sources it leaves out, and how its failures and a
// signed-out user change the search.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include <fmt/format.h>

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

namespace qb::assets::cloud_search_cases {
namespace {

using nlohmann::json;

std::shared_ptr<AppState> search_state() {
    static auto* dir = new test::TempDir();
    static std::shared_ptr<AppState> state = [] {
        auto made = test::make_test_state(dir->path()).state;
        publish_global_app_state(made);
        return global_app_state();
    }();
    return state;
}

class CloudAssetSearch : public test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        auto state = search_state();
        ASSERT_TRUE(state);
        // The video platform is off, so that only the sources below are asked.
        ASSERT_TRUE(settings::update_settings(*state, json{{"youtubeFootage", "off"}}));
        saved = asset_search_sources();
        update_asset_search_sources([this](AssetSearchSources& s) {
            for (auto [slot, name] : {std::pair{&s.pexels, "pexels"},
                                      {&s.pixabay, "pixabay"},
                                      {&s.wikimedia, "wikimedia"},
                                      {&s.openverse, "openverse"},
                                      {&s.nasa, "nasa"},
                                      {&s.archive, "archive"}}) {
                *slot = [this,
                         name = std::string(name)](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
                    std::lock_guard lock(mutex);
                    asked.push_back(fmt::format("{} {} '{}'", name, q.video ? "video" : "foto", q.query));
                    if (name == "wikimedia" && wikimedia_fails)
                        return fail(AppError::other("Wikimedia: HTTP 500 – server-side error"));
                    return std::vector<AssetCandidate>{};
                };
            }
        });
        session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), clock.clock());
        cloud::install_cloud_session(session);
    }
    void TearDown() override {
        cloud::install_cloud_session(nullptr);
        update_asset_search_sources([this](AssetSearchSources& s) { s = saved; });
    }
    void sign_in() {
        auto started = cloud::cloud_auth_start(*session, "footage@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("footage@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    Result<std::vector<AssetCandidate>> search(std::vector<std::string> queries) {
        return search_assets({std::move(queries), "any", 8, true},
                             [this](std::string_view l) { lines.emplace_back(l); });
    }
    std::vector<std::string> sorted_asked() {
        std::lock_guard lock(mutex);
        auto copy = asked;
        std::sort(copy.begin(), copy.end());
        return copy;
    }

    test::CleanHttpSeam seam;
    std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
    AssetSearchSources saved;
    std::mutex mutex;
    std::vector<std::string> asked;
    bool wikimedia_fails = false;
    std::vector<std::string> lines;
};

TEST_F(CloudAssetSearch, TheCloudCoversTheStockLibrariesAndItsRefusedLicencesAreDroppedSilently) {
    sign_in();
    std::string long_query(150, 'h');
    auto found = search({"  harbour crane ", "apollo launch", long_query});
    ASSERT_TRUE(found) << found.error().display();

    // The cleaned queries, in the body's fixed key order, with an idempotency key.
    auto sent = standin->requests("/v1/assets/search");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ((*sent)[0]["body"], json({{"kind", "any"},
                                        {"perProvider", 8},
                                        {"portrait", true},
                                        {"queries", {"harbour crane", "apollo launch", std::string(100, 'h')}}})
                                      .dump());
    bool keyed = false;
    for (const auto& header : (*sent)[0]["headers"]) keyed = keyed || header[0] == "Idempotency-Key";
    EXPECT_TRUE(keyed);

    // 12 harbour candidates, two of them non-commercial; nothing local for the stock libraries,
    // NASA only for the query of its topics.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ORVANTE Cloud: 10 footage candidates");
    EXPECT_EQ(sorted_asked(), (std::vector<std::string>{"nasa foto 'apollo launch'", "nasa video 'apollo launch'"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "youtube: skipped – API key missing"), 1);
    ASSERT_EQ(found->size(), 10u);
    for (const auto& c : *found) {
        EXPECT_EQ(c.query, "harbour crane");
        EXPECT_NE(c.license, "CC BY-NC 4.0");
        EXPECT_TRUE(c.url.starts_with(standin->base_url() + "/files/")) << c.url;
    }
}

TEST_F(CloudAssetSearch, AnEmptyCloudAnswerStillCountsAsSuccess) {
    sign_in();
    auto found = search({"zebra"});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(lines.at(0), "ORVANTE Cloud: 0 footage candidates");
    EXPECT_TRUE(sorted_asked().empty());
}

TEST_F(CloudAssetSearch, ACloudFailureSendsTheSearchToTheFreeSourcesWhoseFailureIsTheResult) {
    sign_in();
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/assets/search"},
                                      {"status", 503},
                                      {"code", "provider_unavailable"},
                                      {"message", "Stock libraries unreachable."}}));
    wikimedia_fails = true;
    auto found = search({"zebra"});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(), "Search failed: wikimedia: Wikimedia: HTTP 500 – server-side error");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("ORVANTE Cloud footage search failed (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(") – searching the free sources directly")) << lines[0];
    EXPECT_EQ(sorted_asked(), (std::vector<std::string>{"openverse foto 'zebra'", "wikimedia foto 'zebra'",
                                                        "wikimedia video 'zebra'"}));
}

TEST_F(CloudAssetSearch, SignedOutTheSearchIsTheLocalSearchAlone) {
    wikimedia_fails = true;
    auto found = search({"harbour crane"});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().display(),
              "Search failed: wikimedia: Wikimedia: HTTP 500 – server-side error; "
              "wikimedia: Wikimedia: HTTP 500 – server-side error");
    for (const auto& line : lines) EXPECT_EQ(line.find("ORVANTE Cloud"), std::string::npos) << line;
    auto sent = standin->requests("/v1/assets/search");
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->empty());
}

}  // namespace
}  // namespace qb::assets::cloud_search_cases
