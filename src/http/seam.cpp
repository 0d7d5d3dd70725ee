// The process-wide switches of the test seam, and the clock and resolver the layer reads
// through them.
#include "http/test_seam.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "http/internal.hpp"
#include "platform/platform.hpp"

namespace qb::http {

namespace {

// The mutex guards every field. It is not recursive, so the functions below release it before they
// call a replaced clock, sleep or resolver.
struct SeamState {
    std::mutex mutex;
    std::map<std::string, std::uint16_t, std::less<>> routes;
    std::filesystem::path ca_file;
    test_seam::Resolver resolver;
    test_seam::Timing timing;
};

SeamState& seam() {
    static SeamState state;
    return state;
}

std::vector<std::string> system_resolve(std::string_view host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo() may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string name(host);
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
    std::vector<std::string> addresses;
    for (auto* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (entry->ai_family == AF_INET)
            raw = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            raw = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        // Entries of other families, or ones that cannot be written as text, are passed over.
        if (!raw || !inet_ntop(entry->ai_family, raw, text, sizeof text)) continue;
        std::string address(text);
        // Keeps the first occurrence, so the order the system prefers is preserved.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

}  // namespace

namespace test_seam {

void route_host(std::string host, std::uint16_t loopback_port) {
    std::lock_guard lock(seam().mutex);
    // Host names compare without regard to case, so the key is lowered here and again at each
    // lookup. A second route for a name replaces its port.
    seam().routes[base::ascii_lower(host)] = loopback_port;
}

void unroute_host(std::string_view host) {
    std::lock_guard lock(seam().mutex);
    if (auto it = seam().routes.find(base::ascii_lower(host)); it != seam().routes.end()) seam().routes.erase(it);
}

void trust_ca_file(std::filesystem::path pem_file) {
    std::lock_guard lock(seam().mutex);
    seam().ca_file = std::move(pem_file);
}

void set_resolver(Resolver resolver) {
    std::lock_guard lock(seam().mutex);
    seam().resolver = std::move(resolver);
}

void set_timing(Timing timing) {
    std::lock_guard lock(seam().mutex);
    seam().timing = std::move(timing);
}

void reset() {
    {
        std::lock_guard lock(seam().mutex);
        seam().routes.clear();
        seam().ca_file.clear();
        seam().resolver = nullptr;
        // Empty functions make now() and sleep_for() fall back to the real clock and sleep.
        seam().timing = {};
    }
    // Called after the seam's lock is released. wiki_api_get() reads the clock, and so takes the
    // seam's lock, while holding a slot; holding them here in the opposite order could deadlock.
    detail::reset_pacing_state();
}

}  // namespace test_seam

namespace detail {

Clock::time_point now() {
    std::function<Clock::time_point()> fake;
    {
        std::lock_guard lock(seam().mutex);
        // Copied under the lock and called outside it, so a fake clock may itself call into the
        // seam.
        fake = seam().timing.now;
    }
    return fake ? fake() : Clock::now();
}

void sleep_for(std::chrono::milliseconds duration) {
    std::function<void(std::chrono::milliseconds)> fake;
    {
        std::lock_guard lock(seam().mutex);
        fake = seam().timing.sleep;
    }
    // A replaced sleep gets the full duration and does not look at the cancel flag.
    if (fake) {
        fake(duration);
        return;
    }
    // A pause between requests of a job ends early on its cancel; the next request then stops
    // at once on the same flag.
    const auto* flag = platform::thread_cancel_flag();
    if (!flag) {
        if (duration.count() > 0) std::this_thread::sleep_for(duration);
        return;
    }
    // Measured on the real clock, not through now(): a fake clock that stands still would keep
    // this loop from ending.
    const auto end = Clock::now() + duration;
    while (!flag->load()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // The remainder is cut to whole milliseconds, so the pause may end less than one
        // millisecond early.
        if (left.count() <= 0) return;
        // Sleeping in slices of at most 100 ms bounds how late a cancel is noticed: 250 ms become
        // about 100, 100 and 50.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(100)));
    }
}

}  // namespace detail

std::chrono::steady_clock::time_point clock_now() { return detail::now(); }

void clock_sleep(std::chrono::milliseconds duration) { detail::sleep_for(duration); }

namespace detail {

std::optional<Route> route_for(std::string_view host) {
    std::lock_guard lock(seam().mutex);
    if (seam().routes.empty()) return std::nullopt;
    // "name." is the same host as "name".
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // "Example.org." and "example.org" both arrive here as "example.org".
    auto it = seam().routes.find(base::ascii_lower(host));
    if (it == seam().routes.end()) return std::nullopt;
    // Port and path are copied out, so the result stays valid if the route is removed later.
    return Route{it->second, seam().ca_file};
}

std::vector<std::string> resolve_host(std::string_view host) {
    test_seam::Resolver fake;
    {
        std::lock_guard lock(seam().mutex);
        // Copied so that a slow lookup, fake or real, does not hold up other users of the seam.
        fake = seam().resolver;
    }
    if (!fake) return system_resolve(host);
    auto answer = fake(host);
    return answer ? *answer : std::vector<std::string>{};
}

}  // namespace detail

}  // namespace qb::http
