// Narration: one entry that speaks a text into a finished voice file with a time for every word
// (and its cache beside the file), the post-processing every provider's audio goes through, the
// learned speaking rate of each voice, the voice catalogue with the cloud voices and the voice
// preview, the local voice engine and the user-key providers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"
#include "timeline/word_timing.hpp"

namespace qb {
struct AppState;
}
namespace qb::jobs {
struct Job;
struct JobContext;
class JobQueue;
}  // namespace qb::jobs

namespace qb::voice {

// The timed word of a narration, as the timeline keeps it.
using timeline::WordTiming;

// Receives one progress line at a time; callers append it to their job's log.
using VoiceLog = std::function<void(std::string_view line)>;

// ---------------------------------------------------------------- the application data folder

// Fixes the application data folder for the life of the process; only the first call counts.
void set_app_data_dir(const std::filesystem::path& folder);
// The folder set_app_data_dir stored, else the platform's data folder of this application, else
// the system temporary folder joined with the application identifier. Creates nothing.
std::filesystem::path app_data_dir();

// ---------------------------------------------------------------- synthesis

// The longest narration text one call speaks, in Unicode scalar values.
inline constexpr std::size_t max_voice_text_chars = 4000;

// One narration to speak.
struct VoiceRequest {
    // "<provider>:<the provider's voice name>".
    std::string voice;
    std::string text;
    // A speaking-style hint for providers that take one; part of the cache key either way.
    std::optional<std::string> style;
    // 1.0 is normal speed; held to 0.5..2.0.
    double speed = 1.0;
};

// A finished voice file and its words, stored as JSON beside the WAV.
struct VoiceResult {
    std::string path;
    double duration_sec = 0.0;
    std::vector<WordTiming> words;
    // "provider" when the provider timed the words, "estimated" when the text did.
    std::string timing_source;
    bool operator==(const VoiceResult&) const = default;
};
QB_JSON_RECORD(VoiceResult);

// What a provider hands to the post-processing: its raw audio file and its word times in
// seconds of that file (empty when it gives none).
struct RawSpeech {
    std::filesystem::path path;
    std::vector<WordTiming> words;
};

// Speaks `request` into `out_dir` ("voice_<key>.wav" and "voice_<key>.json"), or answers the
// result stored there for the same voice, speed, style and text.
Result<VoiceResult> synthesize_voice(const VoiceRequest& request, const std::filesystem::path& out_dir,
                                     const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                     const VoiceLog& log);

// The text split at every run of Unicode white space and joined with single spaces.
std::string normalize_voice_text(std::string_view text);
// The 24 hexadecimal digits that name a request's files: the SHA-256 of
// "<voice>|<speed with three decimals>|<style>|<normalised text>".
std::string voice_file_key(std::string_view voice, double clamped_speed, std::string_view style,
                           std::string_view normalized_text);

// The key under which a voice's speaking rate is stored: ElevenLabs ids (also behind
// "fallback-for:") get "@v4en" appended, every other id stays as it is.
std::string voice_cache_id(std::string_view voice_id);

// ---------------------------------------------------------------- post-processing

// Trims the raw audio (at the provider's word times, else at its silences), applies the tempo
// still to do, normalises the loudness and writes a 48 kHz mono 16-bit WAV at `wav_path`
// (through "<name>.part.wav"); the words are moved through trim and tempo, or estimated.
Result<VoiceResult> postprocess_voice_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                            const RawSpeech& raw, double tempo, const std::filesystem::path& wav_path,
                                            std::string_view normalized_text);
// The ffmpeg audio filter chain of postprocess_voice_audio, and the trim start it cuts at.
struct VoiceFilterChain {
    std::string filters;
    double trim_start_sec = 0.0;
};
VoiceFilterChain voice_filter_chain(const std::vector<WordTiming>& provider_words, double tempo);

// Spreads `duration_sec` over the white-space words of the text by their length, with pauses
// after commas and longer ones after sentence ends.
std::vector<WordTiming> estimate_word_timings(std::string_view normalized_text, double duration_sec);

// How long a word is spoken and how long the pause after it lasts, in the estimate's units.
struct WordUnits {
    double speech = 0.0;
    double pause = 0.0;
};
WordUnits word_units(std::string_view word);

// ---------------------------------------------------------------- speaking rates

// Folds one measurement into the voice's running average (words per second) and saves the
// table; texts under 6 words or 1 s count for nothing. Never fails.
void record_speaking_rate(std::string_view rate_key, std::string_view normalized_text, double seconds_at_normal_speed);
// The stored words per second of a rate key when it lies within 0.8..5.0.
std::optional<double> speaking_rate_for(std::string_view rate_key);
// How fast a voice speaks: its calibrated rate, that of its fallback, else the default of its
// language in the voice list.
double voice_speaking_rate(std::string_view voice_id);
// The default words per second of a language code ("cs-CZ", "en", "multi").
double default_speaking_rate(std::string_view language);

// One table of rates in a file: loaded at its first use, written whole after every sample.
class SpeakingRateTable {
public:
    explicit SpeakingRateTable(std::filesystem::path file);
    ~SpeakingRateTable();
    SpeakingRateTable(const SpeakingRateTable&) = delete;
    SpeakingRateTable& operator=(const SpeakingRateTable&) = delete;

    void record(std::string_view rate_key, std::string_view normalized_text, double seconds);
    std::optional<double> rate_for(std::string_view rate_key);
    // The stored (words per second, samples) of a key, whatever its value.
    std::optional<std::pair<double, std::uint32_t>> entry(std::string_view rate_key);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------- the voice catalogue

// One voice the user can choose.
struct VoiceInfo {
    // "piper:<model>" or "cloud:<catalogue id>".
    std::string id;
    // "piper" or "quillbay".
    std::string provider;
    std::string name;
    std::string language;
    std::optional<std::string> gender;
    bool needs_download = false;
    bool requires_key = false;
    bool operator==(const VoiceInfo&) const = default;
};
QB_JSON_RECORD(VoiceInfo);

// The local voices in table order, then the cloud catalogue (empty while signed out). Never fails.
std::vector<VoiceInfo> list_voices();
// The cloud catalogue, fetched at most once per 600 s while it keeps succeeding. Never fails.
std::vector<VoiceInfo> fetch_cloud_voices();
// A catalogue entry as a VoiceInfo; none when its "id" is missing or not a text.
std::optional<VoiceInfo> parse_cloud_voice(const nlohmann::json& entry);
// Forgets the cached catalogue (for tests and a change of account).
void forget_cloud_voices();

// The provider `cloud`: the cloud service speaks the text as a paid cloud job; the audio is
// downloaded next to `raw_base` ("<raw_base>.wav" or ".mp3").
Result<RawSpeech> cloud_tts(std::string_view voice_name, std::string_view text, double speed,
                            const std::optional<std::string>& style, const std::filesystem::path& raw_base,
                            const VoiceLog& log);
// The request body of "/v1/ai/tts" for the calling thread's quality tier.
nlohmann::json build_tts_body(std::string_view voice_name, std::string_view text, double speed,
                              const std::optional<std::string>& style);
// The words of a speech reply; elements missing a key or of a wrong type are skipped.
std::vector<WordTiming> read_reply_words(const nlohmann::json& reply);

// ---------------------------------------------------------------- the voice preview

// The job kind that speaks a voice sample into `voice-previews`.
inline constexpr std::string_view voice_preview_job_kind = "voice_preview";
// The longest sample text, in Unicode scalar values.
inline constexpr std::size_t max_preview_text_chars = 400;

// Queues a `voice_preview` job for a voice of the list.
Result<jobs::Job> preview_voice(AppState& state, std::string_view voice_id, std::string_view text);
// The sample text of a preview: trimmed of Unicode white space, then 1 to 400 scalar values;
// Invalid "Sample text must be 1–400 characters." otherwise.
Result<std::string> preview_sample_text(std::string_view text);
// Runs one `voice_preview` job: speaks the sample and stores {"path", "durationSec"} as its result.
Status run_voice_preview_job(jobs::JobContext& ctx);

// ---------------------------------------------------------------- the local engine

// One local voice.
struct PiperVoice {
    std::string_view model;
    std::string_view label;
    std::string_view language;
    std::string_view gender;
    // The espeak-ng voice that speaks it.
    std::string_view engine_voice;
};
// The two local voices, in list order.
std::span<const PiperVoice> piper_voice_table();
// The table entry of a model name, if it is one.
const PiperVoice* find_piper_voice(std::string_view model);

// The provider `piper`: speaks the text with the local engine into `raw_path` (a WAV) with the
// engine's own word times.
Result<RawSpeech> piper_tts(std::string_view voice_name, std::string_view text, double speed,
                            const std::filesystem::path& raw_path, const VoiceLog& log);
// Whether a local voice can speak right away: its language is installed in the engine.
bool piper_model_ready(std::string_view model);
// True for every Piper voice name that is no longer offered.
bool is_retired_piper_voice(std::string_view voice_name);
// What the voice stage says when it replaces a retired Piper voice.
std::string retired_piper_voice_message(std::string_view voice_name);

// ---------------------------------------------------------------- user-key providers

// The provider `elevenlabs`: checks the voice id; without a key of the user's it always fails.
Result<RawSpeech> elevenlabs_speak(std::string_view voice_id, std::string_view text, double speed,
                                   const std::filesystem::path& raw_path, const VoiceLog& log);
// The provider `openai`: checks the voice name; without a key of the user's it always fails.
Result<RawSpeech> openai_voice(std::string_view voice_name, std::string_view text,
                               const std::optional<std::string>& style, const std::filesystem::path& raw_path,
                               const VoiceLog& log);

// ---------------------------------------------------------------- assembly

// Installs the bodies of list_voices and preview_voice in the router.
void register_voice_commands();
// Registers the voice_preview handler on a queue.
void register_voice_job_handlers(jobs::JobQueue& queue);
// Registers the setup hooks (the data folder, the job handler).
void install();

}  // namespace qb::voice
