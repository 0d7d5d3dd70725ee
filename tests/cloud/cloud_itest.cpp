// The cloud client against the cloud stand-in: what it sends, how it reads every answer, the
// refresh of the session, the e-mail sign-in, cloud jobs on a virtual clock and downloads.
#include "cloud/cloud.hpp"

#include <barrier>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cloud/test_clock.hpp"
#include "http/test_seam.hpp"
#include "lib/router.hpp"
#include "secrets/credential_store.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_service.hpp"
#include "support/log_capture.hpp"
#include "support/memory_credential_store.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace qb::cloud {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TestClock;
using Store = qb::test::MemoryCredentialStore;

// Shared by registration and login, so that an account made by sign_in_by_password can be signed
// in to again with cloud_login.
constexpr std::string_view password = "correct horse battery";

// The headers a request carried, in the order sent, with their names as sent.
std::vector<std::pair<std::string, std::string>> headers_of(const json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : request["headers"]) out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    return out;
}

// Only the cloud's own headers and the content type, in the order sent.
std::vector<std::pair<std::string, std::string>> cloud_headers_of(const json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    // Names are compared with their exact letter case, so a header sent as x-client would be
    // missing from the result and fail the comparison in the test. The outer loop follows the
    // request, not the list of wanted names, which is what preserves the order sent.
    for (auto& [name, value] : headers_of(request))
        for (std::string_view wanted : {"X-Client", "Authorization", "Idempotency-Key", "X-Production-Id", "Content-Type"})
            if (name == wanted) out.emplace_back(name, value);
    return out;
}

// Returns the value of the first header with exactly this name, or an empty string when there is
// none. A test that expects "" therefore uses it to say that the header was absent.
std::string header_of(const json& request, std::string_view name) {
    for (auto& [n, v] : headers_of(request))
        if (n == name) return v;
    return {};
}

// Joins method and path, for example "GET /v1/me", so that one comparison of vectors checks the
// number of requests, their order and their targets together.
std::vector<std::string> paths_of(const json& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
}

std::size_t count_path(const json& requests, std::string_view path) {
    std::size_t n = 0;
    // The comparison yields a bool that adds 0 or 1. The method is ignored, and the path must
    // match in full, not as a prefix.
    for (const auto& r : requests) n += r["path"] == path;
    return n;
}

struct CloudItest : qb::test::StandinSuite {
    void SetUp() override {
        StandinSuite::SetUp();
        // A fatal failure in the base class returns from that function alone, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        // The call scope and the credit counter are kept outside the fixture. Clearing both keeps
        // a job key or a charge left by an earlier test out of this one; taking the credits also
        // sets the counter back to zero.
        set_cloud_scope(std::nullopt);
        take_thread_credits();
    }
    void TearDown() override { set_cloud_scope(std::nullopt); }

    void control(std::string_view method, std::string_view path, const json& body) {
        auto r = standin->control(method, path, body);
        // An ASSERT in a helper ends the helper, not the test. The test is marked as failed but
        // runs on.
        ASSERT_TRUE(r) << r.error().display();
    }
    void inject(const json& body) { control("POST", "/_standin/inject", body); }
    void allow_unverified_jobs() { control("POST", "/_standin/config", json{{"requireVerifiedEmail", false}}); }
    // Called after the preparation of a test, so that the sign-in requests do not appear in the
    // counts and sequences checked later.
    void clear_log() { ASSERT_TRUE(standin->control("DELETE", "/_standin/requests")); }
    json requests(std::string_view prefix = "") {
        auto r = standin->requests(prefix);
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded and
        // an empty array is returned instead of reading a missing result.
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : json::array();
    }

    // A session as after a restart of the program: the same keyring, nothing in memory.
    std::unique_ptr<CloudSession> restarted() {
        // The new session finds the refresh token in the shared store but has no access token, so
        // its first signed call after an e-mail sign-in is preceded by a refresh.
        return std::make_unique<CloudSession>(store, standin->base_url(), clock.clock());
    }

    void sign_in_by_email(CloudSession& s, const std::string& email = "ada@example.com") {
        auto started = cloud_auth_start(s, email);
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code(email);
        ASSERT_TRUE(code) << code.error().display();
        auto verified = cloud_auth_verify(s, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        ASSERT_EQ((*verified)["status"], "ok");
    }

    void sign_in_by_password(CloudSession& s, const std::string& email = "ada@example.com") {
        // Registration also signs in, and the token goes to the store as the session entry. This
        // way gives no refresh token, which is the difference from sign_in_by_email that the
        // refresh tests rely on.
        auto user = cloud_register(s, email, password, std::nullopt);
        ASSERT_TRUE(user) << user.error().display();
    }

    // Shared ownership lets restarted and the tests build further sessions on the same keyring.
    std::shared_ptr<Store> store = std::make_shared<Store>();
    TestClock clock;
    std::unique_ptr<CloudSession> session =
        std::make_unique<CloudSession>(store, standin ? standin->base_url() : "", clock.clock());
};

// ---------------------------------------------------------------- requests

TEST_F(CloudItest, HeadersInTheirOrderWithTheJobsKeyAndProduction) {
    allow_unverified_jobs();
    sign_in_by_email(*session);
    // The star opens the result of the call; what remains is an optional, which the next line
    // checks. The token is read before the log is cleared, so this step cannot add to the requests
    // counted below.
    auto access_token = *session->current_access_token();
    ASSERT_TRUE(access_token);
    clear_log();

    set_cloud_scope(CloudCallScope{"job-7", "premium", "prod-9"});
    // The "credits" field tells the echo job what to charge, here 3, which is the number expected
    // from take_thread_credits and in the first progress line.
    json body = {{"text", "hi"}, {"credits", 3}};
    std::vector<std::string> lines;
    auto progress = [&](std::string_view line) { lines.emplace_back(line); };
    auto result = run_cloud_job(*session, "/v1/ai/echo", body, progress);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["echo"], body);
    EXPECT_EQ(take_thread_credits(), 3);
    // One sleep of 5 s comes before each of the two polls. The clock is virtual, so the test does
    // not wait for them.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{5s, 5s}));

    auto log = requests();
    ASSERT_EQ(log.size(), 3u) << log.dump(1);
    // The id is not known beforehand, so it is cut from the first poll's path by dropping the
    // prefix /v1/jobs/. The size check above makes sure that there is such a request.
    auto job_id = log[1]["path"].get<std::string>().substr(std::string_view("/v1/jobs/").size());
    EXPECT_EQ(paths_of(log), (std::vector<std::string>{"POST /v1/ai/echo", "GET /v1/jobs/" + job_id,
                                                       "GET /v1/jobs/" + job_id}));
    // There were two polls but there is one status line: the poll that finds the job finished
    // reports nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"ORVANTE Cloud /v1/ai/echo: 3 credits", "Cloud job " + job_id + ": running"}));

    // The key depends on the current scope, so it has to be computed while job-7 is still set. It
    // must equal the one the client sent for the same path and body.
    auto key = make_idempotency_key("/v1/ai/echo", body);
    ASSERT_TRUE(key);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(cloud_headers_of(log[0]), (Headers{{"X-Client", "quillbay-desktop/0.9.1"},
                                                 {"Authorization", "Bearer " + *access_token},
                                                 {"Idempotency-Key", *key},
                                                 {"X-Production-Id", "prod-9"},
                                                 {"Content-Type", "application/json"}}));
    // nlohmann::json keeps object keys sorted, so "credits" comes before "text" although the body
    // was written the other way round. The sent bytes are thus the same for equal bodies.
    EXPECT_EQ(log[0]["body"], R"({"credits":3,"text":"hi"})");
    // The polls are signed and name the production, but they have no body and start no work, so
    // they carry neither a content type nor an idempotency key.
    for (int poll : {1, 2})
        EXPECT_EQ(cloud_headers_of(log[poll]), (Headers{{"X-Client", "quillbay-desktop/0.9.1"},
                                                        {"Authorization", "Bearer " + *access_token},
                                                        {"X-Production-Id", "prod-9"}}));

    // The same job submitting the same work again is answered with the same cloud job and
    // charged nothing more.
    clear_log();
    auto again = run_cloud_job(*session, "/v1/ai/echo", body, progress);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *result);
    EXPECT_EQ(take_thread_credits(), 0);
    log = requests();
    ASSERT_EQ(log.size(), 1u) << "a finished job needs no poll";
    EXPECT_EQ(header_of(log[0], "Idempotency-Key"), *key);
    auto me = request_cloud_api(*session, "GET", "/v1/me");
    ASSERT_TRUE(me);
    // The balance starts at 1000, and 1000 - 3 = 997 shows that the repeated submission cost
    // nothing on the service's side either, not just in the local counter.
    EXPECT_EQ((*me)["wallet"]["available"], 997);

    // A scope without a production sends no production header.
    set_cloud_scope(CloudCallScope{"job-8", "balanced", std::nullopt});
    clear_log();
    // A null progress callback is accepted. The new job id makes this new work, so it is charged
    // again.
    ASSERT_TRUE(run_cloud_job(*session, "/v1/ai/echo", body, nullptr));
    for (const auto& r : requests()) EXPECT_EQ(header_of(r, "X-Production-Id"), "") << r["path"];

    // Outside any job the same work is new work each time.
    set_cloud_scope(std::nullopt);
    clear_log();
    ASSERT_TRUE(run_cloud_job(*session, "/v1/ai/echo", body, nullptr));
    ASSERT_TRUE(run_cloud_job(*session, "/v1/ai/echo", body, nullptr));
    auto submissions = requests("/v1/ai/echo");
    ASSERT_EQ(submissions.size(), 2u);
    EXPECT_NE(header_of(submissions[0], "Idempotency-Key"), header_of(submissions[1], "Idempotency-Key"));
    // The counter was last emptied after the repeated job. Since then job-8 and the two runs
    // without a scope were charged 3 each, which makes 9.
    EXPECT_EQ(take_thread_credits(), 9);
}

TEST_F(CloudItest, AddressesRepliesWithoutBodyAndTheUnsignedCall) {
    // The two extra slashes at the end of the base address must not reach the service: the logged
    // target is /v1/health, not ///v1/health. With no token, scope or body given, X-Client is the
    // one cloud header left.
    auto health = build_cloud_request(standin->base_url() + "//", "GET", "/v1/health", nullptr, std::nullopt, std::nullopt);
    ASSERT_TRUE(health) << health.error().display();
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->value.get(), (json{{"status", "ok"}}));
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"], "/v1/health");
    EXPECT_EQ(cloud_headers_of(log[0]),
              (std::vector<std::pair<std::string, std::string>>{{"X-Client", "quillbay-desktop/0.9.1"}}));

    // A 204 has no body to parse. It must become a JSON null and count as success, not as a
    // malformed answer.
    inject({{"path", "/v1/health"}, {"status", 204}});
    auto empty = request_cloud_api(*session, "GET", "/v1/health");
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE(empty->is_null());

    // A query string is appended unchanged.
    sign_in_by_password(*session);
    clear_log();
    ASSERT_TRUE(request_cloud_api(*session, "GET", "/v1/wallet/ledger?limit=2"));
    // The target is the address with its query, whereas the logged path, used by paths_of, leaves
    // the query out of the comparison.
    EXPECT_EQ(requests()[0]["target"], "/v1/wallet/ledger?limit=2");
}

// Each case injects one failing answer for the same call and compares the complete text shown to
// the user. The text starts with CLOUD: and the code, which the page can tell apart from the
// sentence that follows.
TEST_F(CloudItest, EveryErrorCodeReachesTheUserAsItsMessage) {
    sign_in_by_password(*session);
    struct Case {
        // A nested brace list becomes a JSON object when each inner list is a pair starting with a
        // string. Lists that are meant as arrays therefore have to say json::array.
        json injection;
        std::string expected;
    };
    // Used where there is no sentence for the code. Whether the service's own message is shown
    // depends on the code: "conflict", "limit_reached" and "validation" pass it on, while for
    // "internal" the text "stack trace" must not appear.
    const std::string generic = "ORVANTE Cloud is not responding correctly. Nothing was charged.";
    // The last rows have no usable error object: HTML, an error that is a string, an array at the
    // top, or a numeric code. Each of them is reported as "internal" instead of failing in the
    // parser.
    const Case cases[] = {
        {{{"status", 403}, {"code", "forbidden"}}, "CLOUD:forbidden: You don't have permission for this action."},
        {{{"status", 429}, {"code", "rate_limited"}}, "CLOUD:rate_limited: Too many requests. Please try again shortly."},
        {{{"status", 429}, {"code", "limit_reached"}},
         "CLOUD:limit_reached: A safety limit was reached. Nothing was charged. Please try again later."},
        {{{"status", 429}, {"code", "limit_reached"}, {"message", "At most 3 videos an hour."}},
         "CLOUD:limit_reached: At most 3 videos an hour."},
        {{{"status", 403}, {"code", "account_blocked"}}, "CLOUD:account_blocked: Your account is blocked. Please contact support."},
        {{{"status", 403}, {"code", "email_not_verified"}},
         "CLOUD:email_not_verified: Please verify your e-mail first (we sent you a link)."},
        {{{"status", 402}, {"code", "insufficient_credits"}},
         "CLOUD:insufficient_credits: Not enough AI credit. Top up in Account \u2192 AI credit."},
        {{{"status", 503}, {"code", "provider_unavailable"}},
         "CLOUD:provider_unavailable: ORVANTE can't complete this AI operation right now. Nothing was charged. Please "
         "try again shortly."},
        {{{"status", 409}, {"code", "idempotency_conflict"}},
         "CLOUD:idempotency_conflict: The request overlaps with another one. Please try again."},
        {{{"status", 409}, {"code", "quality_unavailable"}},
         "CLOUD:quality_unavailable: The requested quality is not available right now. Nothing was charged."},
        {{{"status", 400}, {"code", "validation"}, {"message", "limit must be 1 to 200."}},
         "CLOUD:validation: Invalid request: limit must be 1 to 200."},
        {{{"status", 409}, {"code", "conflict"}}, "CLOUD:conflict: " + generic},
        {{{"status", 409}, {"code", "conflict"}, {"message", "Already verified."}}, "CLOUD:conflict: Already verified."},
        {{{"status", 500}, {"code", "internal"}, {"message", "stack trace"}}, "CLOUD:internal: " + generic},
        {{{"status", 418}, {"code", "teapot"}}, "CLOUD:teapot: " + generic},
        {{{"status", 500}}, "CLOUD:internal: " + generic},
        {{{"status", 502}, {"body", "<html><body>Bad gateway</body></html>"}}, "CLOUD:internal: " + generic},
        {{{"status", 400}, {"json", {{"error", "bad"}}}}, "CLOUD:internal: " + generic},
        {{{"status", 500}, {"json", json::array({1, 2})}}, "CLOUD:internal: " + generic},
        {{{"status", 404}, {"json", {{"error", {{"code", 404}, {"message", "x"}}}}}}, "CLOUD:internal: " + generic},
    };
    for (const auto& c : cases) {
        // The table is const, so the path is added to a copy.
        auto injection = c.injection;
        injection["path"] = "/v1/me";
        inject(injection);
        auto result = request_cloud_api(*session, "GET", "/v1/me");
        ASSERT_FALSE(result) << injection.dump();
        // An answer of the service is of kind Other. Invalid is the kind that the allow list gives
        // to requests it refuses before sending.
        EXPECT_EQ(result.error().kind(), ErrorKind::Other);
        EXPECT_EQ(result.error().display(), c.expected) << injection.dump();
    }
    // None of these forgot the sign-in.
    EXPECT_TRUE(store->peek(secrets::cloud_session_entry));
    // Each injection was good for one request and has been used up, so the real answer comes
    // through again and shows that the stored token still works.
    auto ok = request_cloud_api(*session, "GET", "/v1/me");
    ASSERT_TRUE(ok) << ok.error().display();

    // The capture starts after the table, so it holds the lines of the one failing call below.
    qb::test::LogCapture log;
    inject({{"path", "/v1/me"}, {"status", 403}, {"code", "forbidden"}});
    ASSERT_FALSE(request_cloud_api(*session, "GET", "/v1/me"));
    auto text = log.text();
    EXPECT_NE(text.find("[quillbay_lib::cloud][WARN] cloud GET /v1/me \u2192 403 forbidden (request req_"), std::string::npos)
        << text;
    // The log line must be enough to find the request by its id without giving away the token that
    // signed it.
    EXPECT_EQ(text.find(*store->peek(secrets::cloud_session_entry)), std::string::npos);
}

// ---------------------------------------------------------------- refresh

TEST_F(CloudItest, A401IsRefreshedOnceAndTheCallRepeated) {
    sign_in_by_email(*session);
    // Both values are copied now, because the refresh overwrites the stored refresh token and the
    // body sent has to be compared with the old one.
    auto first_refresh = *store->peek(secrets::cloud_refresh_entry);
    auto device = *store->peek(secrets::cloud_device_entry);
    clear_log();
    // Refuses one request. The repeat of the same call, made after the refresh, then reaches the
    // real handler.
    inject({{"path", "/v1/me"}, {"status", 401}, {"code", "unauthorized"}});
    auto me = request_cloud_api(*session, "GET", "/v1/me");
    ASSERT_TRUE(me) << me.error().display();
    EXPECT_EQ((*me)["user"]["email"], "ada@example.com");
    auto log = requests();
    ASSERT_EQ(paths_of(log), (std::vector<std::string>{"GET /v1/me", "POST /v1/auth/refresh", "GET /v1/me"}));
    // Different bearers show that the repeat was signed with the renewed token and not with the
    // one just refused.
    EXPECT_NE(header_of(log[0], "Authorization"), header_of(log[2], "Authorization"));
    EXPECT_EQ(header_of(log[1], "Authorization"), "") << "the refresh carries no bearer";
    EXPECT_EQ(header_of(log[1], "Idempotency-Key"), "");
    // Compared as text: dump writes the sorted keys without spaces, the same form in which the
    // client sends its body.
    EXPECT_EQ(log[1]["body"], json({{"deviceId", device}, {"refreshToken", first_refresh}}).dump());
    EXPECT_NE(*store->peek(secrets::cloud_refresh_entry), first_refresh) << "the refresh token rotates";

    // Refused again after the refresh: reported, not refreshed a second time. A password
    // token stored beside the e-mail session goes with the "unauthorized" code.
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, "st_old"));
    clear_log();
    // With a count of 2 both the first call and its repeat are refused. A client that refreshed on
    // each 401 would show a second refresh in the sequence below.
    inject({{"path", "/v1/me"}, {"status", 401}, {"code", "unauthorized"}, {"count", 2}});
    auto refused = request_cloud_api(*session, "GET", "/v1/me");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "CLOUD:unauthorized: Your session has expired. Please sign in again.");
    EXPECT_EQ(paths_of(requests()), (std::vector<std::string>{"GET /v1/me", "POST /v1/auth/refresh", "GET /v1/me"}));
    EXPECT_FALSE(store->peek(secrets::cloud_session_entry));
    // The two tokens are treated separately. The final "unauthorized" drops the password token,
    // but the refresh token was renewed a moment ago and stays valid.
    EXPECT_TRUE(store->peek(secrets::cloud_refresh_entry)) << "the refresh itself succeeded";
}

TEST_F(CloudItest, APasswordSignInIsNeverRefreshed) {
    sign_in_by_password(*session);
    clear_log();
    // A refresh needs a refresh token, and a password sign-in has none. The 401 is therefore final
    // at once, and the log shows a single request.
    inject({{"path", "/v1/me"}, {"status", 401}, {"code", "unauthorized"}});
    auto refused = request_cloud_api(*session, "GET", "/v1/me");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "CLOUD:unauthorized: Your session has expired. Please sign in again.");
    EXPECT_EQ(paths_of(requests()), (std::vector<std::string>{"GET /v1/me"}));
    EXPECT_FALSE(store->peek(secrets::cloud_session_entry));
    EXPECT_FALSE(session->is_signed_in());

    // The code decides, not the status: a 403 "unauthorized" forgets the sign-in too.
    ASSERT_TRUE(cloud_login(*session, "ada@example.com", password));
    inject({{"path", "/v1/me"}, {"status", 403}, {"code", "unauthorized"}});
    ASSERT_FALSE(request_cloud_api(*session, "GET", "/v1/me"));
    EXPECT_FALSE(store->peek(secrets::cloud_session_entry));
}

TEST_F(CloudItest, ARefusedRefreshSignsOutLocally) {
    struct Case {
        int status;
        std::string code;
    };
    // All three answers, though different in status and code, are refusals that no later attempt
    // would change, so the refresh token is given up. A 500 is handled the other way, as the next
    // test shows.
    for (const auto& c : {Case{401, "unauthorized"}, Case{403, "account_blocked"}, Case{409, "conflict"}}) {
        ASSERT_TRUE(standin->control("POST", "/_standin/reset"));
        sign_in_by_email(*session);
        auto refresh_token = *store->peek(secrets::cloud_refresh_entry);
        // Without an access token in memory this session has to refresh before its call, which is
        // how the injected refusal is reached.
        auto later = restarted();
        qb::test::LogCapture log;
        inject({{"path", "/v1/auth/refresh"}, {"status", c.status}, {"code", c.code}});
        auto result = request_cloud_api(*later, "GET", "/v1/me");
        ASSERT_FALSE(result) << c.status;
        // Without a session the call went unsigned, and the service said so.
        EXPECT_EQ(result.error().display(), "CLOUD:unauthorized: Your session has expired. Please sign in again.");
        EXPECT_FALSE(store->peek(secrets::cloud_refresh_entry)) << c.status;
        EXPECT_FALSE(later->is_signed_in());
        auto text = log.text();
        // The log states the status and the code, for example (401 unauthorized), and that the
        // user was signed out. The refresh token itself must not be in it, which is checked just
        // below.
        EXPECT_NE(text.find(fmt::format("[quillbay_lib::cloud::session][WARN] cloud refresh refused ({} {}) \u2013 signed out",
                                        c.status, c.code)),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find(refresh_token), std::string::npos);
        auto log_of_me = requests("/v1/me");
        ASSERT_EQ(log_of_me.size(), 1u);
        // An empty value means that no bearer was sent: after the refused refresh the call still
        // went out, but unsigned.
        EXPECT_EQ(header_of(log_of_me[0], "Authorization"), "");
    }

    // With a password sign-in beside it, the call goes on with that.
    ASSERT_TRUE(standin->control("POST", "/_standin/reset"));
    sign_in_by_password(*session);
    // Kept aside because the e-mail sign-in on the next line deletes it from the store. Writing it
    // back afterwards gives the state with both kinds of token.
    auto password_token = *store->peek(secrets::cloud_session_entry);
    sign_in_by_email(*session);
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, password_token));
    auto later = restarted();
    inject({{"path", "/v1/auth/refresh"}, {"status", 409}, {"code", "conflict"}});
    clear_log();
    auto me = request_cloud_api(*later, "GET", "/v1/me");
    ASSERT_TRUE(me) << me.error().display();
    auto log = requests();
    ASSERT_EQ(paths_of(log), (std::vector<std::string>{"POST /v1/auth/refresh", "GET /v1/me"}));
    // The refused refresh removes the e-mail session alone. The same call then falls back to the
    // password token and succeeds, so the user remains signed in.
    EXPECT_EQ(header_of(log[1], "Authorization"), "Bearer " + password_token);
    EXPECT_TRUE(later->is_signed_in());
}

TEST_F(CloudItest, AServerErrorOnRefreshKeepsTheTokens) {
    sign_in_by_email(*session);
    auto refresh_token = *store->peek(secrets::cloud_refresh_entry);
    auto later = restarted();
    // A 500 says nothing about the token, so signing out here would cost the user a valid session
    // for a passing fault of the service.
    inject({{"path", "/v1/auth/refresh"}, {"status", 500}, {"code", "internal"}});
    clear_log();
    auto failed = request_cloud_api(*later, "GET", "/v1/me");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "CLOUD:internal: ORVANTE Cloud is not responding correctly. Nothing was charged.");
    // The failed refresh ends the call with its own error. The request to /v1/me is not sent
    // unsigned, unlike after a refusal.
    EXPECT_EQ(paths_of(requests()), (std::vector<std::string>{"POST /v1/auth/refresh"}));
    EXPECT_EQ(store->peek(secrets::cloud_refresh_entry), refresh_token);
    EXPECT_TRUE(later->is_signed_in());

    // The next call renews before it sends its own request.
    clear_log();
    // The injected 500 was used up, so this refresh succeeds with the token that was kept.
    ASSERT_TRUE(request_cloud_api(*later, "GET", "/v1/me"));
    EXPECT_EQ(paths_of(requests()), (std::vector<std::string>{"POST /v1/auth/refresh", "GET /v1/me"}));
}

TEST_F(CloudItest, TheTokenIsRenewedWhenTwentySecondsOrLessRemain) {
    sign_in_by_email(*session);
    auto left = session->access_token_time_left();
    ASSERT_TRUE(left);
    // Leaves 5 s of room below the full 900 s. The steps below start from the measured value, so
    // they hit the limit exactly whatever it was.
    EXPECT_GE(*left, 895s) << "the stand-in's tokens live 900 s";
    // Leaves 21 s, one more than the limit, so the token is used as it is. The following step of 1
    // s leaves 20 s, and the renewal has to come before the call.
    clock.advance(*left - 21s);
    clear_log();
    ASSERT_TRUE(request_cloud_api(*session, "GET", "/v1/me"));
    EXPECT_EQ(paths_of(requests()), (std::vector<std::string>{"GET /v1/me"}));
    clock.advance(1s);
    clear_log();
    ASSERT_TRUE(request_cloud_api(*session, "GET", "/v1/me"));
    EXPECT_EQ(paths_of(requests()), (std::vector<std::string>{"POST /v1/auth/refresh", "GET /v1/me"}));
}

TEST_F(CloudItest, ManyThreadsNeedingATokenShareOneRefresh) {
    constexpr int threads = 8;
    sign_in_by_email(*session);
    auto later = restarted();
    clear_log();
    // Runs the same call from eight threads and waits for them all. It is used twice, once with no
    // token in memory and once with a token the service no longer takes.
    auto run_all = [&] {
        // The barrier holds the threads until the last one has arrived, so that they really
        // compete for the token instead of running one after another.
        std::barrier start(threads);
        std::vector<std::string> failures(threads);
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&, i] {
                start.arrive_and_wait();
                auto me = request_cloud_api(*later, "GET", "/v1/me");
                // Each thread writes to its own element of a vector that does not change size, so
                // no lock is needed.
                if (!me) failures[i] = me.error().display();
            });
        // The joins come first: they make the writes to failures visible here and keep the barrier
        // alive until no thread uses it.
        for (auto& t : pool) t.join();
        for (const auto& f : failures) EXPECT_EQ(f, "");
    };
    // After a restart every thread finds no token in memory.
    run_all();
    auto log = requests();
    // One refresh for eight calls. A refresh for each thread would send a token that has already
    // been rotated away by another one.
    EXPECT_EQ(count_path(log, "/v1/auth/refresh"), 1u) << log.dump(1);
    EXPECT_EQ(count_path(log, "/v1/me"), std::size_t(threads));

    // The service ends the access token early: every thread is refused at once, and still only
    // one of them renews it.
    ASSERT_TRUE(standin->control("POST", "/_standin/expire-tokens", json{{"which", "access"}}));
    clear_log();
    run_all();
    log = requests();
    // The number of calls to /v1/me is not checked here. A refused call is sent a second time, so
    // it can exceed eight, and how many are refused depends on the timing.
    EXPECT_EQ(count_path(log, "/v1/auth/refresh"), 1u) << log.dump(1);
    EXPECT_TRUE(later->is_signed_in());
}

// ---------------------------------------------------------------- sign-in commands

TEST_F(CloudItest, EmailSignInIsPendingUntilTheLinkIsOpened) {
    // An older password sign-in is put in place so that the test can show two things: waiting
    // leaves it alone, and the completed e-mail sign-in removes it.
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, "st_older"));
    // The blanks and the tab around the address are trimmed before sending, as the compared
    // request body shows.
    auto started = cloud_auth_start(*session, "  grace@example.com \t");
    ASSERT_TRUE(started) << started.error().display();
    // A size of 1 means that expiresAt is the whole answer, so anything else the service returned
    // is not handed to the page.
    ASSERT_EQ(started->size(), 1u) << "the poll token stays in the core";
    EXPECT_TRUE((*started)["expiresAt"].is_string());
    auto start_request = requests("/v1/auth/email/start");
    ASSERT_EQ(start_request.size(), 1u);
    EXPECT_EQ(json::parse(start_request[0]["body"].get<std::string>()),
              (json{{"deviceName", device_name()}, {"email", "grace@example.com"}}));
    EXPECT_EQ(header_of(start_request[0], "Authorization"), "");

    // No code, an empty one and one without any digit are all treated as no code. Each asks the
    // service whether the link was opened, and none is reported as a wrong code.
    for (std::optional<std::string_view> code : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                 std::optional<std::string_view>("no digits")}) {
        auto waiting = cloud_auth_verify(*session, code);
        ASSERT_TRUE(waiting) << waiting.error().display();
        EXPECT_EQ(*waiting, (json{{"status", "pending"}}));
    }
    auto verify_requests = requests("/v1/auth/email/verify");
    ASSERT_EQ(verify_requests.size(), 3u);
    auto sent = json::parse(verify_requests[0]["body"].get<std::string>());
    // The body carries either the poll token or a typed code. The typed case in the next test
    // shows the reverse.
    EXPECT_TRUE(sent.contains("pollToken"));
    EXPECT_FALSE(sent.contains("code"));
    EXPECT_EQ(sent["platform"], device_platform);
    EXPECT_EQ(sent["deviceId"], *store->peek(secrets::cloud_device_entry));
    EXPECT_FALSE(store->peek(secrets::cloud_refresh_entry));
    EXPECT_EQ(store->peek(secrets::cloud_session_entry), "st_older") << "a pending sign-in changes nothing";

    auto mail = standin->control("GET", "/_standin/codes/grace@example.com");
    ASSERT_TRUE(mail);
    // The newest message is the last in the list. Its link is a full address.
    auto link = (*mail)["messages"].back()["link"].get<std::string>();
    ASSERT_TRUE(link.starts_with(standin->base_url()));
    // The request helper takes a path, so the base address is cut off the link. The call stands
    // for the user opening the link in a browser.
    ASSERT_TRUE(standin->request("GET", link.substr(standin->base_url().size())));

    auto done = cloud_auth_verify(*session, std::nullopt);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ((*done)["status"], "ok");
    EXPECT_EQ((*done)["isNewAccount"], true);
    EXPECT_EQ((*done)["account"]["user"]["email"], "grace@example.com");
    // The service knows the device by the id the client stored. That id also goes into later
    // refresh requests, so the two must agree.
    EXPECT_EQ((*done)["account"]["device"]["id"], *store->peek(secrets::cloud_device_entry));
    EXPECT_TRUE(session->is_signed_in());
    EXPECT_TRUE(store->peek(secrets::cloud_refresh_entry));
    EXPECT_FALSE(store->peek(secrets::cloud_session_entry)) << "the e-mail session replaces a password sign-in";
    // The finished sign-in cleared the pending one, so there is nothing left to verify and the
    // user is told to start again.
    auto again = cloud_auth_verify(*session, std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Please ask for a new sign-in code.");
}

TEST_F(CloudItest, EmailSignInByTypedCode) {
    ASSERT_TRUE(cloud_auth_start(*session, "lin@example.com"));
    auto code = standin->latest_code("lin@example.com");
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), 6u);

    // Picks a code that cannot be the real one: if the real code starts with 9 the wrong one is
    // 000000, otherwise it is 999999.
    auto wrong = cloud_auth_verify(*session, code->front() == '9' ? "000000" : "999999");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().display().starts_with("CLOUD:validation: Invalid request: ")) << wrong.error().display();
    EXPECT_TRUE(session->pending_sign_in()) << "a wrong code keeps the sign-in going";

    // Spreads the six digits with blanks and a dash, as a person might type them: 123456 becomes "
    // 12 34-56 ". The code sent must again be the plain 123456.
    auto typed = fmt::format(" {} {}-{} ", code->substr(0, 2), code->substr(2, 2), code->substr(4));
    clear_log();
    auto done = cloud_auth_verify(*session, typed);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ((*done)["status"], "ok");
    auto sent = json::parse(requests("/v1/auth/email/verify")[0]["body"].get<std::string>());
    EXPECT_EQ(sent["code"], *code);
    EXPECT_FALSE(sent.contains("pollToken"));
    EXPECT_EQ(sent["deviceName"], device_name());
    EXPECT_EQ(sent["requestId"].get<std::string>().empty(), false);
    // The right code ends the pending sign-in, whereas the wrong one above left it in place for
    // another try.
    EXPECT_FALSE(session->pending_sign_in());

    // A start for an address the service refuses is its error.
    auto bad = cloud_auth_start(*session, "not an address");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("CLOUD:validation: ")) << bad.error().display();
    // The answer has status 200 but lacks the fields needed to go on. That counts as a failure,
    // and its text has no CLOUD: prefix because the service named no error code.
    inject({{"path", "/v1/auth/email/start"}, {"status", 200}, {"json", {{"requestId", "r1"}}}});
    auto half = cloud_auth_start(*session, "lin@example.com");
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().display(), "ORVANTE Cloud is not responding correctly. Nothing was charged.");
}

TEST_F(CloudItest, WithoutAKeyringASignInSaysSoBeforeTheCodeIsSpent) {
    ASSERT_TRUE(cloud_auth_start(*session, "kim@example.com"));
    auto code = standin->latest_code("kim@example.com");
    ASSERT_TRUE(code);
    // From here on the keyring cannot be used. The sign-in itself was started before, so a valid
    // code is waiting.
    store->set_unavailable(true);
    clear_log();
    const std::string plain =
        "Key storage: signing in needs the desktop's keyring (a Secret Service such as GNOME Keyring or KWallet) to "
        "keep the session, and this desktop has none running. Start or install one, then sign in again; the sign-in "
        "code was not used.";
    // The keyring is tried before the request is made. A code can be spent once, and a session
    // that cannot be stored would waste it.
    auto refused = cloud_auth_verify(*session, *code);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), plain);
    // The password way gives the same text even though this address was never registered with a
    // password, since the service is not reached.
    auto by_password = cloud_login(*session, "kim@example.com", password);
    ASSERT_FALSE(by_password);
    EXPECT_EQ(by_password.error().display(), plain);
    EXPECT_EQ(requests().size(), 0u) << "the service was asked";

    // With a keyring the same code still signs in.
    store->set_unavailable(false);
    // Succeeds with the very code refused above, which proves that the message about the unused
    // code is true.
    auto done = cloud_auth_verify(*session, *code);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ((*done)["status"], "ok");
}

TEST_F(CloudItest, PasswordSignInRegistrationAndSignOut) {
    auto user = cloud_register(*session, "ada@example.com", password, std::nullopt);
    ASSERT_TRUE(user) << user.error().display();
    EXPECT_EQ((*user)["email"], "ada@example.com");
    auto registration = requests("/v1/auth/register");
    ASSERT_EQ(registration.size(), 1u);
    // A missing display name is sent as an explicit null and not left out.
    EXPECT_EQ(registration[0]["body"],
              json({{"displayName", nullptr}, {"email", "ada@example.com"}, {"password", password}}).dump());
    EXPECT_TRUE(cloud_status(*session).signed_in);
    auto token = *store->peek(secrets::cloud_session_entry);
    EXPECT_TRUE(token.starts_with("st_"));

    // Signing in again starts without the earlier token; the address goes as typed.
    sign_in_by_email(*session);
    clear_log();
    (void)cloud_login(*session, " ada@example.com", password);
    auto login = requests("/v1/auth/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(header_of(login[0], "Authorization"), "");
    // The leading blank is kept. The password commands do not trim the address, while
    // cloud_auth_start does.
    EXPECT_EQ(json::parse(login[0]["body"].get<std::string>())["email"], " ada@example.com");
    EXPECT_FALSE(store->peek(secrets::cloud_refresh_entry)) << "the e-mail session was signed out first";
    ASSERT_TRUE(cloud_login(*session, "ada@example.com", password));
    EXPECT_TRUE(store->peek(secrets::cloud_session_entry));

    auto wrong = cloud_login(*session, "ada@example.com", "not the password");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "CLOUD:validation: Invalid request: Wrong e-mail address or password.");
    // The earlier token is dropped before the login is tried, so a failed login leaves the user
    // signed out and not in the previous session.
    EXPECT_FALSE(cloud_status(*session).signed_in);

    ASSERT_TRUE(cloud_login(*session, "ada@example.com", password));
    // Read before signing out, because the logout deletes it and the logged bearer has to be
    // compared with it.
    auto active = *store->peek(secrets::cloud_session_entry);
    clear_log();
    auto out = cloud_logout(*session);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(out->is_null());
    auto logout = requests("/v1/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    // The request to end the session must still be signed with the token it ends, so the local
    // token may go only after the bearer has been taken from it.
    EXPECT_EQ(header_of(logout[0], "Authorization"), "Bearer " + active);
    EXPECT_EQ(logout[0]["status"], 204);
    EXPECT_FALSE(cloud_status(*session).signed_in);

    // A registration whose sign-in gives no token registers without signing in.
    inject({{"path", "/v1/auth/login"}, {"status", 200}, {"passThrough", true}, {"json", {{"user", {{"email", "bo@example.com"}}}}}});
    // The registration is complete even though the login that follows it returns no token, so the
    // user is handed back and the state stays signed out.
    auto bare = cloud_register(*session, "bo@example.com", password, "Bo");
    ASSERT_TRUE(bare) << bare.error().display();
    EXPECT_EQ((*bare)["email"], "bo@example.com");
    EXPECT_FALSE(cloud_status(*session).signed_in);
    inject({{"path", "/v1/auth/login"}, {"status", 200}, {"json", {{"user", {{"email", "bo@example.com"}}}}}});
    // The same kind of answer to a plain login is an error, because there the token is the whole
    // purpose of the call.
    auto no_token = cloud_login(*session, "bo@example.com", password);
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().display(), "ORVANTE Cloud is not responding correctly. Nothing was charged.");
}

TEST_F(CloudItest, CommandsThroughTheRouter) {
    register_cloud_commands();
    auto shared = std::make_shared<CloudSession>(store, standin->base_url(), clock.clock());
    // The commands take no session of their own and use the installed one. It is shared by the
    // whole program, so the test removes it again at the end.
    install_cloud_session(shared);
    qb::test::RecordingSink sink;
    // Turns the callback style of the router into a plain call that returns the success flag and
    // the JSON text of the answer.
    auto call = [&sink](std::string_view name, json payload) {
        // The callback shares ownership of the promise, so it may be called late without touching
        // a dead object. Sharing also makes the lambda copyable, which a promise alone would not
        // allow.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        CommandContext context;
        context.events = &sink;
        EXPECT_TRUE(dispatch_command(context, name, payload,
                                     [promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); }));
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << name;
        return future.get();
    };
    auto status = call("cloud_status", json::object());
    EXPECT_TRUE(status.first);
    EXPECT_EQ(json::parse(status.second)["signedIn"], false);
    EXPECT_EQ(json::parse(status.second)["cloudUrl"], standin->base_url());

    auto registered = call("cloud_register", {{"email", "ada@example.com"}, {"password", password}, {"displayName", "Ada"}});
    ASSERT_TRUE(registered.first) << registered.second;
    EXPECT_EQ(json::parse(registered.second)["displayName"], "Ada");
    EXPECT_EQ(json::parse(call("cloud_status", json::object()).second)["signedIn"], true);

    EXPECT_TRUE(sink.payloads(wallet_update_event).empty());
    // The method is given in small letters and is admitted all the same, because the allow list
    // upper-cases it first.
    auto me = call("cloud_request", {{"method", "get"}, {"path", "/v1/me"}});
    ASSERT_TRUE(me.first) << me.second;
    EXPECT_EQ(json::parse(me.second)["user"]["email"], "ada@example.com");
    // The wallet one page read goes to every open page.
    ASSERT_EQ(sink.payloads(wallet_update_event).size(), 1u);
    // The event carries the wallet part of the answer alone, not the whole account.
    EXPECT_EQ(json::parse(sink.payloads(wallet_update_event)[0]), json::parse(me.second)["wallet"]);
    auto estimate = call("cloud_request", {{"method", "POST"}, {"path", "/v1/estimate"}, {"body", {{"kind", "short"}}}});
    ASSERT_TRUE(estimate.first) << estimate.second;
    EXPECT_TRUE(json::parse(estimate.second)["credits"].contains("expected"));
    // The count stays at 1 from the read of /v1/me before; the estimate adds no event.
    EXPECT_EQ(sink.payloads(wallet_update_event).size(), 1u) << "only a read of the account carries its wallet";

    clear_log();
    auto refused = call("cloud_request", {{"method", "POST"}, {"path", "/v1/me"}, {"body", nullptr}});
    EXPECT_FALSE(refused.first);
    // Errors arrive as JSON too, here a quoted string, so they are parsed before the comparison.
    EXPECT_EQ(json::parse(refused.second), "Request not allowed: POST /v1/me");
    auto sneaky = call("cloud_request", {{"method", "DELETE"}, {"path", "/v1/me/sessions/%2e%2e"}});
    EXPECT_EQ(json::parse(sneaky.second), "Request not allowed: DELETE /v1/me/sessions/%2e%2e");
    EXPECT_EQ(requests().size(), 0u) << "a refused request sends nothing";

    auto out = call("cloud_logout", json::object());
    ASSERT_TRUE(out.first) << out.second;
    EXPECT_EQ(out.second, "null");
    EXPECT_EQ(json::parse(call("cloud_status", json::object()).second)["signedIn"], false);
    auto no_start = call("cloud_auth_verify", json::object());
    // No e-mail sign-in was started on this session, so there is no pending request to verify.
    EXPECT_EQ(json::parse(no_start.second), "Please ask for a new sign-in code.");
    // Without this, commands run by a later test would reach the session built on this test's
    // keyring and clock.
    install_cloud_session(nullptr);
}

TEST_F(CloudItest, AnUnreachableCloudLeavesTheTokensAndStillSignsOut) {
    sign_in_by_email(*session);
    auto refresh_token = *store->peek(secrets::cloud_refresh_entry);
    // Nothing listens on port 1.
    CloudSession offline(store, "http://127.0.0.1:1", clock.clock());
    auto failed = request_cloud_api(offline, "GET", "/v1/me");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Cannot connect to ORVANTE Cloud. Check your internet connection.");
    // A lost connection says nothing about the token, so it is kept for the next try.
    EXPECT_EQ(store->peek(secrets::cloud_refresh_entry), refresh_token);

    // Puts both kinds of token in the store, so that the sign-out has to remove each of them.
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, "st_pw"));
    auto out = cloud_logout(offline);
    // Signing out succeeds although the service cannot be told, because what counts for the user
    // is that the local tokens are gone.
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(out->is_null());
    EXPECT_FALSE(offline.is_signed_in());
    EXPECT_FALSE(store->peek(secrets::cloud_refresh_entry));
    // The device id is no credential of the session and survives, so a later sign-in is made with
    // the same device.
    EXPECT_TRUE(store->peek(secrets::cloud_device_entry));
    // A removal that fails must be reported, since the tokens might still be in the keyring while
    // the user believes to be signed out.
    store->fail(Store::Op::remove, "the keyring is locked");
    auto locked = cloud_logout(offline);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().display(), "Key storage: the keyring is locked");
}

// ---------------------------------------------------------------- cloud jobs

TEST_F(CloudItest, JobsEndAsTheServiceSays) {
    allow_unverified_jobs();
    sign_in_by_email(*session);
    // One scripted course of a job and what the caller sees of it: the progress lines after the
    // first and the final error text.
    struct Case {
        json outcome;
        std::vector<std::string> statuses;  // the progress lines after the credits line
        std::string error;                  // empty: succeeded
    };
    const std::string provider =
        "ORVANTE can't complete this AI operation right now. Nothing was charged. Please try again shortly.";
    // A failed or cancelled job shows the sentence for its error code, or the general provider
    // sentence when the code is null or not given. These texts have no CLOUD: prefix, unlike
    // errors of a request.
    const Case cases[] = {
        {"succeeded", {"running"}, ""},
        {{{"outcome", "succeeded"}, {"queuedPolls", 2}, {"runningPolls", 2}}, {"queued", "running", "running"}, ""},
        {{{"outcome", "failed"}, {"errorCode", "insufficient_credits"}},
         {"running"},
         "Not enough AI credit. Top up in Account \u2192 AI credit."},
        {{{"outcome", "failed"}, {"errorCode", nullptr}}, {"running"}, provider},
        {"failed", {"running"}, provider},
        {{{"outcome", "cancelled"}, {"errorCode", "quality_unavailable"}},
         {"running"},
         "The requested quality is not available right now. Nothing was charged."},
        {{{"outcome", "cancelled"}, {"errorCode", nullptr}}, {"running"}, provider},
        {"immediate", {}, ""},
    };
    for (const auto& c : cases) {
        // The script is for the next job, so it has to be set before the submission.
        control("POST", "/_standin/jobs/script", json{{"outcomes", json::array({c.outcome})}});
        // A clock for each case starts its list of sleeps empty, so the count below belongs to
        // this job alone.
        TestClock job_clock;
        CloudSession s(store, standin->base_url(), job_clock.clock());
        std::vector<std::string> lines;
        json body = {{"credits", 2}, {"case", c.outcome}};
        auto result = run_cloud_job(s, "/v1/ai/echo", body, [&](std::string_view l) { lines.emplace_back(l); });
        ASSERT_FALSE(lines.empty()) << c.outcome;
        EXPECT_EQ(lines[0], "ORVANTE Cloud /v1/ai/echo: 2 credits") << c.outcome;
        std::vector<std::string> statuses;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // Takes what follows the last colon and blank: "Cloud job j1: running" gives
            // "running".
            auto colon = lines[i].rfind(": ");
            ASSERT_TRUE(lines[i].starts_with("Cloud job ")) << lines[i];
            statuses.push_back(lines[i].substr(colon + 2));
        }
        EXPECT_EQ(statuses, c.statuses) << c.outcome;
        // There is one sleep before each poll, and the poll that finds the end adds no status
        // line, hence the extra one. The course queued, running, running takes 4 sleeps; a job
        // that is finished at submission takes none.
        EXPECT_EQ(job_clock.sleeps().size(), c.statuses.size() + (c.statuses.empty() ? 0 : 1)) << c.outcome;
        for (auto d : job_clock.sleeps()) EXPECT_EQ(d, 5s);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.outcome << ": " << result.error().display();
            EXPECT_EQ((*result)["echo"], body);
        } else {
            ASSERT_FALSE(result) << c.outcome;
            EXPECT_EQ(result.error().display(), c.error) << c.outcome;
        }
        // The counter goes up with the answer to the submission and is not taken back for jobs
        // that fail later. Taking it also empties it for the next case.
        EXPECT_EQ(take_thread_credits(), 2) << "the charge is counted at submission";
    }
}

TEST_F(CloudItest, AJobIsGivenUpAtItsDeadlineByEitherClock) {
    allow_unverified_jobs();
    sign_in_by_email(*session);
    // A computer that slept through the hour finds the deadline passed on waking.
    control("POST", "/_standin/jobs/script", json{{"outcomes", {"never"}}});
    // The hook runs on each sleep with an index from 0. On the third sleep it moves the wall clock
    // alone by an hour, as a suspended computer would see it, while the steady time has advanced
    // by little.
    clock.on_sleep([&](std::size_t index) {
        if (index == 2) clock.advance_wall(3600s);
    });
    auto slept = run_cloud_job(*session, "/v1/ai/echo", json{{"n", 1}}, nullptr);
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error().display(), "The cloud job is taking too long.");
    EXPECT_EQ(clock.sleeps().size(), 3u);
    // The third poll still takes place after the jump. The deadline is looked at after a poll, so
    // a job that finished during the pause would not be lost.
    EXPECT_EQ(requests("/v1/jobs/").size(), 3u);

    // Without a jump: polls every 5 s for the whole hour (here 20 minutes per poll).
    control("POST", "/_standin/jobs/script", json{{"outcomes", {"never"}}});
    TestClock hour;
    CloudSession s(store, standin->base_url(), hour.clock());
    // The sleep itself moves the clock by 5 s and the hook adds the other 1195 s. Three polls thus
    // reach 3 x 1200 = 3600 s, the deadline.
    hour.on_sleep([&](std::size_t) { hour.advance(1200s - 5s); });
    clear_log();
    auto timed_out = run_cloud_job(s, "/v1/ai/echo", json{{"n", 2}}, nullptr);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().display(), "The cloud job is taking too long.");
    EXPECT_EQ(requests("/v1/jobs/").size(), 3u);
}

TEST_F(CloudItest, APaidJobSurvivesFailingPolls) {
    allow_unverified_jobs();
    sign_in_by_email(*session);
    qb::test::LogCapture log;
    // The star stands for any job id, which is not known yet. Two polls fail before the normal
    // course begins.
    inject({{"path", "/v1/jobs/*"}, {"status", 503}, {"code", "provider_unavailable"}, {"count", 2}});
    auto result = run_cloud_job(*session, "/v1/ai/echo", json{{"credits", 5}}, nullptr);
    ASSERT_TRUE(result) << result.error().display();
    // Two failed polls, one that finds the job running and one that finds it finished.
    EXPECT_EQ(requests("/v1/jobs/").size(), 4u);
    EXPECT_EQ(take_thread_credits(), 5);
    auto me = request_cloud_api(*session, "GET", "/v1/me");
    // 1000 - 5 = 995: the client went on asking about the same job and did not submit it again.
    EXPECT_EQ((*me)["wallet"]["available"], 995) << "charged once";
    EXPECT_NE(log.text().find("poll answered 503, trying again"), std::string::npos) << log.text();

    // Polls that keep failing are tried until the deadline, which then reports the failure.
    inject({{"path", "/v1/jobs/*"}, {"status", 502}, {"body", "<html>Bad gateway</html>"}, {"count", 1000}});
    TestClock hour;
    CloudSession s(store, standin->base_url(), hour.clock());
    // Each round takes 5 + 600 = 605 s. After five polls 3025 s have passed, after six 3630 s,
    // which is beyond the hour.
    hour.on_sleep([&](std::size_t) { hour.advance(600s); });
    clear_log();
    auto down = run_cloud_job(s, "/v1/ai/echo", json{{"credits", 1}}, nullptr);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().display(), "CLOUD:internal: ORVANTE Cloud is not responding correctly. Nothing was charged.");
    EXPECT_EQ(requests("/v1/jobs/").size(), 6u);
    // Removes what is left of the 1000 answers, which would otherwise be used up before the next
    // injection.
    ASSERT_TRUE(standin->control("DELETE", "/_standin/inject"));

    // An answer that will not change ends the job at once.
    inject({{"path", "/v1/jobs/*"}, {"status", 404}, {"code", "not_found"}});
    clear_log();
    auto gone = run_cloud_job(*session, "/v1/ai/echo", json{{"credits", 1}}, nullptr);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "CLOUD:not_found: ORVANTE Cloud is not responding correctly. Nothing was charged.");
    // A 404 for the job is final, so there is a single poll, in contrast to the 502 and 503
    // answers above.
    EXPECT_EQ(requests("/v1/jobs/").size(), 1u);
}

TEST_F(CloudItest, APaidJobSurvivesALostConnection) {
    qb::test::TempDir dir;
    auto state_file = (dir.path() / "state.json").string();
    // The test stops and restarts its server, so it starts one of its own. The state file carries
    // accounts and jobs over to the second process.
    auto own = qb::test::CloudStandinProcess::start({"--state", state_file});
    ASSERT_TRUE(own) << own.error().display();
    // The session keeps its base address, so the restarted server has to come back on the same
    // port.
    auto port = std::to_string((*own)->port());
    std::unique_ptr<qb::test::CloudStandinProcess> server = std::move(*own);
    ASSERT_TRUE(server->control("POST", "/_standin/config", json{{"requireVerifiedEmail", false}}));

    CloudSession s(store, server->base_url(), clock.clock());
    ASSERT_TRUE(cloud_register(s, "ada@example.com", password, std::nullopt));
    // An ASSERT inside the hook would just leave the hook. The error is kept here and checked
    // after the job, before the result, so that a failed restart is reported as such.
    std::string restart_error;
    clock.on_sleep([&](std::size_t index) {
        if (index == 0) server->stop();  // the first two polls find nobody
        // The sleep precedes its poll: the first two polls fail, and the server is back before the
        // third.
        if (index == 2) {
            auto again = qb::test::CloudStandinProcess::start({"--port", port, "--state", state_file});
            if (again)
                server = std::move(*again);
            else
                restart_error = again.error().display();
        }
    });
    auto result = run_cloud_job(s, "/v1/ai/echo", json{{"credits", 4}}, nullptr);
    ASSERT_EQ(restart_error, "");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["echo"], (json{{"credits", 4}}));
    EXPECT_EQ(take_thread_credits(), 4);
    EXPECT_EQ(clock.sleeps().size(), 4u) << "two lost polls, then running and succeeded";
    auto me = request_cloud_api(s, "GET", "/v1/me");
    ASSERT_TRUE(me) << me.error().display();
    // 1000 - 4 = 996, so the charge made before the server stopped was kept and was not made
    // twice.
    EXPECT_EQ((*me)["wallet"]["available"], 996);
}

TEST_F(CloudItest, SubmissionsThatFailOrAnswerOddly) {
    allow_unverified_jobs();
    sign_in_by_password(*session);
    // Leaves a balance of 1, so that the job asking for 5 is refused.
    ASSERT_TRUE(standin->control("POST", "/_standin/account", json{{"email", "ada@example.com"}, {"available", 1}}));
    std::vector<std::string> lines;
    auto progress = [&](std::string_view l) { lines.emplace_back(l); };
    auto poor = run_cloud_job(*session, "/v1/ai/echo", json{{"credits", 5}}, progress);
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error().display(), "CLOUD:insufficient_credits: Not enough AI credit. Top up in Account \u2192 AI credit.");
    // A refused submission reports no credits line and counts nothing, as the line and the count
    // come from an accepted answer.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(take_thread_credits(), 0);

    // An answer to the submission, the credits it must add to the counter, and the result or error
    // it must lead to.
    struct Case {
        json reply;
        std::int64_t counted;
        std::string outcome;  // the result's JSON text, or the error's display text
    };
    const std::string not_responding = "ORVANTE Cloud is not responding correctly. Nothing was charged.";
    // A charge counts if it is a JSON integer that fits into 64 signed bits: the text "3", the
    // fraction 2.5 and 18446744073709551615 count as 0, while -2 is taken as it is. An answer that
    // is neither queued nor running ends the job with its result, or null if there is none. A
    // waiting job without a usable id cannot be polled and is an error, yet its charge is counted.
    const Case cases[] = {
        {{{"status", "succeeded"}, {"result", {{"x", 1}}}, {"credits", {{"charged", 4}}}}, 4, R"({"x":1})"},
        {json::object(), 0, "null"},
        {{{"status", "done"}, {"result", 5}, {"credits", {{"charged", "3"}}}}, 0, "5"},
        {{{"credits", {{"charged", 2.5}}}}, 0, "null"},
        {{{"credits", {{"charged", -2}}}}, -2, "null"},
        {{{"credits", {{"charged", 18446744073709551615ull}}}}, 0, "null"},
        {{{"status", "queued"}, {"jobId", ""}, {"credits", {{"charged", 2}}}}, 2, not_responding},
        {{{"status", "running"}, {"credits", {{"charged", 1}}}}, 1, not_responding},
    };
    for (const auto& c : cases) {
        lines.clear();
        inject({{"path", "/v1/ai/echo"}, {"status", 202}, {"json", c.reply}});
        auto result = run_cloud_job(*session, "/v1/ai/echo", json::object(), progress);
        EXPECT_EQ(result ? result->dump() : result.error().display(), c.outcome) << c.reply;
        EXPECT_EQ(take_thread_credits(), c.counted) << c.reply;
        ASSERT_EQ(lines.size(), 1u);
        // The credits line appears in each case, also when the charge is unusable or the job then
        // fails for want of an id.
        EXPECT_EQ(lines[0], fmt::format("ORVANTE Cloud /v1/ai/echo: {} credits", c.counted));
    }

    // Poll answers with a status of their own, or none, are progress; polling goes on.
    inject({{"path", "/v1/ai/echo"}, {"status", 202}, {"json", {{"status", "queued"}, {"jobId", "jx"}}}});
    inject({{"path", "/v1/jobs/jx"}, {"status", 200}, {"json", {{"status", "paused"}}}});
    inject({{"path", "/v1/jobs/jx"}, {"status", 200}, {"json", {{"status", 7}}}});
    // The third poll ends the job. Its answer has no result, which gives a null and not an error.
    inject({{"path", "/v1/jobs/jx"}, {"status", 200}, {"json", {{"status", "succeeded"}}}});
    lines.clear();
    auto odd = run_cloud_job(*session, "/v1/ai/echo", json::object(), progress);
    ASSERT_TRUE(odd) << odd.error().display();
    EXPECT_TRUE(odd->is_null());
    // A status that is a number leaves the text after the colon empty. The final "succeeded" has
    // no line.
    EXPECT_EQ(lines, (std::vector<std::string>{"ORVANTE Cloud /v1/ai/echo: 0 credits", "Cloud job jx: paused", "Cloud job jx: "}));
}

// ---------------------------------------------------------------- result files

TEST_F(CloudItest, ResultFilesComeWithoutCloudHeaders) {
    allow_unverified_jobs();
    sign_in_by_email(*session);
    // The scope is set on purpose: if the download used the headers of cloud calls, the production
    // would show up in its request.
    set_cloud_scope(CloudCallScope{"job-1", "balanced", "prod-1"});
    auto result = run_cloud_job(*session, "/v1/ai/echo", json{{"fileBytes", 100'000}}, nullptr);
    ASSERT_TRUE(result) << result.error().display();
    auto url = (*result)["file"]["url"].get<std::string>();
    ASSERT_TRUE(url.starts_with(standin->base_url() + "/files/")) << url;

    qb::test::TempDir dir;
    // None of these folders exists, so the download has to create them.
    auto target = dir.path() / "not" / "yet" / "there" / "clip.bin";
    CloudFileOptions options;
    options.http_origin = standin->base_url();
    clear_log();
    auto stored = download_cloud_file(url, target, options);
    ASSERT_TRUE(stored) << stored.error().display();
    auto bytes = base::read_file(target);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 100'000u);
    EXPECT_EQ(bytes->substr(0, 5), "abcde");
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    // The file address may belong to another host, so neither the bearer nor any other cloud
    // header may go with it.
    EXPECT_EQ(cloud_headers_of(log[0]).size(), 0u) << log[0]["headers"].dump();

    // A second download replaces the file; a refused one leaves it alone and leaves nothing beside it.
    ASSERT_TRUE(base::write_file_atomic(target, "old"));
    ASSERT_TRUE(download_cloud_file(url, target, options));
    EXPECT_EQ(std::filesystem::file_size(target), 100'000u);
    // 1 << 16 is 65536 bytes, the 64 KiB of the message, and less than the 100000 bytes of the
    // file.
    options.max_bytes = 1 << 16;
    auto large = download_cloud_file(url, target, options);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().display(), "ORVANTE Cloud: the file is larger than the 64 KiB a result may have.");
    EXPECT_EQ(std::filesystem::file_size(target), 100'000u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path())) ++files;
    // One entry is the earlier file itself, so the broken-off download left no partial file in the
    // folder.
    EXPECT_EQ(files, 1u);

    // Raised to 1 GiB so that the size limit plays no part in the cases that follow.
    options.max_bytes = 1ull << 30;
    auto missing = download_cloud_file(standin->base_url() + "/files/nothing-here", dir.path() / "x", options);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("ORVANTE Cloud: HTTP 404")) << missing.error().display();

    // Only https, and plain http only from the stand-in the session talks to.
    for (const std::string& bad : {std::string("ftp://example.com/x.bin"), std::string("file:///etc/passwd"),
                                   std::string("http://example.com/x.bin"),
                                   fmt::format("http://localhost:{}/files/x", standin->port()),
                                   fmt::format("http://127.0.0.1:{}/files/x", standin->port() + 1)}) {
        // The origin has to match in host and port: localhost with the right port is refused, and
        // so is the right kind of address with the next port.
        auto refused = download_cloud_file(bad, dir.path() / "refused.bin", options);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().display(), "ORVANTE Cloud files are accepted over https only.") << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "refused.bin"));
    auto without_origin = download_cloud_file(url, dir.path() / "refused.bin");
    EXPECT_FALSE(without_origin) << "the built-in cloud address is no loopback stand-in";
}

TEST_F(CloudItest, ResultFilesOverHttps) {
    qb::test::CleanHttpSeam seam;
    qb::test::FakeService files({.tls = true, .hosts = {"files.orvante-cdn.test"}});
    qb::test::FakeService plain({.tls = false, .hosts = {"plain.orvante-cdn.test"}});
    files.on("GET", "/clip.mp4", qb::test::FakeReply::bytes(std::string(3000, 'v')));
    auto streamed = qb::test::FakeReply::bytes(std::string(5000, 'w'));
    // Without a declared length the size cannot be judged from the headers, so the limit has to be
    // applied to the bytes as they arrive.
    streamed.declare_length = false;
    files.on("GET", "/endless.bin", streamed);
    // Leads from an https address to a plain http one, so checking just the first address would
    // not be enough.
    files.on("GET", "/away", qb::test::FakeReply::redirect(plain.url("/clip.mp4")));
    plain.on("GET", "/clip.mp4", qb::test::FakeReply::bytes("plain"));
    qb::test::TempDir dir;

    set_cloud_scope(CloudCallScope{"job-1", "balanced", "prod-1"});
    auto stored = download_cloud_file(files.url("/clip.mp4"), dir.path() / "clip.mp4");
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "clip.mp4"), 3000u);
    auto seen = files.requests();
    ASSERT_EQ(seen.size(), 1u);
    for (const char* name : {"x-client", "authorization", "idempotency-key", "x-production-id"})
        EXPECT_EQ(seen[0].header(name), "") << name;

    CloudFileOptions small;
    // 4096 bytes is less than the 5000 that the reply sends, so the download has to stop on the
    // way.
    small.max_bytes = 4096;
    auto too_long = download_cloud_file(files.url("/endless.bin"), dir.path() / "endless.bin", small);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().display(), "ORVANTE Cloud: the file is larger than the 4 KiB a result may have.");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "endless.bin"));

    auto off_tls = download_cloud_file(files.url("/away"), dir.path() / "away.bin");
    ASSERT_FALSE(off_tls);
    // The rule for addresses applies to the target of a redirect too, and the refusal has the same
    // text as for a plain http address given directly.
    EXPECT_EQ(off_tls.error().display(), "ORVANTE Cloud files are accepted over https only.");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "away.bin"));

    // A public name that leads to a local address is refused by the address guard.
    auto local = download_cloud_file("https://127.0.0.1/clip.mp4", dir.path() / "local.bin");
    // Only the failure and the missing file are checked here, not the wording.
    ASSERT_FALSE(local);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "local.bin"));

    // Sends the name to port 1, where nothing listens, so the connection fails without a real
    // lookup. The reason after the dash comes from the network layer, and so just the start of the
    // text is compared.
    qb::http::test_seam::route_host("gone.orvante-cdn.test", 1);
    auto gone = download_cloud_file("https://gone.orvante-cdn.test/clip.mp4", dir.path() / "gone.bin");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().display().starts_with("ORVANTE Cloud: network error \u2013 ")) << gone.error().display();
}

}  // namespace
}  // namespace qb::cloud
