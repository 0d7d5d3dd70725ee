// Field tables of the caption track, its cues, words and style, and the caption animation.
#include "timeline/captions.hpp"

#include <nlohmann/json.hpp>

namespace qb::timeline {

// Binds the caption types to their JSON keys, from the whole track down to a single word. The
// track's table leads to the style's and the cue's, and the cue's to the word's. Animation names
// are matched by position, so this list keeps the enumerators' order: "karaoke" is third in both.
QB_JSON_ENUM(CaptionAnimation) {
    static constexpr std::string_view names[] = {"none", "fade", "karaoke", "wordByWord", "pop"};
    return {names};
}

// No field has a default here, so a key added later without one makes styles saved before it
// unreadable.
QB_JSON_RECORD(CaptionStyle) {
    static constexpr json::Field fields[] = {
        json::field<&CaptionStyle::preset>("preset"),
        json::field<&CaptionStyle::font>("font"),
        json::field<&CaptionStyle::size>("size"),
        json::field<&CaptionStyle::weight_bold>("weightBold"),
        json::field<&CaptionStyle::uppercase>("uppercase"),
        json::field<&CaptionStyle::color>("color"),
        json::field<&CaptionStyle::highlight_color>("highlightColor"),
        json::field<&CaptionStyle::outline_color>("outlineColor"),
        json::field<&CaptionStyle::outline>("outline"),
        json::field<&CaptionStyle::shadow>("shadow"),
        json::field<&CaptionStyle::background_box>("backgroundBox"),
        json::field<&CaptionStyle::position_y>("positionY"),
        json::field<&CaptionStyle::max_chars_per_line>("maxCharsPerLine"),
        json::field<&CaptionStyle::max_lines>("maxLines"),
        json::field<&CaptionStyle::animation>("animation"),
    };
    return {"CaptionStyle", fields};
}

QB_JSON_RECORD(CaptionWord) {
    static constexpr json::Field fields[] = {
        json::field<&CaptionWord::start>("start"),
        json::field<&CaptionWord::end>("end"),
        json::field<&CaptionWord::text>("text"),
        json::field<&CaptionWord::emphasis>("emphasis").with_default(),
    };
    return {"CaptionWord", fields};
}

// A cue without word timing may leave out "words" and gets an empty list. "positionY" is written
// only when set, so a cue at the style's own height carries no such key.
QB_JSON_RECORD(CaptionCue) {
    static constexpr json::Field fields[] = {
        json::field<&CaptionCue::start>("start"),
        json::field<&CaptionCue::end>("end"),
        json::field<&CaptionCue::text>("text"),
        json::field<&CaptionCue::words>("words").with_default(),
        json::field<&CaptionCue::position_y>("positionY").with_default().omit_if_none(),
    };
    return {"CaptionCue", fields};
}

QB_JSON_RECORD(CaptionTrack) {
    static constexpr json::Field fields[] = {
        json::field<&CaptionTrack::style>("style"),
        json::field<&CaptionTrack::cues>("cues"),
    };
    return {"CaptionTrack", fields};
}

// Uses the same name table as the style's "animation" key, so a name added there is accepted here
// too.
json::Read<CaptionAnimation> caption_animation_from_value(const nlohmann::json& value) {
    return json::read_value<CaptionAnimation>(value);
}

}  // namespace qb::timeline
