/*
 * Adds cutaway cues to a plan that may already hold some, until a preset share of the sentences is
 * covered. fill_broll first turns the existing cues into busy time ranges, then walks the
 * sentences in order and tries one of three shapes: a short clip in the cta sentence, up to one
 * clip per item of an enumeration, or a single clip at the first word with a stock query. An
 * accepted clip joins both the cue list and the busy ranges, so later candidates are tested
 * against it. Clips are measured in seconds, but a cue stores only its first and last word.
 */
#include "autoedit/plan/plan.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

constexpr double broll_tail_sec = 0.3;  // an existing cue is busy until just after its end word
constexpr double cta_clip_max_sec = 1.2;
constexpr double cta_clip_lead_sec = 0.15;
constexpr double cta_clip_min_sec = 0.6;
constexpr double list_clip_min_sec = 0.5;
constexpr double list_clip_max_sec = 1.0;
constexpr double single_clip_min_sec = 0.8;
constexpr double single_clip_max_sec = 2.0;
constexpr double single_clip_overrun_sec = 0.1;
constexpr double clip_earliest_sec = 0.35;
constexpr double overlap_tolerance_sec = 0.05;
constexpr double short_sentence_sec = 1.5;
constexpr double cta_sentence_min_sec = 4.0;
constexpr std::size_t cta_sentence_min_words = 9;
constexpr std::size_t list_sentence_min_words = 6;

// A word without a time counts as second 0, so it shifts a range to the start instead of stopping
// the pass.
double broll_time(const PlanTiming& timing, std::uint64_t word) { return word_time(timing, word).value_or(0.0); }

double spoken_length_of(const PlanTiming& timing, std::uint64_t word) {
    if (word >= timing.transcript.words.size()) return 0.0;
    return timing.transcript.words[word].end - timing.transcript.words[word].start;
}

// The title holds the picture from 0.2 s before its word to 1.7 s after: with t = 5.0, a clip from
// 6.5 to 7.3 collides and one from 6.8 to 7.6 does not.
struct TitleWindow {
    double t = 0.0;
    bool contains(double s, double e) const { return t - 0.2 < e && s < t + 1.7; }
};

// Up to 0.05 s of overlap at either end is let through so that clips can adjoin: against a busy
// 2.0 to 3.0, a clip from 2.96 to 3.8 passes and one from 2.90 to 3.8 does not.
bool overlaps_busy(const std::vector<BusyInterval>& busy, double s, double e) {
    return std::any_of(busy.begin(), busy.end(), [&](const BusyInterval& interval) {
        return s < interval.end - overlap_tolerance_sec && e > interval.start + overlap_tolerance_sec;
    });
}

bool query_used(const std::vector<BrollCue>& broll, std::string_view query) {
    return std::any_of(broll.begin(), broll.end(), [&](const BrollCue& cue) { return cue.query == query; });
}

BrollCue cutaway(std::uint64_t from, std::uint64_t to, std::string_view query) {
    return BrollCue{from, to, std::string(query), "cutaway", std::nullopt, std::nullopt};
}

// The static empty string gives an out-of-range word a target that outlives the call, as the
// result is a reference.
const std::string& broll_word_text(const PlanTiming& timing, std::uint64_t word) {
    static const std::string empty;
    return word < timing.transcript.words.size() ? timing.transcript.words[word].text : empty;
}

}  // namespace

// The item groups of an enumeration: "a" and "i" separate items and belong to none; a word
// ending with a comma closes its item.
std::vector<std::vector<std::uint64_t>> split_item_groups(const PlanTiming& timing,
                                                          std::span<const std::uint64_t> sentence,
                                                          std::size_t& commas) {
    // "red, green, blue a white" gives four groups and two commas: the commas close red and green,
    // the separator closes blue, and the end of the sentence closes white.
    std::vector<std::vector<std::uint64_t>> groups;
    std::vector<std::uint64_t> current;
    commas = 0;
    for (std::uint64_t word : sentence) {
        const std::string& text = broll_word_text(timing, word);
        const std::string lower = base::to_lower(core_text(text));
        if (lower == "a" || lower == "i") {
            // A separator right after a comma finds nothing open; the check keeps out an empty
            // group, on which fill_broll's front() would be undefined.
            if (!current.empty()) groups.push_back(std::move(current)), current.clear();
            continue;
        }
        current.push_back(word);
        if (base::trim(text).ends_with(',')) {
            ++commas;
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

// Words starting within 0.1 s of the limit are left out, so a cue does not end on a word that has
// barely begun. Empty when no word starts early enough.
std::optional<std::uint64_t> last_word_before(const PlanTiming& timing, std::span<const std::uint64_t> words,
                                              double limit) {
    std::optional<std::uint64_t> last;
    for (std::uint64_t word : words)
        if (broll_time(timing, word) < limit - 0.1) last = word;
    return last;
}

// Returns the number of cues added and the busy ranges, old and new. Each sentence must hold at
// least one word, and cta_sentence, when set, must be a valid index into the sentences.
std::pair<std::size_t, std::vector<BusyInterval>> fill_broll(const PlanTiming& timing, const PlanWords& words,
                                                             const std::vector<std::uint64_t>& emphasis,
                                                             std::vector<BrollCue>& broll) {
    std::vector<BusyInterval> busy;
    for (const BrollCue& cue : broll)
        busy.push_back({broll_time(timing, cue.from_word), broll_time(timing, cue.to_word) + broll_tail_sec});

    auto in_emphasis = [&](std::uint64_t w) {
        return std::find(emphasis.begin(), emphasis.end(), w) != emphasis.end();
    };

    std::optional<TitleWindow> title;
    if (base::is_one_of(timing.overlay_components, "behindTitle") && timing.preset.behind_titles > 0 &&
        !words.sentences.empty()) {
        std::optional<std::uint64_t> best;
        int best_score = -1;
        for (std::uint64_t word : words.sentences.front()) {
            if (!in_emphasis(word)) continue;
            const int score = score_emphasis_word(timing, word);
            // On equal scores the later word wins.
            if (score >= best_score) best = word, best_score = score;
        }
        if (best) title = TitleWindow{broll_time(timing, *best)};
    }
    auto in_title = [&](double s, double e) { return title && title->contains(s, e); };

    // Only a cue's first word counts: one that runs over from the previous sentence does not cover
    // this one.
    auto sentence_has_cue = [&](const std::vector<std::uint64_t>& sentence) {
        return std::any_of(broll.begin(), broll.end(), [&](const BrollCue& cue) {
            return std::find(sentence.begin(), sentence.end(), cue.from_word) != sentence.end();
        });
    };
    std::size_t covered = 0;
    for (const auto& sentence : words.sentences)
        if (sentence_has_cue(sentence)) ++covered;
    // Rounded up: 10 sentences at a share of 0.25 give 2.5, so the target is 3. The finite check
    // and the cap keep the cast to an integer defined.
    const double share = std::ceil(static_cast<double>(words.sentences.size()) * timing.preset.broll_sentence_share);
    const std::size_t target = std::isfinite(share) && share > 0 ? static_cast<std::size_t>(std::min(share, 1e12)) : 0;

    std::size_t added = 0;
    for (std::size_t index = 0; index < words.sentences.size(); ++index) {
        const auto& sentence = words.sentences[index];
        const bool is_cta = words.cta_sentence && words.sentences[*words.cta_sentence].front() == sentence.front();
        // Once the target is met only the cta sentence is still tried, so earlier sentences take
        // the quota first.
        if (!(covered < target) && !is_cta) continue;
        const std::size_t n = sentence.size();
        const double a = broll_time(timing, sentence.front());
        const double b = broll_time(timing, sentence.back()) + spoken_length_of(timing, sentence.back());

        if (is_cta && b - a > cta_sentence_min_sec && n >= cta_sentence_min_words) {
            std::optional<std::uint64_t> query_word;
            std::optional<std::string_view> query;
            // Skips the first third and the last three words: with n = 9 it tries indexes 3 to 5,
            // which keeps the query word ahead of sentence[n - 3], the word that limits the clip's
            // end.
            for (std::size_t i = n / 3; i + 4 <= n; ++i) {
                if ((query = stock_query_for_word(broll_word_text(timing, sentence[i])))) {
                    query_word = sentence[i];
                    break;
                }
            }
            if (!query_word) continue;
            const double s = broll_time(timing, *query_word);
            // With the query word at 10.0 and the third-last word at 11.05, the end is min(11.2,
            // 10.9) = 10.9, and the 0.9 s clip is long enough.
            const double e = std::min(s + cta_clip_max_sec, broll_time(timing, sentence[n - 3]) - cta_clip_lead_sec);
            if (e - s < cta_clip_min_sec || overlaps_busy(busy, s, e)) continue;
            std::uint64_t to = *query_word;
            for (std::uint64_t word : sentence)
                if (broll_time(timing, word) < e - overlap_tolerance_sec) to = word;
            broll.push_back(cutaway(*query_word, to, *query));
            busy.push_back({s, e});
            // covered stays as it is, so this clip uses up none of the other sentences' quota.
            ++added;
            continue;
        }
        if (b - a <= short_sentence_sec) continue;
        if (is_cta || n < list_sentence_min_words) continue;
        if (sentence_has_cue(sentence)) continue;

        std::size_t commas = 0;
        const auto groups = split_item_groups(timing, sentence, commas);
        if (commas >= 2 && groups.size() > 2) {
            std::size_t clips = 0;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const auto& group = groups[g];
                std::optional<std::string_view> query;
                for (std::uint64_t word : group)
                    if ((query = stock_query_for_word(broll_word_text(timing, word)))) break;
                if (!query) continue;
                const double s = std::max(broll_time(timing, group.front()), clip_earliest_sec);
                const double d = g + 1 < groups.size() ? broll_time(timing, groups[g + 1].front()) : b;
                // At least 0.5 s even if the next item comes sooner: s = 4.0 and d = 4.3 give e =
                // 4.5, and an item starting at 4.3 then fails the busy test. With d = 5.6 the end
                // is capped at 5.0.
                const double e = std::max(s + list_clip_min_sec, std::min(d, s + list_clip_max_sec));
                if (overlaps_busy(busy, s, e) || in_title(s, e) || query_used(broll, *query)) continue;
                std::optional<std::uint64_t> to;
                for (std::uint64_t word : group)
                    if (broll_time(timing, word) < e) to = word;
                broll.push_back(cutaway(group.front(), to.value_or(group.front()), *query));
                busy.push_back({s, e});
                ++clips;
            }
            added += clips;
            // An enumeration counts as one covered sentence however many clips it got; with none,
            // it does not fall back to a single clip.
            if (clips > 0) ++covered;
            continue;
        }

        std::optional<std::uint64_t> query_word;
        std::optional<std::string_view> query;
        for (std::uint64_t word : sentence) {
            if ((query = stock_query_for_word(broll_word_text(timing, word)))) {
                query_word = word;
                break;
            }
        }
        if (!query_word) continue;
        const double s = std::max(broll_time(timing, *query_word), clip_earliest_sec);
        // For s = 12.0 and a sentence ending at 13.4 the clip ends at 13.5; if the sentence ended
        // at 12.6, the 0.7 s left would be too short.
        const double e = std::min(s + single_clip_max_sec, b + single_clip_overrun_sec);
        if (e - s < single_clip_min_sec || overlaps_busy(busy, s, e) || in_title(s, e) || query_used(broll, *query))
            continue;
        const auto to = last_word_before(timing, sentence, e);
        broll.push_back(cutaway(*query_word, to.value_or(*query_word), *query));
        busy.push_back({s, e});
        ++added;
        ++covered;
    }

    // New cues were appended behind the existing ones, so they are put in time order here; on
    // equal starts the existing cue stays first. busy keeps its insertion order, so its indexes
    // need not match broll's.
    std::stable_sort(broll.begin(), broll.end(), [&](const BrollCue& x, const BrollCue& y) {
        return broll_time(timing, x.from_word) < broll_time(timing, y.from_word);
    });
    return {added, busy};
}

}  // namespace qb::autoedit::plan
