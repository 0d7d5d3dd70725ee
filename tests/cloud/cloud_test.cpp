// The cloud client's rules that need no service: messages, the address, the allow-list, keys,
// deadlines, the call scope, device identity and the session's own bookkeeping.
#include "cloud/cloud.hpp"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cloud/test_clock.hpp"
#include "secrets/credential_store.hpp"
#include "support/log_capture.hpp"
#include "support/memory_credential_store.hpp"

namespace qb::cloud {
namespace {

using namespace std::chrono_literals;
using test::TestClock;
using Store = qb::test::MemoryCredentialStore;

TEST(CloudErrorMessage, EveryCode) {
    struct Case {
        std::string_view code, service_message, expected;
    };
    const Case cases[] = {
        {"forbidden", "x", "You don't have permission for this action."},
        {"unauthorized", "x", "Your session has expired. Please sign in again."},
        {"rate_limited", "", "Too many requests. Please try again shortly."},
        {"limit_reached", "", "A safety limit was reached. Nothing was charged. Please try again later."},
        {"limit_reached", "Daily limit of 50 jobs.", "Daily limit of 50 jobs."},
        {"account_blocked", "", "Your account is blocked. Please contact support."},
        {"email_not_verified", "", "Please verify your e-mail first (we sent you a link)."},
        {"insufficient_credits", "", "Not enough AI credit. Top up in Account \u2192 AI credit."},
        {"provider_unavailable", "",
         "ORVANTE can't complete this AI operation right now. Nothing was charged. Please try again shortly."},
        {"idempotency_conflict", "", "The request overlaps with another one. Please try again."},
        {"quality_unavailable", "", "The requested quality is not available right now. Nothing was charged."},
        {"validation", "Email is required.", "Invalid request: Email is required."},
        {"validation", "", "Invalid request: "},
        {"conflict", "", "ORVANTE Cloud is not responding correctly. Nothing was charged."},
        {"conflict", "This e-mail address already has an account.", "This e-mail address already has an account."},
        {"internal", "boom", "ORVANTE Cloud is not responding correctly. Nothing was charged."},
        {"Forbidden", "", "ORVANTE Cloud is not responding correctly. Nothing was charged."},
        {"", "", "ORVANTE Cloud is not responding correctly. Nothing was charged."},
    };
    for (const auto& c : cases) EXPECT_EQ(cloud_error_message(c.code, c.service_message), c.expected) << c.code;
}

TEST(CloudErrorMessage, ErrorRepliesAreTaggedAndLogged) {
    qb::test::LogCapture log;
    auto html = nlohmann::json();  // an HTML page reads as no JSON at all
    EXPECT_EQ(parse_cloud_error("GET", "/v1/me", 502, html).display(),
              "CLOUD:internal: ORVANTE Cloud is not responding correctly. Nothing was charged.");
    auto inside = nlohmann::json::parse(R"({"error":{"code":"validation","message":"Bad.","requestId":"r-in"},"requestId":"r-out"})");
    auto error = parse_cloud_error("POST", "/v1/estimate", 400, inside);
    EXPECT_EQ(error.kind(), ErrorKind::Other);
    EXPECT_EQ(error.display(), "CLOUD:validation: Invalid request: Bad.");
    auto beside = nlohmann::json::parse(R"({"error":{"code":7},"requestId":"r-out"})");
    EXPECT_EQ(parse_cloud_error("GET", "/v1/usage", 500, beside).display(),
              "CLOUD:internal: ORVANTE Cloud is not responding correctly. Nothing was charged.");
    auto text = log.text();
    EXPECT_NE(text.find("[quillbay_lib::cloud][WARN] cloud GET /v1/me \u2192 502 internal (request -)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("cloud POST /v1/estimate \u2192 400 validation (request r-in)"), std::string::npos);
    EXPECT_NE(text.find("cloud GET /v1/usage \u2192 500 internal (request r-out)"), std::string::npos);
}

TEST(CloudAddress, OnlyLoopbackReplacesTheBuiltInAddress) {
    struct Case {
        std::optional<std::string_view> value;
        std::string_view expected;
        bool warned;
    };
    const Case cases[] = {
        {std::nullopt, built_in_cloud_url(), false},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787", false},
        {"http://localhost:1", "http://localhost:1", false},
        {"http://127.0.0.1:65535/", "http://127.0.0.1:65535", false},
        {"http://127.0.0.1:0", built_in_cloud_url(), true},
        {"http://127.0.0.1:65536", built_in_cloud_url(), true},
        {"http://127.0.0.1", built_in_cloud_url(), true},
        {"http://127.0.0.1:80/v1", built_in_cloud_url(), true},
        {"https://127.0.0.1:8443", built_in_cloud_url(), true},
        {"http://127.0.0.2:8787", built_in_cloud_url(), true},
        {"http://localhost.evil.example:80", built_in_cloud_url(), true},
        {"http://127.0.0.1:80@evil.example", built_in_cloud_url(), true},
        {"http://user:hunter2@127.0.0.1:80", built_in_cloud_url(), true},
        {"https://api.example.com", built_in_cloud_url(), true},
        {"", built_in_cloud_url(), true},
    };
    for (const auto& c : cases) {
        qb::test::LogCapture log;
        EXPECT_EQ(resolve_cloud_url(c.value), c.expected) << c.value.value_or("(unset)");
        auto text = log.text();
        EXPECT_EQ(text.find("QUILLBAY_CLOUD_URL is ignored") != std::string::npos, c.warned) << text;
        // What was typed may hold a password; it never reaches the log.
        EXPECT_EQ(text.find("hunter2"), std::string::npos);
    }
}

TEST(CloudRequest, BadPathsAndMethodsAreRefusedBeforeSending) {
    // Any attempt to send would fail with the connection text instead.
    const std::string base = "http://127.0.0.1:1";
    struct Case {
        std::string_view method, path, expected;
    };
    const Case cases[] = {
        {"GET", "v1/me", "Invalid API path."},
        {"GET", "/v1", "Invalid API path."},
        {"GET", "", "Invalid API path."},
        {"GET", "/v2/me", "Invalid API path."},
        {"get", "/v1/me", "Invalid method."},
        {"HEAD", "/v1/me", "Invalid method."},
        {"POST ", "/v1/me", "Invalid method."},
        // The path check comes first.
        {"get", "/me", "Invalid API path."},
    };
    for (const auto& c : cases) {
        auto reply = build_cloud_request(base, c.method, c.path, nullptr, std::nullopt, std::nullopt);
        ASSERT_FALSE(reply) << c.path;
        EXPECT_EQ(reply.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(reply.error().display(), c.expected) << c.method << " " << c.path;
    }
}

TEST(IdempotencyKey, SameJobSameKeyOutsideAJobAlwaysNew) {
    auto body = nlohmann::json::parse(R"({"prompt":"a cat","count":1,"draft":true})");
    set_cloud_scope(CloudCallScope{"job-42", "premium", std::nullopt});
    auto first = make_idempotency_key("/v1/ai/image", body);
    auto second = make_idempotency_key("/v1/ai/image", body);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first, "qb-" + base::sha256_hex(R"(job-42|/v1/ai/image|{"count":1,"draft":true,"prompt":"a cat"})").substr(0, 40));
    EXPECT_EQ(first->size(), 43u);
    EXPECT_NE(*make_idempotency_key("/v1/ai/llm", body), *first);
    body["count"] = 2;
    EXPECT_NE(*make_idempotency_key("/v1/ai/image", body), *first);

    set_cloud_scope(std::nullopt);
    auto outside = make_idempotency_key("/v1/ai/image", body);
    auto outside_again = make_idempotency_key("/v1/ai/image", body);
    ASSERT_TRUE(outside && outside_again);
    EXPECT_NE(*outside, *outside_again);
    EXPECT_TRUE(outside->starts_with("qb-"));
    EXPECT_EQ(outside->find_first_not_of("0123456789abcdef", 3), std::string::npos);
}

TEST(CallScope, IsPerThreadAndTakesItsCounter) {
    struct Case {
        std::optional<std::string> tier;
        std::string_view expected;
    };
    const Case cases[] = {{std::nullopt, "balanced"}, {"economy", "economy"},  {"premium", "premium"},
                          {"balanced", "balanced"},   {"Premium", "balanced"}, {"PREMIUM", "balanced"},
                          {"", "balanced"},           {"fast", "balanced"}};
    for (const auto& c : cases) {
        if (c.tier)
            set_cloud_scope(CloudCallScope{"job", *c.tier, "p1"});
        else
            set_cloud_scope(std::nullopt);
        EXPECT_EQ(current_quality_tier(), c.expected) << c.tier.value_or("(no scope)");
    }

    set_cloud_scope(CloudCallScope{"job-1", "premium", "prod-1"});
    thread_credit_counter() = 0;
    thread_credit_counter() += 7;
    std::optional<CloudCallScope> seen_in_worker = CloudCallScope{};
    std::int64_t worker_counter = -1;
    std::thread worker([&] {
        seen_in_worker = current_cloud_scope();
        worker_counter = thread_credit_counter();
    });
    worker.join();
    EXPECT_FALSE(seen_in_worker.has_value());
    EXPECT_EQ(worker_counter, 0);
    EXPECT_EQ(current_cloud_scope()->production_id, "prod-1");
    EXPECT_EQ(take_thread_credits(), 7);
    EXPECT_EQ(thread_credit_counter(), 0);
    set_cloud_scope(std::nullopt);
}

TEST(Deadline, CountsTheLargerOfBothClocks) {
    TestClock t;
    auto clock = t.clock();
    auto deadline = start_deadline(3600s, clock);
    EXPECT_EQ(time_left(deadline, clock), 3600s);
    t.advance(600s);
    EXPECT_EQ(time_left(deadline, clock), 3000s);
    // A computer that slept: the monotonic clock stood still, the wall clock went on.
    t.advance_wall(2000s);
    EXPECT_EQ(time_left(deadline, clock), 1000s);
    t.advance_monotonic(2500s);
    EXPECT_EQ(time_left(deadline, clock), 500s);
    // A wall clock put back counts as no time passed.
    t.advance_wall(-10'000s);
    EXPECT_EQ(time_left(deadline, clock), 500s);
    t.advance(500s);
    EXPECT_EQ(time_left(deadline, clock), 0s);
    t.advance(1s);
    EXPECT_EQ(time_left(deadline, clock), 0s);
}

TEST(Deadline, NextPollWaitIsNeverBelowOneSecond) {
    struct Case {
        std::chrono::milliseconds left, interval, expected;
    };
    const Case cases[] = {
        {400ms, 5000ms, 1000ms},  {1500ms, 5000ms, 1500ms}, {10'000ms, 5000ms, 5000ms},
        {0ms, 5000ms, 1000ms},    {1000ms, 5000ms, 1000ms}, {3000ms, 500ms, 1000ms},
    };
    for (const auto& c : cases) {
        TestClock t;
        auto clock = t.clock();
        auto deadline = start_deadline(10s, clock);
        t.advance(10s - c.left);
        EXPECT_EQ(next_poll_wait(deadline, c.interval, clock), c.expected) << c.left.count();
    }
}

TEST(DeviceName, ComputerNameThenHostName) {
    struct Case {
        std::optional<std::string_view> computer, host;
        std::string_view expected;
    };
    const Case cases[] = {
        {"STUDIO-PC", "studio", "ORVANTE \u00b7 STUDIO-PC"},
        {std::nullopt, "editing-box", "ORVANTE \u00b7 editing-box"},
        {"", "editing-box", "ORVANTE \u00b7 editing-box"},
        {"\xff\xfe", "editing-box", "ORVANTE \u00b7 editing-box"},
        {"Kv\xc4\x9bt", std::nullopt, "ORVANTE \u00b7 Kv\u011bt"},
        {std::nullopt, std::nullopt, "ORVANTE desktop"},
        {"bad\nname", "", "ORVANTE desktop"},
        {"\xc4", std::nullopt, "ORVANTE desktop"},
    };
    for (const auto& c : cases) EXPECT_EQ(device_name_from(c.computer, c.host), c.expected);
    EXPECT_TRUE(device_name().starts_with("ORVANTE "));
}

// ---------------------------------------------------------------- the session without a service

struct SessionFixture : ::testing::Test {
    std::shared_ptr<Store> store = std::make_shared<Store>();
    TestClock t;
    // The tests below never send; an address where nothing listens makes sure.
    CloudSession session{store, "http://127.0.0.1:1", t.clock()};
};

TEST_F(SessionFixture, DeviceIdIsMadeOnceAndShortOnesAreReplaced) {
    auto id = session.device_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 66u);
    EXPECT_TRUE(id->starts_with("ov"));
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 2), std::string::npos);
    EXPECT_EQ(store->peek(secrets::cloud_device_entry), *id);
    EXPECT_EQ(*session.device_id(), *id);

    ASSERT_TRUE(store->write(secrets::cloud_device_entry, "123456789012345"));
    auto replaced = session.device_id();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size(), 66u);
    EXPECT_EQ(store->peek(secrets::cloud_device_entry), *replaced);

    ASSERT_TRUE(store->write(secrets::cloud_device_entry, "1234567890123456"));
    EXPECT_EQ(*session.device_id(), "1234567890123456");

    ASSERT_TRUE(store->remove(secrets::cloud_device_entry));
    store->fail(Store::Op::write, "the keyring is locked");
    auto failed = session.device_id();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Key storage: the keyring is locked");
}

TEST_F(SessionFixture, SignedInByEitherEntry) {
    EXPECT_FALSE(session.is_signed_in());
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, "st_password"));
    EXPECT_TRUE(session.is_signed_in());
    ASSERT_TRUE(store->write(secrets::cloud_refresh_entry, "rt_1"));
    EXPECT_TRUE(session.is_signed_in());
    // Removing the refresh entry by hand leaves the password sign-in.
    ASSERT_TRUE(store->remove(secrets::cloud_refresh_entry));
    EXPECT_TRUE(session.is_signed_in());
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, ""));
    EXPECT_FALSE(session.is_signed_in());
    ASSERT_TRUE(store->write(secrets::cloud_refresh_entry, "rt_2"));
    store->fail(Store::Op::read, "no D-Bus");
    EXPECT_FALSE(session.is_signed_in());
}

TEST_F(SessionFixture, AccessTokenLifetimeFollowsTheReply) {
    using std::chrono::system_clock;
    auto wall = t.clock().wall_now();
    struct Case {
        nlohmann::json expires_at;
        std::chrono::seconds lifetime;
    };
    const Case cases[] = {
        {base::rfc3339_utc(wall + 10s), 30s},
        {base::rfc3339_utc(wall + 2h), 900s},
        {base::rfc3339_utc(wall + 300s), 300s},
        {base::rfc3339_utc(wall + 300s + 800ms), 300s},
        {base::rfc3339_utc(wall - 1h), 30s},
        {nullptr, 840s},
        {"tomorrow", 840s},
        {"2025-02-30T00:00:00Z", 840s},
        {12345, 840s},
    };
    for (const auto& c : cases) {
        nlohmann::json reply = {{"accessToken", "at_1"}, {"refreshToken", "rt_1"}, {"user", {{"email", "a@b.c"}}}};
        if (!c.expires_at.is_null()) reply["accessExpiresAt"] = c.expires_at;
        auto account = session.parse_cloud_session(reply);
        ASSERT_TRUE(account) << c.expires_at;
        EXPECT_EQ(account->dump(), R"({"device":null,"user":{"email":"a@b.c"}})");
        EXPECT_EQ(session.access_token_time_left(), std::optional<std::chrono::nanoseconds>(c.lifetime)) << c.expires_at;
    }
    // An offset other than Z counts too.
    nlohmann::json offset = {{"accessToken", "at_2"}, {"refreshToken", "rt_2"}};
    auto utc = base::rfc3339_utc(wall + 400s);  // "...Z"; the same moment one hour east:
    auto hour = std::stoi(utc.substr(11, 2));
    if (hour != 23) {
        auto east = utc.substr(0, 11) + fmt::format("{:02}", hour + 1) + utc.substr(13, 10) + "+01:00";
        offset["accessExpiresAt"] = east;
        ASSERT_TRUE(session.parse_cloud_session(offset));
        EXPECT_EQ(session.access_token_time_left(), std::optional<std::chrono::nanoseconds>(400s)) << east;
    }
}

TEST_F(SessionFixture, TheTokenInMemoryIsUsedWhileItHasMoreThanTwentySeconds) {
    nlohmann::json reply = {{"accessToken", "at_1"}, {"refreshToken", "rt_1"}};
    ASSERT_TRUE(session.parse_cloud_session(reply));
    EXPECT_EQ(store->peek(secrets::cloud_refresh_entry), "rt_1");
    t.advance(840s - 21s);
    auto token = session.current_access_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, std::optional<std::string>("at_1"));
}

TEST_F(SessionFixture, WithoutARefreshTokenThePasswordTokenIsUsed) {
    EXPECT_EQ(*session.current_access_token(), std::nullopt);
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, "st_pw"));
    EXPECT_EQ(*session.current_access_token(), std::optional<std::string>("st_pw"));
    auto refreshed = session.refresh_cloud_session();
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(*refreshed);
    store->fail(Store::Op::read, "no D-Bus");
    auto failed = session.current_access_token();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Secret);
}

TEST_F(SessionFixture, RepliesWithoutBothTokensStoreNothing) {
    for (auto text : {R"({"accessToken":"at"})", R"({"refreshToken":"rt"})", R"({"accessToken":1,"refreshToken":"rt"})",
                      R"([])", R"(null)"}) {
        auto result = session.parse_cloud_session(nlohmann::json::parse(text));
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().display(), "ORVANTE Cloud is not responding correctly. Nothing was charged.");
    }
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(session.access_token_time_left());

    ASSERT_TRUE(session.parse_cloud_session(nlohmann::json{{"accessToken", "at_1"}, {"refreshToken", "rt_1"}}));
    store->fail(Store::Op::write, "locked");
    auto failed = session.parse_cloud_session(nlohmann::json{{"accessToken", "at_2"}, {"refreshToken", "rt_2"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Key storage: locked");
    EXPECT_EQ(*session.current_access_token(), std::optional<std::string>("at_1")) << "the session stays as it was";
}

TEST_F(SessionFixture, LocalSignOutKeepsThePasswordTokenAndTheDevice) {
    ASSERT_TRUE(session.parse_cloud_session(nlohmann::json{{"accessToken", "at_1"}, {"refreshToken", "rt_1"}}));
    ASSERT_TRUE(store->write(secrets::cloud_session_entry, "st_pw"));
    auto device = *session.device_id();
    session.set_pending_sign_in({"req-1", "poll-1"});
    session.clear_cloud_session();
    EXPECT_FALSE(session.access_token_time_left());
    EXPECT_FALSE(session.pending_sign_in());
    EXPECT_FALSE(store->peek(secrets::cloud_refresh_entry));
    EXPECT_EQ(store->peek(secrets::cloud_session_entry), "st_pw");
    EXPECT_EQ(store->peek(secrets::cloud_device_entry), device);
    // A store that fails to delete still leaves nothing in memory.
    ASSERT_TRUE(session.parse_cloud_session(nlohmann::json{{"accessToken", "at_2"}, {"refreshToken", "rt_2"}}));
    store->fail(Store::Op::remove, "locked");
    session.clear_cloud_session();
    EXPECT_FALSE(session.access_token_time_left());
}

TEST_F(SessionFixture, OnlyTheRefusedTokenIsDropped) {
    ASSERT_TRUE(session.parse_cloud_session(nlohmann::json{{"accessToken", "at_new"}, {"refreshToken", "rt"}}));
    session.drop_access_token("at_old");
    EXPECT_TRUE(session.access_token_time_left());
    session.drop_access_token("at_new");
    EXPECT_FALSE(session.access_token_time_left());
}

TEST_F(SessionFixture, VerifyBeforeStartSendsNothing) {
    auto result = cloud_auth_verify(session, "123456");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(result.error().display(), "Please ask for a new sign-in code.");
    EXPECT_EQ(store->calls(Store::Op::read), 0) << "not even the device id was read";
}

TEST_F(SessionFixture, StatusReportsTheSessionAndTheAddresses) {
    EXPECT_EQ(*json::write_compact(cloud_status(session)),
              R"({"signedIn":false,"developerByok":false,"developerByokAllowed":false,"cloudUrl":"http://127.0.0.1:1",)"
              R"("webUrl":"https://orvante.app"})");
    ASSERT_TRUE(store->write(secrets::cloud_refresh_entry, "rt"));
    EXPECT_TRUE(cloud_status(session).signed_in);
}

}  // namespace
}  // namespace qb::cloud
