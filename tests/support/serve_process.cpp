/*
 * Runs the studio core as a child process and talks to it over HTTP on the loopback address. The
 * core picks its own port, so start() reads port and token from the address line the child prints
 * and keeps them in the object. Requests build a fresh client from these two values, and the
 * destructor stops the child.
 */
#include "support/serve_process.hpp"

#include <condition_variable>
#include <mutex>

#include <httplib.h>

#include "platform/platform.hpp"
#include "test_paths.hpp"

namespace qb::test {

// Names are compared without regard to case, as HTTP header names are. The first match wins, and
// an absent header gives the same empty string as an empty one.
std::string HttpReply::header(std::string_view name) const {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}

std::filesystem::path studio_without_outside_world() { return std::filesystem::path(binary_dir) / "quillbay-e2e"; }

Result<std::unique_ptr<ServeProcess>> ServeProcess::start(const std::filesystem::path& home,
                                                          std::vector<std::pair<std::string, std::string>> env,
                                                          std::optional<std::filesystem::path> program) {
    auto process = std::unique_ptr<ServeProcess>(new ServeProcess());
    process->home_ = home;
    platform::ProcessSpec spec;
    spec.argv = {program ? program->string() : std::string(binary_dir) + "/quillbay", "--serve", "--port", "0"};
    spec.env = {{"XDG_DATA_HOME", home.string()}, {"HOME", home.string()}};
    for (auto& [k, v] : env) spec.env.emplace_back(k, v);
    // The output callback holds its own references to the buffer, mutex and condition variable, so
    // they stay valid when the child prints after start() has returned.
    auto shared = std::make_shared<std::pair<std::mutex, std::string>>();
    auto ready = std::make_shared<std::condition_variable>();
    auto child = TRY(platform::Child::start(spec,
                                            [shared, ready](std::string_view bytes) {
                                                std::lock_guard lock(shared->first);
                                                shared->second.append(bytes);
                                                ready->notify_all();
                                            },
                                            {}));
    constexpr std::string_view marker = "serving http://127.0.0.1:";
    std::unique_lock lock(shared->first);
    bool seen = ready->wait_for(lock, std::chrono::seconds(60), [&] {
        auto at = shared->second.find(marker);
        return at != std::string::npos && shared->second.find('\n', at) != std::string::npos;
    });
    if (!seen) return fail(AppError::other("quillbay --serve did not print its address: " + shared->second));
    auto line_start = shared->second.find(marker) + marker.size();
    auto line = shared->second.substr(line_start, shared->second.find('\n', line_start) - line_start);
    process->port_ = std::stoi(line.substr(0, line.find('/')));
    process->token_ = line.substr(line.find("token=") + 6);
    process->child_ = std::move(child);
    return process;
}

// The child is null when start() gave up before its last step.
ServeProcess::~ServeProcess() {
    if (child_) {
        child_->kill();
        child_->wait();
    }
}

Result<HttpReply> ServeProcess::request(std::string_view method, std::string_view target,
                                        std::optional<std::string> body,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        bool with_token) const {
    httplib::Client client("127.0.0.1", port_);
    // A guard against a hung core only: a command that renders through the browser may take
    // minutes on a loaded two-core machine.
    client.set_read_timeout(240, 0);
    httplib::Headers h;
    if (with_token) h.emplace("Authorization", "Bearer " + token_);
    for (auto& [k, v] : headers) h.emplace(k, v);
    // A method other than "POST" is sent as GET, and its body is ignored.
    httplib::Result r = method == "POST" ? client.Post(std::string(target), h, body.value_or(""), "application/json")
                                         : client.Get(std::string(target), h);
    // Only a failed exchange is an error here. A 404 or 500 comes back as a normal reply, so
    // callers must check the status.
    if (!r) return fail(AppError::io("request failed: " + httplib::to_string(r.error())));
    HttpReply reply{r->status, r->body, {}};
    for (const auto& [k, v] : r->headers) reply.headers.emplace_back(k, v);
    return reply;
}

Result<HttpReply> ServeProcess::invoke(std::string_view command, std::string_view args_json) const {
    return request("POST", "/ipc/" + std::string(command), std::string(args_json));
}

}  // namespace qb::test
