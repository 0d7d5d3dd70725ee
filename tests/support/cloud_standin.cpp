#include "support/cloud_standin.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/platform.hpp"
#include "test_paths.hpp"

namespace qb::test {

struct CloudStandinProcess::Output {
    mutable std::mutex mu;
    std::condition_variable changed;
    std::string text;
};

nlohmann::json StandinReply::json() const {
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j.is_discarded() ? nlohmann::json(nullptr) : j;
}

std::string StandinReply::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return v;
        }
    }
    return {};
}

Result<std::unique_ptr<CloudStandinProcess>> CloudStandinProcess::start(std::vector<std::string> extra_args) {
    std::unique_ptr<CloudStandinProcess> p(new CloudStandinProcess());
    p->output_ = std::make_shared<Output>();
    platform::ProcessSpec spec;
    spec.argv = {std::string(binary_dir) + "/quillbay-cloud-standin", "--port", "0"};
    spec.argv.insert(spec.argv.end(), extra_args.begin(), extra_args.end());
    auto out = p->output_;
    auto on_stdout = [out](std::string_view chunk) {
        std::lock_guard lock(out->mu);
        out->text.append(chunk);
        out->changed.notify_all();
    };
    p->child_ = TRY(platform::Child::start(spec, on_stdout, [](std::string_view) {}));

    constexpr std::string_view marker = "listening http://127.0.0.1:";
    std::unique_lock lock(out->mu);
    bool ready = out->changed.wait_for(lock, std::chrono::seconds(20), [&] {
        auto at = out->text.find(marker);
        return at != std::string::npos && out->text.find('\n', at) != std::string::npos;
    });
    if (!ready) return fail(AppError::tool("The cloud stand-in did not report its port: " + out->text));
    auto at = out->text.find(marker) + marker.size();
    p->port_ = std::stoi(out->text.substr(at, out->text.find('\n', at) - at));
    p->base_url_ = fmt::format("http://127.0.0.1:{}", p->port_);
    return p;
}

CloudStandinProcess::~CloudStandinProcess() { stop(); }

void CloudStandinProcess::stop() {
    if (!child_) return;
    child_->kill(std::chrono::milliseconds(3000));
    child_->wait();
    child_.reset();
}

std::string CloudStandinProcess::output() const {
    std::lock_guard lock(output_->mu);
    return output_->text;
}

bool CloudStandinProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
    std::unique_lock lock(output_->mu);
    return output_->changed.wait_for(lock, limit, [&] { return output_->text.find(text) != std::string::npos; });
}

Result<StandinReply> CloudStandinProcess::request(std::string_view method, std::string_view target,
                                                  std::optional<std::string> body,
                                                  std::vector<std::pair<std::string, std::string>> headers) const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(std::chrono::seconds(10));
    cli.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers h;
    for (auto& [k, v] : headers) h.emplace(k, v);
    std::string path(target);
    std::string content = body.value_or("");
    const char* type = "application/json";
    httplib::Result res{nullptr, httplib::Error::Unknown};
    if (method == "GET") {
        res = cli.Get(path, h);
    } else if (method == "POST") {
        res = cli.Post(path, h, content, type);
    } else if (method == "PUT") {
        res = cli.Put(path, h, content, type);
    } else if (method == "PATCH") {
        res = cli.Patch(path, h, content, type);
    } else if (method == "DELETE") {
        res = body ? cli.Delete(path, h, content, type) : cli.Delete(path, h);
    } else {
        return fail(AppError::invalid(fmt::format("Unknown method {}", method)));
    }
    if (!res) return fail(AppError::io(fmt::format("{} {}: {}", method, target, httplib::to_string(res.error()))));
    StandinReply r;
    r.status = res->status;
    r.body = res->body;
    for (const auto& [k, v] : res->headers) r.headers.emplace_back(k, v);
    return r;
}

Result<nlohmann::json> CloudStandinProcess::control(std::string_view method, std::string_view path) const {
    auto r = TRY(request(method, path));
    if (r.status < 200 || r.status > 299) {
        return fail(AppError::other(fmt::format("{} {} answered {}: {}", method, path, r.status, r.body)));
    }
    return r.json();
}

Result<nlohmann::json> CloudStandinProcess::control(std::string_view method, std::string_view path,
                                                    const nlohmann::json& body) const {
    auto r = TRY(request(method, path, body.dump()));
    if (r.status < 200 || r.status > 299) {
        return fail(AppError::other(fmt::format("{} {} answered {}: {}", method, path, r.status, r.body)));
    }
    return r.json();
}

Result<std::string> CloudStandinProcess::latest_code(std::string_view email) const {
    auto j = TRY(control("GET", fmt::format("/_standin/codes/{}", email)));
    if (!j.contains("code") || !j["code"].is_string()) return fail(AppError::other("No code in " + j.dump()));
    return j["code"].get<std::string>();
}

Result<nlohmann::json> CloudStandinProcess::requests(std::string_view prefix) const {
    auto j = TRY(control(
        "GET", prefix.empty() ? std::string("/_standin/requests") : fmt::format("/_standin/requests?path={}", prefix)));
    return j["requests"];
}

void StandinSuite::SetUpTestSuite() {
    auto started = CloudStandinProcess::start();
    ASSERT_TRUE(started) << started.error().display();
    standin = std::move(*started);
}

void StandinSuite::TearDownTestSuite() { standin.reset(); }

void StandinSuite::SetUp() {
    ASSERT_TRUE(standin) << "the stand-in did not start";
    ASSERT_TRUE(standin->control("POST", "/_standin/reset"));
}

AtNextAiCall::AtNextAiCall(const CloudStandinProcess& standin, std::function<void()> on_held,
                           std::optional<Refusal> refusal, std::chrono::milliseconds hold)
    : standin_(standin), hold_(hold) {
    nlohmann::json injection = {
        {"method", "POST"}, {"path", "/v1/ai/llm"}, {"delayMs", hold.count()}, {"delayOnly", !refusal}, {"count", 1}};
    if (refusal) {
        injection["status"] = refusal->status;
        injection["code"] = refusal->code;
        injection["message"] = "The request was refused.";
    }
    auto held = standin.control("POST", "/_standin/inject", injection);
    EXPECT_TRUE(held) << (held ? "" : held.error().display());
    watcher_ = std::thread([this, &standin, on_held = std::move(on_held)] {
        // The service drops the injection when it takes the request, before the wait.
        while (!stop_.load()) {
            auto left = standin.control("GET", "/_standin/inject");
            if (left && left->value("injections", nlohmann::json::array()).empty()) {
                taken_.store(true);
                on_held();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

AtNextAiCall::~AtNextAiCall() {
    // The stand-in logs a request once it has answered it, also when the caller went away
    // during the hold: wait for the held one, so that a test counts every request received.
    if (taken_.load()) {
        const auto until = std::chrono::steady_clock::now() + hold_ + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            bool logged = false;
            if (auto seen = standin_.requests("/v1/ai/llm"); seen && seen->is_array())
                for (const auto& entry : *seen) logged = logged || entry.value("injected", false);
            if (logged) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    stop_.store(true);
    watcher_.join();
}

}  // namespace qb::test
