// The asset search against the cloud stand-in's stock search, signed in with a session on the
// stand-in and published settings, the free sources replaced by recording stand-ins: what the
// cloud is asked, what it counts, which free sources it leaves out, and how its failures and a
// signed-out user change the search.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include <fmt/format.h>

#include "assets/asset_search_fixture.hpp"

namespace qb::assets::cloud_search_cases {
namespace {

using nlohmann::json;

// Puts recording functions in the place of six sources, so a test can compare what the cloud was
// asked with what was still asked locally. The base class restores the saved sources after each
// test, which matters because they are shared by the whole process.
class CloudAssetSearch : public fixtures::AssetSearchStandinTest {
protected:
    void SetUp() override {
        // The video platform is off, so that only the sources below are asked.
        start("off");
        // A failed ASSERT inside start only returns from start, so the failure has to be looked
        // for here before the sources are replaced.
        if (HasFatalFailure()) return;
        update_asset_search_sources([this](AssetSearchSources& s) {
            // Each slot is a pointer into the sources, so writing through it replaces that
            // library's search function. Only the first pair spells out its type; the others
            // follow it.
            for (auto [slot, name] : {std::pair{&s.pexels, "pexels"},
                                      {&s.pixabay, "pixabay"},
                                      {&s.wikimedia, "wikimedia"},
                                      {&s.openverse, "openverse"},
                                      {&s.nasa, "nasa"},
                                      {&s.archive, "archive"}}) {
                *slot = [this,
                         name = std::string(name)](const ProviderQuery& q) -> Result<std::vector<AssetCandidate>> {
                    // One lock covers the shared record for all six sources, and sorted_asked
                    // takes it too, so calls from different threads can't damage the list.
                    std::lock_guard lock(mutex);
                    asked.push_back(fmt::format("{} {} '{}'", name, q.video ? "video" : "foto", q.query));
                    // Checked after the call is recorded, so a failing source still shows up as
                    // asked.
                    if (name == "wikimedia" && wikimedia_fails)
                        return fail(AppError::other("Wikimedia: HTTP 500 – server-side error"));
                    return std::vector<AssetCandidate>{};
                };
            }
        });
    }
    // The fields are filled by position: queries, kind, results per provider, portrait. They
    // return as any, 8 and true in the body that the cloud receives.
    Result<std::vector<AssetCandidate>> search(std::vector<std::string> queries) {
        return search_assets({std::move(queries), "any", 8, true}, sink());
    }
    // Sorted because the order in which the sources are called is not fixed; expected lists must
    // therefore be written in alphabetical order.
    std::vector<std::string> sorted_asked() {
        std::lock_guard lock(mutex);
        auto copy = asked;
        std::sort(copy.begin(), copy.end());
        return copy;
    }

    std::mutex mutex;
    std::vector<std::string> asked;
    // Has to be set before the search starts, since the replaced wikimedia source reads it on each
    // call.
    bool wikimedia_fails = false;
};

TEST_F(CloudAssetSearch, TheCloudCoversTheStockLibrariesAndItsRefusedLicencesAreDroppedSilently) {
    sign_in("footage@example.com");
    std::string long_query(150, 'h');
    auto found = search({"  harbour crane ", "apollo launch", long_query});
    ASSERT_TRUE(found) << found.error().display();

    // The cleaned queries, in the body's fixed key order, with an idempotency key.
    auto sent = standin->requests("/v1/assets/search");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->size(), 1u);
    // Compared as text, so the key order counts; nlohmann's json writes its keys alphabetically.
    // The spaces around the first query are gone and the 150 letters are cut to 100.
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
    // NASA is asked twice for one query because the kind any covers both pictures and clips.
    EXPECT_EQ(sorted_asked(), (std::vector<std::string>{"nasa foto 'apollo launch'", "nasa video 'apollo launch'"}));
    // The line appears once for the whole search, not once for each of the three queries.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "youtube: skipped – API key missing"), 1);
    ASSERT_EQ(found->size(), 10u);
    for (const auto& c : *found) {
        EXPECT_EQ(c.query, "harbour crane");
        EXPECT_NE(c.license, "CC BY-NC 4.0");
        EXPECT_TRUE(c.url.starts_with(standin->base_url() + "/files/")) << c.url;
    }
}

TEST_F(CloudAssetSearch, AnEmptyCloudAnswerStillCountsAsSuccess) {
    sign_in("footage@example.com");
    auto found = search({"zebra"});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(lines.at(0), "ORVANTE Cloud: 0 footage candidates");
    // An empty answer is not treated as a failure: wikimedia and openverse stay unasked, whereas
    // the same query reaches both of them when the cloud fails.
    EXPECT_TRUE(sorted_asked().empty());
}

TEST_F(CloudAssetSearch, TheCloudMayNameOnlyWebMaterialAndOneUnreadableCandidateEmptiesItsList) {
    sign_in("footage@example.com");
    // Fills in every field with acceptable values, so that id, provider and url alone decide what
    // happens to a candidate.
    auto candidate = [](std::string id, std::string provider, std::string url) {
        return json{{"id", id},
                    {"provider", provider},
                    {"kind", "video"},
                    {"url", url},
                    {"thumbUrl", nullptr},
                    {"width", 1920},
                    {"height", 1080},
                    {"durationSec", 10.0},
                    {"title", "Harbour"},
                    {"author", nullptr},
                    {"sourcePage", nullptr},
                    {"license", "CC0"},
                    {"licenseUrl", nullptr},
                    {"attributionRequired", false},
                    {"query", "harbour"}};
    };
    auto answer = [&](json candidates) {
        ASSERT_TRUE(standin->control(
            "POST", "/_standin/inject",
            json{{"path", "/v1/assets/search"}, {"status", 200}, {"json", {{"candidates", std::move(candidates)}}}}));
    };
    // The user's own material and local links are never taken from the cloud.
    answer(json::array({candidate("user:own:1", "user", "file:///home/someone/private.mp4"),
                        candidate("pexels:video:2", "pexels", "file:///etc/passwd"),
                        candidate("pexels:video:3", "pexels", "https://videos.example.org/3.mp4")}));
    auto found = search({"harbour"});
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(lines.at(0), "ORVANTE Cloud: 1 footage candidates");
    // Of the three, the first is dropped for its provider and the second for its file link, which
    // leaves the https one.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).id, "pexels:video:3");

    // Without this, the first line would still be the one from the search before.
    lines.clear();
    // The second entry has a number as its id and nothing else. It takes the valid first entry
    // down with it, yet the search itself still succeeds with an empty list.
    answer(json::array({candidate("pexels:video:3", "pexels", "https://videos.example.org/3.mp4"), json{{"id", 4}}}));
    auto unreadable = search({"harbour"});
    ASSERT_TRUE(unreadable) << unreadable.error().display();
    EXPECT_EQ(lines.at(0), "ORVANTE Cloud: 0 footage candidates");
    EXPECT_TRUE(unreadable->empty());
    // The record is not cleared between the searches, so this covers both of them.
    EXPECT_TRUE(sorted_asked().empty());
}

TEST_F(CloudAssetSearch, ACloudFailureSendsTheSearchToTheFreeSourcesWhoseFailureIsTheResult) {
    sign_in("footage@example.com");
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/assets/search"},
                                      {"status", 503},
                                      {"code", "provider_unavailable"},
                                      {"message", "Stock libraries unreachable."}}));
    wikimedia_fails = true;
    auto found = search({"zebra"});
    // Openverse answers with an empty list and no error, but as nothing was found at all, the two
    // wikimedia failures become the result.
    ASSERT_FALSE(found);
    // Both Commons jobs (clips and pictures) failed.
    EXPECT_EQ(found.error().display(),
              "Search failed: wikimedia: Wikimedia: HTTP 500 – server-side error; "
              "wikimedia: Wikimedia: HTTP 500 – server-side error");
    ASSERT_FALSE(lines.empty());
    // Only the two ends of the line are compared; the cause in the brackets is left open.
    EXPECT_TRUE(lines[0].starts_with("ORVANTE Cloud footage search failed (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(") – searching the free sources directly")) << lines[0];
    // The stock libraries are missing here too: the cloud's failure does not send the query to the
    // pexels and pixabay sources.
    EXPECT_EQ(sorted_asked(), (std::vector<std::string>{"openverse foto 'zebra'", "wikimedia foto 'zebra'",
                                                        "wikimedia video 'zebra'"}));
}

// No sign_in here, so the session that start installed stays signed out. The failing wikimedia
// source gives the same error text as after a cloud failure, but without any cloud line ahead of
// it.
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
