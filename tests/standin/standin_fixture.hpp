// One stand-in program per test suite, reset before each test, and the few steps most tests
// begin with (an account signed in by code or by password).
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cloud_standin.hpp"

namespace qb::test {

using nlohmann::json;

// Tokens of an e-mail code sign-in.
struct CodeSession {
    std::string access;
    std::string refresh;
    std::string device_id;
    json reply;
};

class StandinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto p = CloudStandinProcess::start();
        ASSERT_TRUE(p) << p.error().display();
        standin_ = std::move(*p);
    }
    static void TearDownTestSuite() { standin_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(standin_);
        auto r = standin_->control("POST", "/_standin/reset");
        ASSERT_TRUE(r) << r.error().display();
    }

    static CloudStandinProcess& sd() { return *standin_; }

    // A request with an optional bearer token and extra headers; fails the test on a transport error.
    static StandinReply call(std::string_view method, std::string_view target, std::optional<json> body = std::nullopt,
                             std::string_view token = "",
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
        if (!token.empty()) headers.emplace(headers.begin(), "Authorization", "Bearer " + std::string(token));
        auto r = standin_->request(method, target, body ? std::optional<std::string>(body->dump()) : std::nullopt,
                                   std::move(headers));
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return r ? *r : StandinReply{};
    }

    static json control(std::string_view method, std::string_view path, const json& body = nullptr) {
        auto r = body.is_null() ? standin_->control(method, path) : standin_->control(method, path, body);
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return r ? *r : json();
    }

    // Signs in by e-mail code (creating the account when new) from the given device.
    static CodeSession sign_in_by_code(const std::string& email, const std::string& device_id = "dev-1") {
        auto start = call("POST", "/v1/auth/email/start", json{{"deviceName", "ORVANTE desktop"}, {"email", email}});
        EXPECT_EQ(start.status, 200) << start.body;
        auto code = standin_->latest_code(email);
        EXPECT_TRUE(code);
        auto verify = call("POST", "/v1/auth/email/verify",
                           json{{"code", code ? *code : ""},
                                {"deviceId", device_id},
                                {"deviceName", "ORVANTE desktop"},
                                {"platform", "linux"},
                                {"requestId", start.json().value("requestId", "")}});
        EXPECT_EQ(verify.status, 200) << verify.body;
        auto j = verify.json();
        return {j.value("accessToken", ""), j.value("refreshToken", ""), device_id, j};
    }

    // Registers an account with a password, confirms its address and signs in; gives the token.
    static std::string password_account(const std::string& email, const std::string& password = "correct horse 1") {
        auto reg =
            call("POST", "/v1/auth/register", json{{"displayName", nullptr}, {"email", email}, {"password", password}});
        EXPECT_EQ(reg.status, 201) << reg.body;
        control("POST", "/_standin/account", json{{"email", email}, {"emailVerified", true}});
        auto login = call("POST", "/v1/auth/login",
                          json{{"deviceName", "ORVANTE desktop"}, {"email", email}, {"password", password}});
        EXPECT_EQ(login.status, 200) << login.body;
        return login.json().value("token", "");
    }

    // Submits a job and polls it to its end; gives the final poll.
    static json run_job(std::string_view path, const json& body, std::string_view token) {
        auto sub = call("POST", path, body, token);
        EXPECT_EQ(sub.status, 202) << sub.body;
        std::string id = sub.json().value("jobId", "");
        json last;
        for (int i = 0; i < 5; ++i) {
            last = call("GET", "/v1/jobs/" + id, std::nullopt, token).json();
            if (last["status"] == "succeeded" || last["status"] == "failed") break;
        }
        return last;
    }

    static json wallet(std::string_view token) { return call("GET", "/v1/me", std::nullopt, token).json()["wallet"]; }

private:
    static inline std::unique_ptr<CloudStandinProcess> standin_;
};

}  // namespace qb::test
