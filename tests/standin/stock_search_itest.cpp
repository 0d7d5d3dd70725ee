// The stand-in's stock search: candidates of its catalogue matched on the query words, the
// query kept exactly as sent, the per-library limit and the kind, real files behind the links,
// the refused licences among them, no charge, the topics the studio's own examples and roads
// ask for, the body's checks, and one answer for two equal searches sent at once under one key.
#include <set>
#include <thread>

#include "standin/standin_fixture.hpp"

namespace qb::test {
namespace {

class StandinStockSearch : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        token_ = sign_in_by_code("stock@example.com").access;
    }
    StandinReply search(const json& body) { return call("POST", "/v1/assets/search", body, token_); }
    std::string token_;
};

json body_of(json queries, std::string kind = "any", int per_provider = 8) {
    return json{{"kind", std::move(kind)}, {"perProvider", per_provider}, {"portrait", true}, {"queries", queries}};
}

// The path of a file address of the stand-in ("http://127.0.0.1:<port>/files/<id>").
std::string path_of(const std::string& url) { return url.substr(url.find("/files/")); }

TEST_F(StandinStockSearch, TheTopicsOfTheWizardsExamplesAndTheRoadsFindAClipAndAPhoto) {
    for (std::string query : {"honeybees on a flower", "rainbow sky", "Titanic iceberg", "GPS satellite",
                              "Apollo rocket launch", "dangerous animals wolf", "pilot landing the airplane",
                              "human brain", "mountain snow tent", "discipline training", "telescope planets"}) {
        SCOPED_TRACE(query);
        auto r = search(body_of(json::array({query})));
        ASSERT_EQ(r.status, 200) << r.body;
        std::set<std::string> kinds;
        const auto candidates = r.json()["candidates"];
        for (const auto& c : candidates) kinds.insert(c["kind"].get<std::string>());
        EXPECT_EQ(kinds, (std::set<std::string>{"image", "video"})) << r.body;
    }
}

TEST_F(StandinStockSearch, QueryWordsFindTheCatalogueWithRealFilesAndTheQueryAsSent) {
    auto before = call("GET", "/v1/wallet", std::nullopt, token_).json()["wallet"]["available"];
    auto r = search(body_of(json::array({"Harbour  Crane!", "zebra"})));
    ASSERT_EQ(r.status, 200) << r.body;
    auto candidates = r.json()["candidates"];
    ASSERT_EQ(candidates.size(), 12u) << r.body;
    int refused = 0;
    std::map<std::string, int> per_library;
    for (const auto& c : candidates) {
        EXPECT_EQ(c["query"], "Harbour  Crane!");
        refused += c["license"] == "CC BY-NC 4.0";
        ++per_library[c["provider"].get<std::string>()];
        EXPECT_EQ(c.size(), 15u) << c.dump();
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(per_library,
              (std::map<std::string, int>{{"openverse", 2}, {"pexels", 4}, {"pixabay", 3}, {"wikimedia", 3}}));
    EXPECT_EQ(call("GET", "/v1/wallet", std::nullopt, token_).json()["wallet"]["available"], before);

    // The links serve a JPEG picture and an MP4 clip.
    const auto& clip = candidates[0];
    EXPECT_EQ(clip["id"], "pexels:video:41001");
    EXPECT_EQ(clip["kind"], "video");
    auto video = call("GET", path_of(clip["url"]));
    ASSERT_EQ(video.status, 200);
    EXPECT_EQ(video.header("Content-Type"), "video/mp4");
    EXPECT_EQ(video.body.substr(4, 4), "ftyp");
    auto picture = call("GET", path_of(clip["thumbUrl"]));
    ASSERT_EQ(picture.status, 200);
    EXPECT_EQ(picture.body.substr(0, 2), "\xFF\xD8");

    // The limit holds per library and query; the kind narrows the answer.
    auto two = search(body_of(json::array({"harbour"}), "image", 2)).json()["candidates"];
    std::map<std::string, int> limited;
    for (const auto& c : two) {
        EXPECT_EQ(c["kind"], "image");
        ++limited[c["provider"].get<std::string>()];
    }
    EXPECT_EQ(limited, (std::map<std::string, int>{{"openverse", 2}, {"pexels", 2}, {"pixabay", 2}, {"wikimedia", 2}}));
    EXPECT_EQ(search(body_of(json::array({"zebra"}))).json(), json({{"candidates", json::array()}}));

    // The street entries carry the other refused licences.
    std::set<std::string> licences;
    auto street = search(body_of(json::array({"city night"}))).json();
    for (const auto& c : street["candidates"]) licences.insert(c["license"]);
    EXPECT_TRUE(licences.contains("All rights reserved"));
    EXPECT_TRUE(licences.contains("YouTube Standard License (short muted excerpt)"));
}

TEST_F(StandinStockSearch, BadBodiesAreRefusedAndErrorsCanBeInjected) {
    for (const auto& bad :
         {body_of(json::array({"x"}), "images"), body_of(json::array({"x"}), "any", 0),
          body_of(json::array({"x"}), "any", 21), body_of(json::array()), body_of(json::array({"  "})),
          body_of(json::array({std::string(101, 'a')})),
          json{{"kind", "any"}, {"perProvider", 8}, {"queries", json::array({"x"})}},
          json{{"kind", "any"}, {"perProvider", 8}, {"portrait", true}, {"queries", json::array({"x"})}, {"n", 1}}}) {
        auto r = search(bad);
        EXPECT_EQ(r.status, 400) << bad.dump();
        EXPECT_EQ(r.json()["error"]["code"], "validation") << bad.dump();
    }
    EXPECT_EQ(search(body_of(json::array({std::string(100, 'a')}))).status, 200);
    EXPECT_EQ(call("POST", "/v1/assets/search", body_of(json::array({"x"}))).status, 401);

    control(
        "POST", "/_standin/inject",
        json{{"path", "/v1/assets/search"}, {"status", 503}, {"code", "provider_unavailable"}, {"message", "down"}});
    EXPECT_EQ(search(body_of(json::array({"harbour"}))).status, 503);
    EXPECT_EQ(search(body_of(json::array({"harbour"}))).status, 200);
}

TEST_F(StandinStockSearch, TwoEqualSearchesAtOnceUnderOneKeyGetTheSameAnswer) {
    // Two scenes of one production search for the same words at the same moment, and the studio
    // keys a search by its body, so the second arrives while the first is worked out: the first
    // search of a process makes the catalogue's media files, which takes a while.
    const auto body = body_of(json::array({"wolf forest"}));
    const std::vector<std::pair<std::string, std::string>> key = {{"Idempotency-Key", "qb-same-search"}};
    StandinReply replies[2];
    std::thread second([&] { replies[1] = call("POST", "/v1/assets/search", body, token_, key); });
    replies[0] = call("POST", "/v1/assets/search", body, token_, key);
    second.join();
    for (const auto& r : replies) ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(replies[0].json()["candidates"], replies[1].json()["candidates"]);
    EXPECT_FALSE(replies[0].json()["candidates"].empty());
    // One of them is the other's answer given again.
    EXPECT_EQ(int(replies[0].header("Idempotent-Replayed") == "true") +
                  int(replies[1].header("Idempotent-Replayed") == "true"),
              1);
}

}  // namespace
}  // namespace qb::test
