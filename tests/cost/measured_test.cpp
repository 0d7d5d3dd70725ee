// The measured cost of productions from the usage lines their jobs logged, on a real library
// database, with the per-production cache in kv.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cost/cost.hpp"
#include "db/db.hpp"
#include "json/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::cost {
namespace {

// A line counts only if it starts with "AI " and holds one of the two done markers; the price is
// the number after "≈ $". Token counts that are missing read as 0, as in the video line, and
// "$.25" reads as 0.25. A malformed number rejects the whole line: "0.1.2" is not cut down to 0.1.
TEST(UsageLine, EnglishAndCzechLines) {
    struct Case {
        std::string_view text;
        std::optional<UsageLine> line;
    };
    const Case cases[] = {
        {"AI image done in 2.1s (input 0 / output 0 tokens, ≈ $0.041, low 1024×1536)", UsageLine{0.041, 0, 0}},
        {"AI script done in 12.0s (input 5200 / output 1800 tokens, ≈ $0.022)", UsageLine{0.022, 5200, 1800}},
        {"AI scénář hotovo za 3 s (vstup 100 / výstup 20 tokenů, ≈ $0.5)", UsageLine{0.5, 100, 20}},
        {"AI video done in 40s, ≈ $.25", UsageLine{0.25, 0, 0}},
        {"AI image done in 2s ≈ $0.1.2", std::nullopt},   // two points
        {"AI image done in 2s ≈ $", std::nullopt},        // no number
        {"AI image finished (≈ $0.1)", std::nullopt},     // neither " done in " nor " hotovo"
        {"Image done in 2s ≈ $0.1", std::nullopt},        // no "AI " at the start
        {"AI", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_usage_line(c.text), c.line) << c.text;
}

// Every test starts from a fresh library and writes its rows directly with SQL, so no job runs and
// the logged text alone decides the cost.
class MeasuredCost : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = test::make_test_state(dir_.path());
        ASSERT_TRUE(test_.state);
    }

    void sql(const std::string& text) {
        auto db = test_.state->db.lock();
        // The lock lasts only until this helper returns, which leaves the connection free for the
        // function under test. A failed ASSERT here ends the helper, not the test that called it.
        ASSERT_TRUE(db->exec(text)) << text;
    }
    // The production a job belongs to is the "id" inside its parameters. Empty `params` are stored
    // as NULL; other values go between single quotes unescaped, so they must not contain one.
    void job(std::string_view id, std::string_view kind, std::string_view status, std::string_view params) {
        sql(fmt::format("INSERT INTO jobs (id, kind, title, status, params_json, created_at) VALUES ('{}', '{}', 't', "
                        "'{}', {}, '2026-12-15T10:00:00.000Z')",
                        id, kind, status, params.empty() ? "NULL" : "'" + std::string(params) + "'"));
    }
    void log(std::string_view job_id, std::string_view text) {
        sql(fmt::format("INSERT INTO job_logs (job_id, at, level, text) VALUES ('{}', '2026-12-15T10:00:01.000Z', 'info', "
                        "'{}')",
                        job_id, text));
    }
    // A failed listing gives an empty vector, so a caller must check the size before it indexes.
    std::vector<JobCost> all() {
        auto costs = list_production_costs(*test_.state, {});
        EXPECT_TRUE(costs) << costs.error().display();
        return costs ? *costs : std::vector<JobCost>{};
    }

    // Declared before the state, so that it is destroyed after it: the database is closed before
    // its directory goes.
    test::TempDir dir_;
    test::TestState test_;
};

TEST_F(MeasuredCost, JobSummaryByKindOfWork) {
    job("j1", "production", "running", R"({"id":"p1"})");
    // Two amounts stand in this line: 0.0123 goes to the script and the total, while the list
    // price of 0.004 appears only in the closing remark.
    log("j1", "AI script done in 3.0s (input 1000 / output 200 tokens, ≈ $0.0123, API list price $0.004)");
    log("j1", "AI research_search done in 1.0s (input 10 / output 2 tokens, ≈ $0.002)");
    log("j1", "AI image done in 2.1s (input 0 / output 0 tokens, ≈ $0.041, low 1024×1536)");
    log("j1", "AI výřez hotovo (vstup 0 / výstup 0, ≈ $0.005)");
    log("j1", "AI video done in 40.0s (input 0 / output 0 tokens, ≈ $0.300)");
    log("j1", "AI shots done in 4.0s (input 1 / output 1 tokens, ≈ $0.010)");
    log("j1", "AI music done in 9.0s (input 0 / output 0 tokens, ≈ $0.100)");
    log("j1", "Stage script done");
    // Images are 0.041 + 0.005 = 0.046, the Czech "výřez" line included. The total is 0.0123 +
    // 0.002 + 0.010 + 0.046 + 0.300 + 0.100 = 0.4703, shown as 0.470. The order of the parts is
    // fixed: shots come before images although they were logged later.
    EXPECT_EQ(sum_job_llm_usage(*test_.state, "j1"),
              "Cost: script $0.012, research $0.002, shots $0.010, images $0.046, clips $0.300, music $0.100, "
              "total $0.470 (text AI ran on the Claude Code subscription – at API list prices it would add $0.004)");
    job("j2", "production", "running", R"({"id":"p1"})");
    log("j2", "Stage script done");
    // A job with no usage line has no summary at all, rather than one with a total of zero.
    EXPECT_EQ(sum_job_llm_usage(*test_.state, "j2"), std::nullopt);
    EXPECT_EQ(sum_job_llm_usage(*test_.state, "missing"), std::nullopt);
}

TEST_F(MeasuredCost, FinishedJobsAreMeasuredOnceAndOpenJobsEveryTime) {
    job("a1", "production", "completed", R"({"id":"p1"})");
    log("a1", "AI image done in 2.0s (input 0 / output 0 tokens, ≈ $0.041, x)");
    log("a1", "AI scénář hotovo (vstup 300 / výstup 40, ≈ $0.0104)");
    job("a2", "fix", "running", R"({"id":"p1"})");
    log("a2", "AI video done in 30.0s (input 0 / output 0 tokens, ≈ $0.250)");
    // A failed job without any usage still counts as a run of its production, which is why p0 is
    // listed below.
    job("b1", "render", "failed", R"({"id":"p0"})");
    job("x1", "probe", "completed", R"({"id":"p1"})");  // not a production kind
    log("x1", "AI image done in 2.0s (input 0 / output 0 tokens, ≈ $9.000)");
    job("x2", "production", "completed", R"(["p1"])");  // parameters that are no object
    job("x3", "production", "completed", "");
    // p2 exists only in the cache: its job "old" has no row in jobs, and its cost must still be
    // listed.
    sql(R"(INSERT INTO kv (key, value) VALUES ('cost:p2', '{"jobs":{"old":{"usd":0.5,"calls":2,"inputTokens":7,"outputTokens":3}}}'))");
    // A key with the prefix twice names the production after every prefix.
    sql(R"(INSERT INTO kv (key, value) VALUES ('cost:cost:p3', '{"jobs":{}}'))");

    auto costs = all();
    ASSERT_EQ(costs.size(), 4u);
    EXPECT_EQ(costs[0], (JobCost{"p0", 0.0, 0.0, 0.0, 0, 0, 0, 1, false}));
    // The fields after the id are usd, AI usd, voice usd, calls, input tokens, output tokens, runs
    // and measured. Here 0.041 + 0.0104 + 0.25 = 0.3014 is rounded to 0.301, from three calls in
    // two runs.
    EXPECT_EQ(costs[1], (JobCost{"p1", 0.301, 0.301, 0.0, 3, 300, 40, 2, true}));
    EXPECT_EQ(costs[2], (JobCost{"p2", 0.5, 0.5, 0.0, 2, 7, 3, 1, true}));
    EXPECT_EQ(costs[3], (JobCost{"p3", 0.0, 0.0, 0.0, 0, 0, 0, 0, false}));

    // The finished job's first reading is kept: a later line in its log changes nothing, while
    // the open job is read again.
    log("a1", "AI image done in 2.0s (input 0 / output 0 tokens, ≈ $1.000, x)");
    log("a2", "AI video done in 30.0s (input 0 / output 0 tokens, ≈ $0.250)");
    auto again = get_production_cost(*test_.state, "p1", {});
    ASSERT_TRUE(again);
    // a1 stays at 0.0514 and a2 now has two lines of 0.25: 0.5514, rounded to 0.551. Reading a1
    // again would have added the new dollar.
    EXPECT_EQ(again->ai_usd, 0.551);
    EXPECT_EQ(again->ai_calls, 4u);
    {
        auto db = test_.state->db.lock();
        auto cached = db::kv_get(*db, "cost:p1");
        ASSERT_TRUE(cached && *cached);
        // Only the finished job is stored, with its unrounded sum. The expected text comes from
        // the same addition of doubles, so that its last digits agree.
        EXPECT_EQ(**cached, R"({"jobs":{"a1":{"usd":)" + json::number_text(0.041 + 0.0104) +
                                R"(,"calls":2,"inputTokens":300,"outputTokens":40}}})");
    }
    // The stored cost outlives the job and its log.
    sql("DELETE FROM job_logs WHERE job_id = 'a1'");
    sql("DELETE FROM jobs WHERE id = 'a1'");
    EXPECT_EQ(get_production_cost(*test_.state, "p1", {})->ai_usd, 0.551);
}

TEST_F(MeasuredCost, NarrationIsPricedFromTheScriptOnceVoiced) {
    // The script stage is always done; only the status of the voice stage decides whether the 1500
    // + 500 characters of narration are charged.
    auto production = [&](std::string_view id, std::string_view stage_status, std::string_view voice) {
        auto data = nlohmann::json{
            {"stages", {{{"stage", "script"}, {"status", "done"}}, {{"stage", "voice"}, {"status", stage_status}}}},
            {"settings", {{"voiceId", voice}, {"language", "en-US"}}},
            {"script", {{"sections", {{{"text", std::string(1500, 'a')}}, {{"text", std::string(500, 'b')}}}}}},
        };
        sql(fmt::format("INSERT INTO productions (id, title, status, data, created_at, updated_at) VALUES ('{}', 't', "
                        "'done', '{}', 'x', 'x')",
                        id, data.dump()));
    };
    production("v1", "done", "openai:alloy");
    production("v2", "running", "openai:alloy");
    production("v3", "done", "piper:lessac");
    // 2,000 characters are 2.0 thousands: 2.0 * 0.045 * 0.5 = 0.045 dollars.
    EXPECT_DOUBLE_EQ(production_voice_cost(*test_.state, "v1", {}), 2.0 * 0.045 * 0.5);
    EXPECT_EQ(production_voice_cost(*test_.state, "v2", {}), 0.0);
    EXPECT_EQ(production_voice_cost(*test_.state, "v3", {}), 0.0);
    EXPECT_EQ(production_voice_cost(*test_.state, "none", {}), 0.0);
    // Data that is not valid JSON costs 0 and is not reported as an error, just like an id without
    // a row.
    sql("INSERT INTO productions (id, title, status, data, created_at, updated_at) VALUES ('bad', 't', 'x', '{', 'x', 'x')");
    EXPECT_EQ(production_voice_cost(*test_.state, "bad", {}), 0.0);
    // Without a chosen voice, the catalogue's voices for the language decide the provider.
    production("v4", "done", "");
    const std::vector<VoiceInfo> cloud_voices = {{"cloud:1", "quillbay", "en-GB"}};
    // An empty voice id counts as no choice, and the en-GB voice serves the en-US production. 0.18
    // is the sum of the rate's ends, 0.08 and 0.1, so half of it is the middle price per 1,000
    // characters.
    EXPECT_DOUBLE_EQ(production_voice_cost(*test_.state, "v4", cloud_voices), 2.0 * 0.18 * 0.5);
    EXPECT_EQ(production_voice_cost(*test_.state, "v4", {}), 0.0);
    EXPECT_EQ(get_production_cost(*test_.state, "v4", cloud_voices).value().voice_usd, 0.18);

    // Without jobs, a production costs its narration.
    auto v1 = get_production_cost(*test_.state, "v1", {});
    ASSERT_TRUE(v1);
    // `measured` stays false although there is a cost, because narration is calculated and no job
    // logged any usage.
    EXPECT_EQ(*v1, (JobCost{"v1", 0.045, 0.0, 0.045, 0, 0, 0, 0, false}));
    EXPECT_EQ(json::write_compact(*v1).value(),
              R"({"productionId":"v1","usd":0.045,"aiUsd":0.0,"voiceUsd":0.045,"aiCalls":0,"inputTokens":0,)"
              R"("outputTokens":0,"runs":0,"measured":false})");
}

// The job is finished but not cached, so its log has to be read. The listing passes the database
// error on, while the one-line summary just has nothing to say.
TEST_F(MeasuredCost, ADatabaseFailureIsReported) {
    sql("DROP TABLE job_logs");
    job("a1", "production", "completed", R"({"id":"p1"})");
    auto costs = list_production_costs(*test_.state, {});
    ASSERT_FALSE(costs);
    EXPECT_EQ(costs.error().kind(), ErrorKind::Db);
    EXPECT_EQ(sum_job_llm_usage(*test_.state, "a1"), std::nullopt);
}

}  // namespace
}  // namespace qb::cost
