// The account paths of the stand-in program: verification, password reset, profile, sessions,
// deletion, export, the paged ledger and usage, prices and the cloud estimate.
#include "standin/standin_fixture.hpp"

namespace qb::test {
namespace {

class StandinAccount : public StandinTest {};

TEST_F(StandinAccount, VerificationCodeConfirmsTheAddress) {
    auto reg = call("POST", "/v1/auth/register",
                    json{{"displayName", "Jo"}, {"email", "jo@example.com"}, {"password", "correct horse 1"}});
    ASSERT_EQ(reg.status, 201);
    auto login = call("POST", "/v1/auth/login",
                      json{{"deviceName", "d"}, {"email", "jo@example.com"}, {"password", "correct horse 1"}});
    auto token = login.json()["token"].get<std::string>();
    auto first = *sd().latest_code("jo@example.com");

    // A new code voids the first one.
    EXPECT_EQ(call("POST", "/v1/auth/resend-verification", std::nullopt, token).status, 200);
    auto second = *sd().latest_code("jo@example.com");
    EXPECT_NE(first, second);
    EXPECT_EQ(call("POST", "/v1/auth/verify-email", json{{"token", first}}).status, 400);
    EXPECT_EQ(call("POST", "/v1/auth/verify-email", json{{"token", second}}).status, 200);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).json()["user"]["emailVerified"], true);
    auto again = call("POST", "/v1/auth/resend-verification", std::nullopt, token);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json()["error"]["code"], "conflict");
}

TEST_F(StandinAccount, PasswordResetEndsEverySession) {
    auto token = password_account("kai@example.com", "old password 1");
    auto phone = sign_in_by_code("kai@example.com");

    // The answer does not tell whether an account exists.
    EXPECT_EQ(call("POST", "/v1/auth/request-reset", json{{"email", "nobody@example.com"}}).json(),
              (json{{"sent", true}}));
    EXPECT_FALSE(sd().latest_code("nobody@example.com"));
    EXPECT_EQ(call("POST", "/v1/auth/request-reset", json{{"email", "kai@example.com"}}).status, 200);
    auto mail = control("GET", "/_standin/codes/kai@example.com?kind=reset");
    std::string code = mail["code"];
    EXPECT_NE(mail["messages"][0]["link"].get<std::string>().find("token=" + code), std::string::npos);

    EXPECT_EQ(call("POST", "/v1/auth/reset", json{{"password", "too short"}, {"token", code}}).status, 400);
    EXPECT_EQ(call("POST", "/v1/auth/reset", json{{"password", "new password 1"}, {"token", "nope"}}).status, 400);
    ASSERT_EQ(call("POST", "/v1/auth/reset", json{{"password", "new password 1"}, {"token", code}}).status, 200);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).status, 401);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, phone.access).status, 401);
    EXPECT_EQ(call("POST", "/v1/auth/reset", json{{"password", "newer password 1"}, {"token", code}}).status, 400)
        << "a used code";
    auto login = [&](const char* password) {
        return call("POST", "/v1/auth/login",
                    json{{"deviceName", "d"}, {"email", "kai@example.com"}, {"password", password}})
            .status;
    };
    EXPECT_EQ(login("old password 1"), 401);
    EXPECT_EQ(login("new password 1"), 200);
}

TEST_F(StandinAccount, ProfileNameAndSessions) {
    auto laptop = sign_in_by_code("lu@example.com", "laptop");
    auto desktop = sign_in_by_code("lu@example.com", "desktop");

    auto renamed = call("PATCH", "/v1/me", json{{"displayName", "  Lu Chen "}}, laptop.access);
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json()["user"]["displayName"], "Lu Chen");
    EXPECT_EQ(call("PATCH", "/v1/me", json{{"displayName", std::string(101, 'x')}}, laptop.access).status, 400);
    EXPECT_EQ(call("PATCH", "/v1/me", json::object(), laptop.access).status, 400);
    EXPECT_TRUE(
        call("PATCH", "/v1/me", json{{"displayName", nullptr}}, laptop.access).json()["user"]["displayName"].is_null());

    auto sessions = call("GET", "/v1/me/sessions", std::nullopt, laptop.access).json()["items"];
    ASSERT_EQ(sessions.size(), 2u);
    std::string other;
    for (const auto& s : sessions) {
        if (!s["current"].get<bool>()) other = s["id"];
    }
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(call("DELETE", "/v1/me/sessions/" + other, std::nullopt, laptop.access).status, 204);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, desktop.access).status, 401);
    EXPECT_EQ(call("DELETE", "/v1/me/sessions/" + other, std::nullopt, laptop.access).status, 404);

    auto third = sign_in_by_code("lu@example.com", "tablet");
    auto everywhere = call("POST", "/v1/me/sign-out-everywhere", std::nullopt, third.access);
    EXPECT_EQ(everywhere.json()["signedOut"], 2);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, laptop.access).status, 401);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, third.access).status, 401);
}

TEST_F(StandinAccount, DeletionNeedsTheMailedCode) {
    auto s = sign_in_by_code("max@example.com");
    auto req = call("POST", "/v1/me/delete-code", std::nullopt, s.access);
    ASSERT_EQ(req.status, 200);
    std::string request_id = req.json()["requestId"];
    auto code = control("GET", "/_standin/codes/max@example.com?kind=delete")["code"].get<std::string>();
    EXPECT_EQ(code.size(), 6u);

    auto del = [&](json body) { return call("DELETE", "/v1/me", body, s.access); };
    EXPECT_EQ(del({{"code", code}, {"requestId", "dr_999"}}).status, 400);
    EXPECT_EQ(del({{"code", code == "000000" ? "111111" : "000000"}, {"requestId", request_id}}).status, 400);
    auto ok = del({{"code", code}, {"requestId", request_id}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["deleted"], true);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).status, 401);
    EXPECT_TRUE(control("GET", "/_standin/accounts")["accounts"].empty());
    EXPECT_FALSE(sd().latest_code("max@example.com")) << "the mailbox of a deleted account is gone too";
}

TEST_F(StandinAccount, LedgerAndUsagePageNewestFirst) {
    auto token = password_account("ned@example.com");
    // Five jobs of 1 to 5 credits, alternating between two productions.
    for (int i = 1; i <= 5; ++i) {
        auto r = call("POST", "/v1/ai/echo", json{{"credits", i}, {"n", i}}, token,
                      {{"Idempotency-Key", "k" + std::to_string(i)}, {"X-Production-Id", i % 2 ? "prod-a" : "prod-b"}});
        ASSERT_EQ(r.status, 202) << r.body;
    }

    // The ledger: the welcome credit and one reservation per job, newest first, in pages of two.
    std::vector<json> all;
    std::string target = "/v1/wallet/ledger?limit=2";
    for (int pages = 0; pages < 10; ++pages) {
        auto page = call("GET", target, std::nullopt, token).json();
        ASSERT_TRUE(page["items"].is_array()) << page;
        EXPECT_LE(page["items"].size(), 2u);
        for (auto& e : page["items"]) all.push_back(e);
        if (page["nextCursor"].is_null()) break;
        target = "/v1/wallet/ledger?limit=2&cursor=" + page["nextCursor"].get<std::string>();
    }
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.front()["type"], "reserve");
    EXPECT_EQ(all.front()["credits"], -5);
    EXPECT_EQ(all.front()["reserved"], 5);
    EXPECT_EQ(all.front()["productionId"], "prod-a");
    EXPECT_EQ(all.back()["type"], "promo");
    EXPECT_EQ(all.back()["credits"], 1000);
    for (const char* key : {"id", "createdAt", "description"}) EXPECT_TRUE(all[2][key].is_string()) << key;

    auto usage = call("GET", "/v1/usage?limit=50&productionId=prod-b", std::nullopt, token).json();
    ASSERT_EQ(usage["items"].size(), 2u);
    EXPECT_EQ(usage["items"][0]["credits"], 4);
    EXPECT_EQ(usage["items"][0]["task"], "echo");
    EXPECT_EQ(usage["items"][0]["status"], "queued");
    EXPECT_EQ(usage["items"][0]["quality"], "balanced");
    EXPECT_TRUE(usage["nextCursor"].is_null());
    EXPECT_EQ(call("GET", "/v1/usage", std::nullopt, token).json()["items"].size(), 5u);

    auto per = call("GET", "/v1/usage/productions", std::nullopt, token).json()["items"];
    ASSERT_EQ(per.size(), 2u);
    std::map<std::string, json> by_id;
    for (auto& p : per) by_id[p["productionId"]] = p;
    EXPECT_EQ(by_id["prod-a"]["jobs"], 3);
    EXPECT_EQ(by_id["prod-a"]["credits"], 9);
    EXPECT_EQ(by_id["prod-b"]["credits"], 6);

    for (const char* bad : {"/v1/wallet/ledger?limit=0", "/v1/wallet/ledger?limit=abc", "/v1/usage?cursor=x1"}) {
        auto r = call("GET", bad, std::nullopt, token);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_EQ(r.json()["error"]["code"], "validation") << bad;
    }

    auto exported = call("GET", "/v1/me/export", std::nullopt, token).json();
    EXPECT_EQ(exported["user"]["email"], "ned@example.com");
    EXPECT_EQ(exported["ledger"].size(), 6u);
    EXPECT_EQ(exported["usage"].size(), 5u);
    EXPECT_EQ(exported["wallet"]["available"], 1000 - 15);
    EXPECT_EQ(call("GET", "/v1/wallet", std::nullopt, token).json()["wallet"]["reserved"], 15);
}

TEST_F(StandinAccount, PricesAndEstimates) {
    auto price = call("GET", "/v1/pricing/public");
    ASSERT_EQ(price.status, 200);
    EXPECT_DOUBLE_EQ(price.json()["creditUsd"].get<double>(), 0.01);
    EXPECT_EQ(call("GET", "/v1/health").json()["status"], "ok");

    auto token = password_account("olga@example.com");
    EXPECT_EQ(call("POST", "/v1/estimate", json{{"kind", "short"}}).status, 401);
    auto estimate = [&](json body) { return call("POST", "/v1/estimate", body, token); };
    json base = {{"durationSec", 45},
                 {"kind", "short"},
                 {"language", "en-US"},
                 {"quality", "balanced"},
                 {"options", {{"research", "quick"}, {"voice", true}}}};
    auto r = estimate(base);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    auto c = j["credits"];
    EXPECT_LE(c["min"].get<int>(), c["expected"].get<int>());
    EXPECT_LE(c["expected"].get<int>(), c["max"].get<int>());
    EXPECT_EQ(j["fixed"], false);
    int sum = 0;
    for (const auto& line : j["breakdown"]) sum += line["credits"].get<int>();
    EXPECT_EQ(sum, c["expected"].get<int>());

    // Longer, richer and premium runs cost more; a list of stages prices only those.
    auto expected = [&](json changes) {
        auto b = base;
        b.merge_patch(changes);
        return estimate(b).json()["credits"]["expected"].get<int>();
    };
    EXPECT_GT(expected({{"durationSec", 90}}), c["expected"].get<int>());
    EXPECT_GT(expected({{"quality", "premium"}}), c["expected"].get<int>());
    EXPECT_LT(expected({{"quality", "economy"}}), c["expected"].get<int>());
    EXPECT_LT(expected({{"options", {{"voice", false}, {"research", "none"}}}}), c["expected"].get<int>());
    auto only = base;
    only["stages"] = {"script", "voice"};
    auto lines = estimate(only).json()["breakdown"];
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["step"], "script");
    EXPECT_EQ(lines[1]["step"], "voice");

    // The type and the look decide how the pictures are made: a top list takes the film road of a
    // few stills, a mystery a shot for every few seconds, and the mixed look has a wider band.
    // Each range keeps its high end within twice its low end, around the figure to expect; a type
    // left to the studio spans both cinematic roads.
    struct Band {
        int min, expected, max;
    };
    auto band = [&](json changes) {
        auto b = base;
        b.merge_patch(changes);
        auto r = estimate(b);
        EXPECT_EQ(r.status, 200) << r.body;
        auto credits = r.json()["credits"];
        return Band{credits["min"].get<int>(), credits["expected"].get<int>(), credits["max"].get<int>()};
    };
    const auto list = band({{"videoType", "top_list"}, {"durationSec", 30}});
    const auto mystery = band({{"videoType", "mystery"}, {"durationSec", 30}});
    const auto mystery_mixed = band({{"videoType", "mystery"}, {"durationSec", 30}, {"visualMode", "mixed"}});
    const auto open_type = band({{"videoType", "auto"}, {"durationSec", 30}});
    EXPECT_LT(list.expected, mystery.expected);
    for (const auto& [name, b] : {std::pair{"top_list", list}, {"mystery", mystery}}) {
        EXPECT_LT(b.min, b.expected) << name;
        EXPECT_GT(b.max, b.expected) << name;
        EXPECT_LE(b.max, 2 * b.min) << name;
    }
    EXPECT_LE(mystery_mixed.max, 2 * mystery_mixed.expected);
    EXPECT_LT(mystery_mixed.min, mystery.min);
    EXPECT_EQ(open_type.min, list.min);
    EXPECT_EQ(open_type.max, mystery.max);
    // The style is read as text like the type and the look.
    EXPECT_EQ(band({{"videoType", "top_list"}, {"durationSec", 30}, {"styleId", "countdown-pop"}}).expected,
              list.expected);

    for (json bad : {json{{"kind", "long"}}, json{{"kind", "short"}, {"quality", "ultra"}},
                     json{{"kind", "short"}, {"durationSec", "45"}}, json{{"kind", "short"}, {"stages", {"dance"}}},
                     json{{"kind", "short"}, {"videoType", 5}}, json{{"kind", "short"}, {"visualMode", false}}}) {
        EXPECT_EQ(estimate(bad).status, 400) << bad;
    }
}

}  // namespace
}  // namespace qb::test
