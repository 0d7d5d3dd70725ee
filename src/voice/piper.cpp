// The provider `piper`: the two local voices that need no account. The engine named after them
// does not exist on this platform, so the same voices speak through libespeak-ng inside this
// process. Nothing is downloaded or installed: a voice is ready when the engine has its language.
#include "voice/voice.hpp"

#include <array>

#include <fmt/format.h>

#include "base/base.hpp"
#include "voice/espeak.hpp"

namespace qb::voice {

namespace {

// Productions store these ids, so they stay as they are whatever engine speaks them.
constexpr std::array<PiperVoice, 2> voice_table = {{
    {"cs_CZ-jirka-medium", "Jirka (Czech)", "cs-CZ", "male", "cs"},
    {"de_DE-thorsten-medium", "Thorsten (German)", "de-DE", "male", "de"},
}};

// The engine's silence after each sentence, in seconds.
constexpr double sentence_silence_sec = 0.25;
constexpr auto engine_time_limit = std::chrono::seconds(300);

}  // namespace

AppError local_voice_error(const EspeakError& error) {
    // The engine's own sentences already name it ("espeak-ng could not start ...", "espeak-ng
    // produced no sound"); only the time limit is said in the voice stage's words.
    if (error.kind == EspeakFailure::timed_out) return AppError::tool("espeak-ng did not respond within 5 minutes.");
    return AppError::tool(error.message);
}

std::span<const PiperVoice> piper_voice_table() { return voice_table; }

const PiperVoice* find_piper_voice(std::string_view model) {
    for (const auto& voice : voice_table)
        if (voice.model == model) return &voice;
    return nullptr;
}

bool piper_model_ready(std::string_view model) {
    const auto* voice = find_piper_voice(model);
    return voice && espeak_has_voice(voice->engine_voice);
}

bool is_retired_piper_voice(std::string_view voice_name) { return find_piper_voice(voice_name) == nullptr; }

std::string retired_piper_voice_message(std::string_view voice_name) {
    return fmt::format(
        "Voice {} is no longer available (its licence does not allow commercial use) – using the default voice for the "
        "language.",
        voice_name);
}

Result<RawSpeech> piper_tts(std::string_view voice_name, std::string_view text, double speed,
                            const std::filesystem::path& raw_path, const VoiceLog&) {
    const auto* voice = find_piper_voice(voice_name);
    if (!voice) return fail(AppError::invalid(fmt::format("Unknown Piper voice: {}", voice_name)));

    EspeakRequest request;
    request.voice = voice->engine_voice;
    request.text = text;
    request.speed = speed;
    request.sentence_pause_sec = sentence_silence_sec;
    request.limit = engine_time_limit;
    auto spoken = espeak_speak(request);
    if (!spoken) return fail(local_voice_error(spoken.error()));
    TRY(base::write_file_atomic(raw_path, wav_file_bytes(spoken->samples, spoken->sample_rate)));
    return RawSpeech{raw_path, std::move(spoken->words)};
}

}  // namespace qb::voice
