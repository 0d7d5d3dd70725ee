// The studio program for end-to-end runs: the same application, with the HTTP layer's test seam
// set from the environment before it starts. `QB_E2E_ROUTES` ("host=port host=port") puts fake
// services on 127.0.0.1 behind real-looking host names; every other name fails its lookup at
// once, so a run never reaches the outside world and never waits on it: the pauses the HTTP
// layer keeps between requests to a public source and before its retries pass at once. Built
// only with the tests: the product binary has no way into the seam.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "http/test_seam.hpp"
#include "lib/app.hpp"

namespace {

constexpr const char* routes_variable = "QB_E2E_ROUTES";

// Installs the routes; false (with a message) for an entry that is not "host=port".
bool install_routes(std::string_view text) {
    for (auto entry : qb::base::split_white(text)) {
        auto eq = entry.find('=');
        int port = 0;
        if (eq != std::string_view::npos) port = std::atoi(std::string(entry.substr(eq + 1)).c_str());
        if (eq == std::string_view::npos || eq == 0 || port <= 0 || port > 65535) {
            std::fprintf(stderr, "%s: not host=port: %.*s\n", routes_variable, int(entry.size()), entry.data());
            return false;
        }
        qb::http::test_seam::route_host(std::string(entry.substr(0, eq)), static_cast<std::uint16_t>(port));
    }
    return true;
}

// Each thread keeps its own clock: the real one plus the pauses it has taken. A pause ends at
// once and the thread's next reading finds it passed, so pacing slots and cooldowns keep their
// order (a thread that finds a slot ahead of its clock pauses, which moves its clock past it),
// while the time a thread measures across its own work, such as a download's speed, stays real.
thread_local std::chrono::milliseconds paused{0};

void pause_without_waiting() {
    qb::http::test_seam::set_timing(
        {[] { return std::chrono::steady_clock::now() + paused; },
         [](std::chrono::milliseconds duration) { paused += std::max(duration, std::chrono::milliseconds(0)); }});
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* routes = std::getenv(routes_variable)) {
        if (!install_routes(routes)) return 2;
        unsetenv(routes_variable);
    }
    pause_without_waiting();
    qb::http::test_seam::set_resolver([](std::string_view host) -> qb::Result<std::vector<std::string>> {
        return qb::fail(qb::AppError::other("no outside world in an end-to-end run: " + std::string(host)));
    });
    return qb::run_app(argc, argv);
}
