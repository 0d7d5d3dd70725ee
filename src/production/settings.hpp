// What the user asked for when a production was set up (`ProductionSettings`): length, language,
// platform, style, voice, intensities, research depth, narrative, sources, own media, notes,
// quality tier, video type with its options, visual mode and the AI label; with its defaults,
// its JSON form and its validation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::production {

// The settings of one production. A default-constructed record is what a stored record without
// any keys reads as: it differs from default_production_settings() in "videoType" ("explainer")
// and "visualMode" ("mixed"), so that old documents keep the look they were made with. Nothing is
// normalised on reading, and a stored record is not validated again.
struct ProductionSettings {
    double duration_sec = 45.0;  // target length, 10 to 180
    std::string language = "en-US";
    // "reels", "tiktok" or "shorts"; the same words name export profiles.
    std::string platform = "tiktok";
    std::optional<std::string> audience;
    std::string style_id = "motion-pro";
    // Absent: the default voice of the language.
    std::optional<std::string> voice_id;
    double voice_speed = 1.0;  // 0.5 to 2
    std::optional<std::string> music_direction;
    std::string editing_intensity = "balanced";  // "energetic", "balanced", "calm"
    std::string visual_intensity = "balanced";   // "bold", "balanced", "subtle"
    std::string research_depth = "quick";        // "quick", "none", "deep"
    // "auto", "list", "story", "mystery", "explainer" or "documentary".
    std::string narrative = "auto";
    // Web pages given as research sources; at most 10 public http(s) addresses.
    std::vector<std::string> source_urls;
    // The user's own pictures and videos, used before found footage; each an existing file.
    std::vector<std::string> user_asset_paths;
    // Links to the user's own videos on the video platform; at most 10.
    std::vector<std::string> user_video_urls;
    std::optional<std::string> instructions;
    std::string quality = "balanced";  // "economy", "balanced", "premium"
    // A catalogue id or "auto"; see the note on the record.
    std::string video_type = "explainer";
    // The extra fields of the chosen video type, keys in ascending byte order.
    std::map<std::string, json::Any> video_type_options;
    // "auto", "cinematic" or "mixed"; see the note on the record.
    std::string visual_mode = "mixed";
    // Burn a visible AI label into the rendered video.
    bool ai_label = false;
    bool operator==(const ProductionSettings&) const = default;
};
QB_JSON_RECORD(ProductionSettings);

// The settings a new production starts from: the reading defaults with "auto" as video type and
// visual mode.
ProductionSettings default_production_settings();

// The compact JSON text of the settings, all 21 keys.
std::string serialize_production_settings(const ProductionSettings& settings);
// The same as a value, which a settings patch edits key by key before reading it back.
nlohmann::json production_settings_to_value(const ProductionSettings& settings);

// Reads settings from JSON text; errors carry the line and column.
json::Read<ProductionSettings> parse_production_settings(std::string_view json_text);
// Reads settings from a parsed value (a patched settings object).
json::Read<ProductionSettings> parse_production_settings_value(const nlohmann::json& value);

// Checks the settings in a fixed order and reports the first violation as an Invalid error whose
// message is the text shown to the user. Reads the metadata of the user's asset files.
Status validate_production_settings(const ProductionSettings& settings);

}  // namespace qb::production
