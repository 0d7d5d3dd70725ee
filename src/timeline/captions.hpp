// The caption track of a timeline: one style for every caption and the timed captions with their
// word timing. The style is also the caption section of an editing style.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"

namespace qb::timeline {

// How the words of each caption appear.
enum class CaptionAnimation { none, fade, karaoke, wordByWord, pop };
QB_JSON_ENUM(CaptionAnimation);

// The look of every caption; there is no default style, every key is required.
struct CaptionStyle {
    std::string preset;  // "pro:<look>" selects one of the renderer's layered looks
    std::string font;
    std::uint32_t size = 0;  // pixels of a 1080-wide frame
    bool weight_bold = false;
    bool uppercase = false;
    std::string color;
    std::string highlight_color;
    std::string outline_color;
    double outline = 0.0;  // pixels of a 1080-wide frame
    double shadow = 0.0;   // pixels of a 1080-wide frame
    bool background_box = false;
    double position_y = 0.0;  // fraction of the frame height, 0 at the top
    std::uint32_t max_chars_per_line = 0;
    std::uint32_t max_lines = 0;
    CaptionAnimation animation = CaptionAnimation::none;
    bool operator==(const CaptionStyle&) const = default;
};
QB_JSON_RECORD(CaptionStyle);

// One word of a caption, on the timeline's clock.
struct CaptionWord {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    bool emphasis = false;  // drawn in the highlight colour
    bool operator==(const CaptionWord&) const = default;
};
QB_JSON_RECORD(CaptionWord);

// One caption, shown from `start` to `end` seconds on the timeline's clock.
struct CaptionCue {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    std::vector<CaptionWord> words;  // empty without word timing
    bool operator==(const CaptionCue&) const = default;
};
QB_JSON_RECORD(CaptionCue);

// The captions of one timeline.
struct CaptionTrack {
    CaptionStyle style;
    std::vector<CaptionCue> cues;
    bool operator==(const CaptionTrack&) const = default;
};
QB_JSON_RECORD(CaptionTrack);

// Reads an animation on its own from a name string or a {"name": null} object.
json::Read<CaptionAnimation> caption_animation_from_value(const nlohmann::json& value);

}  // namespace qb::timeline
