// The rule-based pre-pass over a word-level transcript: hesitation sounds, lexical filler words
// of the transcript's language, long pauses, stutters, false starts and similar takes, and the
// sentences they are found in. Pure: the results are positions in the transcript it was given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "autoedit/model.hpp"

namespace qb::autoedit {

// A pause between two spoken words, in seconds.
struct PauseSpan {
    std::uint64_t after_word = 0;
    double from = 0.0;
    double to = 0.0;
    bool operator==(const PauseSpan&) const = default;
};

// An earlier take and a later one that says the same again.
struct RetakeCandidate {
    std::string kind;  // "repeat", "falseStart" or "similar"
    std::uint64_t first_from = 0;
    std::uint64_t first_to = 0;
    std::uint64_t later_from = 0;
    std::uint64_t later_to = 0;
    double similarity = 0.0;
    bool operator==(const RetakeCandidate&) const = default;
};

// The first and last spoken word of a sentence.
struct SentenceSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const SentenceSpan&) const = default;
};

struct PrepassResult {
    std::vector<std::uint64_t> filler_sounds;
    std::vector<std::uint64_t> filler_words;
    std::vector<PauseSpan> pauses;
    // The stutters first, then the false starts and similar takes of neighbouring sentences, then
    // the false starts said again inside a sentence.
    std::vector<RetakeCandidate> retakes;
    std::vector<SentenceSpan> sentences;
};

// The marks an editor would cut first; pauses longer than `pause_threshold_sec` (strictly).
PrepassResult run_prepass(const Transcript& transcript, double pause_threshold_sec);
// True for a hesitation sound ("ehm", "um", "hmmm", "ähm"), in any language.
bool is_filler_sound(std::string_view text);
// Letters and digits at both ends kept (Unicode), the rest cut away, then lower case.
std::string normalize_word(std::string_view text);
// 1 − word-level edit distance / the longer length; both lists non-empty.
double word_sequence_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The distinct speaker labels among the words, at least 1.
std::size_t count_speakers(const Transcript& transcript);

}  // namespace qb::autoedit
