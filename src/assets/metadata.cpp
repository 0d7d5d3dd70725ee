// The texts of outside metadata as credits and the de-duplication read them.
#include "assets/assets.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/words.hpp"

namespace qb::assets {

namespace {

// Repeats fold into one entry. Words under two bytes are dropped, so a lone ASCII letter or digit
// cannot raise the similarity of two titles.
std::set<std::string> title_word_set(std::string_view title) {
    std::set<std::string> words;
    for (auto& word : base::lower_words(title))
        if (word.size() >= 2) words.insert(std::move(word));
    return words;
}

}  // namespace

// An empty author counts as unknown. The short words are tested only at the start, the two full
// phrases anywhere in the text.
bool is_known_author(std::string_view author) {
    std::string lower = base::ascii_lower(base::trim(author));
    if (lower.empty() || lower.starts_with("unknown") || lower.starts_with("anonym")) return false;
    return lower.find("unknown author") == std::string::npos && lower.find("author unknown") == std::string::npos;
}

// Shared words divided by distinct words in both titles together: {red, fox} and {red, dog} give 1
// / (2 + 2 - 1), about 0.33. The early return for an empty set also keeps the divisor above zero.
double title_word_similarity(std::optional<std::string_view> a, std::optional<std::string_view> b) {
    if (!a || !b) return 0;
    auto first = title_word_set(*a);
    auto second = title_word_set(*b);
    if (first.empty() || second.empty()) return 0;
    std::size_t shared = 0;
    for (const auto& word : first) shared += second.count(word);
    return static_cast<double>(shared) / static_cast<double>(first.size() + second.size() - shared);
}

// ".../red-fox-12345/" gives "red fox": pieces made only of digits are left out.
std::optional<std::string> title_from_url_slug(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
    std::string title;
    for (std::size_t start = 0; start <= url.size();) {
        // Without a further dash this is the end of the text, and the next start lies past it,
        // which ends the loop.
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
