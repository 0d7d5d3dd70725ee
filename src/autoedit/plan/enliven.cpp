/*
 * Raises the density of a plan by adding emphasis words, punches, section starts and, on request,
 * b-roll and graphics, with targets for the first three derived from the duration. liven_up_plan
 * builds one PlanWords index and shares it between the steps, whose order matters: punches draw on
 * the emphasis list after it was topped up, and graphics receive the busy intervals that the
 * b-roll step returned. Emphasis and punches are both ranked by score_emphasis_word through
 * cmp_emphasis_candidates. The phrase functions cut word positions out of the same index and turn
 * them into display text.
 */
#include "autoedit/plan/plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::autoedit::plan {

namespace {

// Texts are lower-cased before the comparison, so an entry with a capital letter would never
// match.
constexpr std::array<std::string_view, 19> call_to_action_words = {
    "klikněte", "odkaz",     "tlačítko", "konzultaci", "konzultace", "objednejte", "rezervujte",
    "klikni",   "napište",   "napiš",    "zavolejte",  "sledujte",   "komentáře",  "domluvte",
    "link",     "subscribe", "follow",   "bio",        "comment",
};

constexpr double emphasis_every_sec = 9.0;
constexpr std::size_t emphasis_min_distance = 4;  // spoken indices
constexpr double punch_distance_sec = 1.5;
constexpr double punch_after_segment_start_sec = 0.3;
constexpr double punch_before_segment_end_sec = 0.25;
constexpr double call_to_action_share = 0.45;
constexpr double section_after_start_sec = 2.0;
constexpr double section_before_end_sec = 1.5;

std::size_t unlimited_count() { return std::numeric_limits<std::size_t>::max(); }

// floor or ceil of a count target that may come from any numbers; never below `least`.
std::size_t count_target(double value, std::size_t least) {
    if (!std::isfinite(value) || value < static_cast<double>(least)) return least;
    return static_cast<std::size_t>(std::min(value, 1e12));
}

// Wider than ends_sentence: a comma, colon or semicolon closes a phrase as well.
bool ends_phrase(std::string_view text) {
    const std::string_view trimmed = base::trim(text);
    for (std::string_view end : {",", ".", "!", "?", ":", ";", "\u2026"})
        if (trimmed.ends_with(end)) return true;
    return false;
}

const std::string& plan_word_text(const PlanTiming& timing, std::uint64_t word) {
    // The static string gives the function something lasting to return by reference when the
    // position lies past the transcript.
    static const std::string empty;
    return word < timing.transcript.words.size() ? timing.transcript.words[word].text : empty;
}

// A word without a time counts as 0.0, so it sorts to the front and is compared as if it stood at
// the very start. Code that must tell the two apart uses word_time.
double time_or_zero(const PlanTiming& timing, std::uint64_t word) { return word_time(timing, word).value_or(0.0); }

std::size_t spoken_or_zero(const SpokenIndex& spoken, std::uint64_t word) {
    auto it = spoken.find(word);
    return it == spoken.end() ? 0 : it->second;
}

void sort_by_time(const PlanTiming& timing, std::vector<std::uint64_t>& words) {
    std::stable_sort(words.begin(), words.end(), [&](std::uint64_t a, std::uint64_t b) {
        return time_or_zero(timing, a) < time_or_zero(timing, b);
    });
}

// Only adds, so a list that already exceeds the target keeps its length. A duration of 40 seconds
// gives 40 / 9 = 4.44 and a target of 5; even a very short one aims for 1.
std::size_t top_up_emphasis(const PlanTiming& timing, const PlanWords& words, std::vector<std::uint64_t>& emphasis) {
    const std::size_t target = count_target(std::ceil(timing.duration / emphasis_every_sec), 1);
    std::vector<std::uint64_t> candidates;
    // The bar is 2 here, while punches accept a score of 1, so emphasis stays with the stronger
    // words.
    for (std::uint64_t word : words.spoken)
        if (score_emphasis_word(timing, word) >= 2) candidates.push_back(word);
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint64_t a, std::uint64_t b) {
        return cmp_emphasis_candidates(timing, words.spoken_index, a, b);
    });
    std::size_t added = 0;
    for (std::uint64_t candidate : candidates) {
        if (emphasis.size() >= target) break;
        // Candidates come from words.spoken, and build_plan_words indexes every word in it, so
        // this lookup finds its key.
        const std::size_t index = words.spoken_index.at(candidate);
        bool too_close = false;
        for (std::uint64_t present : emphasis) {
            // A kept filler in the list has no spoken index and does not space anything.
            auto other = words.spoken_index.find(present);
            if (other == words.spoken_index.end()) continue;
            // The larger index is put first because the unsigned subtraction would otherwise wrap.
            // A candidate that is already in the list has distance 0, so this test keeps out
            // duplicates too.
            const std::size_t distance = index > other->second ? index - other->second : other->second - index;
            too_close = too_close || distance < emphasis_min_distance;
        }
        if (too_close) continue;
        emphasis.push_back(candidate);
        ++added;
    }
    // Candidates were appended in order of rank; this restores transcript order for the steps that
    // follow.
    std::stable_sort(emphasis.begin(), emphasis.end());
    return added;
}

// Tops up to the target or cuts down to it, whichever applies. A new punch needs a segment that
// has none yet, some distance from both segment edges, and 1.5 seconds to every other punch.
std::size_t top_up_punches(const PlanTiming& timing, const PlanWords& words, const std::vector<std::uint64_t>& emphasis,
                           std::vector<std::uint64_t>& punches) {
    const double every = timing.preset.punch_word_spacing_sec;
    // A spacing of zero or less means no ceiling, so only the distance and segment rules limit the
    // count.
    const std::size_t target = every > 0 ? count_target(std::floor(timing.duration / every), 1) : unlimited_count();
    // Emphasis words enter whatever their score, which lets words chosen before this step become
    // punches too.
    std::vector<std::uint64_t> candidates = emphasis;
    for (std::uint64_t word : words.spoken)
        if (score_emphasis_word(timing, word) > 0) candidates.push_back(word);
    auto better = [&](std::uint64_t a, std::uint64_t b) {
        return cmp_emphasis_candidates(timing, words.spoken_index, a, b);
    };
    std::stable_sort(candidates.begin(), candidates.end(), better);
    // A word can come from both sources, and unique drops only neighbours, so it has to follow the
    // sort.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::size_t added = 0;
    for (std::uint64_t candidate : candidates) {
        if (punches.size() >= target) break;
        auto segment = timing.segment_of_word.find(candidate);
        if (segment == timing.segment_of_word.end() || segment->second >= timing.kept_ranges.size()) continue;
        const double t = time_or_zero(timing, candidate);
        const WordRange& range = timing.kept_ranges[segment->second];
        const double segment_start = time_or_zero(timing, range.from);
        // The time of a segment's last word marks where that word begins, so its spoken length is
        // added to reach the end. If it starts at 20.0 and lasts 0.4, the segment ends at 20.4,
        // and a candidate at 20.2 is refused because only 0.2 remains.
        double spoken_length = 0.0;
        if (range.to < timing.transcript.words.size())
            spoken_length = timing.transcript.words[range.to].end - timing.transcript.words[range.to].start;
        const double segment_end = time_or_zero(timing, range.to) + spoken_length;
        bool blocked =
            segment_end - t < punch_before_segment_end_sec || t - segment_start < punch_after_segment_start_sec;
        for (std::uint64_t punch : punches) {
            if (blocked) break;
            auto other = timing.segment_of_word.find(punch);
            blocked = (other != timing.segment_of_word.end() && other->second == segment->second) ||
                      std::abs(t - time_or_zero(timing, punch)) < punch_distance_sec;
        }
        if (blocked) continue;
        punches.push_back(candidate);
        ++added;
    }
    // Reached only when the incoming list was already too long, in which case the loop above added
    // nothing. Sorting by rank first makes resize drop the weakest punches.
    if (punches.size() > target) {
        std::stable_sort(punches.begin(), punches.end(), better);
        punches.resize(target);
    }
    sort_by_time(timing, punches);
    return added;
}

std::size_t top_up_sections(const PlanTiming& timing, const PlanWords& words, std::vector<std::uint64_t>& sections) {
    const double every = timing.preset.transition_spacing_sec;
    // Written as a negation so that NaN is turned away along with zero and negative spacings.
    if (!(every > 0)) return 0;
    // Unlike the other targets this one may be 0: 20 seconds at a spacing of 30 gets no added
    // section.
    const std::size_t max_count = count_target(std::floor(timing.duration / every), 0);
    std::size_t added = 0;
    if (sections.size() < max_count) {
        std::vector<std::uint64_t> candidates;
        // The segment holding the call to action is offered first, so it claims a slot before
        // ordinary sentence starts can fill the list. Segment 0 is left out because nothing
        // precedes it.
        if (words.cta_sentence) {
            const std::uint64_t first = words.sentences[*words.cta_sentence].front();
            auto segment = timing.segment_of_word.find(first);
            if (segment != timing.segment_of_word.end() && segment->second != 0 &&
                segment->second < timing.kept_ranges.size())
                candidates.push_back(timing.kept_ranges[segment->second].from);
        }
        for (std::uint64_t start :
             sentence_start_positions(timing.kept_ranges, 1, timing.kept_ranges.size(), timing.transcript))
            candidates.push_back(start);
        // Candidates are taken in the order offered, not by score.
        for (std::uint64_t candidate : candidates) {
            if (sections.size() >= max_count) break;
            auto time = word_time(timing, candidate);
            if (!time) continue;
            const double t = *time;
            // In a plan of 60 seconds this admits times from 2.0 to 58.5.
            if (t < section_after_start_sec || timing.duration - t < section_before_end_sec) continue;
            if (std::find(sections.begin(), sections.end(), candidate) != sections.end()) continue;
            const bool crowded = std::any_of(sections.begin(), sections.end(), [&](std::uint64_t s) {
                // Half the preset spacing is enough between two sections, so a spacing of 30
                // seconds demands a gap of 15.
                return std::abs(t - time_or_zero(timing, s)) < 0.5 * every;
            });
            if (crowded) continue;
            sections.push_back(candidate);
            ++added;
        }
    }
    sort_by_time(timing, sections);
    return added;
}

}  // namespace

std::optional<double> word_time(const PlanTiming& timing, std::uint64_t word) {
    auto it = timing.time_of_word.find(word);
    if (it == timing.time_of_word.end()) return std::nullopt;
    return it->second;
}

bool is_call_to_action_word(std::string_view text) {
    return base::is_one_of(call_to_action_words, base::to_lower(core_text(text)));
}

// Points add up: a core of 5 to 7 characters gives 1 and a longer one 2, a number adds 3, a
// closing mark 1, and a call to action or "zdarma" 2. An eight-letter word ending in "!" therefore
// scores 3. Stop words score 0 whatever else applies.
int score_emphasis_word(const PlanTiming& timing, std::uint64_t word) {
    const std::string& text = plan_word_text(timing, word);
    if (is_stop_word(text)) return 0;
    const std::string core = core_text(text);
    // Counting characters instead of bytes keeps accented letters from making a word look longer.
    const std::size_t length = base::scalar_count(core);
    int score = length <= 4 ? 0 : (length <= 7 ? 1 : 2);
    if (is_number_word(text)) score += 3;
    const std::string_view trimmed = base::trim(text);
    if (trimmed.ends_with('.') || trimmed.ends_with('!') || trimmed.ends_with('?')) score += 1;
    const std::string lower = base::to_lower(core);
    if (lower == "zdarma" || base::is_one_of(call_to_action_words, lower)) score += 2;
    return score;
}

// Returns true when a ranks ahead of b: the higher score wins, and on a tie the word spoken
// earlier. Words with no spoken index rank as if they were at index 0.
bool cmp_emphasis_candidates(const PlanTiming& timing, const SpokenIndex& spoken, std::uint64_t a, std::uint64_t b) {
    const int score_a = score_emphasis_word(timing, a);
    const int score_b = score_emphasis_word(timing, b);
    if (score_a != score_b) return score_a > score_b;
    return spoken_or_zero(spoken, a) < spoken_or_zero(spoken, b);
}

// Sentences hold word positions and are never empty, which callers rely on when they take the
// front of one.
PlanWords build_plan_words(const PlanTiming& timing) {
    PlanWords words;
    words.spoken = kept_spoken_word_indices(timing.transcript, timing.kept_ranges);
    for (std::size_t i = 0; i < words.spoken.size(); ++i) words.spoken_index.emplace(words.spoken[i], i);
    std::vector<std::uint64_t> current;
    for (std::uint64_t word : words.spoken) {
        current.push_back(word);
        // After the move the vector's content is unspecified, so clear is needed before it
        // collects the next sentence.
        if (ends_sentence(plan_word_text(timing, word))) words.sentences.push_back(std::move(current)), current.clear();
    }
    // Trailing words without a closing mark still form a sentence, so no spoken word is lost.
    if (!current.empty()) words.sentences.push_back(std::move(current));
    for (std::size_t i = 0; i < words.sentences.size(); ++i) {
        const auto& sentence = words.sentences[i];
        // In a plan of 100 seconds, sentences that begin before 45 are passed over. The first
        // later one with a matching word wins, and without one cta_sentence stays unset.
        if (time_or_zero(timing, sentence.front()) < call_to_action_share * timing.duration) continue;
        const bool asks = std::any_of(sentence.begin(), sentence.end(), [&](std::uint64_t w) {
            return is_call_to_action_word(plan_word_text(timing, w));
        });
        if (asks) {
            words.cta_sentence = i;
            break;
        }
    }
    return words;
}

// Walks backwards from the word and stops at the maximum length or behind an earlier word that
// closes a phrase. Leading stop words are then removed, so the result can be shorter than max, but
// at least one word always remains. A word that is not among the spoken ones is returned alone.
std::vector<std::uint64_t> phrase_before_word(const PlanTiming& timing, const PlanWords& words, std::uint64_t word,
                                              std::size_t max) {
    auto found = words.spoken_index.find(word);
    if (found == words.spoken_index.end()) return {word};
    std::vector<std::uint64_t> phrase = {word};
    for (std::size_t i = found->second; i > 0 && phrase.size() < max;) {
        --i;
        const std::uint64_t earlier = words.spoken[i];
        // The mark belongs to the earlier phrase, so the word carrying it is not taken in.
        if (ends_phrase(plan_word_text(timing, earlier))) break;
        phrase.insert(phrase.begin(), earlier);
    }
    while (phrase.size() >= 2 && is_stop_word(plan_word_text(timing, phrase.front()))) phrase.erase(phrase.begin());
    return phrase;
}

// Rebuilds the whole word index on each call; the other overload avoids that when a PlanWords is
// already at hand.
std::vector<std::uint64_t> phrase_before_word(const PlanTiming& timing, std::uint64_t word, std::size_t max) {
    return phrase_before_word(timing, build_plan_words(timing), word, max);
}

std::string phrase_text(const PlanTiming& timing, std::span<const std::uint64_t> words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text.push_back(' ');
        text += core_text(plan_word_text(timing, words[i]));
    }
    if (text.empty()) return text;
    // Stepping over one whole character, not one byte, lets an accented first letter be raised to
    // upper case without splitting its encoding.
    std::size_t pos = 0;
    base::next_scalar(text, pos);
    return base::to_upper(std::string_view(text).substr(0, pos)) + text.substr(pos);
}

// Gives one text per word in the same order, so positions in the result match positions in the
// input.
std::vector<std::string> core_word_texts(const PlanTiming& timing, std::span<const std::uint64_t> words) {
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (std::uint64_t word : words) texts.push_back(core_text(plan_word_text(timing, word)));
    return texts;
}

// A null broll or graphics pointer skips that step. The result counts additions only; punches
// removed by the cut to the target are not subtracted.
std::size_t liven_up_plan(const PlanTiming& timing, std::vector<std::uint64_t>& emphasis,
                          std::vector<std::uint64_t>& punches, std::vector<std::uint64_t>& sections,
                          std::vector<BrollCue>* broll, std::vector<GraphicCue>* graphics) {
    const PlanWords words = build_plan_words(timing);
    std::size_t added = top_up_emphasis(timing, words, emphasis);
    added += top_up_punches(timing, words, emphasis, punches);
    added += top_up_sections(timing, words, sections);
    // Stays empty when b-roll is skipped, and the graphics step then gets no occupied intervals.
    std::vector<BusyInterval> busy;
    if (broll != nullptr) {
        auto [clips, intervals] = fill_broll(timing, words, emphasis, *broll);
        added += clips;
        busy = std::move(intervals);
    }
    if (graphics != nullptr)
        added += place_graphic_candidates(timing, propose_graphic_candidates(timing, words, emphasis), *graphics, busy);
    return added;
}

}  // namespace qb::autoedit::plan
