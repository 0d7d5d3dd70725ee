// The page's pass-through to the cloud reaches only the account paths it needs. The test runs
// on the path as the service will read it: percent-decoded, with anything that could make the
// service read another path (encoded dots and slashes, backslashes, dot segments, control
// characters, white space) refused before the table is consulted.
#include "cloud/cloud.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::cloud {

namespace {

struct Entry {
    std::string_view method;
    // A path ending in "/" admits exactly one further segment.
    std::string_view path;
};

constexpr std::array<Entry, 20> allow_list = {{
    {"GET", "/v1/me"},
    {"PATCH", "/v1/me"},
    {"DELETE", "/v1/me"},
    {"GET", "/v1/me/sessions"},
    {"DELETE", "/v1/me/sessions/"},
    {"GET", "/v1/me/export"},
    {"POST", "/v1/auth/verify-email"},
    {"POST", "/v1/auth/resend-verification"},
    {"POST", "/v1/auth/request-reset"},
    {"POST", "/v1/auth/reset"},
    {"GET", "/v1/wallet"},
    {"GET", "/v1/wallet/ledger"},
    {"GET", "/v1/usage"},
    {"GET", "/v1/usage/productions"},
    {"GET", "/v1/pricing/public"},
    {"POST", "/v1/estimate"},
    {"GET", "/v1/ai/voices"},
    {"GET", "/v1/health"},
    {"POST", "/v1/me/delete-code"},
    {"POST", "/v1/me/sign-out-everywhere"},
}};

// Characters that have no place in a request line: control characters, white space, and the
// fragment mark, which the HTTP layer would cut off unseen.
bool unsendable(unsigned char c) { return c < 0x20 || c == 0x7f || c == ' ' || c == '#'; }

// The path as the service decodes it, or nothing when it is malformed or when decoding yields
// a character that changes how the path divides: "/", "\", ".", "%" (a second round of
// decoding), control characters and white space.
std::optional<std::string> decode_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 2 >= path.size()) return std::nullopt;
        int high = base::hex_digit_value(path[i + 1]), low = base::hex_digit_value(path[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        auto decoded = static_cast<unsigned char>(high * 16 + low);
        if (decoded == '/' || decoded == '\\' || decoded == '.' || decoded == '%' || unsendable(decoded) ||
            decoded == '?')
            return std::nullopt;
        out += static_cast<char>(decoded);
        i += 2;
    }
    return out;
}

// True when a segment of the path is "." or "..", or a segment inside it is empty ("//").
bool has_dot_or_empty_segment(std::string_view path) {
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        bool last = end == std::string_view::npos;
        auto segment = path.substr(start, last ? std::string_view::npos : end - start);
        if (segment == "." || segment == "..") return true;
        if (segment.empty() && !last) return true;
        if (last) break;
        start = end + 1;
    }
    return false;
}

bool admitted(std::string_view method, std::string_view path) {
    for (const auto& entry : allow_list) {
        if (entry.method != method) continue;
        if (entry.path == path) return true;
        if (entry.path.ends_with('/') && path.starts_with(entry.path) &&
            path.substr(entry.path.size()).find('/') == std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

Result<AllowedRequest> check_cloud_request(std::string_view method, std::string_view path) {
    std::string upper(method);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto tested = path.substr(0, path.find('?'));
    auto refused = [&] { return fail(AppError::invalid(fmt::format("Request not allowed: {} {}", upper, tested))); };

    if (path.find("..") != std::string_view::npos) return refused();
    for (unsigned char c : path)
        if (unsendable(c)) return refused();
    if (tested.find('\\') != std::string_view::npos) return refused();
    auto decoded = decode_path(tested);
    if (!decoded || !decoded->starts_with("/v1/") || has_dot_or_empty_segment(*decoded)) return refused();
    if (!admitted(upper, *decoded)) return refused();
    return AllowedRequest{std::move(upper), std::string(path)};
}

}  // namespace qb::cloud
