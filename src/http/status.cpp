// Readable errors for unsuccessful statuses, and the Retry-After reading shared by the retry
// loops.
#include "http/http.hpp"

#include <fmt/format.h>

#include "http/internal.hpp"
#include "base/text.hpp"

namespace qb::http {

namespace {

// An error page's excerpt needs its first few hundred characters, never megabytes.
constexpr std::size_t error_body_cap = 256 * 1024;
// Counted in Unicode characters, not bytes.
constexpr std::size_t snippet_chars = 600;

std::string_view reason_for(int status) {
    if (status == 401 || status == 403) return "access denied";
    if (status == 404) return "not found";
    if (status == 429) return "the server is temporarily rate-limiting requests";
    if (status >= 500 && status <= 599) return "server-side error";
    return "";
}

// The first `count` Unicode scalar values of valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count) {
    // Steps over one lead byte and its continuation bytes (10xxxxxx) at a time, so no character is
    // split: for "aé", three bytes, a count of 2 ends at byte 3.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

std::string http_status_text(int status, std::string_view body, std::string_view label) {
    auto text = base::utf8_lossy(body);
    auto trimmed = base::trim(text);
    std::string snippet;
    // A body that starts with "<" is taken for markup and left out. For status 404, "no such page"
    // gives "<label>: HTTP 404 – not found – no such page", while an HTML page gives "<label>:
    // HTTP 404 – not found".
    if (trimmed.empty() || trimmed.front() != '<') snippet = std::string(first_chars(trimmed, snippet_chars));
    auto reason = reason_for(status);
    std::string_view separator = (!reason.empty() && !snippet.empty()) ? " – " : "";
    return fmt::format("{}: HTTP {} – {}{}{}", label, status, reason, separator, snippet);
}

Result<Response> http_status_message(Response response, std::string_view label) {
    int status = response.status();
    // A success is handed back with its body unread, so the caller can still stream it.
    if (status >= 200 && status <= 299) return response;
    std::string body;
    std::string block(16 * 1024, '\0');
    // The cap is tested before each read, so the last block may carry the body somewhat past it.
    while (body.size() < error_body_cap) {
        auto n = response.read_some(block.data(), block.size());
        if (!n) {
            // A body that cannot be read counts as empty.
            body.clear();
            break;
        }
        if (*n == 0) break;
        body.append(block.data(), *n);
    }
    return fail(AppError::other(http_status_text(status, body, label)));
}

// Reads the seconds form of the header; the date form contains letters and yields nothing, which
// makes wiki_api_get() use its own doubling waits. " +5 " reads as 5, while "-5", "1.5" and "1 2"
// are refused.
std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
    for (unsigned char c : value)
        if (!((c >= 0x20 && c < 0x7f) || c == '\t')) return std::nullopt;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 still fits and gives the largest 64-bit value; a digit 6
        // is refused.
        if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

}  // namespace qb::http
