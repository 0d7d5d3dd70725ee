// The public-address guard. A host passes only when every address it stands for is globally
// reachable, and the connection is then pinned to exactly those addresses, so a name cannot
// be checked against one answer and connected to another.
#include "http/http.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "http/internal.hpp"

namespace qb::http {

namespace {

constexpr std::string_view local_network_text = "The address points to the local network – not allowed.";

struct V4Range {
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Every IPv4 range that is not globally reachable: "this network", private, shared (carrier
// NAT), loopback, link-local, protocol assignments, documentation, relay, benchmarking,
// multicast and reserved (with the broadcast address).
constexpr std::array<V4Range, 15> v4_not_global = {{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 88, 99, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},
    {v4(240, 0, 0, 0), 4},
}};

bool v4_is_global(std::uint32_t address) {
    for (const auto& range : v4_not_global) {
        std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.bits);
        if ((address & mask) == range.base) return false;
    }
    return true;
}

bool prefix_matches(const std::uint8_t* address, std::initializer_list<std::uint8_t> prefix, int bits) {
    std::array<std::uint8_t, 16> p{};
    std::copy(prefix.begin(), prefix.end(), p.begin());
    for (int i = 0; i < bits; ++i) {
        int byte = i / 8, bit = 7 - i % 8;
        if (((address[byte] >> bit) & 1) != ((p[byte] >> bit) & 1)) return false;
    }
    return true;
}

// Global IPv6 unicast lives in 2000::/3; inside it the protocol assignments, documentation and
// 6to4 ranges are not reachable as such. The NAT64 prefix is as global as the IPv4 address it
// embeds. Everything else (unspecified, loopback, IPv4-mapped and -compatible forms, discard,
// unique-local, link-local, site-local, multicast) is refused.
bool v6_is_global(const std::uint8_t* a) {
    if (prefix_matches(a, {0x00, 0x64, 0xff, 0x9b}, 96)) return v4_is_global(v4(a[12], a[13], a[14], a[15]));
    if ((a[0] & 0xE0) != 0x20) return false;
    if (prefix_matches(a, {0x20, 0x01, 0x00, 0x00}, 23)) return false;
    if (prefix_matches(a, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;
    if (prefix_matches(a, {0x20, 0x02}, 16)) return false;
    if (prefix_matches(a, {0x3f, 0xff}, 20)) return false;
    return true;
}

bool name_is_local(std::string_view host) {
    if (host.empty()) return true;
    // A single trailing dot names the same host.
    if (host.back() == '.') host.remove_suffix(1);
    return host.empty() || host == "localhost" || detail::ends_with(host, ".localhost") ||
           detail::ends_with(host, ".local") || detail::ends_with(host, ".internal");
}

tl::unexpected<AppError> refused() { return fail(AppError::invalid(std::string(local_network_text))); }

Status check_scheme(const Url& url) {
    if (url.scheme != "http" && url.scheme != "https")
        return fail(AppError::invalid("Only http(s) addresses are allowed."));
    return {};
}

// What the host's text alone decides: a literal address must be global, a name must not be
// one of the local names. A name that passes still has to be resolved before a connection.
Status check_host_text(const Url& url) {
    if (url.host_is_ipv4 || url.host_is_ipv6) {
        if (!is_global_address(url.host)) return refused();
    } else if (name_is_local(url.host)) {
        return refused();
    }
    return {};
}

}  // namespace

bool is_global_address(std::string_view address) {
    std::string text(address);
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return v4_is_global(ntohl(a4.s_addr));
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return v6_is_global(a6.s6_addr);
    return false;
}

namespace detail {

Result<Target> guard_hop(const Url& url, Reach reach, std::string_view label) {
    TRY(check_scheme(url));
    Target target{url, {}, std::nullopt};
    bool is_literal = url.host_is_ipv4 || url.host_is_ipv6;
    if (reach == Reach::any) {
        if (!is_literal) target.route = route_for(url.host);
        return target;
    }
    TRY(check_host_text(url));
    if (is_literal) {
        target.addresses.push_back(url.host);
        return target;
    }
    if (auto route = route_for(url.host)) {
        target.route = route;
        return target;
    }
    auto addresses = resolve_host(url.host);
    if (addresses.empty()) {
        note_lookup_failure();
        return fail(network_error(label, fmt::format("Could not resolve host: {}", url.host)));
    }
    for (const auto& address : addresses)
        if (!is_global_address(address)) return refused();
    target.addresses = std::move(addresses);
    return target;
}

}  // namespace detail

Result<Url> check_public_url(std::string_view text) {
    auto url = TRY(parse_url(text));
    TRY(check_scheme(url));
    TRY(check_host_text(url));
    return url;
}

}  // namespace qb::http
