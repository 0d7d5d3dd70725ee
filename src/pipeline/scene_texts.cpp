// The short texts the assets stage makes of a production: the subject of a long prompt or title,
// and the words that several scenes search for, which name the topic when the prompt is a whole
// sentence.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "base/text.hpp"
#include "base/words.hpp"

namespace qb::pipeline {

namespace {

// Words every footage query uses and that say nothing about the topic.
constexpr std::array<std::string_view, 28> query_stop_words = {
    "the",   "and",     "with",     "from",   "into",       "over",      "under",     "shot",      "footage", "video",
    "close", "closeup", "view",     "aerial", "slow",       "motion",    "cinematic", "dramatic",  "night",   "day",
    "old",   "vintage", "archival", "photo",  "photograph", "authentic", "historic",  "historical"};

constexpr std::size_t title_max_chars = 80;
constexpr std::size_t recurring_words_kept = 3;

bool all_ascii_digits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool counts_as_topic_word(std::string_view word) {
    if (base::scalar_count(word) < 2) return false;
    if (word.size() < 3 && !all_ascii_digits(word)) return false;
    return !base::is_one_of(query_stop_words, word);
}

}  // namespace

std::string short_title(std::string_view text) {
    auto dash = text.find(" - ");
    if (dash != std::string_view::npos) text = text.substr(0, dash);
    // The cut characters; "\u2013" and "\u2014" are several bytes, so each is searched as text.
    static constexpr std::array<std::string_view, 8> cuts = {"\n", "!", ",", ":", "?", "\u2013", "\u2014", "|"};
    std::size_t end = text.size();
    for (auto cut : cuts) end = std::min(end, text.find(cut));
    return std::string(base::first_scalars(base::trim(text.substr(0, end)), title_max_chars));
}

std::string recurring_query_words(std::span<const production::StoryScene> scenes) {
    struct Seen {
        std::size_t scenes = 0;
        std::size_t first = 0;
    };
    std::map<std::string, Seen, std::less<>> seen;
    std::size_t order = 0;
    for (const auto& scene : scenes) {
        std::vector<std::string> in_scene;
        for (const auto& query : scene.search_queries)
            for (auto& word : base::lower_words(query)) {
                if (!counts_as_topic_word(word)) continue;
                if (std::find(in_scene.begin(), in_scene.end(), word) != in_scene.end()) continue;
                in_scene.push_back(std::move(word));
            }
        for (auto& word : in_scene) {
            auto [it, added] = seen.try_emplace(std::move(word), Seen{0, order});
            if (added) ++order;
            ++it->second.scenes;
        }
    }
    std::vector<std::pair<std::string_view, Seen>> recurring;
    for (const auto& [word, info] : seen)
        if (info.scenes >= 2) recurring.emplace_back(word, info);
    std::sort(recurring.begin(), recurring.end(), [](const auto& a, const auto& b) {
        if (a.second.scenes != b.second.scenes) return a.second.scenes > b.second.scenes;
        return a.second.first < b.second.first;
    });
    if (recurring.size() > recurring_words_kept) recurring.resize(recurring_words_kept);
    std::sort(recurring.begin(), recurring.end(),
              [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    std::string out;
    for (const auto& [word, info] : recurring) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace qb::pipeline
