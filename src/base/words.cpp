/*
 * Turns text into comparable words in two layers. One pass walks the text scalar by scalar and
 * opens up camel-case joins, and a second walks the lower-cased copy and gathers runs of letters
 * and digits. The query filter builds on that result and drops short words, stop words, plain
 * numbers and repeats. No state outlives a call, and word order follows the text throughout.
 */
#include "base/words.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace qb::base {

namespace {

// Words that every archive query and caption is full of and that say nothing about the subject.
constexpr std::array<std::string_view, 49> archive_stop_words = {
    "the",      "a",          "an",        "of",       "in",      "on",         "at",          "and",   "with",
    "to",       "from",       "for",       "by",       "after",   "before",     "during",      "into",  "near",
    "over",     "under",      "authentic", "archival", "archive", "photograph", "photographs", "photo", "photos",
    "historic", "historical", "vintage",   "old",      "black",   "white",      "view",        "scene", "image",
    "picture",  "real",       "original",  "famous",   "great",   "big",        "early",       "late",  "century",
    "era",      "rare",       "shows",     "showing",
};

bool all_ascii_digits(std::string_view word) {
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> text_words(std::string_view text) {
    // Camel-case joins split first, before lower-casing erases where they were.
    std::string spaced;
    spaced.reserve(text.size() + 8);
    bool after_lower = false;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = next_scalar(text, pos);
        bool upper = is_upper_case_letter(c);
        if (upper && after_lower) spaced.push_back(' ');
        append_utf8(spaced, c);
        // A digit or a sign clears the flag too, so only a capital directly after a small letter
        // starts a new word: "OldTown" is split, "OLDTown" is not.
        after_lower = is_lower_case_letter(c);
    }
    std::string lower = to_lower(spaced);

    std::vector<std::string> words;
    std::string word;
    for (std::size_t pos = 0; pos < lower.size();) {
        std::size_t start = pos;
        char32_t c = next_scalar(lower, pos);
        if (is_alphanumeric(c)) {
            word.append(lower, start, pos - start);
        } else if (!word.empty()) {
            // The moved-from string has no promised content, so it is cleared before the next run
            // is collected.
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> significant_words(std::string_view text) {
    std::vector<std::string> kept;
    for (auto& word : text_words(text)) {
        // The length counts bytes, so a two-letter word with accents can pass. "1968" is dropped
        // as digits, while "1960s" stays.
        if (word.size() < 3 || is_one_of(archive_stop_words, word) || all_ascii_digits(word)) continue;
        if (std::find(kept.begin(), kept.end(), word) != kept.end()) continue;
        kept.push_back(std::move(word));
    }
    return kept;
}

}  // namespace qb::base
