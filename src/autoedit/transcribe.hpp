// Word transcription of a 16 kHz speech extract: the engine choice (the cloud's speech-to-text in
// overlapping ten-minute chunks when signed in, else the offline recogniser), the merge of the
// chunk replies on one time line, the rules that turn word lists into `Word`s and the language
// code normalisation both engines share.
#pragma once

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "autoedit/model.hpp"
#include "base/error.hpp"

namespace qb {
struct AppState;
}

namespace qb::autoedit {

// Receives one line of progress text.
using TranscribeNote = std::function<void(std::string_view line)>;
// Answers true once the work must stop; may be empty.
using TranscribeCancelled = std::function<bool()>;

// Seconds of cloud audio per chunk step, and the length of a chunk (five seconds of overlap).
inline constexpr double transcribe_chunk_step_sec = 600.0;
inline constexpr double transcribe_chunk_length_sec = 605.0;
// US dollars per hour of audio the cloud transcribes.
inline constexpr double cloud_transcribe_usd_per_hour = 0.22;

// A transcript and what it cost in US dollars (0 offline).
struct TranscribeResult {
    Transcript transcript;
    double cost_usd = 0.0;
};

// The length in seconds of a 16 kHz mono 16-bit WAV with a 44-byte header, from its size alone:
// (size − 44, not below 0) / 32000; 0 when the size cannot be read.
double wav16_length_sec(const std::filesystem::path& wav);

// Trimmed, lower-cased, cut at the first "_" or "-", and the three-letter codes of the offered
// languages mapped to two letters ("ces" → "cs"); anything else unchanged.
std::string normalize_language_code(std::string_view text);

// True for a language text that leaves the language to detection: blank or "auto" (after
// normalisation).
bool is_detect_language(std::string_view text);

// The offline engine understands English only. Invalid "Offline transcription (pocketsphinx)
// understands English only, and the project's language is {code}." for a language chosen other
// than English; nothing for English or a language left to detection.
std::optional<AppError> offline_language_refusal(const std::optional<std::string>& language);

// One cloud chunk: where it starts in the WAV and how long it is.
struct TranscribeChunk {
    double start = 0.0;
    double length = 0.0;
};
// ⌈L / 600⌉ chunks (at least one), each 605 s except the last, which runs to the end.
std::vector<TranscribeChunk> plan_transcribe_chunks(double length_sec);

// Appends the words of one chunk reply to the merged Scribe-form list: times made absolute, a
// word at or after the next chunk's start left to that chunk (unless this is the last), a word
// starting before the last merged word's end − 0.05 s left to the previous chunk.
void merge_chunk_words(nlohmann::json& merged_words, const nlohmann::json& reply, double chunk_start, bool last_chunk);

// The words of a merged {"language_code", "words"} object as a `Transcript` with the caller's
// offset and duration (the provider left empty).
Transcript parse_cloud_transcript(const nlohmann::json& merged, double offset, double duration);

// A word list entry before the shared rules: text, start and end in seconds of the WAV.
struct RawWord {
    std::string text;
    double start = 0.0;
    double end = 0.0;
    WordKind kind = WordKind::word;
    std::optional<std::string> speaker;
    // How sure the recogniser was of the word, 0 to 1, when it says.
    std::optional<double> confidence;
};
// The shared rules: blank texts dropped, times shifted by the offset, starts never going back,
// ends at least 0.02 s after starts, positions from 0, no filler marks.
std::vector<Word> build_words(const std::vector<RawWord>& raw, double offset);

// The cloud engine alone (signed in): the chunks, one cloud job each, the merge and the cost.
Result<TranscribeResult> transcribe_cloud(AppState& state, const std::filesystem::path& wav, double offset,
                                          const std::optional<std::string>& language, const TranscribeNote& note,
                                          const TranscribeCancelled& is_cancelled = {});

// The offline engine: the in-process English recogniser on the WAV (provider
// "pocketsphinx-en-us", language "en", no speakers, no audio events). A language chosen other
// than English is refused (`offline_language_refusal`); speech left to detection is taken to be
// English, with a note saying so.
Result<Transcript> transcribe_offline(AppState& state, const std::filesystem::path& wav, double offset,
                                      const std::optional<std::string>& language, const TranscribeNote& note,
                                      const TranscribeCancelled& is_cancelled = {});

// The cloud engine when signed in, else (or when it fails) the offline one, with the notes and
// the error precedence of a transcription that must try everything before it gives up. Signed
// out, a language the offline engine cannot hear is refused with its own reason and "Sign in to
// your ORVANTE account (My profile) to transcribe it."
Result<TranscribeResult> transcribe_words(AppState& state, const std::filesystem::path& wav, double offset,
                                          const std::optional<std::string>& language, const TranscribeNote& note,
                                          const TranscribeCancelled& is_cancelled = {});

}  // namespace qb::autoedit
