// The voices a user can choose (the local ones, then the cloud catalogue cached for 600 s) and
// the provider `cloud`, which has the cloud service speak a text as a paid job.
#include "voice/voice.hpp"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "settings/settings.hpp"

namespace qb::voice {

namespace {

constexpr std::string_view tts_path = "/v1/ai/tts";
constexpr std::string_view voices_path = "/v1/ai/voices";
constexpr auto catalogue_lifetime = std::chrono::seconds(600);

// The one cached catalogue: held for the freshness test and to store a new list, never while the
// request is in flight.
struct CatalogueCache {
    std::mutex mutex;
    // Unset means nothing is cached. An empty list is a cached answer like any other and counts as
    // fresh.
    std::optional<std::vector<VoiceInfo>> voices;
    // Wall-clock time at which `voices` was stored; read only while `voices` is set.
    std::chrono::system_clock::time_point fetched_at;
};

CatalogueCache& catalogue_cache() {
    static CatalogueCache cache;
    return cache;
}

// A missing key, a value that is not a string and a parent that is not an object all give nullopt,
// so callers choose between a default and giving up.
std::optional<std::string> text_at(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

VoiceInfo local_voice(const PiperVoice& voice) {
    VoiceInfo info;
    // The prefix keeps local ids apart from the cloud ones, which get "cloud:" in
    // parse_cloud_voice.
    info.id = "piper:" + std::string(voice.model);
    info.provider = "piper";
    info.name = voice.label;
    info.language = voice.language;
    info.gender = std::string(voice.gender);
    info.needs_download = !piper_model_ready(voice.model);
    info.requires_key = false;
    return info;
}

}  // namespace

QB_JSON_RECORD(VoiceInfo) {
    static constexpr json::Field fields[] = {
        json::field<&VoiceInfo::id>("id"),
        json::field<&VoiceInfo::provider>("provider"),
        json::field<&VoiceInfo::name>("name"),
        json::field<&VoiceInfo::language>("language"),
        json::field<&VoiceInfo::gender>("gender"),
        json::field<&VoiceInfo::needs_download>("needsDownload"),
        json::field<&VoiceInfo::requires_key>("requiresKey"),
    };
    return {"VoiceInfo", fields};
}

// Only a string "id" is required: {"id": "a"} becomes the id "cloud:a" with the fallback name, the
// language "multi" and no gender.
std::optional<VoiceInfo> parse_cloud_voice(const nlohmann::json& entry) {
    auto id = text_at(entry, "id");
    if (!id) return std::nullopt;
    VoiceInfo info;
    info.id = "cloud:" + *id;
    info.provider = "quillbay";
    info.name = text_at(entry, "name").value_or("ORVANTE");
    info.language = text_at(entry, "language").value_or("multi");
    info.gender = text_at(entry, "gender");
    return info;
}

// Gives an empty list without settings, without a signed-in session or when the request fails. The
// sign-in test comes before the cache, so a signed-out user is not shown a list cached earlier. A
// failed request leaves the cache as it was.
std::vector<VoiceInfo> fetch_cloud_voices() {
    if (!settings::load_settings_global()) return {};
    auto session = cloud::cloud_session();
    if (!session->is_signed_in()) return {};
    auto& cache = catalogue_cache();
    {
        // The lock ends with this block, before the request. Two threads that both find the list
        // stale therefore both ask the service, and the later store wins.
        std::lock_guard lock(cache.mutex);
        auto now = session->clock().wall_now();
        // A list stored at second 1000 is served at 1599 and fetched again at 1600. It is also
        // served when the clock now reads earlier than 1000.
        if (cache.voices && (now < cache.fetched_at || now - cache.fetched_at < catalogue_lifetime))
            return *cache.voices;
    }
    auto reply = cloud::request_cloud_api(*session, "GET", voices_path);
    if (!reply) return {};
    std::vector<VoiceInfo> voices;
    // A reply without a "voices" array leaves the list empty, and that empty list is cached below.
    if (auto list = reply->find("voices"); reply->is_object() && list != reply->end() && list->is_array())
        for (const auto& entry : *list)
            if (auto voice = parse_cloud_voice(entry)) voices.push_back(std::move(*voice));
    std::lock_guard lock(cache.mutex);
    cache.voices = voices;
    // Read again after the reply, so the time spent on the request does not count towards the
    // list's age.
    cache.fetched_at = session->clock().wall_now();
    return voices;
}

void forget_cloud_voices() {
    auto& cache = catalogue_cache();
    std::lock_guard lock(cache.mutex);
    // Clearing the list is enough to force a new request, since `fetched_at` is not looked at
    // without it.
    cache.voices.reset();
}

// May block on a network request. When the cloud part fails it adds nothing, and the local voices
// are still listed.
std::vector<VoiceInfo> list_voices() {
    std::vector<VoiceInfo> voices;
    for (const auto& voice : piper_voice_table()) voices.push_back(local_voice(voice));
    for (auto& voice : fetch_cloud_voices()) voices.push_back(std::move(voice));
    return voices;
}

nlohmann::json build_tts_body(std::string_view voice_name, std::string_view text, double speed,
                              const std::optional<std::string>& style) {
    nlohmann::json body = nlohmann::json::object();
    body["quality"] = cloud::current_quality_tier();
    body["voice"] = voice_name;
    body["text"] = text;
    body["speed"] = speed;
    // Without a style the key is still sent, as null.
    body["style"] = style ? nlohmann::json(*style) : nlohmann::json(nullptr);
    body["language"] = nullptr;
    return body;
}

// An entry is taken whole or skipped: it needs numeric "start" and "end" and a string "text".
// Whole numbers are accepted and become doubles; order and overlap are not checked. No usable list
// gives an empty result, not an error.
std::vector<WordTiming> read_reply_words(const nlohmann::json& reply) {
    std::vector<WordTiming> words;
    if (!reply.is_object()) return words;
    auto list = reply.find("words");
    if (list == reply.end() || !list->is_array()) return words;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto start = item.find("start");
        auto end = item.find("end");
        auto text = item.find("text");
        if (start == item.end() || end == item.end() || text == item.end()) continue;
        if (!start->is_number() || !end->is_number() || !text->is_string()) continue;
        words.push_back({start->get<double>(), end->get<double>(), text->get<std::string>()});
    }
    return words;
}

// Settings and sign-in are checked before the job is started, so those two failures cost nothing.
// Each later failure returns at once, and a result exists only after the audio has been
// downloaded.
Result<RawSpeech> cloud_tts(std::string_view voice_name, std::string_view text, double speed,
                            const std::optional<std::string>& style, const std::filesystem::path& raw_base,
                            const VoiceLog& log) {
    if (!settings::load_settings_global()) return fail(AppError::other("Settings are not available."));
    auto session = cloud::cloud_session();
    if (!session->is_signed_in()) return fail(AppError::invalid("Sign in to your account to use ORVANTE voices."));
    auto body = build_tts_body(voice_name, text, speed, style);
    auto reply = TRY(cloud::run_cloud_job(*session, tts_path, body, [&](std::string_view line) {
        if (log) log(line);
    }));
    auto url = text_at(reply, "audioUrl");
    if (!url) return fail(AppError::other("ORVANTE Cloud returned no audio."));
    // Only the exact text "wav" counts; a missing or different format is stored as ".mp3".
    const bool wav = text_at(reply, "format") == std::optional<std::string>("wav");
    // The extension is appended, not swapped: a base of "take.1" becomes "take.1.wav".
    std::filesystem::path raw = raw_base.string() + (wav ? ".wav" : ".mp3");
    TRY(cloud::download_cloud_file(*url, raw, cloud::file_options_for(*session)));
    return RawSpeech{raw, read_reply_words(reply)};
}

}  // namespace qb::voice
