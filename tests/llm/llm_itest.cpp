// The AI text gateway against the cloud stand-in: schema answers that the caller's own record
// reader accepts, the disk cache that keeps repeated requests away from the service, queued
// answers of a purpose, web sources and errors passed through.
#include "llm/llm.hpp"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/test_clock.hpp"
#include "json/json.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace qb::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What a research caller reads from the answer, with the strict record reader.
struct Fact {
    std::string claim;
    std::string confidence;
    std::int32_t year = 0;
    double weight = 0;
    bool operator==(const Fact&) const = default;
};
QB_JSON_RECORD(Fact);
QB_JSON_RECORD(Fact) {
    static constexpr qb::json::Field fields[] = {
        qb::json::field<&Fact::claim>("claim"),
        qb::json::field<&Fact::confidence>("confidence"),
        qb::json::field<&Fact::year>("year"),
        qb::json::field<&Fact::weight>("weight"),
    };
    return {"Fact", fields};
}
// The nested facts are read through the Fact record above, and the equality operators of both
// types let the cached and fetched answers be compared as whole records.
struct Findings {
    std::string topic;
    std::vector<Fact> facts;
    std::vector<std::string> keywords;
    bool verified = false;
    bool operator==(const Findings&) const = default;
};
QB_JSON_RECORD(Findings);
QB_JSON_RECORD(Findings) {
    static constexpr qb::json::Field fields[] = {
        qb::json::field<&Findings::topic>("topic"),
        qb::json::field<&Findings::facts>("facts"),
        qb::json::field<&Findings::keywords>("keywords"),
        qb::json::field<&Findings::verified>("verified"),
    };
    return {"Findings", fields};
}

// Closes the object to properties that are not listed. Names in required are taken as given and
// not checked against properties, so a typo there yields a schema no answer can satisfy.
json object_schema(json properties, std::vector<std::string> required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", required},
            {"additionalProperties", false}};
}

// The property names must match the fields registered for Fact and Findings, or the record reader
// cannot fill them. The limits (claim up to 60, year 1800 to 1900, weight strictly between 0 and
// 1, 3 to 6 facts, up to 2 keywords) are repeated as expectations in the first test, so change
// both together.
json findings_schema() {
    auto fact = object_schema(
        {{"claim", {{"type", "string"}, {"maxLength", 60}}},
         {"confidence", {{"type", "string"}, {"enum", {"confirmed", "likely", "uncertain"}}}},
         {"year", {{"type", "integer"}, {"minimum", 1800}, {"maximum", 1900}}},
         {"weight", {{"type", "number"}, {"exclusiveMinimum", 0}, {"exclusiveMaximum", 1}}}},
        {"claim", "confidence", "year", "weight"});
    return object_schema({{"topic", {{"type", "string"}}},
                          {"facts", {{"type", "array"}, {"items", fact}, {"minItems", 3}, {"maxItems", 6}}},
                          {"keywords", {{"type", "array"}, {"items", {{"type", "string"}}}, {"maxItems", 2}}},
                          {"verified", {{"type", "boolean"}}}},
                         {"topic", "facts", "keywords", "verified"});
}

// Fixture with a cache folder, a signed-in session and a hand-moved clock for each test. Members
// initialise in declaration order and depend on it: cache_dir reads temp, session reads store and
// clock, and cache_clock reads monotonic.
struct LlmItest : qb::test::StandinSuite {
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ::setenv(std::string(cache_dir_variable).c_str(), cache_dir.c_str(), 1);
        // Without a scope the requests go out with the "balanced" tier, which the tests rely on
        // when they compute cache keys.
        cloud::set_cloud_scope(std::nullopt);
        sign_in();
        // Empties the request log so that the submission counts in the tests start from zero.
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    // The environment variable and the cloud scope belong to the process, not to the fixture, and
    // would reach the next test if they were left set.
    void TearDown() override {
        ::unsetenv(std::string(cache_dir_variable).c_str());
        cloud::set_cloud_scope(std::nullopt);
    }

    void sign_in() {
        auto started = cloud::cloud_auth_start(session, "ada@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("ada@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
    }

    // The text jobs submitted since the log was last cleared.
    std::vector<json> submissions() {
        // Keeps the POST entries in log order, so index 0 is the oldest submission. If the log
        // cannot be read, the EXPECT records the failure and the list stays empty instead of a
        // missing value being dereferenced.
        std::vector<json> out;
        auto log = standin->requests("/v1/ai/llm");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log)
                if (r["method"] == "POST") out.push_back(json::parse(r["body"].get<std::string>()));
        return out;
    }

    // Collects the progress messages in lines, copying each one because a string_view may not
    // outlive the callback. The list grows over several calls, so a test that counts messages
    // clears it first.
    Result<LlmResponse> ask(LlmCache& cache, const LlmRequest& request) {
        return request_llm(session, cache, request, [this](std::string_view line) { lines.emplace_back(line); });
    }

    test::TempDir temp;
    std::filesystem::path cache_dir = temp.path() / "llm-cache";
    std::shared_ptr<test::MemoryCredentialStore> store = std::make_shared<test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    cloud::CloudSession session{store, standin ? standin->base_url() : "", clock.clock()};
    std::shared_ptr<std::chrono::steady_clock::time_point> monotonic =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(5));
    // The steady time is the one the tests move, while the wall clock stays real. The lambda holds
    // the shared pointer by value, so advancing *monotonic is seen by the caches already built
    // from this clock.
    LlmCacheClock cache_clock{[m = monotonic] { return *m; }, [] { return std::chrono::system_clock::now(); }};
    std::vector<std::string> lines;
};

// Splits on spaces only: punctuation stays attached to its word, repeated spaces give no empty
// words, and duplicates collapse in the set.
std::set<std::string> words_of(std::string_view text) {
    std::set<std::string> out;
    std::string word;
    // The appended space ends the last word, which would otherwise never be inserted.
    for (char c : std::string(text) + " ") {
        if (c == ' ') {
            if (!word.empty()) out.insert(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    return out;
}

TEST_F(LlmItest, SchemaAnswerReadsAsTheCallersRecordAndRepeatsComeFromDisk) {
    const std::string prompt = "Lighthouse keepers of the Atlantic coast, their lamps and storms";
    LlmRequest request;
    request.role = LlmRole::research;
    // The marker sits on a line of its own. One of the two line breaks around it goes with it, so
    // the text expected at the service below has a single break between the sentences.
    request.system = "You research facts.\n<<cache>>\nAnswer in JSON.";
    request.parts = {LlmPart::text(prompt)};
    request.schema = qb::json::Any(findings_schema());
    request.max_tokens = 1200;
    LlmCache cache(cache_clock);

    auto first = ask(cache, request);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(first->json);
    // Reading into the record proves the names and types. The ranges are not part of the record,
    // so they are checked one by one below.
    auto findings = qb::json::read_value<Findings>(first->json->get());
    ASSERT_TRUE(findings) << findings.error().text() << "\n" << first->json->get().dump();
    EXPECT_GE(findings->facts.size(), 3u);
    EXPECT_LE(findings->facts.size(), 6u);
    EXPECT_LE(findings->keywords.size(), 2u);
    // The prompt again without its comma: words_of would keep "coast," with the comma, and a claim
    // containing "coast" would not be found.
    auto prompt_words = words_of("Lighthouse keepers of the Atlantic coast their lamps and storms");
    for (const auto& fact : findings->facts) {
        EXPECT_TRUE(fact.confidence == "confirmed" || fact.confidence == "likely" || fact.confidence == "uncertain");
        EXPECT_GE(fact.year, 1800);
        EXPECT_LE(fact.year, 1900);
        EXPECT_GT(fact.weight, 0.0);
        EXPECT_LT(fact.weight, 1.0);
        EXPECT_LE(fact.claim.size(), 60u);
        for (const auto& w : words_of(fact.claim)) EXPECT_TRUE(prompt_words.count(w)) << w;
    }
    EXPECT_EQ(first->provider, "quillbay");
    EXPECT_EQ(first->model, "cloud");

    // What reached the service: the marker removed, the schema unchanged, the thread's tier.
    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["system"], "You research facts.\nAnswer in JSON.");
    EXPECT_EQ(sent[0]["schema"], findings_schema());
    EXPECT_EQ(sent[0]["purpose"], "research");
    EXPECT_EQ(sent[0]["quality"], "balanced");
    // The tier is part of the key, so it must be the one the request was sent with. The key is
    // also the name of the file on disk.
    auto key = llm_cache_key(request, "balanced");
    ASSERT_TRUE(key);
    EXPECT_TRUE(std::filesystem::exists(cache_dir / (*key + ".json")));

    // Within ten minutes of the answer the same request goes to the service again.
    *monotonic += 599s;
    // The first answer is already on disk, but 599 s is inside the 600 s window, so it is not used
    // and a second submission follows.
    auto second = ask(cache, request);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(submissions().size(), 2u);

    // Ten minutes after the last answer, the disk answers and the service hears nothing.
    *monotonic += 601s;
    // The second answer restarted the window at 599 s. The clock now stands at 1200 s, 601 s after
    // that answer, so the disk may serve. Clearing the list leaves only the message of the third
    // call to count.
    lines.clear();
    auto third = ask(cache, request);
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(submissions().size(), 2u);
    EXPECT_EQ(third->json->get(), second->json->get());
    EXPECT_EQ(qb::json::read_value<Findings>(third->json->get()), qb::json::read_value<Findings>(second->json->get()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "AI research reused from the result cache – no cost (same request answered 0 h ago, cloud, "
                        "input 0 / output 0 tokens saved)");

    // After a restart (a new map of recent answers) the disk answers at once.
    LlmCache restarted(cache_clock);
    ASSERT_TRUE(ask(restarted, request));
    EXPECT_EQ(submissions().size(), 2u);

    // Another tier is another request.
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-3", "premium", std::nullopt});
    // The same cache has just served this request from disk under the balanced tier. The premium
    // scope changes the key, so nothing stored matches and a third submission is made.
    ASSERT_TRUE(ask(restarted, request));
    cloud::set_cloud_scope(std::nullopt);
    auto all = submissions();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2]["quality"], "premium");
}

TEST_F(LlmItest, IdenticalAnswersForIdenticalRequests) {
    LlmRequest request;
    request.role = LlmRole::storyboard;
    request.parts = {LlmPart::text("Three scenes about bees")};
    request.schema = qb::json::Any(findings_schema());
    request.max_tokens = 500;
    LlmCache cache(cache_clock);
    auto a = ask(cache, request);
    auto b = ask(cache, request);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->json->get(), b->json->get());
    request.parts = {LlmPart::text("Three scenes about ants")};
    auto c = ask(cache, request);
    ASSERT_TRUE(c);
    EXPECT_NE(a->json->get(), c->json->get());
}

TEST_F(LlmItest, UncachedRolesNeverTouchTheDisk) {
    LlmRequest request;
    request.role = LlmRole::script;
    request.system = "Write.";
    request.parts = {LlmPart::text("A script about tides")};
    request.max_tokens = 700;
    LlmCache cache(cache_clock);
    auto first = ask(cache, request);
    ASSERT_TRUE(first) << first.error().display();
    *monotonic += 3600s;
    // An hour has passed and the map of recent answers is new, so a stored answer would be used if
    // there were one. The second submission shows that this role has none.
    LlmCache restarted(cache_clock);
    ASSERT_TRUE(ask(restarted, request));
    EXPECT_EQ(submissions().size(), 2u);
    // The fixture only names this folder and never creates it, so its mere existence would mean
    // that something was written.
    EXPECT_FALSE(std::filesystem::exists(cache_dir));

    // Free text: no JSON answer is looked for, and none is present.
    EXPECT_FALSE(first->json);
    EXPECT_TRUE(first->text.starts_with("script answer: A script about tides")) << first->text;
}

TEST_F(LlmItest, QueuedAnswersOfAPurpose) {
    // A judge request is sent as "review", so it gets the answer queued for that purpose.
    ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers",
                                 json{{"purpose", "review"}, {"text", "Verdict below.\n```json\n[3, 1, 2]\n```\nDone."}}));
    // Queued answers are handed out in the order they were posted, whatever the prompt says, so
    // the three calls below must keep this order.
    ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers", json{{"purpose", "review"}, {"result", nullptr}}));
    ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers",
                                 json{{"purpose", "review"}, {"json", nullptr}, {"text", "{\"ok\": true} is my answer"}}));

    LlmRequest request;
    request.role = LlmRole::judge;
    request.parts = {LlmPart::text("Rank the takes")};
    request.schema = qb::json::Any(json{{"type", "array"}, {"items", {{"type", "integer"}}}});
    request.max_tokens = 100;
    LlmCache cache(cache_clock);

    auto fenced = ask(cache, request);
    ASSERT_TRUE(fenced) << fenced.error().display();
    // The JSON is taken out of the fenced block, while the text keeps the whole answer with the
    // sentences around it.
    EXPECT_EQ(fenced->json->get(), json::parse("[3, 1, 2]"));
    EXPECT_TRUE(fenced->text.starts_with("Verdict below."));

    // A job without a result: no JSON, so the call fails and nothing replaces the stored answer.
    *monotonic += 601s;
    // A new prompt gives a new key, so the answer stored for the first request cannot hide the
    // failure.
    request.parts = {LlmPart::text("Rank the other takes")};
    auto none = ask(cache, request);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::Other);
    EXPECT_EQ(none.error().display(), "AI did not return valid JSON.");
    auto key = llm_cache_key(request, "balanced");
    EXPECT_FALSE(std::filesystem::exists(cache_dir / (*key + ".json")));
    // A failed call does not count as an answer, so it opens no ten-minute window for this key
    // either.
    EXPECT_FALSE(cache.recently_answered(*key));

    // JSON framed by a sentence, under a null "json".
    auto framed = ask(cache, request);
    ASSERT_TRUE(framed) << framed.error().display();
    // The schema asks for an array and the answer is an object, yet the call succeeds: the fit to
    // the schema is not enforced here, and a caller has to check what it reads.
    EXPECT_EQ(framed->json->get(), (json{{"ok", true}}));

    // The queue is used up: the stand-in's own answer follows, shaped by the schema.
    request.parts = {LlmPart::text("Rank a third set")};
    auto own = ask(cache, request);
    ASSERT_TRUE(own) << own.error().display();
    ASSERT_TRUE(own->json->get().is_array());
    for (const auto& n : own->json->get()) EXPECT_TRUE(n.is_number_integer()) << own->json->get().dump();
    // Each of the four calls reached the service, including the one that failed.
    EXPECT_EQ(submissions().size(), 4u);
}

TEST_F(LlmItest, WebSearchBringsSources) {
    LlmRequest request;
    request.role = LlmRole::research_search;
    request.parts = {LlmPart::text("Tallest lighthouses in Europe")};
    request.max_tokens = 900;
    request.web_search = 2;
    LlmCache cache(cache_clock);
    auto answer = ask(cache, request);
    ASSERT_TRUE(answer) << answer.error().display();
    ASSERT_FALSE(answer->web_sources.empty());
    for (const auto& s : answer->web_sources) {
        EXPECT_TRUE(s.url.starts_with("https://")) << s.url;
        EXPECT_FALSE(s.title.empty());
    }
    // The plain number 2 of the request travels as an object with maxUses.
    EXPECT_EQ(submissions().at(0)["webSearch"], (json{{"maxUses", 2}}));

    // The sources come back from disk too.
    LlmCache restarted(cache_clock);
    // The clock has not moved, so the first cache would still go to the service. The new one has
    // no recent answers and reads the disk, which is why the count stays at one.
    auto again = ask(restarted, request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->web_sources, answer->web_sources);
    EXPECT_EQ(submissions().size(), 1u);
}

TEST_F(LlmItest, CloudFailuresPassThroughAndCacheNothing) {
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/llm"}, {"status", 402}, {"code", "insufficient_credits"},
                                      {"message", "No credit left."}}));
    LlmRequest request;
    request.role = LlmRole::coherence;
    request.parts = {LlmPart::text("Check the story")};
    request.max_tokens = 300;
    LlmCache cache(cache_clock);
    auto refused = ask(cache, request);
    ASSERT_FALSE(refused);
    // The text is chosen by the error code: the message injected above, "No credit left.", does
    // not appear in it.
    EXPECT_EQ(refused.error().display(),
              "CLOUD:insufficient_credits: Not enough AI credit. Top up in Account \u2192 AI credit.");
    EXPECT_FALSE(std::filesystem::exists(cache_dir));
    auto key = llm_cache_key(request, "balanced");
    EXPECT_FALSE(cache.recently_answered(*key));

    // A job the service reports as failed ends the call with its message.
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script",
                                 json{{"outcomes", {{{"outcome", "failed"}, {"errorCode", "provider_unavailable"}}}}}));
    // The same request gets past the earlier refusal and now fails as a job. Its message lacks the
    // CLOUD: prefix that a refused request carries.
    auto failed = ask(cache, request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display().find("CLOUD:"), std::string::npos) << failed.error().display();
    EXPECT_FALSE(std::filesystem::exists(cache_dir));
}

TEST_F(LlmItest, TheStandinRefusesMalformedBodies) {
    // Bodies the gateway never sends, checked at the door so that a client bug shows at once.
    for (const auto& body : {json{{"purpose", "poetry"}, {"maxTokens", 1}, {"parts", json::array()}, {"system", ""}},
                             json{{"purpose", "review"}, {"maxTokens", -1}, {"parts", json::array()}, {"system", ""}},
                             json{{"purpose", "review"}, {"maxTokens", 1}, {"parts", {{{"type", "audio"}}}}, {"system", ""}},
                             json{{"purpose", "review"}, {"maxTokens", 1}, {"parts", json::array()}, {"system", ""},
                                  {"webSearch", {{"maxUses", "two"}}}}}) {
        // Calls the job layer directly, because request_llm builds its own body and could not
        // produce these. The cases are an unknown purpose, a negative token limit, an unknown part
        // type and a search limit given as text.
        auto result = cloud::run_cloud_job(session, "/v1/ai/llm", body, {});
        ASSERT_FALSE(result) << body.dump();
        EXPECT_TRUE(result.error().display().starts_with("CLOUD:validation: ")) << result.error().display();
    }
}

}  // namespace
}  // namespace qb::llm
