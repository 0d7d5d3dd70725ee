/*
 * Gives the production settings their JSON form and checks them before use. Reading and checking
 * are separate steps: the readers fill gaps with initial values and accept words that the
 * validation refuses, so a caller that needs usable settings has to run both. The validation goes
 * from number ranges through fixed word lists and the video type options to links and file names,
 * and stops at the first problem with a message for the user.
 */
#include "production/settings.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record_text.hpp"
#include "media/media.hpp"
#include "production/settings_checks.hpp"

namespace qb::production {

// Every key may be missing, and so may every trailing value of the array form: both take the
// member's initial value.
QB_JSON_RECORD(ProductionSettings) {
    // The position in this table is also the position in the array form, so a new field belongs at
    // the end; anywhere else it would shift the meaning of the values after it.
    static constexpr json::Field fields[] = {
        json::field<&ProductionSettings::duration_sec>("durationSec").with_default(),
        json::field<&ProductionSettings::language>("language").with_default(),
        json::field<&ProductionSettings::platform>("platform").with_default(),
        json::field<&ProductionSettings::audience>("audience").with_default(),
        json::field<&ProductionSettings::style_id>("styleId").with_default(),
        json::field<&ProductionSettings::voice_id>("voiceId").with_default(),
        json::field<&ProductionSettings::voice_speed>("voiceSpeed").with_default(),
        json::field<&ProductionSettings::music_direction>("musicDirection").with_default(),
        json::field<&ProductionSettings::editing_intensity>("editingIntensity").with_default(),
        json::field<&ProductionSettings::visual_intensity>("visualIntensity").with_default(),
        json::field<&ProductionSettings::research_depth>("researchDepth").with_default(),
        json::field<&ProductionSettings::narrative>("narrative").with_default(),
        json::field<&ProductionSettings::source_urls>("sourceUrls").with_default(),
        json::field<&ProductionSettings::user_asset_paths>("userAssetPaths").with_default(),
        json::field<&ProductionSettings::user_video_urls>("userVideoUrls").with_default(),
        json::field<&ProductionSettings::instructions>("instructions").with_default(),
        json::field<&ProductionSettings::quality>("quality").with_default(),
        json::field<&ProductionSettings::video_type>("videoType").with_default(),
        json::field<&ProductionSettings::video_type_options>("videoTypeOptions").with_default(),
        json::field<&ProductionSettings::visual_mode>("visualMode").with_default(),
        json::field<&ProductionSettings::ai_label>("aiLabel").with_default(),
    };
    return {"ProductionSettings", fields};
}

// Sets "auto" for these two on top of the initial values. Stored settings that lack the keys do
// not pass through here and take the members' initial values instead, so a change here does not
// affect them.
ProductionSettings default_production_settings() {
    ProductionSettings settings;
    settings.video_type = "auto";
    settings.visual_mode = "auto";
    return settings;
}

std::string serialize_production_settings(const ProductionSettings& settings) {
    return json::compact_text(settings);
}

nlohmann::json production_settings_to_value(const ProductionSettings& settings) {
    return json::value_of(settings);
}

json::Read<ProductionSettings> parse_production_settings(std::string_view json_text) {
    return json::read_text<ProductionSettings>(json_text);
}

json::Read<ProductionSettings> parse_production_settings_value(const nlohmann::json& value) {
    return json::read_value<ProductionSettings>(value);
}

namespace {

// A text key whose value must be one of a few words, and the name the message gives it.
struct Choice {
    // A pointer to the member rather than its value, so that one constant table serves every
    // settings object and the loop picks the text with `s.*choice.member`.
    std::string ProductionSettings::*member;
    std::string_view label;
    std::vector<std::string_view> allowed;
};

Status refuse(std::string message) { return fail(AppError::invalid(std::move(message))); }

}  // namespace

Status validate_production_settings(const ProductionSettings& s) {
    // The range is written as a negated "inside" test so that NaN is refused: each comparison with
    // NaN is false, which makes the negation true. Testing for "below 10 or above 180" would let
    // it pass. Both ends are allowed, so 10 and 180 are valid and 9.9 is not.
    if (!(s.duration_sec >= 10.0 && s.duration_sec <= 180.0)) return refuse("Duration must be 10–180 s.");
    if (!(s.voice_speed >= 0.5 && s.voice_speed <= 2.0)) return refuse("Voice speed must be 0.5–2.");

    // Built once, on the first call that gets this far. The words are compared byte for byte:
    // "reels" passes, while "Reels" gives "Invalid platform: Reels". An empty text is in none of
    // the lists and is refused too.
    static const Choice choices[] = {
        {&ProductionSettings::platform, "platform", {"reels", "tiktok", "shorts"}},
        {&ProductionSettings::editing_intensity, "editing intensity", {"energetic", "balanced", "calm"}},
        {&ProductionSettings::visual_intensity, "visual intensity", {"bold", "balanced", "subtle"}},
        {&ProductionSettings::research_depth, "research depth", {"quick", "none", "deep"}},
        {&ProductionSettings::narrative,
         "narrative type",
         {"auto", "list", "story", "mystery", "explainer", "documentary"}},
        {&ProductionSettings::quality, "quality profile", {"economy", "balanced", "premium"}},
        {&ProductionSettings::visual_mode, "visual mode", {"auto", "cinematic", "mixed"}},
        {&ProductionSettings::video_type,
         "video type",
         {"explainer", "documentary", "top_list", "story", "facts", "mystery", "motivation", "news", "auto"}},
    };
    for (const auto& choice : choices) {
        const std::string& value = s.*choice.member;
        if (std::find(choice.allowed.begin(), choice.allowed.end(), value) == choice.allowed.end())
            return refuse(fmt::format("Invalid {}: {}", choice.label, value));
    }

    // The options checker takes one plain JSON object, so the stored values are unwrapped into
    // one. Starting from an object keeps empty options as {} instead of null.
    nlohmann::json options = nlohmann::json::object();
    for (const auto& [key, value] : s.video_type_options) options[key] = value.get();
    // A returned message means refusal; none means the options are fine.
    if (auto message = check_video_type_options(options)) return refuse(std::move(*message));

    // The count is checked before any entry, so a list of 11 is refused whatever its links look
    // like; 10 still pass.
    if (s.source_urls.size() > 10) return refuse("At most 10 source URLs.");
    for (const auto& url : s.source_urls) {
        auto checked = check_source_url(url);
        // Only the display text of the checker's error is kept and wrapped anew, so the caller
        // gets an invalid-input error here as for the other settings.
        if (!checked) return refuse(checked.error().display());
    }

    if (s.user_video_urls.size() > 10) return refuse("At most 10 video links.");
    for (const auto& url : s.user_video_urls)
        if (!is_video_platform_link(url)) return refuse(fmt::format("Not a YouTube video link: {}", url));

    // The name alone here; the probe comes before the page may open any of them.
    for (const auto& path : s.user_asset_paths) TRY(media::check_own_media_name(path));
    // Language, audience, style, voice, music direction, instructions and the AI label are not
    // examined above and pass with any value.
    return {};
}

}  // namespace qb::production
