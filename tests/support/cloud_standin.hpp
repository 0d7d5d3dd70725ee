// The cloud stand-in as a child process for integration tests: started from the build folder on
// a free port, with its standard output collected (the e-mails it "sends" are printed there) and
// its control paths at hand.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb::platform {
class Child;
}

namespace qb::test {

// One reply of the stand-in.
struct StandinReply {
    int status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body read as JSON; null when it is not JSON.
    nlohmann::json json() const;
    // The first header of that name, or empty.
    std::string header(std::string_view name) const;
};

// A running quillbay-cloud-standin; stopped (SIGTERM) when the object goes.
class CloudStandinProcess {
public:
    // Starts the program with "--port 0" and the extra arguments and waits for its listening line.
    static Result<std::unique_ptr<CloudStandinProcess>> start(std::vector<std::string> extra_args = {});
    ~CloudStandinProcess();
    CloudStandinProcess(const CloudStandinProcess&) = delete;
    CloudStandinProcess& operator=(const CloudStandinProcess&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>".
    const std::string& base_url() const { return base_url_; }
    // Everything the program printed on its standard output so far.
    std::string output() const;
    // Waits until the output holds `text`; false when `limit` passed first.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit) const;

    // One request: method, target (path and query), optional body (sent as application/json)
    // and extra headers. Transport failures are Io errors.
    Result<StandinReply> request(std::string_view method, std::string_view target,
                                 std::optional<std::string> body = std::nullopt,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) const;
    // A control call with a JSON body (or none): the reply's JSON; a status outside 2xx is an
    // Other error carrying the status and body.
    Result<nlohmann::json> control(std::string_view method, std::string_view path) const;
    Result<nlohmann::json> control(std::string_view method, std::string_view path, const nlohmann::json& body) const;
    // The latest code e-mailed to an address (GET /_standin/codes/<email>).
    Result<std::string> latest_code(std::string_view email) const;
    // The requests received, oldest first, optionally only those whose path begins with `prefix`.
    Result<nlohmann::json> requests(std::string_view prefix = "") const;
    // Ends the program and waits for it.
    void stop();

private:
    CloudStandinProcess() = default;
    struct Output;
    std::unique_ptr<platform::Child> child_;
    std::shared_ptr<Output> output_;
    int port_ = 0;
    std::string base_url_;
};

// A test suite that shares one stand-in: started before its first test and reset to a fresh
// service before each; derived suites call StandinSuite::SetUp() first.
// Holds the next text request the stand-in receives for `hold` before it is answered, and calls
// `on_held` from a thread of its own as soon as the service has taken that request: a test
// cancels a job while it waits on an AI call. `refusal`, when given, is the status and error
// code the request is then answered with instead of its answer. Gone with the object.
class AtNextAiCall {
public:
    struct Refusal {
        int status = 0;
        std::string code;
    };
    AtNextAiCall(const CloudStandinProcess& standin, std::function<void()> on_held,
                 std::optional<Refusal> refusal = std::nullopt,
                 std::chrono::milliseconds hold = std::chrono::milliseconds(1500));
    ~AtNextAiCall();
    AtNextAiCall(const AtNextAiCall&) = delete;
    AtNextAiCall& operator=(const AtNextAiCall&) = delete;

private:
    const CloudStandinProcess& standin_;
    std::chrono::milliseconds hold_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> taken_{false};
    std::thread watcher_;
};

class StandinSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static inline std::unique_ptr<CloudStandinProcess> standin;
};

}  // namespace qb::test
