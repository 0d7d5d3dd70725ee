// Speech from libespeak-ng inside this process, with the engine's word events turned into one
// time for every white-space word of the text. The local voices speak through it, and so does
// the cloud stand-in's speech job.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/error.hpp"
#include "timeline/word_timing.hpp"

namespace qb::voice {

// The timed word of a narration, as the timeline keeps it.
using timeline::WordTiming;

// What to speak and how.
struct EspeakRequest {
    // An espeak-ng voice name: a language ("cs", "de", "en-us"), optionally with a variant ("+f2").
    std::string voice;
    // The text, spoken as plain text (no markup, no phoneme codes).
    std::string_view text;
    // 1.0 is the engine's normal rate; held to 0.5..2.0.
    double speed = 1.0;
    // Silence added after each sentence, in seconds.
    double sentence_pause_sec = 0.25;
    // Synthesis stops with `timed_out` once it has run this long.
    std::chrono::milliseconds limit{300'000};
};

// Mono 16-bit samples with the time of every white-space word.
struct SpokenAudio {
    std::vector<std::int16_t> samples;
    int sample_rate = 0;
    std::vector<WordTiming> words;
    double duration_sec() const { return sample_rate > 0 ? static_cast<double>(samples.size()) / sample_rate : 0.0; }
};

// Why speaking failed.
enum class EspeakFailure {
    unavailable,  // the engine could not be started (its data is missing)
    no_voice,     // the engine does not have that voice
    timed_out,    // the limit passed
    failed,       // the engine refused the text or produced no sound
};
struct EspeakError {
    EspeakFailure kind = EspeakFailure::failed;
    std::string message;
};

// A local voice's error for a failure of the engine, worded after espeak-ng, which speaks it.
AppError local_voice_error(const EspeakError& error);

// Speaks one text. The engine keeps process-wide state and is not safe to use from two threads,
// so every call (voice selection and synthesis) runs under one process-wide lock.
tl::expected<SpokenAudio, EspeakError> espeak_speak(const EspeakRequest& request);

// Whether the engine can speak with `voice`; the answer is remembered once it was yes.
bool espeak_has_voice(std::string_view voice);

// The engine's rate in words per minute for a speed factor (175 at 1.0, within 80..450).
int espeak_rate_for_speed(double speed);

// One word event of the engine: where in the text the word begins (Unicode scalar values from
// 0) and when it is heard (seconds from the start of the audio).
struct WordEvent {
    std::size_t char_pos = 0;
    double time_sec = 0.0;
};

// One time for every white-space word of `text`: a word starts at the first event that falls in
// it; words the engine spoke as one group with their neighbour share the time up to the next
// event by their length (letters, then pauses after punctuation); a word ends where the next one
// begins, the last where the speech ends (`end_sec`). Events that go back in the text are
// ignored. No events at all give no words.
std::vector<WordTiming> words_from_events(std::string_view text, std::span<const WordEvent> events, double end_sec);

// A RIFF/WAVE file of 16-bit mono PCM.
std::string wav_file_bytes(std::span<const std::int16_t> samples, int sample_rate);

}  // namespace qb::voice
