// The rule-based half of a clip search: the spoken words cut into sentences, every window of
// whole sentences of the wanted length scored on ten features from 0 to 1 into a heuristic score
// from 0 to 100, and a short list of the best windows that overlap little. No AI call and no
// file: the words, the sentences and one loudness value per second are all it reads. The scoring
// vocabulary holds Czech and English entries side by side, compared on lower-cased tokens.
//
// A four-hour talk searched for clips of up to ten minutes has hundreds of thousands of windows,
// so `find_clip_candidates` scores them from per-sentence tables and running sums; each of its
// results is the one `score_clip_candidate` gives for the same window (the loudness power is
// summed exactly in fixed point on both roads, so even its last bit agrees).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autoedit/model.hpp"
#include "clipper/model.hpp"

namespace qb::clipper {

// One usable word of the transcript: spacing and blank words are left out.
struct ClipWord {
    // As transcribed, not trimmed.
    std::string text;
    std::optional<std::string> speaker;
    // The word's index in the transcript.
    std::uint64_t i = 0;
    double start = 0.0;
    double end = 0.0;
    // An audio event (laughter, applause, music), not a spoken word.
    bool event = false;
};

// The usable words of a transcript, sorted by index.
std::vector<ClipWord> clip_words_of(const autoedit::Transcript& transcript);

// One sentence of spoken words.
struct ClipSentence {
    // The trimmed texts of its words joined with single spaces.
    std::string text;
    // The speaker of its first word.
    std::optional<std::string> speaker;
    std::uint64_t first_word = 0;
    std::uint64_t last_word = 0;
    double start = 0.0;
    double end = 0.0;
    std::uint64_t word_count = 0;
    // The quiet before the next spoken word, never below 0; 0 for the last sentence.
    double pause_after = 0.0;
    // The text ends with "?".
    bool question = false;
    // Laughter or applause at or just after the sentence.
    bool laugh = false;
};

// One scored window of whole sentences.
struct ClipCandidate {
    std::uint64_t first_sentence = 0;
    std::uint64_t last_sentence = 0;
    double start = 0.0;
    double end = 0.0;
    Features features;
    // 0 to 100, not rounded.
    double score = 0.0;
};

// What every window is measured against, computed once per search.
struct ScoringBaseline {
    bool has_loudness = false;
    // The median of the loudness values above −50 LUFS; meaningful only with `has_loudness`.
    double median_lufs = 0.0;
    // The median words per second of the sentences longer than 1 s (2.5 without any).
    double median_rate = 2.5;
};

// Appends the sentence of `words` (a non-empty run of spoken words in order) to `sentences`;
// `events` are all audio events, `next_start` the start of the next spoken word (none after the
// last).
void build_clip_sentence(const std::vector<const ClipWord*>& words, const std::vector<const ClipWord*>& events,
                         std::optional<double> next_start, std::vector<ClipSentence>& sentences);

// Cuts the spoken words into sentences: after a word whose text (closing quotes and brackets
// left aside) ends in ".", "!", "?" or "…", before a gap of 0.8 s, at a change of speaker, and
// in a sentence of more than 44 words also after a comma or a gap of 0.35 s.
std::vector<ClipSentence> split_clip_sentences(const std::vector<ClipWord>& words);

// The texts of sentences `first` to `last` (both included) joined with single spaces; empty for
// first = last + 1.
std::string join_sentence_texts(const std::vector<ClipSentence>& sentences, std::size_t first, std::size_t last);

// The pieces of `text` between white space, stripped of every character that is not a letter or
// a digit at either end and lower-cased; empty pieces left out ("you're" stays one token).
std::vector<std::string> clip_tokens(std::string_view text);

// The medians of one search.
ScoringBaseline clip_scoring_baseline(const std::vector<ClipSentence>& sentences, const std::vector<double>& lufs);

// The ten features of the window of sentences `first` to `last`, from its own texts: the plain
// definition, window by window.
Features score_clip_candidate(const std::vector<ClipSentence>& sentences, std::size_t first, std::size_t last,
                              const std::vector<double>& lufs, const ScoringBaseline& baseline, double min_sec,
                              double max_sec);

// The weighted sum of the features, 0 to 100.
double clip_heuristic_score(const Features& features);

// The windows of `min_sec` to `max_sec` (both included), scored, best first (equal scores: the
// earlier start first), each overlapping every better one retained by at most `max_overlap` of
// the shorter of the two; at most `limit`. Empty when no window fits.
std::vector<ClipCandidate> find_clip_candidates(const std::vector<ClipSentence>& sentences,
                                                const std::vector<double>& lufs, double min_sec, double max_sec,
                                                std::size_t limit, double max_overlap);

// The same short list from windows scored one by one with `score_clip_candidate`: the reference
// the benchmark and the tests hold the fast road against.
std::vector<ClipCandidate> find_clip_candidates_plain(const std::vector<ClipSentence>& sentences,
                                                      const std::vector<double>& lufs, double min_sec,
                                                      double max_sec, std::size_t limit, double max_overlap);

// Where the talk changes topic, one flag per sentence: after a sentence followed by at least
// 1.5 s of quiet, or by at least 1.0 s where the subject words (tokens of six letters or more)
// of the three sentences before and the three after share none. A window of whole sentences
// that runs past one scores at 0.7 of its heuristic score.
std::vector<bool> clip_topic_boundaries(const std::vector<ClipSentence>& sentences);

// How strong a sentence reads on its own, as a title: its opening-line value with half its
// numbers' and emotion words' values on top (0 to 2).
double clip_sentence_strength(const ClipSentence& sentence);

// How much two stretches of time share, as a fraction of the shorter one (at least 10⁻⁶ s).
double clip_overlap_share(double start1, double end1, double start2, double end2);

// Up to three labels of the features (all but length) of at least 0.6, the highest first.
std::vector<std::string> clip_feature_labels(const Features& features);

}  // namespace qb::clipper
