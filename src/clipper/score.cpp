/*
 * Turns transcript words into scored clip candidates. Words are grouped into sentences, runs of
 * whole sentences within the length limits become windows, and a window's ten feature values are
 * weighted into one score, lowered when it crosses a change of topic. The best windows that
 * overlap little are then kept. There are two roads to the same features: `ScoringTables` looks
 * them up in running sums, and `score_clip_candidate` works them out from the sentences. They
 * share the value helpers, so a change to how a feature is gathered must be made in both.
 * Sentences are expected in time order.
 */
#include "clipper/score.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "base/text.hpp"
#include "clipper/energy.hpp"

namespace qb::clipper {

namespace {

// ---------------------------------------------------------------- vocabulary

constexpr auto reaction_keywords = std::to_array<std::string_view>({"laugh",    "smích",    "smich",  "chuckl",
                                                               "giggl",    "applause", "potlesk"});
// The size checks pin the lists: an entry added or dropped stops the build until the number is
// changed with it.
static_assert(reaction_keywords.size() == 7);

// Matched as the beginning of a lower-cased token, so "love" also hits "loved" and "lovely".
constexpr auto emotion_stems = std::to_array<std::string_view>({
    "neuvěřiteln", "šílen",   "úžasn",    "skvěl",       "hrozn",  "strašn",  "děsiv",  "miluj",
    "nenávid",     "bojí",    "bál",      "strach",      "překvap", "šok",    "naštv",  "smutn",
    "šťastn",      "brečel",  "plakal",   "wow",         "páni",   "bože",    "kurva",  "sakra",
    "bomba",       "nejlepš", "nejhorš",  "absurd",      "crazy",  "insane",  "amazing", "incredible",
    "love",        "hate",    "scared",   "afraid",      "shock",  "angry",   "sad",    "happy",
    "cried",       "awesome", "terrible", "horrible",    "unbelievable", "damn", "omg", "holy"});
static_assert(emotion_stems.size() == 48);

// Compared with the whole token. Numbers written in digits need no entry, because a token with an
// ASCII digit counts by itself.
constexpr auto number_words = std::to_array<std::string_view>({
    "jedna",  "dva",     "dvě",     "tři",      "čtyři",    "pět",     "šest",    "sedm",    "osm",   "devět",
    "deset",  "sto",     "tisíc",   "milion",   "milionů",  "miliard", "procent", "procenta", "korun", "dolarů",
    "eur",    "hundred", "thousand", "million", "billion",  "percent", "dollars", "half",    "polovina"});
static_assert(number_words.size() == 29);

// Whole lower-cased tokens. Tokens keep an inner apostrophe, which is why "nobody's" needs its own
// entry.
constexpr auto hook_words = std::to_array<std::string_view>({
    "nikdy",   "vždycky", "vždy",      "nikdo",     "každý",  "všichni", "tajemství", "pravda", "pravdu",
    "chyba",   "chybu",   "chyby",     "proč",      "jak",    "nejvíc",  "nejlepší",  "nejhorší", "stop",
    "přestaň", "přestaňte", "pozor",   "šok",       "problém", "důvod",  "neuvěřitelné", "musíte", "never",
    "always",  "nobody",  "everyone",  "secret",    "truth",  "mistake", "why",       "how",    "worst",
    "best",    "stop",    "problem",   "reason",    "nobody's"});
static_assert(hook_words.size() == 41);

constexpr auto second_person_words = std::to_array<std::string_view>({"ty",   "vy",   "tě",   "you",  "tebe",
                                                                  "vás",  "vám",  "your", "tobě", "tvůj",
                                                                  "tvoje", "váš", "vaše", "you're", "yourself"});
static_assert(second_person_words.size() == 15);

constexpr auto connective_words = std::to_array<std::string_view>({
    "a",    "ale",   "takže", "tak",  "protože", "což",  "který", "která",   "které", "kteří", "tohle", "tamto",
    "on",   "ona",   "oni",   "ono",  "jo",      "no",   "teda",  "pak",     "potom", "taky",  "také",  "ani",
    "ten",  "ta",    "tu",    "tam",  "tím",     "and",  "but",   "so",      "because", "which", "it",  "he",
    "she",  "they",  "this",  "that", "those",   "these", "also", "then",    "or"});
static_assert(connective_words.size() == 45);

constexpr auto payoff_words = std::to_array<std::string_view>({"why",  "proto",  "point",  "takže",  "pointa",
                                                          "lesson", "that's", "prostě", "zkrátka"});
static_assert(payoff_words.size() == 9);

// Searched as plain substrings of lower-cased sentence text, in which words are joined by single
// spaces. An entry with a capital or a double space could not match.
constexpr auto back_reference_phrases = std::to_array<std::string_view>({
    "jak jsem říkal", "jak jsem říkala", "jak už jsem", "jak jsme říkali", "zmiňoval",     "zmiňovala",
    "zmínil jsem",    "předtím jsme",    "o tom jsme",  "as i said",       "as i mentioned", "like i said",
    "we talked about", "i mentioned",    "earlier we",  "going back to"});
static_assert(back_reference_phrases.size() == 16);

// Position k names value k of the list in `clip_feature_labels`, so the two orders must stay the
// same. The length feature has no label.
constexpr auto feature_labels = std::to_array<std::string_view>({"strong opening line",
                                                            "clear payoff at the end",
                                                            "makes sense without the rest of the video",
                                                            "question and answer",
                                                            "concrete numbers",
                                                            "emotion in the voice",
                                                            "laughter / audience reaction",
                                                            "higher vocal energy",
                                                            "brisk speaking pace"});
static_assert(feature_labels.size() == 9);

// Trailing characters that close a sentence's last word without ending it.
bool is_closing_character(char32_t c) {
    return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'\u201C' || c == U'\u201D' || c == U'\u00BB';
}

constexpr double sentence_gap_sec = 0.8;
constexpr double soft_gap_sec = 0.35;
// A sentence with more words than this also ends at a comma or at the shorter soft gap.
constexpr std::size_t soft_break_words = 44;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

bool has_ascii_digit(std::string_view token) {
    return std::any_of(token.begin(), token.end(), [](char c) { return base::is_ascii_digit(c); });
}

bool is_number_token(std::string_view token) { return has_ascii_digit(token) || base::is_one_of(number_words, token); }

bool is_emotion_token(std::string_view token) {
    return std::any_of(emotion_stems.begin(), emotion_stems.end(),
                       [&](std::string_view stem) { return token.starts_with(stem); });
}

// A connective, also when contracted: a speaker opens with "That's why" or "It's" as often as
// with "That" or "It", and the token keeps its inner apostrophe (straight or typographic).
bool is_connective(std::string_view token) {
    if (base::is_one_of(connective_words, token)) return true;
    // The part before the apostrophe decides: "that's" gives "that" and is a connective, "don't"
    // gives "don" and is not. An apostrophe in first place leaves no word to look up.
    for (std::string_view apostrophe : {std::string_view("'"), std::string_view("\u2019")})
        if (auto at = token.find(apostrophe); at != std::string_view::npos && at > 0)
            return base::is_one_of(connective_words, token.substr(0, at));
    return false;
}

bool has_back_reference(std::string_view lowered) {
    return std::any_of(back_reference_phrases.begin(), back_reference_phrases.end(),
                       [&](std::string_view phrase) { return lowered.find(phrase) != std::string_view::npos; });
}

// The last scalar value of a text, or 0 for an empty one.
char32_t last_scalar(std::string_view text) {
    if (text.empty()) return 0;
    // Steps back over UTF-8 continuation bytes to the lead byte, so that a character of several
    // bytes, such as "…", is read whole.
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    std::size_t pos = at;
    return base::next_scalar(text, pos);
}

// ---------------------------------------------------------------- per-sentence parts of a feature

// The opening line's value, from its tokens and question mark.
double hook_value(const std::vector<std::string>& tokens, bool question) {
    // A line without tokens is worth nothing. "Why do 9 of 10 people never finish?" gets 0.15 as a
    // base, 0.3 for the question, 0.15 for a number, 0.2 for a hook word and 0.15 for its 8
    // tokens, together 0.95.
    if (tokens.empty()) return 0.0;
    double v = 0.15;
    if (question) v += 0.3;
    if (std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return is_number_token(t); })) v += 0.15;
    // Words that address the viewer count among the first eight tokens only. The minimum keeps the
    // iterator inside a shorter line.
    const auto first_eight = tokens.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(tokens.size(), 8));
    if (std::any_of(tokens.begin(), first_eight,
                    [](const std::string& t) { return base::is_one_of(second_person_words, t); }))
        v += 0.15;
    if (std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return base::is_one_of(hook_words, t); }))
        v += 0.2;
    // From 17 to 28 tokens the length neither adds nor takes away.
    if (tokens.size() >= 4 && tokens.size() <= 16) v += 0.15;
    if (tokens.size() > 28) v -= 0.15;
    // The largest single step: "And that is it" has 0.15 for the base and 0.15 for its length,
    // falls to −0.1 and is clamped to 0.
    if (is_connective(tokens.front())) v -= 0.4;
    return clamp01(v);
}

// The closing line's value.
double payoff_value(const ClipSentence& last, const std::vector<std::string>& tokens, bool last_of_transcript) {
    // "That's the point." followed by 0.8 s of quiet gets 0.5 for the full stop, 0.25 for the
    // pause and 0.1 for a payoff word, together 0.85. Several payoff words count once.
    char32_t c = last_scalar(last.text);
    double v = (c == U'.' || c == U'!') ? 0.5 : c == U'?' ? 0.1 : 0.2;
    // The last sentence of the transcript has a stored pause of 0 because no word follows it, so
    // it is named separately to get the same credit as a real pause.
    if (last_of_transcript || last.pause_after >= 0.6) v += 0.25;
    if (last.laugh) v += 0.25;
    if (std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return base::is_one_of(payoff_words, t); }))
        v += 0.1;
    return clamp01(v);
}

// Opening on a connective nearly halves the start value, as the line leans on something said
// before. A line without tokens keeps 1.
double standalone_start(const std::vector<std::string>& first_tokens) {
    return !first_tokens.empty() && is_connective(first_tokens.front()) ? 0.55 : 1.0;
}

// The standalone value from its parts, in the one order both roads use.
double standalone_value(double start, bool reference_early, bool reference_late, bool follows_closely) {
    // A late reference is ignored once there is an early one, so callers may pass both. A
    // connective start of 0.55 with an early reference and a close predecessor comes to 0.55 −
    // 0.35 − 0.15 = 0.05.
    double v = start;
    if (reference_early)
        v -= 0.35;
    else if (reference_late)
        v -= 0.25;
    if (follows_closely) v -= 0.15;
    return clamp01(v);
}

// The first sentence has no predecessor, and the test on `first` must come before the index is
// lowered.
bool follows_closely(const std::vector<ClipSentence>& sentences, std::size_t first) {
    return first > 0 && sentences[first - 1].pause_after < 0.25;
}

// `question_at` counts from the window's first sentence. With 6 sentences, a question at 2 lies in
// the first third with 4 sentences left and gives 1.0. At 4 there are 2 left, which gives 0.6, and
// at 5 nothing answers it, which gives 0.
double qa_value(std::optional<std::size_t> question_at, std::size_t n) {
    if (!question_at) return 0.0;
    std::size_t i = *question_at;
    if (3 * i <= n && n - i >= 3) return 1.0;
    if (n - i >= 2) return 0.6;
    return 0.0;
}

// ---------------------------------------------------------------- loudness power, summed exactly

// Every power value 10^(max(v, −70)/10) is at least 10^−7 > 2^−24, so its last mantissa bit is
// worth at least 2^−76: scaled by 2^76 it is a whole number, and sums of whole numbers in 128
// bits are exact in any order. A running sum and a window's own sum therefore agree to the bit.
constexpr int power_scale_bits = 76;
// One second at 0 LUFS is worth 2^76 here, so the type holds about 2^51 such seconds before it
// overflows. The keyword keeps GCC and Clang from warning about a non-standard type in pedantic
// builds.
__extension__ typedef __int128 PowerSum;

// The floor is part of the exactness: without it a very quiet second could have bits below 2^−76,
// which the cast would cut off. Scaling by a power of two does not round.
PowerSum scaled_power(double lufs) {
    double p = std::pow(10.0, std::max(lufs, clip_energy_floor_lufs) / 10.0);
    return static_cast<PowerSum>(std::ldexp(p, power_scale_bits));
}

// The count must be above 0, and the baseline must have loudness; both callers test this first. A
// window as loud as the median gives 2/6, about 0.33, one 4 dB louder reaches 1 and one 2 dB
// quieter falls to 0.
double energy_value(PowerSum sum, std::size_t count, const ScoringBaseline& baseline) {
    double mean = std::ldexp(static_cast<double>(sum), -power_scale_bits) / static_cast<double>(count);
    double w = 10.0 * std::log10(std::max(mean, 1e-12));
    return clamp01((w - baseline.median_lufs + 2.0) / 6.0);
}

// The seconds a..b−1 of the loudness list the window covers; empty when a ≥ b.
std::pair<std::size_t, std::size_t> loudness_span(double start, double end, std::size_t count) {
    // A second touched in part counts whole: 3.4 to 7.2 s covers the elements 3 to 7, given as {3,
    // 8}.
    double a = std::floor(std::max(start, 0.0));
    double b = std::min(std::ceil(end), static_cast<double>(count));
    // Written as a negation so that a NaN bound also ends up here, before the casts to an unsigned
    // type.
    if (!(a < b)) return {0, 0};
    return {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
}

// The rate is relative to the speaker's usual one: up to 0.9 times the median gives 0, the median
// itself about 0.29, and 1.25 times or more gives 1. The lower limits keep both divisors away from
// zero.
double rate_value(std::size_t tokens, double duration, const ScoringBaseline& baseline) {
    double t = static_cast<double>(std::max<std::size_t>(tokens, 1));
    double r = (t / std::max(duration, 1.0)) / std::max(baseline.median_rate, 0.5);
    return clamp01((r - 0.9) / 0.35);
}

// The best length lies 60% of the way from the shortest to the longest. For 20 to 60 s that is 44
// s with 1.0, while 20 s gives 0.4 and 60 s gives 0.6. Equal limits divide by 1 and not by 0.
double length_value(double duration, double min_sec, double max_sec) {
    double target = min_sec + 0.6 * (max_sec - min_sec);
    return clamp01(1.0 - std::abs(duration - target) / std::max(max_sec - min_sec, 1.0));
}

// One number gives 0.5, two or more give 1.
double numbers_value(std::size_t count) { return std::min(0.5 * static_cast<double>(count), 1.0); }

// Up to 40 tokens a single hit gives 1. Longer windows need one hit per 40 tokens, so 2 hits in
// 120 tokens give about 0.67.
double emotion_value(std::size_t hits, std::size_t tokens) {
    double t = static_cast<double>(std::max<std::size_t>(tokens, 1));
    return std::min(static_cast<double>(hits) / std::max(t / 40.0, 1.0), 1.0);
}

// ---------------------------------------------------------------- the short list

// One scored window before the short list is drawn.
struct ScoredWindow {
    double score = 0.0;
    double start = 0.0;
    double end = 0.0;
    // Sentence indices, both included. They are not the transcript's word indices.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// A clip that runs on past a change of topic ends in the middle of the next one: such a window's
// score counts at this share, so that one inside its topic wins wherever one of the wanted length
// exists.
constexpr double topic_crossing_share = 0.7;
// The quiet that ends a topic by itself, and the shorter one that does where the subject words
// change; subject words are tokens of at least six letters, compared over three sentences either
// side.
constexpr double topic_pause_sec = 1.5;
constexpr double subject_change_pause_sec = 1.0;
constexpr std::size_t subject_word_letters = 6;
constexpr std::size_t subject_sentences = 3;

// For every i, how many topic boundaries follow sentences before i: window (j, k) crosses one
// when the count at k is above the count at j.
std::vector<std::uint32_t> topic_boundary_counts(const std::vector<ClipSentence>& sentences) {
    // With one boundary after sentence 2 the counts are 0, 0, 0, 1, 1 and so on. Window (1, 2)
    // compares 0 with 0 and stays whole, since the boundary lies behind it, while window (2, 3)
    // compares 0 with 1 and crosses.
    const auto boundaries = clip_topic_boundaries(sentences);
    std::vector<std::uint32_t> counts(sentences.size() + 1, 0);
    for (std::size_t i = 0; i < sentences.size(); ++i) counts[i + 1] = counts[i] + (boundaries[i] ? 1 : 0);
    return counts;
}

// Crossing several boundaries costs no more than crossing one. A window worth 80 counts as 56, so
// one inside its topic worth 57 goes ahead of it.
double topic_share(const std::vector<std::uint32_t>& counts, std::size_t j, std::size_t k) {
    return counts[k] > counts[j] ? topic_crossing_share : 1.0;
}

// Visits every window (j, k) of whole sentences from `min_sec` to `max_sec`, in order.
template <class Visit>
void for_each_window(const std::vector<ClipSentence>& sentences, double min_sec, double max_sec, Visit&& visit) {
    for (std::size_t j = 0; j < sentences.size(); ++j) {
        for (std::size_t k = j; k < sentences.size(); ++k) {
            double d = sentences[k].end - sentences[j].start;
            // Leaving the inner loop here relies on sentence ends that do not go back in time:
            // once a window is too long, adding sentences cannot shorten it.
            if (d > max_sec) break;
            if (d >= min_sec) visit(j, k);
        }
    }
}

// The best windows in score order (equal scores: earlier start first) that overlap every better
// retained one by at most `max_overlap`, at most `limit`.
std::vector<ScoredWindow> draw_short_list(std::vector<ScoredWindow> windows, std::size_t limit, double max_overlap) {
    std::stable_sort(windows.begin(), windows.end(), [](const ScoredWindow& a, const ScoredWindow& b) {
        // Windows equal in score and start keep the order in which they were visited, so of two
        // that open on the same sentence the shorter comes first.
        if (a.score != b.score) return a.score > b.score;
        return a.start < b.start;
    });
    std::vector<ScoredWindow> kept;
    for (const auto& w : windows) {
        if (kept.size() >= limit) break;
        // Compared with the retained windows alone: one that was turned away does not block a
        // later one that overlaps it.
        bool fits = std::all_of(kept.begin(), kept.end(), [&](const ScoredWindow& other) {
            return clip_overlap_share(w.start, w.end, other.start, other.end) <= max_overlap;
        });
        if (fits) kept.push_back(w);
    }
    return kept;
}

ScoredWindow scored_window(const std::vector<ClipSentence>& sentences, std::size_t j, std::size_t k, double score) {
    return ScoredWindow{score, sentences[j].start, sentences[k].end, static_cast<std::uint32_t>(j),
                        static_cast<std::uint32_t>(k)};
}

// The score is the window's own, with the topic share already in it. It can therefore be lower
// than `clip_heuristic_score` of the same features.
ClipCandidate candidate_of(const ScoredWindow& w, Features features) {
    return ClipCandidate{w.first, w.last, w.start, w.end, features, w.score};
}

// ---------------------------------------------------------------- the tables of the fast road

// What every window needs of its sentences, computed once: per-sentence values and running
// sums, and where a back-reference phrase first ends in the lower-cased text of all sentences.
class ScoringTables {
public:
    // Keeps a reference to the sentences, which must outlive the tables and stay unchanged. The
    // loudness list is only read here.
    ScoringTables(const std::vector<ClipSentence>& sentences, const std::vector<double>& lufs,
                  const ScoringBaseline& baseline, double min_sec, double max_sec)
        : sentences_(sentences), baseline_(baseline), min_sec_(min_sec), max_sec_(max_sec) {
        const std::size_t n = sentences.size();
        hook_.resize(n);
        payoff_.resize(n);
        standalone_start_.resize(n);
        // The extra last element holds n, which stands for "no question from here on".
        next_question_.resize(n + 1, n);
        // Running sums with a leading 0: the total of sentences j to k is element k + 1 less
        // element j, without a special case for j = 0.
        tokens_.assign(n + 1, 0);
        numbers_.assign(n + 1, 0);
        emotions_.assign(n + 1, 0);
        laughs_.assign(n + 1, 0);
        std::string all;
        offsets_.resize(n);
        lengths_.resize(n);
        for (std::size_t s = 0; s < n; ++s) {
            const auto& sentence = sentences[s];
            auto tokens = clip_tokens(sentence.text);
            hook_[s] = hook_value(tokens, sentence.question);
            payoff_[s] = payoff_value(sentence, tokens, s + 1 == n);
            standalone_start_[s] = standalone_start(tokens);
            std::size_t numbers = 0;
            std::size_t emotions = 0;
            for (const auto& t : tokens) {
                if (is_number_token(t)) ++numbers;
                if (is_emotion_token(t)) ++emotions;
            }
            tokens_[s + 1] = tokens_[s] + tokens.size();
            numbers_[s + 1] = numbers_[s] + numbers;
            emotions_[s + 1] = emotions_[s] + emotions;
            laughs_[s + 1] = laughs_[s] + (sentence.laugh ? 1 : 0);
            // One space between sentences, as in `join_sentence_texts`, so that both roads find a
            // phrase running from one sentence into the next.
            if (s > 0) all += ' ';
            // Offsets and lengths are taken from the lower-cased text, since lower-casing can
            // change the number of bytes.
            offsets_[s] = all.size();
            all += base::to_lower(sentence.text);
            lengths_[s] = all.size() - offsets_[s];
        }
        // Filled from the back, so that element s names the first question at s or later.
        for (std::size_t s = n; s-- > 0;) next_question_[s] = sentences[s].question ? s : next_question_[s + 1];
        first_reference_end_ = reference_ends(all);
        power_.assign(lufs.size() + 1, 0);
        for (std::size_t i = 0; i < lufs.size(); ++i) power_[i + 1] = power_[i] + scaled_power(lufs[i]);
    }

    // Takes the same few lookups for a window of any length. The indices must satisfy j ≤ k and k
    // below the number of sentences, which is not checked.
    Features features(std::size_t j, std::size_t k) const {
        const auto& first = sentences_[j];
        const auto& last = sentences_[k];
        const std::size_t n = k - j + 1;
        const double d = last.end - first.start;
        const std::size_t t = tokens_[k + 1] - tokens_[j];
        Features f;
        f.hook = hook_[j];
        f.payoff = payoff_[k];
        // Knowing the smallest end is enough: if that phrase does not finish within the first two
        // sentences, no other one starting in the window does.
        bool early = first_reference_end_[j] <= end_of(n == 1 ? j : j + 1);
        // The length test must come first, because sentence j + 2 belongs to the window only from
        // three sentences on.
        bool late = n >= 3 && first_reference_end_[j + 2] <= end_of(k);
        f.standalone = standalone_value(standalone_start_[j], early, late, follows_closely(sentences_, j));
        std::optional<std::size_t> question_at;
        // Without a question from j on, the stored n is above k and the feature stays without one.
        if (next_question_[j] <= k) question_at = next_question_[j] - j;
        f.qa = qa_value(question_at, n);
        f.numbers = numbers_value(numbers_[k + 1] - numbers_[j]);
        f.emotion = emotion_value(emotions_[k + 1] - emotions_[j], t);
        f.laugh = last.laugh ? 1.0 : (laughs_[k + 1] - laughs_[j] > 0 ? 0.6 : 0.0);
        auto [a, b] = loudness_span(first.start, last.end, power_.size() - 1);
        // Without loudness to compare, the middle value 0.5 neither favours nor punishes a window.
        f.energy = a < b && baseline_.has_loudness ? energy_value(power_[b] - power_[a], b - a, baseline_) : 0.5;
        f.rate = rate_value(t, d, baseline_);
        f.length = length_value(d, min_sec_, max_sec_);
        return f;
    }

private:
    // The end (in the text of all sentences) of the text of sentence s.
    std::size_t end_of(std::size_t s) const { return offsets_[s] + lengths_[s]; }

    // Per sentence s: the smallest end of a phrase occurrence that starts at or after s's text.
    std::vector<std::size_t> reference_ends(const std::string& all) const {
        // The largest value is never within a sentence's end, so "no phrase" needs no test of its
        // own where the ends are compared.
        constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> end_from(all.size() + 1, none);
        for (auto phrase : back_reference_phrases)
            for (auto at = all.find(phrase); at != std::string::npos; at = all.find(phrase, at + 1))
                end_from[at] = std::min(end_from[at], at + phrase.size());
        // Going backwards, a position takes the smaller of its own end and the best one after it.
        // The element past the text stays at "none" and starts the chain.
        for (std::size_t at = all.size(); at-- > 0;) end_from[at] = std::min(end_from[at], end_from[at + 1]);
        std::vector<std::size_t> out(offsets_.size() + 1, none);
        for (std::size_t s = 0; s < offsets_.size(); ++s) out[s] = end_from[offsets_[s]];
        return out;
    }

    const std::vector<ClipSentence>& sentences_;
    ScoringBaseline baseline_;
    double min_sec_;
    double max_sec_;
    std::vector<double> hook_, payoff_, standalone_start_;
    std::vector<std::size_t> next_question_, tokens_, numbers_, emotions_, laughs_;
    std::vector<std::size_t> offsets_, lengths_, first_reference_end_;
    std::vector<PowerSum> power_;
};

}  // namespace

// ---------------------------------------------------------------- words and sentences

std::vector<ClipWord> clip_words_of(const autoedit::Transcript& transcript) {
    std::vector<ClipWord> words;
    for (const auto& w : transcript.words) {
        if (w.kind == autoedit::WordKind::spacing || base::trim(w.text).empty()) continue;
        // The transcript's own index goes along, so a sentence's first and last word point into
        // the transcript although spacing and blank entries are left out here.
        words.push_back(ClipWord{w.text, w.speaker, w.i, w.start, w.end, w.kind == autoedit::WordKind::audio_event});
    }
    std::stable_sort(words.begin(), words.end(), [](const ClipWord& a, const ClipWord& b) { return a.i < b.i; });
    return words;
}

// Appends one sentence made of `words`, which must not be empty, as its first and last elements
// are read unchecked. `next_start` is none after the last spoken word.
void build_clip_sentence(const std::vector<const ClipWord*>& words, const std::vector<const ClipWord*>& events,
                         std::optional<double> next_start, std::vector<ClipSentence>& sentences) {
    ClipSentence s;
    for (const auto* w : words) {
        if (!s.text.empty()) s.text += ' ';
        s.text += base::trim(w->text);
    }
    s.speaker = words.front()->speaker;
    s.first_word = words.front()->i;
    s.last_word = words.back()->i;
    s.start = words.front()->start;
    s.end = words.back()->end;
    s.word_count = words.size();
    // When the next speaker starts before this sentence ends, the pause is 0 and not negative.
    s.pause_after = next_start ? std::max(*next_start - s.end, 0.0) : 0.0;
    s.question = !s.text.empty() && s.text.back() == '?';
    // A reaction may come up to 1.5 s after the sentence but not after the next one has begun. If
    // this ends at 10.0 s and the next starts at 10.8 s, laughter at 10.5 s belongs here and at
    // 11.0 s does not. At 10.75 s it counts for both, because a sentence also accepts events 0.1 s
    // before its start.
    const double upper = next_start ? std::min(s.end + 1.5, *next_start) : s.end + 1.5;
    for (const auto* event : events) {
        double m = event->start;
        if (m < s.start - 0.1 || m > upper) continue;
        auto lowered = base::to_lower(event->text);
        bool reaction = std::any_of(reaction_keywords.begin(), reaction_keywords.end(),
                                    [&](std::string_view k) { return lowered.find(k) != std::string::npos; });
        if (reaction) {
            s.laugh = true;
            break;
        }
    }
    sentences.push_back(std::move(s));
}

// Collects spoken words until one closes the sentence, then hands them to `build_clip_sentence`
// with the start of the next word. The last word always closes, so none is left over.
std::vector<ClipSentence> split_clip_sentences(const std::vector<ClipWord>& words) {
    std::vector<const ClipWord*> spoken;
    std::vector<const ClipWord*> events;
    // Audio events are set apart first, so that a laugh between two words neither enters the text
    // nor hides the gap between them. The pointers lead into `words`, which stays unchanged
    // throughout.
    for (const auto& w : words) (w.event ? events : spoken).push_back(&w);
    std::vector<ClipSentence> sentences;
    std::vector<const ClipWord*> open;
    for (std::size_t at = 0; at < spoken.size(); ++at) {
        const ClipWord& w = *spoken[at];
        open.push_back(&w);
        const ClipWord* next = at + 1 < spoken.size() ? spoken[at + 1] : nullptr;
        bool ends = next == nullptr;
        if (!ends) {
            double gap = next->start - w.end;
            // A next word without a speaker is no change, but a labelled word after an unlabelled
            // one is.
            bool speaker_change = next->speaker && (!w.speaker || *w.speaker != *next->speaker);
            auto text = base::trim(w.text);
            auto closing = text;
            // The closing text: the word without its trailing quotes and brackets.
            while (!closing.empty()) {
                // Finds the last whole character, as the typographic quotes take several bytes. A
                // word such as "end.”)" loses the bracket and the quote and is then seen to end in
                // a full stop.
                std::size_t at_last = closing.size() - 1;
                while (at_last > 0 && (static_cast<unsigned char>(closing[at_last]) & 0xC0) == 0x80) --at_last;
                std::size_t pos = at_last;
                if (!is_closing_character(base::next_scalar(closing, pos))) break;
                closing = closing.substr(0, at_last);
            }
            bool terminal = closing.ends_with(".") || closing.ends_with("!") || closing.ends_with("?") ||
                            closing.ends_with("\u2026");
            // A change of speaker ends a sentence of any length. A comma or a gap of 0.5 s does
            // nothing at 44 words but closes the sentence at 45, which keeps unpunctuated speech
            // from running on as one sentence.
            bool soft = open.size() > soft_break_words ? (text.ends_with(",") || gap >= soft_gap_sec || speaker_change)
                                                       : speaker_change;
            ends = terminal || gap >= sentence_gap_sec || soft;
        }
        if (ends) {
            build_clip_sentence(open, events, next ? std::optional<double>(next->start) : std::nullopt, sentences);
            open.clear();
        }
    }
    return sentences;
}

std::string join_sentence_texts(const std::vector<ClipSentence>& sentences, std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t s = first; s <= last && s < sentences.size(); ++s) {
        if (s > first) out += ' ';
        out += sentences[s].text;
    }
    return out;
}

// Strips what is not a letter or digit from both ends of a piece and lower-cases the rest:
// "(That's," becomes "that's", and a lone dash gives no token.
std::vector<std::string> clip_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    for (auto piece : base::split_white(text)) {
        auto core = base::trim_scalars(piece, base::is_alphanumeric);
        if (core.empty()) continue;
        tokens.push_back(base::to_lower(core));
    }
    return tokens;
}

// ---------------------------------------------------------------- scoring

ScoringBaseline clip_scoring_baseline(const std::vector<ClipSentence>& sentences, const std::vector<double>& lufs) {
    ScoringBaseline b;
    // Sentences of one second or less are left out, since so short a time gives erratic rates or a
    // division by zero.
    std::vector<double> rates;
    for (const auto& s : sentences)
        if (s.end - s.start > 1.0) rates.push_back(static_cast<double>(s.word_count) / (s.end - s.start));
    std::sort(rates.begin(), rates.end());
    // With an even number of rates this is the upper of the two middle ones. Without any, 2.5
    // words per second stands in.
    b.median_rate = rates.empty() ? 2.5 : rates[rates.size() / 2];
    // Seconds at −50 LUFS or below are left out, so that long silences do not pull the median down
    // and make ordinary speech look loud.
    std::vector<double> loud;
    for (double v : lufs)
        if (v > -50.0) loud.push_back(v);
    std::sort(loud.begin(), loud.end());
    b.has_loudness = !loud.empty();
    b.median_lufs = loud.empty() ? 0.0 : loud[loud.size() / 2];
    return b;
}

// Works the features out directly, reading the window's sentences again on each call. It must
// agree with `ScoringTables::features` value for value; `first` ≤ `last` below the number of
// sentences is required and not checked.
Features score_clip_candidate(const std::vector<ClipSentence>& sentences, std::size_t first, std::size_t last,
                              const std::vector<double>& lufs, const ScoringBaseline& baseline, double min_sec,
                              double max_sec) {
    const auto& f_sentence = sentences[first];
    const auto& l_sentence = sentences[last];
    const std::size_t n = last - first + 1;
    const double d = l_sentence.end - f_sentence.start;
    auto first_tokens = clip_tokens(f_sentence.text);
    auto last_tokens = clip_tokens(l_sentence.text);
    std::vector<std::string> all;
    for (std::size_t s = first; s <= last; ++s) {
        auto tokens = clip_tokens(sentences[s].text);
        all.insert(all.end(), tokens.begin(), tokens.end());
    }
    Features f;
    f.hook = hook_value(first_tokens, f_sentence.question);
    f.payoff = payoff_value(l_sentence, last_tokens, last + 1 == sentences.size());
    bool early = has_back_reference(base::to_lower(join_sentence_texts(sentences, first, n == 1 ? first : first + 1)));
    // This text begins at the third sentence, so a phrase running from the second into the third
    // counts neither as early nor as late. The tables give the same answer.
    bool late = !early && n >= 3 && has_back_reference(base::to_lower(join_sentence_texts(sentences, first + 2, last)));
    f.standalone = standalone_value(standalone_start(first_tokens), early, late, follows_closely(sentences, first));
    std::optional<std::size_t> question_at;
    for (std::size_t s = first; s <= last; ++s)
        if (sentences[s].question) {
            question_at = s - first;
            break;
        }
    f.qa = qa_value(question_at, n);
    std::size_t numbers = 0;
    std::size_t emotions = 0;
    for (const auto& t : all) {
        if (is_number_token(t)) ++numbers;
        if (is_emotion_token(t)) ++emotions;
    }
    f.numbers = numbers_value(numbers);
    f.emotion = emotion_value(emotions, all.size());
    bool any_laugh = false;
    for (std::size_t s = first; s <= last; ++s) any_laugh = any_laugh || sentences[s].laugh;
    f.laugh = l_sentence.laugh ? 1.0 : (any_laugh ? 0.6 : 0.0);
    auto [a, b] = loudness_span(f_sentence.start, l_sentence.end, lufs.size());
    if (a < b && baseline.has_loudness) {
        PowerSum sum = 0;
        // Whole-number sums, so this equals the difference of two running sums in the tables to
        // the last bit, and equal windows get equal scores on both roads.
        for (std::size_t i = a; i < b; ++i) sum += scaled_power(lufs[i]);
        f.energy = energy_value(sum, b - a, baseline);
    } else {
        f.energy = 0.5;
    }
    f.rate = rate_value(all.size(), d, baseline);
    f.length = length_value(d, min_sec, max_sec);
    return f;
}

// The weights add up to 1, so features from 0 to 1 give 0 to 100. A hook better by 0.5 adds 11
// points. Raising one weight means lowering another.
double clip_heuristic_score(const Features& f) {
    return 100.0 * (0.22 * f.hook + 0.14 * f.payoff + 0.16 * f.standalone + 0.08 * f.qa + 0.06 * f.numbers +
                    0.08 * f.emotion + 0.07 * f.laugh + 0.09 * f.energy + 0.04 * f.rate + 0.06 * f.length);
}

// Scores all windows through the tables, then draws the short list. No window of the right length,
// or a limit of 0, gives an empty list.
std::vector<ClipCandidate> find_clip_candidates(const std::vector<ClipSentence>& sentences,
                                                const std::vector<double>& lufs, double min_sec, double max_sec,
                                                std::size_t limit, double max_overlap) {
    const auto baseline = clip_scoring_baseline(sentences, lufs);
    const ScoringTables tables(sentences, lufs, baseline, min_sec, max_sec);
    const auto topics = topic_boundary_counts(sentences);
    std::vector<ScoredWindow> windows;
    for_each_window(sentences, min_sec, max_sec, [&](std::size_t j, std::size_t k) {
        // Features are not stored with the window, as there can be very many windows. They are
        // looked up again below for the few that are retained.
        windows.push_back(
            scored_window(sentences, j, k, topic_share(topics, j, k) * clip_heuristic_score(tables.features(j, k))));
    });
    std::vector<ClipCandidate> out;
    for (const auto& w : draw_short_list(std::move(windows), limit, max_overlap))
        out.push_back(candidate_of(w, tables.features(w.first, w.last)));
    return out;
}

// The same steps as `find_clip_candidates`, but with features from `score_clip_candidate`, so the
// work for a window grows with its length.
std::vector<ClipCandidate> find_clip_candidates_plain(const std::vector<ClipSentence>& sentences,
                                                      const std::vector<double>& lufs, double min_sec,
                                                      double max_sec, std::size_t limit, double max_overlap) {
    const auto baseline = clip_scoring_baseline(sentences, lufs);
    auto features = [&](std::size_t j, std::size_t k) {
        return score_clip_candidate(sentences, j, k, lufs, baseline, min_sec, max_sec);
    };
    const auto topics = topic_boundary_counts(sentences);
    std::vector<ScoredWindow> windows;
    for_each_window(sentences, min_sec, max_sec, [&](std::size_t j, std::size_t k) {
        windows.push_back(
            scored_window(sentences, j, k, topic_share(topics, j, k) * clip_heuristic_score(features(j, k))));
    });
    std::vector<ClipCandidate> out;
    for (const auto& w : draw_short_list(std::move(windows), limit, max_overlap))
        out.push_back(candidate_of(w, features(w.first, w.last)));
    return out;
}

double clip_sentence_strength(const ClipSentence& sentence) {
    const auto tokens = clip_tokens(sentence.text);
    std::size_t numbers = 0;
    std::size_t emotions = 0;
    for (const auto& t : tokens) {
        if (is_number_token(t)) ++numbers;
        if (is_emotion_token(t)) ++emotions;
    }
    return hook_value(tokens, sentence.question) + 0.5 * numbers_value(numbers) +
           0.5 * emotion_value(emotions, tokens.size());
}

// Element i tells whether a topic ends after sentence i. The last element stays false, since
// nothing follows it.
std::vector<bool> clip_topic_boundaries(const std::vector<ClipSentence>& sentences) {
    std::vector<std::set<std::string>> subjects;
    subjects.reserve(sentences.size());
    for (const auto& sentence : sentences) {
        std::set<std::string> words;
        for (auto& token : clip_tokens(sentence.text))
            if (base::scalar_count(token) >= subject_word_letters) words.insert(std::move(token));
        subjects.push_back(std::move(words));
    }
    auto gathered = [&](std::size_t from, std::size_t to) {
        std::set<std::string> words;
        for (std::size_t i = from; i < to; ++i) words.insert(subjects[i].begin(), subjects[i].end());
        return words;
    };
    std::vector<bool> out(sentences.size(), false);
    for (std::size_t i = 0; i + 1 < sentences.size(); ++i) {
        const double pause = sentences[i].pause_after;
        // So long a pause decides alone, whatever the words on either side.
        if (pause >= topic_pause_sec) {
            out[i] = true;
            continue;
        }
        if (pause < subject_change_pause_sec) continue;
        // The comparison keeps the unsigned subtraction from wrapping near the start. For i = 4
        // the sentences 2 to 4 are set against 5 to 7, and for i = 1 only 0 and 1 are there to
        // look back on.
        const auto before = gathered(i + 1 >= subject_sentences ? i + 1 - subject_sentences : 0, i + 1);
        const auto after = gathered(i + 1, std::min(sentences.size(), i + 1 + subject_sentences));
        // A side without subject words proves nothing. Without this line an empty side would share
        // no word with the other and be taken for a change of topic.
        if (before.empty() || after.empty()) continue;
        out[i] = std::none_of(before.begin(), before.end(), [&](const std::string& w) { return after.count(w) > 0; });
    }
    return out;
}

// Measured against the shorter span: 10 to 40 s and 30 to 90 s share 10 s of 30, about 0.33, and a
// span lying wholly inside another gives 1. The tiny lower limit avoids dividing by zero for an
// empty span.
double clip_overlap_share(double start1, double end1, double start2, double end2) {
    double overlap = std::max(std::min(end1, end2) - std::max(start1, start2), 0.0);
    double shorter = std::max(std::min(end1 - start1, end2 - start2), 1e-6);
    return overlap / shorter;
}

std::vector<std::string> clip_feature_labels(const Features& f) {
    const std::array<double, 9> values = {f.hook,    f.payoff, f.standalone, f.qa,  f.numbers,
                                          f.emotion, f.laugh,  f.energy,     f.rate};
    // Indices and not values are picked, so that the label can still be found after sorting.
    std::vector<std::size_t> picked;
    for (std::size_t k = 0; k < values.size(); ++k)
        if (values[k] >= 0.6) picked.push_back(k);
    // Strongest first, and equal values stay in feature order. At most three labels are then
    // taken, and none when every value is below 0.6.
    std::stable_sort(picked.begin(), picked.end(), [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < picked.size() && k < 3; ++k) labels.emplace_back(feature_labels[picked[k]]);
    return labels;
}

}  // namespace qb::clipper
