// Sign-in against the stand-in program: registration, password sign-in, the e-mail code flow,
// rotating refresh tokens and short-lived access tokens.
#include <thread>

#include "standin/standin_fixture.hpp"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// Walks accounts through registration, password sign-in, mailed codes and links, token refresh,
// expiry and blocking, checking the status and error code of the answers. Each test is one
// conversation with the service: tokens, request ids and codes taken from one reply are fed into
// later calls, so the order of calls is part of what is tested. Requests under /v1 go through
// call, while control changes or inspects the service's state through the /_standin paths. ASSERT
// guards values that later lines depend on; EXPECT lets the rest of the conversation run.
class StandinAuth : public StandinTest {};

TEST_F(StandinAuth, RegistrationThenPasswordSignIn) {
    // The address carries outer spaces and capitals on purpose: it must come back trimmed and in
    // lower case. A null displayName is accepted and stays null.
    auto reg = call("POST", "/v1/auth/register",
                    json{{"displayName", nullptr}, {"email", " Ann@Example.com "}, {"password", "correct horse 1"}});
    ASSERT_EQ(reg.status, 201) << reg.body;
    auto user = reg.json()["user"];
    EXPECT_EQ(user["email"], "ann@example.com");
    EXPECT_TRUE(user["displayName"].is_null());
    EXPECT_EQ(user["emailVerified"], false);
    EXPECT_EQ(user["role"], "user");
    EXPECT_TRUE(user["createdAt"].is_string());

    // Refusals, each with the service's error body.
    struct Case {
        const char* name;
        const char* path;
        json body;
        int status;
        // Compared with error.code in the reply; the status alone would not tell the two kinds of
        // 401 apart.
        const char* code;
    };
    // The repeated address is written in its normalised form, so the 409 also shows that the first
    // registration was stored that way. A wrong password and an unknown account get the same
    // status and code, and that code is "validation", not the "unauthorized" of a bad bearer
    // token.
    const Case refusals[] = {
        {"same address again", "/v1/auth/register",
         json{{"displayName", "Ann"}, {"email", "ann@example.com"}, {"password", "another pass 1"}}, 409, "conflict"},
        {"short password", "/v1/auth/register", json{{"email", "bo@example.com"}, {"password", "short"}}, 400,
         "validation"},
        {"bad address", "/v1/auth/register", json{{"email", "nobody"}, {"password", "long enough 1"}}, 400,
         "validation"},
        {"wrong password", "/v1/auth/login",
         json{{"deviceName", "d"}, {"email", "ann@example.com"}, {"password", "wrong horse 1"}}, 401, "validation"},
        {"unknown account", "/v1/auth/login",
         json{{"deviceName", "d"}, {"email", "zed@example.com"}, {"password", "correct horse 1"}}, 401, "validation"},
    };
    for (const auto& c : refusals) {
        auto r = call("POST", c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        auto j = r.json();
        EXPECT_EQ(j["error"]["code"], c.code) << c.name;
        EXPECT_FALSE(j["error"]["message"].get<std::string>().empty()) << c.name;
        // Reading a key that is absent from a json object yields null, and two nulls are equal.
        // The header comparison on the next line closes that gap, because a string never equals
        // null.
        EXPECT_EQ(j["error"]["requestId"], j["requestId"]) << c.name;
        EXPECT_EQ(r.header("X-Request-Id"), j["requestId"]) << c.name;
    }

    // The capitals in ANN must not matter, as the account is looked up by the normalised address.
    auto login =
        call("POST", "/v1/auth/login",
             json{{"deviceName", "ORVANTE desktop"}, {"email", "ANN@example.com"}, {"password", "correct horse 1"}});
    ASSERT_EQ(login.status, 200) << login.body;
    auto token = login.json()["token"].get<std::string>();
    EXPECT_EQ(login.json()["user"]["email"], "ann@example.com");

    auto me = call("GET", "/v1/me", std::nullopt, token);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json()["user"]["id"], user["id"]);
    // A new account starts with 1000 credits. JSON objects compare by key and value whatever the
    // order written; the parentheses keep the macro from splitting its argument at the commas
    // inside the braces.
    EXPECT_EQ(me.json()["wallet"], (json{{"available", 1000}, {"reserved", 0}, {"lifetimeConsumed", 0}}));

    // The account paths check the bearer token.
    for (std::string bad : {"", "nonsense"}) {
        auto r = call("GET", "/v1/me", std::nullopt, bad);
        EXPECT_EQ(r.status, 401) << "token '" << bad << "'";
        EXPECT_EQ(r.json()["error"]["code"], "unauthorized");
    }

    // Sign-out ends the password session.
    EXPECT_EQ(call("POST", "/v1/auth/logout", std::nullopt, token).status, 204);
    // The same token that answered 200 above is now refused, so sign-out takes effect on the
    // server and not just in the client.
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, token).status, 401);
    EXPECT_EQ(call("POST", "/v1/auth/logout").status, 401);
}

TEST_F(StandinAuth, EmailCodeSignInIsPendingUntilCodeOrLink) {
    auto start =
        call("POST", "/v1/auth/email/start", json{{"deviceName", "ORVANTE desktop"}, {"email", "cy@example.com"}});
    ASSERT_EQ(start.status, 200) << start.body;
    auto s = start.json();
    ASSERT_TRUE(s["requestId"].is_string());
    ASSERT_TRUE(s["pollToken"].is_string());
    ASSERT_TRUE(s["expiresAt"].is_string());

    // The code is printed on standard output and readable through the control path.
    auto code = sd().latest_code("cy@example.com");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);
    // The printed line does not come with the HTTP reply, so the test waits up to ten seconds for
    // it.
    EXPECT_TRUE(sd().wait_for_output("mail to cy@example.com: signin code " + *code, 10s)) << sd().output();

    // Builds the fields that every attempt shares and merges the caller's on top, so one helper
    // serves both ways of finishing: by code or by poll token.
    auto verify = [&](json extra) {
        json body = {{"deviceId", "dev-1"},
                     {"deviceName", "ORVANTE desktop"},
                     {"platform", "linux"},
                     {"requestId", s["requestId"]}};
        body.update(extra);
        return call("POST", "/v1/auth/email/verify", body);
    };
    // Polling before the code or link is used is not an error: it answers 202 and leaves the
    // sign-in open. A poll token that does not belong to the request gets 400 instead.
    auto pending = verify({{"pollToken", s["pollToken"]}});
    EXPECT_EQ(pending.status, 202);
    EXPECT_EQ(pending.json()["status"], "pending");
    EXPECT_EQ(verify({{"pollToken", "pt_other"}}).status, 400);
    // Picks a code that is certain to differ from the real one: for 000000 it sends 111111, for
    // anything else 000000. This single miss must not end the sign-in, since the right code still
    // works below.
    auto wrong = verify({{"code", *code == "000000" ? "111111" : "000000"}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json()["error"]["code"], "validation");

    auto ok = verify({{"code", *code}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto j = ok.json();
    EXPECT_TRUE(j["accessToken"].get<std::string>().starts_with("at_"));
    EXPECT_TRUE(j["refreshToken"].get<std::string>().starts_with("rt_"));
    EXPECT_TRUE(j["accessExpiresAt"].is_string());
    // The address was not seen before, so the sign-in creates the account. Its address counts as
    // verified at once, unlike after a password registration.
    EXPECT_EQ(j["isNewAccount"], true);
    EXPECT_EQ(j["user"]["email"], "cy@example.com");
    EXPECT_EQ(j["user"]["emailVerified"], true);
    EXPECT_EQ(j["device"]["id"], "dev-1");
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, j["accessToken"].get<std::string>()).status, 200);
    // A finished sign-in cannot be used twice.
    EXPECT_EQ(verify({{"code", *code}}).status, 400);

    // Second sign-in by the link in the e-mail: the polling verify then answers 200.
    auto again = call("POST", "/v1/auth/email/start", json{{"deviceName", "d"}, {"email", "cy@example.com"}}).json();
    // Both starts sent a mail to this address, so two messages are expected, and index 1 is the
    // one for the second sign-in.
    auto mail = control("GET", "/_standin/codes/cy@example.com?kind=signin");
    ASSERT_EQ(mail["messages"].size(), 2u);
    std::string link = mail["messages"][1]["link"];
    // The mailed link is absolute, while call takes a path; cutting off as many characters as the
    // base address has leaves the path.
    auto link_path = link.substr(sd().base_url().size());
    // Sends the poll token and no code, so only opening the link can turn the answer from 202 into
    // 200.
    auto polled = [&] {
        return call("POST", "/v1/auth/email/verify",
                    json{{"deviceId", "dev-2"},
                         {"deviceName", "d"},
                         {"platform", "linux"},
                         {"pollToken", again["pollToken"]},
                         {"requestId", again["requestId"]}});
    };
    EXPECT_EQ(polled().status, 202);
    EXPECT_EQ(call("GET", link_path).status, 200);
    auto linked = polled();
    ASSERT_EQ(linked.status, 200) << linked.body;
    // The address already has an account, so the second sign-in must lead to the same user id,
    // even from another device.
    EXPECT_EQ(linked.json()["isNewAccount"], false);
    EXPECT_EQ(linked.json()["user"]["id"], j["user"]["id"]);
}

TEST_F(StandinAuth, WrongCodesEndTheSignInAndNewCodesReplaceOldOnes) {
    auto first = call("POST", "/v1/auth/email/start", json{{"deviceName", "d"}, {"email", "di@example.com"}}).json();
    // Must be read before the second start, because latest_code would then return the newer code.
    auto first_code = *sd().latest_code("di@example.com");
    auto second = call("POST", "/v1/auth/email/start", json{{"deviceName", "d"}, {"email", "di@example.com"}}).json();
    // Takes the start reply as a parameter so that a code can be paired with either of the two
    // requests.
    auto body = [](const json& start, std::string code) {
        return json{{"code", code},
                    {"deviceId", "dev"},
                    {"deviceName", "d"},
                    {"platform", "linux"},
                    {"requestId", start["requestId"]}};
    };
    // "Send a new code" makes the earlier request useless.
    EXPECT_EQ(call("POST", "/v1/auth/email/verify", body(first, first_code)).status, 400);

    auto code = *sd().latest_code("di@example.com");
    // Differs from the real code in every case, so that the loop below makes five true misses.
    std::string wrong = code == "123456" ? "654321" : "123456";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(call("POST", "/v1/auth/email/verify", body(second, wrong)).status, 400);
    auto after = call("POST", "/v1/auth/email/verify", body(second, code));
    EXPECT_EQ(after.status, 400) << "the right code after five wrong ones";

    // This sign-in is already dead, yet the answer names the absent field: the body is checked
    // before the state of the request.
    auto missing = call("POST", "/v1/auth/email/verify", json{{"code", code}, {"requestId", second["requestId"]}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["error"]["message"], "deviceId is required.");
}

TEST_F(StandinAuth, RefreshRotatesTokensAndRefusesASpentOne) {
    auto s = sign_in_by_code("eve@example.com", "dev-9");
    // Takes the device as well as the token, because a refresh token is accepted only from the
    // device it was issued to.
    auto refresh = [&](const std::string& token, const std::string& device) {
        return call("POST", "/v1/auth/refresh", json{{"deviceId", device}, {"refreshToken", token}});
    };
    auto r1 = refresh(s.refresh, "dev-9");
    ASSERT_EQ(r1.status, 200) << r1.body;
    auto j1 = r1.json();
    EXPECT_NE(j1["refreshToken"], s.refresh);
    EXPECT_NE(j1["accessToken"], s.access);
    EXPECT_EQ(j1["user"]["email"], "eve@example.com");
    EXPECT_EQ(j1["device"]["id"], "dev-9");
    auto access = j1["accessToken"].get<std::string>();
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, access).status, 200);

    // Another device cannot use this device's token.
    EXPECT_EQ(refresh(j1["refreshToken"], "dev-other").status, 401);

    // The spent token is refused, and because a copy of it is around the whole sign-in ends.
    auto reused = refresh(s.refresh, "dev-9");
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(reused.json()["error"]["code"], "unauthorized");
    // The newest refresh token and the access token that answered 200 above are both dead now,
    // though neither was misused itself: one reuse ends everything descended from the sign-in.
    EXPECT_EQ(refresh(j1["refreshToken"], "dev-9").status, 401);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, access).status, 401);

    EXPECT_EQ(refresh("rt_unknown", "dev-9").status, 401);
    // Without a deviceId the request is malformed, which gives 400 rather than the 401 for an
    // unknown token.
    EXPECT_EQ(call("POST", "/v1/auth/refresh", json{{"refreshToken", "x"}}).status, 400);
}

TEST_F(StandinAuth, AccessTokensExpireAndARefreshBringsANewOne) {
    // Set before signing in, so that the token issued next lives for one second. The first /v1/me
    // call must fall inside that second.
    control("POST", "/_standin/config", json{{"accessTokenTtlSec", 1}});
    auto s = sign_in_by_code("fay@example.com");
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, s.access).status, 200);
    // Half a second beyond the one-second life, so the token has surely run out.
    std::this_thread::sleep_for(1500ms);
    auto expired = call("GET", "/v1/me", std::nullopt, s.access);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.json()["error"]["code"], "unauthorized");

    // Back to 900 seconds before refreshing, or the new access token could run out during the
    // checks that follow. The refresh token itself has outlived the short access token.
    control("POST", "/_standin/config", json{{"accessTokenTtlSec", 900}});
    auto r = call("POST", "/v1/auth/refresh", json{{"deviceId", s.device_id}, {"refreshToken", s.refresh}}).json();
    auto fresh = r["accessToken"].get<std::string>();
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, fresh).status, 200);

    // Tests that cannot wait expire tokens on demand; password tokens only when asked.
    auto password_token = password_account("gus@example.com");
    // Counts one token: the fresh access token. The one that had already run out is not counted,
    // and the password token is spared until the call with "which" names that kind.
    EXPECT_EQ(control("POST", "/_standin/expire-tokens")["expired"], 1);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, fresh).status, 401);
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, password_token).status, 200);
    control("POST", "/_standin/expire-tokens", json{{"which", "password"}});
    EXPECT_EQ(call("GET", "/v1/me", std::nullopt, password_token).status, 401);
}

TEST_F(StandinAuth, BlockedAccountsAreRefusedEverywhere) {
    auto s = sign_in_by_code("hal@example.com");
    auto token = password_account("ivy@example.com");
    control("POST", "/_standin/account", json{{"email", "hal@example.com"}, {"blocked", true}});
    control("POST", "/_standin/account", json{{"email", "ivy@example.com"}, {"blocked", true}});
    // The four calls in the braces run in order, and all of them before the first check. They
    // cover both kinds of token, the refresh and a new password sign-in. Each must give 403 with
    // its own code, so that a client can tell a block from a session that has ended with 401.
    for (auto& r : {call("GET", "/v1/me", std::nullopt, s.access),
                    call("POST", "/v1/auth/refresh", json{{"deviceId", s.device_id}, {"refreshToken", s.refresh}}),
                    call("GET", "/v1/me", std::nullopt, token),
                    call("POST", "/v1/auth/login",
                         json{{"deviceName", "d"}, {"email", "ivy@example.com"}, {"password", "correct horse 1"}})}) {
        EXPECT_EQ(r.status, 403) << r.body;
        EXPECT_EQ(r.json()["error"]["code"], "account_blocked");
    }
}

}  // namespace
}  // namespace qb::test
