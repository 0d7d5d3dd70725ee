// Module profiles/ (records and profiles, namespace qb::profiles): video types (video_types.hpp),
// writing and direction profiles (here), the documentary-story profile (tarn.hpp), timing rules
// (timing.hpp) and Czech number words (numerals.hpp).
//
// The per-type profiles every agent reads: the writing profile (research focus, structure, hook
// and ending, visual, graphics, music, caption and cut directions with the numbers that steer
// script length and content mix) and the direction profile of film-style productions and the
// edit builder. Both are constant tables of the eight concrete types; `auto` has no profile of
// its own and reads as `explainer` until the pipeline resolves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb::profiles {

// The writing and editing profile of one concrete video type; constant, with static lifetime.
struct VideoTypeProfile {
    std::string_view id;
    // The format's name in prompts.
    std::string_view label;
    // What the research must find.
    std::string_view research_focus;
    // The narrative structure, beat by beat.
    std::string_view structure;
    // What the first sentence must do.
    std::string_view hook_rule;
    // What the last line must do.
    std::string_view ending_rule;
    // Visual direction for the storyboard and shot planning.
    std::string_view visual_rule;
    // Typical motion graphics.
    std::string_view graphics_rule;
    // Brief of the music search.
    std::string_view music_direction;
    // Caption direction.
    std::string_view caption_style;
    // Cutting direction.
    std::string_view edit_rhythm;
    // Script sections when no item count applies.
    std::uint32_t min_sections = 0;
    std::uint32_t max_sections = 0;
    // Multiplier of the script's target word count.
    double length_factor = 1.0;
    // Multiplier of the editing style's average shot length.
    double shot_length_factor = 1.0;
    // Largest share of scenes with pure text components.
    double text_share = 0.0;
    // Share of narration time on real footage, lowest and highest.
    double footage_share_min = 0.0;
    double footage_share_max = 0.0;
    // Lowest share of narration time on full-screen graphics.
    double graphics_share_min = 0.0;
    // Scales of the pause after a line outside film mode, inside a section and at its end.
    double in_section_pause_scale = 1.0;
    double section_end_pause_scale = 1.0;
    // Multiplier of the least gap between two decorative transitions.
    double transition_gap_scale = 1.0;
    // Seconds of video per surprise moment.
    double seconds_per_moment = 0.0;
    // Floor of every scene's minimum on-screen length.
    double min_shot_sec = 0.0;
    // Sections open with the style's own transition.
    bool structural_transitions = false;
    // Surprise moments the type allows: a camera move across a section change, the story's
    // turn and a punch-in on a strong footage shot.
    bool section_change_moment = false;
    bool turn_moment = false;
    bool punch_in_moment = false;
    // The type never cuts at the fast pace, whatever the style asks.
    bool calm_pacing = false;
};

// The profile of `id` (exact, case-sensitive); `explainer`, `auto` and any unknown id give the
// `explainer` profile.
const VideoTypeProfile& video_type_profile(std::string_view id);

namespace detail {
// The position of `id`'s profile in the writing and the direction tables, which share one order
// (`explainer` first); 0 for every id that names no other profile.
std::size_t video_type_profile_index(std::string_view id);
}  // namespace detail

// The rule the script writer gets after "FORMAT-SPECIFIC RETENTION: " for `id`'s profile.
std::string_view video_type_narrative_rule(std::string_view id);

// The concrete type a production works in: `video_type` itself, or for "auto" the resolved
// type (explainer while unresolved), always the id of an existing profile.
std::string_view effective_video_type_id(std::string_view video_type, const std::optional<std::string>& resolved);

// The same for a production record (its `settings.video_type` and `video_type_resolved`).
template <class Production>
std::string_view effective_video_type_id(const Production& production) {
    return effective_video_type_id(production.settings.video_type, production.video_type_resolved);
}

// The profile of a production's effective type.
template <class Production>
const VideoTypeProfile& effective_video_type_profile(const Production& production) {
    return video_type_profile(effective_video_type_id(production));
}

// A copy of a production's settings whose video type is the effective one, so that every
// stage after the type's resolution sees a concrete type.
template <class Production>
auto effective_settings(const Production& production) {
    auto settings = production.settings;
    settings.video_type = std::string(effective_video_type_id(production));
    return settings;
}

// The direction profile of one concrete video type for film mode and the edit builder;
// constant, with static lifetime. Consumers usually read the copy scaled by the editing style.
struct VideoTypeDirection {
    // The component that opens every section or item of the format, if it has one.
    std::optional<std::string_view> backbone_component;
    std::string_view id;
    // Motion-graphics components that suit the format, preferred first.
    std::span<const std::string_view> components;
    // Picture media (style-bible medium keys) allowed for the format.
    std::span<const std::string_view> media;
    // Camera moves the format prefers.
    std::span<const std::string_view> camera_moves;
    // Transitions that open a section, taken in turn (codes of `timeline::TransitionKind`).
    std::span<const std::uint8_t> section_transitions;
    // The format's art direction for film mode.
    std::string_view art_direction;
    // Pause in seconds after a line in film mode: inside a section and at a section's end.
    double pause_in_section = 0.0;
    double pause_at_section_end = 0.0;
    // Average scene length.
    double scene_sec = 0.0;
    // The picture changes at least this often.
    double max_picture_sec = 0.0;
    // Least speech a film scene carries.
    double min_speech_sec = 0.0;
    // Screen time per still picture.
    double still_sec = 0.0;
    // Most AI-generated pictures for the format.
    std::uint64_t ai_picture_budget = 0;
    // Share of scenes that may be graphics.
    double graphics_share = 0.0;
    // 1: never two graphics in a row; 2 or more: at most two.
    std::uint64_t max_graphics_in_row = 0;
    // Text graphics allowed per video.
    std::uint64_t max_text_graphics = 0;
    // Strength of camera moves.
    double camera_intensity = 0.0;
    // Factor on the share of film pictures that become AI video clips.
    double ai_clip_factor = 0.0;
    // Share of film shots with a drawn callout; 0 leaves the callout instruction out.
    double callout_share = 0.0;
    // Least seconds between two decorative transitions of film mode.
    double transition_spacing_sec = 0.0;
    // Sound-effect density.
    double sfx_density = 0.0;
    // Numbers and switches read by the edit builder.
    double edit_multiplier = 1.0;
    std::uint32_t edit_count = 0;
    std::uint8_t edit_small_1 = 0;
    bool edit_switch_a = false;
    // The transition after a long stretch of hard cuts at a new section (a
    // `timeline::TransitionKind` code; 255 means none), and the one into a jump in time.
    std::uint8_t long_gap_transition = 255;
    std::uint8_t time_jump_transition = 0;
    std::uint8_t edit_small_3 = 0;
    // Whether real stock video is welcome wherever the real thing exists.
    bool stock_footage_welcome = false;
    // Whether the shot list may use real archive photographs.
    bool archive_photos = false;
    bool edit_switch_b = false;
    // Inside a section the camera move of the scene before may call for a transition.
    bool camera_led_transitions = false;
};

// The `long_gap_transition` value that means none.
inline constexpr std::uint8_t no_long_gap_transition = 255;

// The direction profile of `id` (exact, case-sensitive); `explainer`, `auto` and any unknown
// id give the `explainer` profile.
const VideoTypeDirection& lookup_video_type_profile(std::string_view id);

// The shot-list instruction on stock video for a direction profile.
std::string_view stock_footage_instruction(const VideoTypeDirection& direction);

// The shot-list sentence on the format's backbone component (it starts with a blank, as it
// follows the sentence on repeated components); none for a format without a backbone.
std::optional<std::string> backbone_instruction(const VideoTypeDirection& direction);

// The shot-list rule on graphics in a row.
std::string_view graphics_in_row_rule(const VideoTypeDirection& direction);

}  // namespace qb::profiles
