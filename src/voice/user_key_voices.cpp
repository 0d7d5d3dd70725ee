// The providers `elevenlabs` and `openai` name voices of two outside services that a user would
// reach with a key of their own. This version accepts no provider keys, so after checking the
// voice they end in their missing-key errors and nothing leaves the program.
#include "voice/voice.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace qb::voice {

namespace {

constexpr std::size_t max_elevenlabs_id_chars = 64;

constexpr std::array<std::string_view, 11> openai_voice_names = {"alloy", "ash",  "ballad", "coral",   "echo", "fable",
                                                                 "nova",  "onyx", "sage",   "shimmer", "verse"};

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<RawSpeech> elevenlabs_speak(std::string_view voice_id, std::string_view, double, const std::filesystem::path&,
                                   const VoiceLog&) {
    if (voice_id.empty() || voice_id.size() > max_elevenlabs_id_chars ||
        !std::all_of(voice_id.begin(), voice_id.end(), is_ascii_alphanumeric))
        return fail(AppError::invalid(fmt::format("Invalid ElevenLabs voice id: {}", voice_id)));
    return fail(AppError::invalid("Missing ElevenLabs API key (Settings → Developer mode)."));
}

Result<RawSpeech> openai_voice(std::string_view voice_name, std::string_view, const std::optional<std::string>&,
                               const std::filesystem::path&, const VoiceLog&) {
    if (std::find(openai_voice_names.begin(), openai_voice_names.end(), voice_name) == openai_voice_names.end())
        return fail(AppError::invalid(fmt::format("Unknown OpenAI voice: {}", voice_name)));
    return fail(AppError::invalid("Missing OpenAI API key (Settings → AI providers)."));
}

}  // namespace qb::voice
