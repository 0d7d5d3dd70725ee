// Which candidate videos of the topic pool are worth their storyboard, and in which order: the
// share of the topic's words in the title, the length, an archive-like channel and how many of
// the pool's searches found the video.
#include <algorithm>

#include "base/text.hpp"
#include "references/topic_pool.hpp"

namespace qb::references {

namespace {

constexpr double pool_min_overlap = 0.34;
constexpr double pool_overlap_without_words = 0.5;
constexpr double pool_overlap_weight = 3.0;
constexpr double pool_archive_bonus = 2.0;
constexpr double pool_hit_bonus = 0.7;
constexpr std::uint32_t pool_max_extra_hits = 3;
constexpr double pool_rejected_score = -1.0;
constexpr double pool_least_kept_score = 1.0;

// Under a minute is a heavy penalty but no exclusion: full overlap, an archive channel and three
// extra hits make 3 + 2 + 2.1 = 7.1, which still leaves 2.1.
double pool_duration_term(double seconds) {
    if (seconds < 60) return -5.0;
    if (seconds < 180) return 0.5;
    if (seconds <= 6000) return 1.5;
    // Longer videos, and a length that is no number, fall through every test above.
    return 0.8;
}

bool only_ascii_digits_in(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Numbers are exempt from the minimum of three characters, so the 11 of a mission name counts.
bool is_topic_word(std::string_view word) {
    if (base::scalar_count(word) < 3 && !only_ascii_digits_in(word)) return false;
    return !base::is_one_of(topic_stop_words, word);
}

// Cuts at every character that is neither letter nor digit and lower-cases the pieces. A word that
// occurs twice is kept twice and so weighs double in the overlap.
std::vector<std::string> topic_words(std::string_view topic) {
    std::vector<std::string> words;
    auto keep = [&](std::string_view piece) {
        if (piece.empty()) return;
        auto lower = base::to_lower(piece);
        if (is_topic_word(lower)) words.push_back(std::move(lower));
    };
    std::size_t pos = 0, piece_start = 0;
    while (pos < topic.size()) {
        auto begin = pos;
        char32_t c = base::next_scalar(topic, pos);
        if (base::is_alphanumeric(c)) continue;
        keep(topic.substr(piece_start, begin - piece_start));
        piece_start = pos;
    }
    // The last piece has no separator after it; if the topic ends with one, this piece is empty
    // and dropped.
    keep(topic.substr(piece_start));
    return words;
}

// Two of three words found, 600 s, no archive channel and two hits give 2.0 + 0 + 1.5 + 0.7 = 4.2.
double score_pool_candidate(std::string_view title, std::string_view channel, double duration_sec, std::uint32_t hits,
                            std::string_view topic) {
    auto words = topic_words(topic);
    double overlap = pool_overlap_without_words;
    if (!words.empty()) {
        auto lower_title = base::to_lower(title);
        std::size_t found = 0;
        // Words are searched as substrings, so a topic word also counts inside a longer word of
        // the title.
        for (const auto& word : words)
            if (lower_title.find(word) != std::string::npos) ++found;
        overlap = static_cast<double>(found) / static_cast<double>(words.size());
        if (overlap < pool_min_overlap) return pool_rejected_score;
    }
    double archive = videoplatform::is_archive_channel(title, channel) ? pool_archive_bonus : 0.0;
    // The first hit earns nothing. Zero is handled apart because hits - 1 would wrap around in
    // unsigned arithmetic.
    std::uint32_t extra = hits == 0 ? 0 : std::min(hits - 1, pool_max_extra_hits);
    return pool_overlap_weight * overlap + archive + pool_duration_term(duration_sec) + pool_hit_bonus * extra;
}

// The kept videos stay in the order they came in, each with its score.
std::vector<ScoredPoolCandidate> rank_pool_candidates(std::vector<PoolCandidate> candidates, std::string_view topic) {
    std::vector<ScoredPoolCandidate> kept;
    for (auto& candidate : candidates) {
        const auto& v = candidate.video;
        double score = score_pool_candidate(v.title, v.channel, v.duration_sec, candidate.hits, topic);
        if (score > pool_least_kept_score) kept.push_back({std::move(candidate.video), score});
    }
    return kept;
}

}  // namespace qb::references
