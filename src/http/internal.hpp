// What the HTTP module's files share among themselves; not for other modules.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace qb::http::detail {

using Clock = std::chrono::steady_clock;

// The clock and sleep of the whole layer (the seam may replace them).
Clock::time_point now();
void sleep_for(std::chrono::milliseconds duration);

// A test route for a host name, when the seam holds one.
struct Route {
    std::uint16_t loopback_port = 0;
    std::filesystem::path ca_file;  // empty: the system's authorities only
};
std::optional<Route> route_for(std::string_view host);

// The literal addresses a name resolves to (through the seam's resolver when one is set);
// empty when the name does not resolve.
std::vector<std::string> resolve_host(std::string_view host);

// Where one request hop may connect, as the guard decided.
struct Target {
    Url url;
    // Literal addresses the connection is pinned to; empty: curl resolves (Reach::any, literals).
    std::vector<std::string> addresses;
    std::optional<Route> route;
};

// The guard for one hop. Refusals are Invalid with the guard's texts; a name that does not
// resolve is Other "<label>: network error – Could not resolve host: <host>".
Result<Target> guard_hop(const Url& url, Reach reach, std::string_view label);

// Empties the cooldown map and the pacing slots.
void reset_pacing_state();

bool ends_with(std::string_view text, std::string_view suffix);

// "<label>: network error – <text>".
AppError network_error(std::string_view label, std::string_view text);

}  // namespace qb::http::detail
