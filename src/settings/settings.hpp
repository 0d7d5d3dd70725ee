// Module settings/ (services): the user's settings record, its changes, and the tool paths it
// chooses.
//
// The user's settings: one record stored as one JSON text under the key-value key "settings",
// loaded anew by every reader, changed only through update_settings; and the provider key
// entries of the credential store.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "json/json.hpp"

namespace qb {
struct AppState;
namespace db {
class Connection;
}
}  // namespace qb

namespace qb::settings {

// The key of the settings row in the key-value table.
inline constexpr std::string_view settings_key = "settings";

// The built-in HTTPS address of the maker's cloud API, chosen when the program is built. Every
// settings read puts it into cloudUrl, so no stored value can redirect cloud requests.
std::string_view default_cloud_url();

// The tuning values of one production quality tier. Only the quality-tier resolution
// (styles::resolve_quality_profile) sets it, in a working copy of the settings it hands on; no
// load or save reads or writes it. The initial values are those of the balanced tier.
struct QualityProfile {
    std::uint64_t max_ai_clips = 1;            // AI video clips per production; readers cap it at 20
    std::uint64_t footage_search_rounds = 3;   // verified footage search rounds per scene, at least 1
    double second_shot_after_sec = 4.4;        // moving footage longer than this gets a second shot
    std::uint64_t max_words_per_idea = 11;     // longest narration idea that gets one picture
    std::uint64_t pool_searches = 5;           // searches of the video-platform topic pool
    std::uint64_t pool_videos = 4;             // pool videos whose storyboard frames are read
    std::uint64_t pool_shots = 112;            // shots taken onto the pool's contact sheets
    double repair_budget_usd = 0.1;            // spend of the automatic repair round after review
    std::uint8_t video_bonus = 15;             // ranking bonus of video candidates, score points
    bool premium_footage = false;              // the most elaborate visual plan and footage path
    bool operator==(const QualityProfile&) const = default;
};

// The 21 user settings. The member initializers are the defaults, so a default-constructed record
// is exactly what a fresh installation sees.
struct AppSettings {
    std::optional<std::string> ffmpeg_path;            // the user's ffmpeg; decides alone when set
    std::optional<std::string> ffprobe_path;           // the user's ffprobe; decides alone when set
    std::optional<std::string> export_dir;             // folder offered for exported videos
    std::string accent = "amber";                      // accent colour of the interface
    std::string language = "en";                       // language of the interface
    bool onboarding_done = false;                      // stored and returned; unused by this version
    std::string ollama_url;                            // local Ollama server (developer mode)
    std::optional<std::string> openai_compatible_url;  // OpenAI-compatible server (developer mode)
    std::map<std::string, std::string> models;         // task name to "provider:model" (developer mode)
    std::optional<std::string> music_dir;              // the user's own licensed music
    bool developer_byok = false;                       // developer mode; false in what readers get
    std::string cloud_url{default_cloud_url()};        // the cloud API; the built-in one for readers
    bool ai_images = true;                             // generate images for scenes without a shot
    std::uint32_t ai_images_max = 10;                  // most AI images per video
    std::string ai_image_quality = "low";              // "low" or "medium"
    std::optional<std::string> ai_image_model;         // OpenAI image model for the user's own key
    bool ai_video_clips = true;                        // make AI video clips from stills
    double ai_video_max_usd = 0.2;                     // price cap of AI clips per video, US dollars
    std::uint32_t bespoke_max = 0;                     // most AI-written animations per video
    std::string default_tier = "balanced";             // tier the new-video wizard preselects
    std::string youtube_footage = "any";               // YouTube footage policy: "off", "cc", "any"
    std::optional<QualityProfile> quality_profile;     // never stored; see QualityProfile

    bool operator==(const AppSettings&) const = default;
};
QB_JSON_RECORD(AppSettings);

// A record holding the defaults.
AppSettings default_app_settings();

// The stored JSON form: compact, the 21 keys always present in their fixed order, absent texts as
// null, models by ascending key, numbers in their shortest exact form (0.2, 1.0).
Result<std::string> serialize_app_settings(const AppSettings& settings);
// Reads the stored form strictly: keys in any order, missing keys take their defaults, unknown
// keys are skipped; null outside the optional texts, a wrong type, a number out of its type's
// range, a key given twice or text after the object fail with the reader's Json error. Values
// are not checked beyond their types.
Result<AppSettings> parse_app_settings(std::string_view text);
// The same rules for an already parsed value (no positions in the error text).
Result<AppSettings> parse_app_settings_value(const nlohmann::json& value);

// The stored record, unpinned. Never fails: no row or a database error gives the defaults, an
// unreadable row gives the defaults with a warning and stays stored. Locks the connection.
AppSettings load_settings(Guarded<db::Connection>& db);
// Stores the record under "settings": a Json error when it cannot be written, a Db error when
// the database refuses; the stored row is then unchanged. Locks the connection.
Status save_settings(Guarded<db::Connection>& db, const AppSettings& settings);
// The record as every reader sees it: the stored one with developer mode off and the built-in
// cloud address, whatever was stored.
AppSettings load_settings_pinned(AppState& state);
// The pinned record through the process-wide state, or nothing before the setup step has
// published it (callers then report their own error).
std::optional<AppSettings> load_settings_global();

// Lays a patch over the current settings, checks the whole result and stores it. The patch must
// be an object whose keys are settings keys; each value replaces that key's value whole. Only
// the first failed check is reported (Invalid with its message, or Json for a wrong type) and
// nothing is stored then. After a save the cached hardware encoder list is emptied. Answers with
// the new pinned record. The stored developer mode and cloud address are carried over as stored.
Result<AppSettings> update_settings(AppState& state, const nlohmann::json& patch);

// The AI providers whose keys could have an entry in the credential store, in display order.
inline constexpr std::array<std::string_view, 11> provider_names = {
    "anthropic",  "openai", "gemini",  "openrouter", "ollama", "openai_compatible",
    "elevenlabs", "pexels", "pixabay", "fal",        "youtube"};

// The credential-store entry name of a provider's key ("provider:openai"), or the Invalid error
// "Unknown provider: NAME" for a name that is not exactly one of provider_names.
Result<std::string> provider_key_entry(std::string_view provider);
// Removes a provider's stored key. A key that was not there is no error; a failing store is a
// Secret error with the store's text.
Status delete_provider_key(AppState& state, std::string_view provider);

// The path of ffmpeg as the user's settings and the application's bin folder decide, looked up
// anew on every call so that a newly chosen or installed tool is seen at once; a Tool error with
// ffmpeg_not_found_message when there is none.
Result<std::filesystem::path> ffmpeg_path(AppState& state);
// The path of ffprobe, like ffmpeg_path(state), or a Tool error with ffprobe_not_found_message.
Result<std::filesystem::path> ffprobe_path(AppState& state);
// One ffmpeg path for the whole process, for code that runs without the application state: found
// at the first call (through the published state when there is one, else on PATH alone) and never
// looked up again. Concurrent first callers wait for the one lookup.
std::optional<std::filesystem::path> cached_ffmpeg_path();

}  // namespace qb::settings
