// Module styles/ (records and profiles): the editing style record (style_preset.hpp), the built-in
// and user styles, quality tiers and export profiles with their commands.
//
// Editing styles and the production tables that follow from them: the fourteen built-in styles,
// the user's own styles in the key-value table, what a style changes in a production (visual
// languages, the scaled direction profile, the sound-effect folder), the quality tiers and the
// export targets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "profiles/profile.hpp"
#include "settings/settings.hpp"
#include "styles/style_preset.hpp"

namespace qb {
struct AppState;
}

namespace qb::styles {

// The log target of the style store.
inline constexpr std::string_view log_target = "quillbay_lib::production::styles";

// The key-value prefix of the user's styles; a style's key is this prefix and its id.
inline constexpr std::string_view style_key_prefix = "style:";

// ---------------------------------------------------------------------------------------------
// Built-in styles

// The fourteen built-in styles, built anew on every call, in their fixed order (motion-pro first).
std::vector<StylePreset> builtin_styles();

// True when `id` is exactly the id of a built-in style.
bool is_builtin_style_id(std::string_view id);

// ---------------------------------------------------------------------------------------------
// User styles (every call reads the table again; nothing is cached)

// The built-ins followed by every readable user style in ascending key order. A stored style that
// no longer reads is skipped with a warning and stays stored. Locks the connection once.
Result<std::vector<StylePreset>> list_all_styles(AppState& state);

// The first style of list_all_styles with exactly this id; NotFound "Style {id} does not exist."
Result<StylePreset> find_style(AppState& state, std::string_view id);

// Checks a style and stores it under "style:" + its id (a missing or unusable id gets a new
// "user-xxxxxxxx" one), replacing an earlier version; answers the style as stored.
Result<StylePreset> store_user_style(AppState& state, StylePreset style);

// Deletes a user style; an id without a row is no error, a built-in id is refused.
Status remove_user_style(AppState& state, std::string_view id);

// Stores a copy of an existing style under a new id and the given name (trimmed).
Result<StylePreset> copy_style(AppState& state, std::string_view id, std::string_view name);

// The checks of store_user_style on their own, in their order; the first failure is the error.
Status check_user_style(const StylePreset& style);

// A fresh user-style id: "user-" and eight lower-case hexadecimal digits.
std::string new_user_style_id();

// The JSON text of a list of styles, each in its stored form.
std::string styles_list_text(const std::vector<StylePreset>& styles);

// ---------------------------------------------------------------------------------------------
// Styles in a production

// The motion designer's visual languages a built-in style prefers, in order; empty for any other
// id (every user style included).
std::span<const std::string_view> style_visual_languages(std::string_view style_id);

// The direction profile of a video type (the explainer profile for an unknown id) with its pace,
// camera and sound-effect values scaled by the style. The shared table is not changed.
profiles::VideoTypeDirection styled_direction_profile(std::string_view video_type_id, const StylePreset& style);

// The folder in which the sound layer prepares its effects: `data_dir`/sfx. Only forms the path.
std::filesystem::path sfx_library_dir(const std::filesystem::path& data_dir);

// ---------------------------------------------------------------------------------------------
// Quality tiers

// The tuning values of a quality name: "economy", "premium", anything else balanced.
settings::QualityProfile quality_profile_for(std::string_view quality);

// A copy of `settings` with the tier's profile attached and its image quality, AI-clip budget and
// bespoke-animation limit replaced. The given record is not changed.
settings::AppSettings resolve_quality_profile(const settings::AppSettings& settings, std::string_view quality);

// What a reader uses: the attached profile, or the balanced values with the AI-clip limit at the
// readers' cap when none is attached.
settings::QualityProfile effective_quality_profile(const settings::AppSettings& settings);

// The most AI video clips any reader allows, whatever a profile says.
inline constexpr std::uint64_t max_ai_clips_cap = 20;

// ---------------------------------------------------------------------------------------------
// Export profiles

// One full-size vertical target: 1080 × 1920, 30 fps, audio 192 kbps, loudness -14 LUFS.
nlohmann::json export_profile_json(std::string_view id, std::string_view name, std::uint64_t video_kbps);

// The four export profiles (tiktok, reels, shorts, preview), built anew, as a JSON array.
nlohmann::json export_profile_list();

// The profile whose id equals `id` exactly, or null when there is none.
nlohmann::json find_export_profile(std::string_view id);

// ---------------------------------------------------------------------------------------------
// Commands

// Installs the bodies of list_styles, save_style, duplicate_style, delete_style and
// list_export_profiles, and the reader of the StylePreset argument.
void register_style_commands();

}  // namespace qb::styles
