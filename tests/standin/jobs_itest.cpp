// AI jobs against the stand-in program: queued → running → succeeded across polls, charges to
// the wallet, idempotency keys, scripted ends and the kinds not answered yet.
#include <thread>

#include <fmt/format.h>

#include "standin/standin_fixture.hpp"

namespace qb::test {
namespace {

// Submits jobs as one signed-in account and follows their status, charges and results. Jobs move
// on by being polled, not by the passing of time, so the number of polls is part of each
// expectation. Credits leave available for reserved on submission, then go to lifetimeConsumed on
// success or back to available on failure or cancellation. SetUp must have filled token_ before
// submit, poll or wallet checks are used.
class StandinJobs : public StandinTest {
protected:
    // Overriding SetUp hides the base version from the test runner, so it is called here, ahead of
    // the first request.
    void SetUp() override {
        StandinTest::SetUp();
        token_ = password_account("pia@example.com");
    }
    // An empty key or production leaves its header out altogether. The whole reply is returned
    // because tests need its status and headers as well as the body.
    StandinReply submit(const json& body, const std::string& key = "", const std::string& production = "") {
        std::vector<std::pair<std::string, std::string>> h;
        if (!key.empty()) h.emplace_back("Idempotency-Key", key);
        if (!production.empty()) h.emplace_back("X-Production-Id", production);
        return call("POST", "/v1/ai/echo", body, token_, h);
    }
    // Every call can move an unfinished job forward, so an extra poll, even for debugging, changes
    // what the next one sees.
    json poll(const std::string& id) { return call("GET", "/v1/jobs/" + id, std::nullopt, token_).json(); }
    std::string token_;
};

TEST_F(StandinJobs, JobRunsAcrossPollsAndIsChargedOnce) {
    json body = {{"credits", 5}, {"prompt", "a lighthouse"}, {"quality", "premium"}};
    auto sub = submit(body, "qb-0123456789012345678901234567890123456789", "prod-1");
    ASSERT_EQ(sub.status, 202) << sub.body;
    auto s = sub.json();
    std::string id = s["jobId"];
    EXPECT_EQ(s["status"], "queued");
    EXPECT_EQ(s["credits"]["charged"], 5);
    // The five credits are set aside, not yet spent: 1000 - 5 = 995 available and 5 reserved.
    EXPECT_EQ(wallet(token_), (json{{"available", 995}, {"lifetimeConsumed", 0}, {"reserved", 5}}));

    // The same key and body: the same job, nothing charged again.
    auto replay = submit(body, "qb-0123456789012345678901234567890123456789", "prod-1");
    // A replay answers 200 and reports a charge of 0, while the first submission answered 202 and
    // 5.
    EXPECT_EQ(replay.status, 200);
    EXPECT_EQ(replay.json()["jobId"], id);
    EXPECT_EQ(replay.json()["credits"]["charged"], 0);
    EXPECT_EQ(replay.header("Idempotent-Replayed"), "true");
    EXPECT_EQ(wallet(token_)["available"], 995);
    // The same key with another body is refused.
    auto conflict =
        submit(json{{"credits", 5}, {"prompt", "a harbour"}}, "qb-0123456789012345678901234567890123456789");
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.json()["error"]["code"], "idempotency_conflict");
    // Three submissions so far, one job: neither the replay nor the refused conflict made another.
    EXPECT_EQ(control("GET", "/_standin/jobs")["jobs"].size(), 1u);

    // The submission said queued, the first poll says running, the second is the end.
    auto p1 = poll(id);
    EXPECT_EQ(p1["status"], "running");
    EXPECT_FALSE(p1.contains("result"));
    auto p2 = poll(id);
    ASSERT_EQ(p2["status"], "succeeded") << p2;
    EXPECT_EQ(p2["result"]["echo"], body);
    EXPECT_EQ(poll(id), p2) << "a finished job stays as it is";
    // Success moves the reserved 5 to lifetimeConsumed; available does not change a second time.
    EXPECT_EQ(wallet(token_), (json{{"available", 995}, {"lifetimeConsumed", 5}, {"reserved", 0}}));

    // The result file is served without any cloud header.
    std::string url = p2["result"]["file"]["url"];
    ASSERT_TRUE(url.starts_with(sd().base_url() + "/files/")) << url;
    // The address in the result is absolute, so the base is cut off to get a path. No token is
    // passed.
    auto file = call("GET", url.substr(sd().base_url().size()));
    EXPECT_EQ(file.status, 200);
    // Compared as parsed JSON, so spacing and key order in the stored text do not matter.
    EXPECT_EQ(json::parse(file.body), body);

    auto usage = call("GET", "/v1/usage", std::nullopt, token_).json()["items"];
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["status"], "succeeded");
    EXPECT_EQ(usage[0]["quality"], "premium");
    // Comes from the X-Production-Id header of the submission, not from its body.
    EXPECT_EQ(usage[0]["productionId"], "prod-1");

    // Without a key every submission is a job of its own.
    EXPECT_NE(submit(body).json()["jobId"], submit(body).json()["jobId"]);
}

TEST_F(StandinJobs, ScriptedEndsReturnTheCredits) {
    // Outcomes are used up one per submission, in this order. An entry is a bare name or an object
    // with details; a null errorCode asks for a failure without any error, where bare "failed"
    // gets a default code.
    control("POST", "/_standin/jobs/script",
            json{{"outcomes",
                  {"failed", json{{"outcome", "cancelled"}, {"errorCode", "insufficient_credits"}},
                   json{{"outcome", "failed"}, {"errorCode", nullptr}}, "never",
                   json{{"outcome", "succeeded"}, {"queuedPolls", 3}, {"runningPolls", 0}, {"result", {{"x", 1}}}},
                   "immediate"}}});
    struct Case {
        const char* name;
        std::vector<std::string> statuses;  // poll by poll
        // Null means that the last poll must have no error key at all.
        json error;                         // of the last poll; null: none
    };
    // The rows must keep the order of the script above. With queuedPolls 3 the submission reply
    // and two polls say queued, and runningPolls 0 skips running, so the third poll is already the
    // end.
    const Case cases[] = {
        {"failed", {"running", "failed"}, json{{"code", "provider_unavailable"}}},
        {"cancelled with a code", {"running", "cancelled"}, json{{"code", "insufficient_credits"}}},
        {"failed without a code", {"running", "failed"}, nullptr},
        {"never finishing", {"running", "running", "running", "running", "running"}, nullptr},
        {"succeeded after queued polls", {"queued", "queued", "succeeded"}, nullptr},
    };
    for (const auto& c : cases) {
        auto sub = submit(json{{"credits", 7}, {"case", c.name}});
        ASSERT_EQ(sub.status, 202) << c.name << ": " << sub.body;
        std::string id = sub.json()["jobId"];
        json last;
        for (const auto& want : c.statuses) {
            last = poll(id);
            EXPECT_EQ(last["status"], want) << c.name;
        }
        if (c.error.is_null()) {
            EXPECT_FALSE(last.contains("error")) << c.name << ": " << last;
        } else {
            EXPECT_EQ(last["error"]["code"], c.error["code"]) << c.name;
        }
    }
    // "immediate": the submission reply is already the end, with the kind's own result.
    auto now = submit(json{{"credits", 2}, {"case", "immediate"}});
    // 200 instead of 202, since there is nothing left to wait for.
    EXPECT_EQ(now.status, 200);
    EXPECT_EQ(now.json()["status"], "succeeded");
    EXPECT_EQ(now.json()["result"]["echo"]["case"], "immediate");
    EXPECT_EQ(now.json()["credits"]["charged"], 2);

    // Three jobs returned their 7 credits; the scripted success and the immediate one were
    // consumed; the never-ending one still holds its reservation.
    EXPECT_EQ(wallet(token_), (json{{"available", 1000 - 7 - 7 - 2}, {"lifetimeConsumed", 9}, {"reserved", 7}}));
    auto ledger = call("GET", "/v1/wallet/ledger", std::nullopt, token_).json()["items"];
    int releases = 0;
    // The comparison is a bool that adds 1 for a release entry and 0 for others.
    for (const auto& e : ledger) releases += e["type"] == "release";
    EXPECT_EQ(releases, 3);
}

TEST_F(StandinJobs, TranscriptionIsPricedByItsSecondsAndChecksItsBody) {
    const std::string audio = "data:audio/mp4;base64,AAAA";
    struct Case {
        json body;
        int status;
        // Looked at only when the status is 202; refused rows hold 0 as filler.
        std::int64_t credits;
    };
    // The price follows the duration: 100 seconds cost 1 credit, 605 cost 4 and 3600 cost 22.
    // Language may be null or left out. Each refused row spoils one thing: too short a duration,
    // another audio type, a three-letter language, an extra field.
    const Case cases[] = {
        {json{{"audio", audio}, {"durationSec", 605}, {"language", "cs"}, {"diarize", true}}, 202, 4},
        {json{{"audio", audio}, {"durationSec", 100}, {"language", nullptr}}, 202, 1},
        {json{{"audio", audio}, {"durationSec", 3600}}, 202, 22},
        {json{{"audio", audio}, {"durationSec", 0.4}}, 400, 0},
        {json{{"audio", "data:audio/wav;base64,AAAA"}, {"durationSec", 10}}, 400, 0},
        {json{{"audio", audio}, {"durationSec", 10}, {"language", "ces"}}, 400, 0},
        {json{{"audio", audio}, {"durationSec", 10}, {"speakers", 2}}, 400, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets its own key, t0 to t6; a shared key with differing bodies would be refused
        // as a conflict.
        auto r = call("POST", "/v1/ai/transcribe", c.body, token_, {{"Idempotency-Key", fmt::format("t{}", n++)}});
        EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body;
        if (r.status == 202) EXPECT_EQ(r.json()["credits"]["charged"], c.credits) << c.body.dump();
    }
}

TEST_F(StandinJobs, RefusalsChargeNothing) {
    // Served kinds refuse a body they cannot work with, before any charge.
    for (const char* path : {"/v1/ai/llm", "/v1/ai/image", "/v1/ai/tts", "/v1/ai/music", "/v1/ai/transcribe",
                             "/v1/ai/video", "/v1/assets/search"}) {
        // All the paths get the same key, and each still answers "validation", so an earlier
        // refusal does not get in the way of a later request.
        auto r = call("POST", path, json{{"prompt", "x"}}, token_, {{"Idempotency-Key", "k2"}});
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(r.json()["error"]["code"], "validation") << path;
    }

    // Sets the balance outright, to less than the 5 credits asked for next.
    control("POST", "/_standin/account", json{{"email", "pia@example.com"}, {"available", 3}});
    auto poor = submit(json{{"credits", 5}});
    EXPECT_EQ(poor.status, 402);
    EXPECT_EQ(poor.json()["error"]["code"], "insufficient_credits");
    // The balance is too low here as well, yet the answer is 400 and not 402: the body is judged
    // before the wallet.
    EXPECT_EQ(submit(json{{"credits", 5}, {"quality", "ultra"}}).status, 400);
    // 2.5 would fit in the balance of 3, so it is refused for not being a whole number.
    EXPECT_EQ(submit(json{{"credits", 2.5}}).status, 400);
    EXPECT_EQ(call("POST", "/v1/ai/echo", json::array(), token_).status, 400);
    EXPECT_EQ(call("POST", "/v1/ai/echo", json{{"credits", 1}}).status, 401);
    EXPECT_EQ(wallet(token_)["available"], 3);

    // An address not yet confirmed gets no AI work.
    call("POST", "/v1/auth/register", json{{"email", "quin@example.com"}, {"password", "correct horse 1"}});
    // Password sign-in works before the address is confirmed, so the token is valid and the
    // refusal below is 403, not 401.
    auto unverified = call("POST", "/v1/auth/login",
                           json{{"deviceName", "d"}, {"email", "quin@example.com"}, {"password", "correct horse 1"}})
                          .json()["token"]
                          .get<std::string>();
    auto r = call("POST", "/v1/ai/echo", json{{"credits", 1}}, unverified);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"]["code"], "email_not_verified");

    // Jobs are private to their account.
    control("POST", "/_standin/account", json{{"email", "pia@example.com"}, {"available", 100}});
    std::string id = submit(json{{"credits", 1}}).json()["jobId"];
    // Another account's job gets the same 404 as one that does not exist, so the reply does not
    // reveal that the id is in use.
    EXPECT_EQ(call("GET", "/v1/jobs/" + id, std::nullopt, unverified).status, 404);
    EXPECT_EQ(call("GET", "/v1/jobs/" + id).status, 401);
    EXPECT_EQ(call("GET", "/v1/jobs/job_999", std::nullopt, token_).status, 404);
}

TEST_F(StandinJobs, ConcurrentSubmissionsWithOneKeyMakeOneJob) {
    json body = {{"credits", 3}, {"prompt", "same"}};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes only its own element and no lock is needed.
    std::vector<std::string> ids(8);
    std::vector<int> charged(8);
    for (int i = 0; i < 8; ++i) {
        // The index is copied because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            auto r = submit(body, "qb-shared-key");
            // The fallbacks "" and -1 make a reply that lacks these fields show up in the checks
            // below.
            ids[i] = r.json().value("jobId", "");
            charged[i] = r.json()["credits"].value("charged", -1);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    // Any of the eight may arrive first, so the test counts charges instead of naming the thread:
    // one pays 3, seven pay 0, and 1000 - 3 = 997 remain.
    EXPECT_EQ(std::count(charged.begin(), charged.end(), 3), 1);
    EXPECT_EQ(std::count(charged.begin(), charged.end(), 0), 7);
    EXPECT_EQ(wallet(token_)["available"], 997);
}

}  // namespace
}  // namespace qb::test
