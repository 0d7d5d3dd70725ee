// URL parsing after the browser's rules, as far as the HTTP layer needs them: the parts of
// special URLs, the host with its numeric IPv4 spellings, IPv6 literals and international
// names, and a path and query that can go on the wire as they are.
#include "http/http.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include <unicode/uidna.h>

#include "base/text.hpp"
#include "http/internal.hpp"

namespace qb::http {

namespace {

// A special scheme changes how parse_url reads the rest: a backslash counts as a slash, the host
// is taken as a domain name or numeric address, and a host is required unless the scheme is
// "file".
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Nothing for "file" and for schemes not listed here. parse_url then keeps whatever port the text
// gives, and effective_port falls back to 0.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using base::is_ascii_digit;
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits
// after it stays as it is. The result can hold control bytes and NUL, so callers must check it
// after decoding, not before.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
            out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Percent-encodes the bytes a browser would encode in that component, leaving existing
// escapes alone.
std::string percent_encode(std::string_view text, std::string_view extra) {
    std::string out;
    // The bytes are read as unsigned so that those from 0x80 up meet the 0x7f test. A UTF-8
    // character gets one escape per byte: "é" becomes "%C3%A9". "%" itself is encoded only if
    // `extra` names it, which is what keeps "%20" from turning into "%2520".
    for (unsigned char c : text) {
        bool encode = c <= 0x20 || c >= 0x7f || extra.find(static_cast<char>(c)) != std::string_view::npos;
        if (encode)
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Applied to a special host after percent-decoding, so a delimiter can't be hidden in an escape:
// "a%2Fb" decodes to "a/b" and is refused. "%" is in the set too, which refuses hosts that were
// escaped twice.
bool is_forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    static constexpr std::string_view forbidden = "#/:<>?@[\\]^|%";
    return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of a numeric IPv4 host: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    // An empty part fails, so "1..2" is no address. A bare "0x" passes this test, has no digits
    // left once its prefix is removed, and counts as 0.
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        // A single "0" stays decimal because of the size test. "010" is 8, and "08" fails in the
        // loop because 8 is no octal digit.
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex_digit(c))
            digit = base::hex_digit_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        // Anything past 2^32 is refused by the caller; saturating keeps huge inputs harmless.
        value = value > (1ull << 40) ? value : value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Empty parts are kept: "a..b" gives "a", "" and "b". The result has at least one part even for an
// empty host, which the callers rely on when they call back(). The parts are views into `host` and
// must not outlive it.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(host.substr(start));
            break;
        }
        parts.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

// True when the last label is a number, which makes the whole host an IPv4 address.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is allowed, so "1.2.3.4." is judged by its "4". parse_ipv4 drops the same
    // empty part, and the two must agree on this.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    // "0x" with nothing after it counts as a number here, just as parse_ipv4_number reads it as 0.
    // A name such as "example.0x" is therefore sent to parse_ipv4, which refuses it because
    // "example" is no number.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex_digit);
    return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number may use 5 - count bytes: with four parts the limit is 256, with two it is
    // 2^24, with one it is 2^32. This check also keeps the sum below from spilling over into the
    // bytes of the earlier parts.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                       address & 255);
}

// Takes the text between the brackets and returns it without them. Going to binary and back gives
// one spelling per address, so "0:0:0:0:0:0:0:1" comes out as "::1".
std::optional<std::string> parse_ipv6(std::string_view inside) {
    // inet_pton needs a NUL-terminated string, which a view into a longer URL is not.
    std::string text(inside);
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
    char out[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &address, out, sizeof out)) return std::nullopt;
    return std::string(out);
}

// An international name in its ASCII (punycode) form, by the same UTS #46 processing a
// browser applies (non-transitional, with the bidi and joiner checks).
std::optional<std::string> domain_to_ascii(std::string_view host) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened once, on the first international name, and kept for the life of the process. If
    // opening fails the pointer stays null, and each later call returns nothing as well.
    static UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (!idna) return std::nullopt;
    std::string out(host.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // ICU functions do nothing when they are handed a failed status, so it is reset before the
    // conversion.
    status = U_ZERO_ERROR;
    int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    // Hyphen rules are not a browser's concern; every other error refuses the name.
    constexpr uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                 UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    // Problems with the name itself are reported in info.errors while the status still shows
    // success, so both have to be tested. A result too long for the buffer sets a failing status
    // and is refused, never cut short.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || n < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A host after parsing. An IPv6 address is stored without its brackets, and parse_url puts them
// back for the href. At most one of the two flags is set.
struct HostParse {
    std::string host;
    bool ipv4 = false;
    bool ipv6 = false;
};

std::optional<HostParse> parse_host(std::string_view input, bool special) {
    if (input.size() >= 2 && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return HostParse{*v6, false, true};
    }
    // The host of another scheme is not decoded, lower-cased or tried as an IPv4 address. "%" is
    // let through here because existing escapes stay in the result.
    if (!special) {
        for (unsigned char c : input)
            if (c != '%' && is_forbidden_domain_byte(c) && c != 0x20) return std::nullopt;
        return HostParse{percent_encode(input, ""), false, false};
    }
    // The order matters: decode, convert to ASCII, check the bytes, and only then look for an IPv4
    // address. Escaped or full-width digits become plain digits on the way, so they are recognised
    // as an address like any other spelling.
    auto decoded = percent_decode(input);
    bool ascii = std::all_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string host;
    if (ascii) {
        host = base::ascii_lower(decoded);
    } else {
        auto converted = domain_to_ascii(decoded);
        if (!converted) return std::nullopt;
        host = base::ascii_lower(*converted);
    }
    if (host.empty()) return std::nullopt;
    for (unsigned char c : host)
        if (is_forbidden_domain_byte(c)) return std::nullopt;
    if (ends_in_a_number(host)) {
        auto v4 = parse_ipv4(host);
        if (!v4) return std::nullopt;
        return HostParse{*v4, true, false};
    }
    return HostParse{host, false, false};
}

// Removes "." and ".." segments, the escaped spellings included.
std::string normalise_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 1;  // the path begins with "/"
    bool trailing_slash = false;
    // `start` may equal the size: "/a/" then yields a last, empty segment, which keeps its
    // trailing slash.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        auto lowered = base::ascii_lower(segment);
        bool last = slash == std::string_view::npos;
        if (lowered == "." || lowered == "%2e") {
            trailing_slash = last;
        } else if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
            if (!out.empty()) out.pop_back();
            // A dot segment at the very end stands for a folder, so "/a/b/.." becomes "/a/" and
            // not "/a".
            trailing_slash = last;
        } else {
            out.emplace_back(segment);
            trailing_slash = false;
        }
        if (last) break;
        start = slash + 1;
    }
    std::string result;
    for (const auto& s : out) result += "/" + s;
    if (trailing_slash || result.empty()) result += "/";
    return result;
}

// The message quotes the text as the caller gave it, before any trimming.
tl::unexpected<AppError> invalid(std::string_view original) {
    return fail(AppError::invalid(fmt::format("Invalid address: {}", original)));
}

}  // namespace

std::uint16_t Url::effective_port() const {
    if (port) return *port;
    return default_port(scheme).value_or(0);
}

Result<Url> parse_url(std::string_view original) {
    // Leading and trailing controls and spaces go, tabs and newlines anywhere go.
    std::string_view trimmed = original;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
    std::string input;
    for (char c : trimmed)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    if (input.empty() || !is_ascii_alpha(input[0])) return invalid(original);
    // 0 means that no colon was found, since index 0 is known to hold a letter. "example.com"
    // fails for want of a colon and "example.com/a:b" at its slash, but "localhost:8080" passes as
    // the scheme "localhost" with "8080" as its target.
    std::size_t colon = 0;
    for (std::size_t i = 1; i < input.size(); ++i) {
        char c = input[i];
        if (c == ':') {
            colon = i;
            break;
        }
        if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) return invalid(original);
    }
    if (colon == 0) return invalid(original);

    Url url;
    url.scheme = base::ascii_lower(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);
    bool special = is_special(url.scheme);

    if (special && url.scheme != "file") {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
    } else {
        // No authority: an opaque or host-less URL (mailto:, javascript:, data:, ...).
        url.target = percent_encode(rest, "");
        url.href = url.scheme + ":" + url.target;
        return url;
    }

    auto is_authority_end = [&](char c) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); };
    std::size_t end = 0;
    while (end < rest.size() && !is_authority_end(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);

    std::string userinfo;
    // The last "@" ends the user info. Earlier ones belong to it and are escaped: "a@b@host" gives
    // "a%40b" and the host "host". The user info appears in the href only, not in the host or
    // target.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        userinfo = percent_encode(authority.substr(0, at), "\"#<>?`{}/;=@[\\]^|");
        authority.remove_prefix(at + 1);
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    bool has_port = false;
    {
        // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits into "[::1]" and
        // "8080". A second colon outside brackets ends up in the port text and fails the digit
        // test.
        bool in_brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            char c = authority[i];
            if (c == '[') in_brackets = true;
            if (c == ']') in_brackets = false;
            if (c == ':' && !in_brackets) {
                host_text = authority.substr(0, i);
                port_text = authority.substr(i + 1);
                has_port = true;
                break;
            }
        }
    }
    if (has_port) {
        if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) return invalid(original);
        if (!port_text.empty()) {
            std::uint64_t value = 0;
            for (char c : port_text) {
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
                // Checked after each digit, so a long run of digits is refused before the value
                // can overflow.
                if (value > 65535) return invalid(original);
            }
            if (default_port(url.scheme) != static_cast<std::uint16_t>(value))
                url.port = static_cast<std::uint16_t>(value);
        }
    }

    if (host_text.empty()) {
        if (special && url.scheme != "file") return invalid(original);
    } else {
        auto host = parse_host(host_text, special);
        if (!host) return invalid(original);
        url.host = host->host;
        url.host_is_ipv4 = host->ipv4;
        url.host_is_ipv6 = host->ipv6;
        if (url.scheme == "file" && url.host == "localhost") url.host.clear();
    }

    // Path and query; the fragment never goes on the wire.
    std::string_view path = rest;
    std::string_view query;
    bool has_query = false;
    // The fragment is cut off before the query is looked for, since a "?" after "#" is part of the
    // fragment: "/a#b?c" has no query.
    if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
    if (auto q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q + 1);
        has_query = true;
        path = path.substr(0, q);
    }
    std::string path_text(path);
    if (special)
        for (auto& c : path_text)
            if (c == '\\') c = '/';
    if (path_text.empty() || path_text.front() != '/') path_text.insert(path_text.begin(), '/');
    // Encoding leaves "%2e" as it is, so normalise_path still sees the escaped dots and removes
    // them.
    path_text = normalise_path(percent_encode(path_text, "\"<>`{}"));
    url.target = path_text;
    // The flag, not the length of the query, decides here, so "/a?" keeps its question mark.
    if (has_query) url.target += "?" + percent_encode(query, special ? "\"<>'" : "\"<>");

    std::string host_out = url.host_is_ipv6 ? "[" + url.host + "]" : url.host;
    url.href = url.scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + host_out +
               (url.port ? fmt::format(":{}", *url.port) : "") + url.target;
    return url;
}

std::optional<std::filesystem::path> file_url_to_path(std::string_view text) {
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    if (auto query = text.find('?'); query != std::string_view::npos) text = text.substr(0, query);
    if (text.size() < 5 || !base::ascii_iequals(text.substr(0, 5), "file:")) return std::nullopt;
    auto rest = text.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto host = rest.substr(0, slash);
        // A host names a network share, which a local file never is.
        if (!host.empty() && !base::ascii_iequals(host, "localhost")) return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(slash);
    }
    if (!rest.starts_with("/")) return std::nullopt;
    auto decoded = percent_decode(rest);
    // The system's file calls end a path at the first NUL, so a decoded "%00" would name a
    // different file from the one the text shows.
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(decoded);
}

}  // namespace qb::http
