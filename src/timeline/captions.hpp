// The caption track of a timeline: one style for every caption and the timed captions with their
// word timing. The style is also the caption section of an editing style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
    // The height of the caption's middle as a fraction of the frame height, when it stands
    // elsewhere than the style's own height (text on screen holds the style's rows).
    std::optional<double> position_y;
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

// Text that stands on screen from `start` to `end` seconds on the timeline's clock in the rows
// `top` to `bottom` (fractions of the frame height, 0 at the top).
struct TextOnScreen {
    double start = 0.0;
    double end = 0.0;
    double top = 0.0;
    double bottom = 1.0;
    // The text is the speaker's own words as they are said (kinetic type): a caption of them
    // that can find no room before the video ends is already on screen.
    bool speaks = false;
};

// Where captions may stand: the rows a caption takes at the style's own height, the heights a
// caption's middle may move to, and the end of the video.
struct CaptionRoom {
    double top = 0.0;
    double bottom = 0.0;
    double highest = 0.12;
    double lowest = 0.8;
    double video_end = 0.0;
    // The characters a page of the style holds.
    std::size_t page_chars = 0;
};

// What keeping the captions clear of text did.
struct CaptionsClear {
    int moved = 0;    // cues shown at other rows while text held their own
    int waited = 0;   // cues shown later, after the text that held every free row
    int crowded = 0;  // cues left where they cover least, for want of any free time before the end
    int spoken = 0;   // cues left out at the end, whose words the kinetic type on screen shows
};

// Keeps every caption off the rows of every text on screen, without losing a word: a cue whose
// words are all spoken before a text arrives ends where it arrives; a cue that would share rows
// with a text moves to the free rows nearest its own height; when no rows are free it waits
// until they are and shows its words then, joined with every cue said meanwhile, for their
// reading time but no longer than lets the next cue show within a second of its first word; the
// cues after it follow in turn. Cues are taken in time order and keep it.
CaptionsClear keep_captions_clear_of_text(std::vector<CaptionCue>& cues, std::span<const TextOnScreen> texts,
                                          const CaptionRoom& room);

// Reads an animation on its own from a name string or a {"name": null} object.
json::Read<CaptionAnimation> caption_animation_from_value(const nlohmann::json& value);

}  // namespace qb::timeline
