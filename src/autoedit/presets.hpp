// The seven built-in edit styles of AI edits: one constant table that pace, cut, caption, graphic,
// B-roll, sound, colour and camera choices of the planner and the build read, the catalogue text
// of the plan prompt and the entries the style picker lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "timeline/transition.hpp"

namespace qb::autoedit {

// One edit style. Every text and list is a constant of the program.
struct EditStylePreset {
    std::string_view id;                   // what options and plans store, e.g. "calm-premium"
    std::string_view title;                // the display name, and the plan style's name
    std::string_view description;          // one or two sentences for the style picker
    std::string_view fits;                 // which speakers and topics the style suits (told to the model)
    std::string_view music_mood;           // "energetic", "calm", "curious", "emotional" or "none"
    std::string_view music_brief;          // the wanted music bed; may be empty
    std::string_view production_style_id;  // a built-in editing style the production takes
    std::string_view caption_preset_name;  // a render caption preset
    std::span<const double> zoom_levels;   // taken in turn by segments and shots; the first is 1.0
    std::span<const timeline::TransitionKind> transition_kinds;  // taken in turn between scenes
    std::string_view graphics_kit;                               // "bold", "editorial", "clean" or "tech"
    double avg_shot_sec = 0;
    double cut_pause_sec = 0;   // pauses longer than this are cut
    double pause_keep_sec = 0;  // the part of a cut pause that is kept
    double punch_in_min = 0;
    double punch_in_max = 0;
    std::uint32_t caption_words = 0;  // most words per caption cue
    double graphics_per_min = 0;
    double broll_per_min = 0;
    double sfx_per_min = 0;
    double music_db = 0;
    double grade_brightness = 0;
    double grade_contrast = 0;
    double grade_saturation = 0;
    double grade_temperature = 0;
    double grade_vignette = 0;
    double grade_grain = 0;
    double graphic_spacing_sec = 0;
    double punch_word_zoom = 0;
    double punch_word_spacing_sec = 0;
    double camera_push = 0;
    double transition_spacing_sec = 0;  // 0: no topic transitions
    std::uint32_t behind_titles = 0;    // titles behind the speaker's head the style allows
    double camera_drift = 0;
    double broll_sentence_share = 0;  // 0 to 1
};

// The accent colour ("#RRGGBB") of a graphics kit, which the speaker's kinetic words take.
std::string_view graphics_kit_accent(std::string_view kit);

// The seven presets in their fixed order, built anew on every call.
std::vector<EditStylePreset> edit_style_presets();
// The preset ids in table order (never "auto").
std::vector<std::string> edit_style_ids();
// The preset whose id is exactly `id` (case-sensitive); none for "auto" and every other text.
std::optional<EditStylePreset> find_edit_style(std::string_view id);
// The preset named by `id`, else "educational-clean".
EditStylePreset edit_style_or_default(std::string_view id);

// One line of the plan prompt's style catalogue.
std::string format_style_preset_line(const EditStylePreset& preset);
// Every preset's line in table order, joined with "\n" (no line end after the last).
std::string describe_edit_styles();

// The style picker's entry of a preset: {"description", "id", "name"}.
nlohmann::json style_list_entry(const EditStylePreset& preset);
// The reply of `autoedit_styles`: the automatic entry first, then one entry per preset.
nlohmann::json autoedit_style_list();

}  // namespace qb::autoedit
