/*
 * Turns a link into a bare video id, or nothing. parse_url does the first step, so the host
 * arrives in lower case and the target without its fragment. The host, stripped of its prefixes,
 * then decides where the id is looked for: in the first path segment, the second one, or the
 * query. Whatever is found there must still pass is_video_id, so the branches can pick a candidate
 * without checking it.
 */
#include "http/youtube_link.hpp"

#include <vector>

#include "base/text.hpp"
#include "http/http.hpp"

namespace qb::http {

namespace {

bool is_video_id(std::string_view id) {
    if (id.size() != 11) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Query values are compared decoded; "+" is a blank in a query.
std::string decode_query_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A broken escape is copied as it stands. A decoded byte skips the "+" rule below, so
        // "%2B" yields a plus sign and not a blank.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = base::hex_digit_value(text[i + 1]), low = base::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

// Returns at least one part, even for empty text, so segments[0] in the caller always exists.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::string_view strip_labels(std::string_view host, std::string_view label) {
    while (host.substr(0, label.size()) == label) host.remove_prefix(label.size());
    return host;
}

}  // namespace

std::optional<std::string> normalize_youtube_url(std::string_view link) {
    auto url = http::parse_url(link);
    if (!url || url->host.empty()) return std::nullopt;
    std::string_view host = url->host;  // already lower-cased by the parser
    host = strip_labels(host, "www.");
    host = strip_labels(host, "m.");
    host = strip_labels(host, "music.");

    std::string_view target = url->target;
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = target.find('?') == std::string_view::npos ? std::string_view{}
                                                                         : target.substr(target.find('?') + 1);
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    auto segments = split(path, '/');

    std::string candidate;
    if (host == youtube_short_host) {
        candidate = std::string(segments[0]);
    } else if (host == youtube_main_host || host == youtube_privacy_host) {
        if (segments[0] == "watch") {
            for (auto pair : split(query, '&')) {
                auto equals = pair.find('=');
                // The first "v" decides, even when it is empty or has no "=". Names are compared
                // whole, so "vx=1" is passed over.
                if (pair.substr(0, equals) != "v") continue;
                candidate = equals == std::string_view::npos ? std::string() : decode_query_value(pair.substr(equals + 1));
                break;
            }
        } else if (segments[0] == "embed" || segments[0] == "shorts" || segments[0] == "live" || segments[0] == "v") {
            if (segments.size() < 2) return std::nullopt;
            candidate = std::string(segments[1]);
        } else {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!is_video_id(candidate)) return std::nullopt;
    return candidate;
}

}  // namespace qb::http
