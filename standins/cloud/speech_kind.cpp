// Speech in the stand-in: the voice catalogue (one voice per narration language) and real speech
// from libespeak-ng at the speed asked for, as a WAV result file with a time for every word taken
// from the engine's own word events. A cloud narrator reads at a narrator's pace, which the
// engine's normal rate outruns by half as much again: a text it speaks too fast is spoken once
// more, slowed to the pace of the voice.
#include "standin_internal.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "voice/espeak.hpp"

namespace qb::standin {

namespace {

struct CloudVoice {
    std::string_view id;
    std::string_view name;
    std::string_view language;
    std::string_view gender;
    // The espeak-ng voice and variant that speaks it.
    std::string_view engine_voice;
    // Words a second at the normal speed, as a narrator of the language reads a script.
    double words_per_sec;
};

constexpr CloudVoice catalogue[] = {
    {"cs-vera", "Věra", "cs-CZ", "female", "cs+f2", 2.05},      {"sk-marek", "Marek", "sk-SK", "male", "sk", 2.05},
    {"de-lena", "Lena", "de-DE", "female", "de+f3", 2.3},       {"en-oliver", "Oliver", "en-US", "male", "en-us", 2.6},
    {"fr-camille", "Camille", "fr-FR", "female", "fr+f2", 2.4}, {"es-diego", "Diego", "es-ES", "male", "es", 2.4},
    {"pl-zofia", "Zofia", "pl-PL", "female", "pl+f4", 2.4},
};
// A text spoken faster than this much over the voice's pace is spoken again.
constexpr double pace_tolerance = 1.05;

constexpr std::size_t max_text_chars = 4000;

const CloudVoice* find_voice(std::string_view id) {
    for (const auto& voice : catalogue)
        if (voice.id == id) return &voice;
    return nullptr;
}

bool null_or_text(const Json& body, const char* key) {
    auto it = body.find(key);
    return it == body.end() || it->is_null() || it->is_string();
}

}  // namespace

Json voice_catalogue_json() {
    auto voices = Json::array();
    for (const auto& v : catalogue)
        voices.push_back(Json{{"id", v.id}, {"name", v.name}, {"language", v.language}, {"gender", v.gender}});
    return Json{{"voices", voices}};
}

Result<std::int64_t> tts_price(const Json& body) {
    static constexpr std::string_view known[] = {"language", "quality", "speed", "style", "text", "voice"};
    for (const auto& item : body.items())
        if (std::find(std::begin(known), std::end(known), item.key()) == std::end(known))
            return fail(AppError::invalid("Unknown field " + item.key() + "."));
    auto voice = text_field(body, "voice");
    if (!voice || !find_voice(*voice)) return fail(AppError::invalid("voice must be a voice of GET /v1/ai/voices."));
    auto text = text_field(body, "text");
    auto chars = text ? base::scalar_count(*text) : 0;
    if (!text || base::trim(*text).empty() || chars > max_text_chars)
        return fail(AppError::invalid("text must be 1 to 4000 characters."));
    if (auto speed = body.find("speed"); speed != body.end() && !speed->is_null()) {
        if (!speed->is_number() || !(speed->get<double>() >= 0.5 && speed->get<double>() <= 2.0))
            return fail(AppError::invalid("speed must be a number from 0.5 to 2."));
    }
    if (!null_or_text(body, "style")) return fail(AppError::invalid("style must be text or null."));
    if (!null_or_text(body, "language")) return fail(AppError::invalid("language must be text or null."));
    return speech_credits(chars);
}

Result<Json> tts_run(const Json& body, const JobTools& tools) {
    const auto* voice = find_voice(body.value("voice", ""));
    voice::EspeakRequest request;
    request.voice = voice->engine_voice;
    auto text = body.value("text", "");
    request.text = text;
    if (auto speed = body.find("speed"); speed != body.end() && speed->is_number())
        request.speed = speed->get<double>();
    auto spoken = voice::espeak_speak(request);
    if (!spoken) return fail(AppError::other("The voice could not be made: " + spoken.error().message));
    const auto word_count = static_cast<double>(base::split_white(text).size());
    const double pace = voice->words_per_sec * std::clamp(request.speed, 0.5, 2.0);
    if (spoken->duration_sec() > 0 && word_count / spoken->duration_sec() > pace * pace_tolerance) {
        request.speed = std::clamp(request.speed * pace * spoken->duration_sec() / word_count, 0.5, 2.0);
        spoken = voice::espeak_speak(request);
        if (!spoken) return fail(AppError::other("The voice could not be made: " + spoken.error().message));
    }

    auto words = Json::array();
    for (const auto& w : spoken->words) words.push_back(Json{{"start", w.start}, {"end", w.end}, {"text", w.text}});
    auto url = tools.put_file(voice::wav_file_bytes(spoken->samples, spoken->sample_rate), "audio/wav");
    return Json{{"audioUrl", url},
                {"format", "wav"},
                {"durationSec", spoken->duration_sec()},
                {"voice", voice->id},
                {"words", words}};
}

}  // namespace qb::standin
