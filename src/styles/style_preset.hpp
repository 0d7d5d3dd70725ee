// The editing style record: `StylePreset` (how a style cuts, moves, captions, grades and sounds)
// with its parts and its JSON forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"
#include "timeline/captions.hpp"
#include "timeline/grade.hpp"
#include "timeline/transition.hpp"

namespace qb::styles {

// The cutting rhythm of a style.
struct Pace {
    double avg_shot_sec = 0.0;  // average shot length
    double variance = 0.0;      // 0 to 1; 0 gives shots of one length
    bool operator==(const Pace&) const = default;
};

// The transitions a style uses.
struct TransitionPrefs {
    std::vector<timeline::TransitionKind> primary;
    double frequency = 0.0;  // share of scene changes that get more than a cut, 0 to 1
    bool operator==(const TransitionPrefs&) const = default;
};

// The camera motion of a style.
struct MotionPrefs {
    double zoom_frequency = 0.0;  // 0 to 1
    double intensity = 0.0;       // 0 to 1
    bool punch_ins = false;
    bool operator==(const MotionPrefs&) const = default;
};

// Sound effects and music of a style.
struct SoundPrefs {
    double sfx_density = 0.0;  // 0 to 1
    std::string music_direction;
    double duck_db = 0.0;  // music level under the voice, negative
    bool operator==(const SoundPrefs&) const = default;
};

// On-screen graphics of a style.
struct GraphicsPrefs {
    double density = 0.0;  // 0 to 1
    std::string title_style;
    bool operator==(const GraphicsPrefs&) const = default;
};

// An editing style, built-in or the user's. Every key is required on read and the array form
// has exactly 13 values; user styles are stored in this form.
struct StylePreset {
    std::string id;
    std::string name;
    bool builtin = false;
    std::string description;
    Pace pace;
    TransitionPrefs transitions;
    MotionPrefs motion;
    timeline::CaptionStyle captions;
    timeline::ColorGrade grade;
    SoundPrefs sound;
    GraphicsPrefs graphics;
    std::string hook_style;    // how the video opens, in words
    std::string ending_style;  // how the video ends, in words
    bool operator==(const StylePreset&) const = default;
};

QB_JSON_RECORD(Pace);
QB_JSON_RECORD(TransitionPrefs);
QB_JSON_RECORD(MotionPrefs);
QB_JSON_RECORD(SoundPrefs);
QB_JSON_RECORD(GraphicsPrefs);
QB_JSON_RECORD(StylePreset);

// The compact JSON text of a style, as user styles are stored and sent to the interface.
std::string serialize_style_preset(const StylePreset& style);
// Reads a style from JSON text (a stored user style); errors carry the line and column.
json::Read<StylePreset> parse_style_preset(std::string_view json_text);
// Reads a style from a parsed value (a style sent by the interface).
json::Read<StylePreset> parse_style_preset_value(const nlohmann::json& value);

}  // namespace qb::styles
