// Reading the picture editor's answer into capped, ranked totals, and the budget of second
// opinions that one topic may spend.
#include "assets/shots.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace qb::assets {

namespace {

// A non-negative JSON integer up to the largest signed 64-bit value; nothing otherwise.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    // Must come before the signed branch: is_number_integer is true for unsigned values too, and
    // one above the signed range would turn negative there. A float such as 40.0 passes neither
    // test.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return n;
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// A missing, negative or non-integer part counts as 0, and one above its maximum as the maximum:
// 55 with a cap of 40 gives 40.
std::uint64_t capped_part(const nlohmann::json& entry, const char* key, std::uint64_t cap) {
    auto it = entry.find(key);
    if (it == entry.end()) return 0;
    return std::min(whole_number(*it).value_or(0), cap);
}

// Only a JSON true counts; the text "true" or the number 1 does not.
bool is_true(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Adds up the four parts itself instead of trusting a total from the model. A malformed entry is
// skipped and a malformed answer gives an empty list, so the callers must handle that.
std::vector<ShotScore> parse_shot_scores(const nlohmann::json& answer, std::size_t shown,
                                         const std::vector<bool>& no_preview) {
    std::vector<ShotScore> scores;
    if (!answer.is_object()) return scores;
    auto list = answer.find("candidates");
    if (list == answer.end() || !list->is_array()) return scores;
    std::set<std::uint64_t> seen;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto index_value = entry.find("index");
        if (index_value == entry.end()) continue;
        auto index = whole_number(*index_value);
        // The insert runs last, so only an index in range is remembered. When an index comes
        // twice, its first entry stands.
        if (!index || *index >= shown || !seen.insert(*index).second) continue;
        // The caps add up to 100, so the total fits the 8-bit field below.
        auto total = capped_part(entry, "subject", 40) + capped_part(entry, "context", 25) +
                     capped_part(entry, "quality", 20) + capped_part(entry, "coherence", 15);
        // A flagged shot with parts 34, 22, 18 and 12 drops from 86 to 40.
        if (is_true(entry, "anachronism") || is_true(entry, "watermark")) total = std::min<std::uint64_t>(total, 40);
        // A shot the model could not see stays at 60 at most, below the 68 from which
        // score_scene_candidates asks for a second opinion.
        if (*index < no_preview.size() && no_preview[*index]) total = std::min<std::uint64_t>(total, 60);
        scores.push_back(ShotScore{*index, static_cast<std::uint8_t>(total)});
    }
    // Best first, since callers take front() as the best; equal totals keep the order of the
    // candidates.
    std::stable_sort(scores.begin(), scores.end(), [](const ShotScore& a, const ShotScore& b) {
        if (a.total != b.total) return a.total > b.total;
        return a.index < b.index;
    });
    return scores;
}

// Drops scores for candidates the second request did not contain, and keeps the ranking of the
// rest.
void keep_second_opinion_scores(std::vector<ShotScore>& scores, std::span<const std::uint64_t> sent) {
    std::erase_if(scores,
                  [&](const ShotScore& s) { return std::find(sent.begin(), sent.end(), s.index) == sent.end(); });
}

// The caller holds the table's mutex. A topic whose entry is dropped starts again with its full
// budget.
void expire_second_opinion_counts(SecondOpinionCounts& counts, std::chrono::steady_clock::time_point now) {
    std::erase_if(counts, [now](const auto& entry) {
        const auto& last = entry.second.last_used;
        // A last use ahead of `now` counts as recent, so the entry stays.
        if (last > now) return false;
        return std::chrono::duration_cast<std::chrono::seconds>(now - last) >= second_opinion_memory;
    });
}

// One table for the whole process, so scenes scored on different threads share a topic's budget.
// Callers lock its mutex themselves.
SecondOpinionTable& second_opinion_table() {
    static SecondOpinionTable table;
    return table;
}

}  // namespace qb::assets
