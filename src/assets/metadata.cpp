// The texts of outside metadata as credits and the de-duplication read them, and the time range
// a clip carries in its link.
#include "assets/assets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/words.hpp"

namespace qb::assets {

namespace {

// Every occurrence of `from`, left to right and without overlaps, replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

// A decimal number that makes up the whole text; infinities and NaN are no time.
std::optional<double> read_seconds(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::set<std::string> title_word_set(std::string_view title) {
    std::set<std::string> words;
    for (auto& word : base::lower_words(title))
        if (word.size() >= 2) words.insert(std::move(word));
    return words;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (in_tag) {
            in_tag = c != '>';
        } else if (c == '<') {
            in_tag = true;
        } else if (c != '>') {
            plain.push_back(c);
        }
    }
    // One entity after the other over the whole text, "&amp;" first, as the sources have always
    // been read; so "&amp;lt;" ends as "<".
    constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "},
    };
    for (auto [entity, character] : entities) plain = replace_all(plain, entity, character);
    std::string out;
    for (auto word : base::split_white(plain)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

bool is_known_author(std::string_view author) {
    std::string lower = base::ascii_lower(base::trim(author));
    if (lower.empty() || lower.starts_with("unknown") || lower.starts_with("anonym")) return false;
    return lower.find("unknown author") == std::string::npos && lower.find("author unknown") == std::string::npos;
}

std::string with_time_fragment(std::string_view url, double start_sec, double duration_sec) {
    return fmt::format("{}#t={:.1f},{:.1f}", url.substr(0, url.find('#')), start_sec, start_sec + duration_sec);
}

std::optional<TimeFragment> parse_time_fragment(std::string_view url) {
    auto marker = url.find("#t=");
    if (marker == std::string_view::npos) return std::nullopt;
    std::string_view range = url.substr(marker + 3);
    auto comma = range.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto start = read_seconds(base::trim(range.substr(0, comma)));
    auto end = read_seconds(base::trim(range.substr(comma + 1)));
    if (!start || !end || *start < 0 || *start >= *end) return std::nullopt;
    return TimeFragment{std::string(url.substr(0, marker)), *start, *end - *start};
}

double title_word_similarity(std::optional<std::string_view> a, std::optional<std::string_view> b) {
    if (!a || !b) return 0;
    auto first = title_word_set(*a);
    auto second = title_word_set(*b);
    if (first.empty() || second.empty()) return 0;
    std::size_t shared = 0;
    for (const auto& word : first) shared += second.count(word);
    return static_cast<double>(shared) / static_cast<double>(first.size() + second.size() - shared);
}

std::optional<std::string> title_from_url_slug(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
    std::string title;
    for (std::size_t start = 0; start <= url.size();) {
        std::size_t dash = std::min(url.find('-', start), url.size());
        std::string_view piece = url.substr(start, dash - start);
        start = dash + 1;
        if (piece.empty() || std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (!title.empty()) title += ' ';
        title += piece;
    }
    if (title.empty()) return std::nullopt;
    return title;
}

}  // namespace qb::assets
