// The HTTP layer's test seam. Only C++ code reaches it: no setting, environment variable or
// page command leads here. Tests use it to put fake services on 127.0.0.1 behind the real host
// names of outside services, while the address guard keeps refusing every other local address.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::http::test_seam {

// Connections to `host` (any port, any scheme) go to 127.0.0.1:`loopback_port`; the guard
// admits the name without looking it up. TLS still checks the certificate against `host`.
void route_host(std::string host, std::uint16_t loopback_port);
// Ends a route made by route_host.
void unroute_host(std::string_view host);
// Trusts the certificate authority in this PEM file for routed hosts (and only for them).
void trust_ca_file(std::filesystem::path pem_file);

// Replaces the name lookup of the guard: the function answers literal addresses for a host
// name. Names it answers with an error fall back to nothing (lookup failure).
using Resolver = std::function<Result<std::vector<std::string>>(std::string_view host)>;
void set_resolver(Resolver resolver);

// The clock and the sleep of retries, pacing, cooldowns and the slow-server rule.
struct Timing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void set_timing(Timing timing);

// Back to the real world: no routes, no extra authority, the system resolver, the real clock,
// no cooldowns and empty pacing slots.
void reset();

}  // namespace qb::http::test_seam
