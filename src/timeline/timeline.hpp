// Module timeline/ (records): the editable video document and its parts, one header each, with
// the timed words of narration (word_timing.hpp).
//
// The editable video document: frame size and rate, the scenes in playing order, the audio
// clips, the caption track, the grade of the whole video and the graphics theme; its one JSON
// form, the timing every user of a timeline shares, and the validation that decides whether a
// timeline may be stored or rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"
#include "timeline/audio.hpp"
#include "timeline/captions.hpp"
#include "timeline/colour.hpp"
#include "timeline/grade.hpp"
#include "timeline/graphic.hpp"
#include "timeline/layer.hpp"
#include "timeline/motion.hpp"
#include "timeline/transition.hpp"

namespace qb::timeline {

// One narration word spoken in a scene, in seconds from the scene's start.
struct CueWord {
    double t = 0.0;
    double end = 0.0;
    std::string text;
    bool operator==(const CueWord&) const = default;
};
QB_JSON_RECORD(CueWord);

// The colours and fonts of the overlay graphics; default-constructed it is the default theme.
struct GraphicsTheme {
    std::string accent = "#F5B83D";
    std::string text = "#FFFFFF";
    std::string heading_font = "Bahnschrift";
    std::string body_font = "Segoe UI";
    bool operator==(const GraphicsTheme&) const = default;
};
QB_JSON_RECORD(GraphicsTheme);

// One scene; its duration includes the time its entry transition shares with the scene before.
struct Scene {
    std::string id;
    double duration = 0.0;  // seconds
    std::vector<Layer> layers;
    std::vector<Graphic> graphics;
    Transition transition_in;  // cut, 0 s
    ColorGrade grade;          // neutral
    std::optional<std::string> note;
    std::vector<Effect> effects;
    std::vector<CueWord> words;
    bool operator==(const Scene&) const = default;
};
QB_JSON_RECORD(Scene);

// The document of one finished video.
struct Timeline {
    std::uint32_t version = 1;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t fps = 30;
    std::vector<Scene> scenes;
    std::vector<AudioClip> audio;
    std::optional<CaptionTrack> captions;
    ColorGrade grade;     // neutral
    GraphicsTheme theme;  // the default theme
    bool operator==(const Timeline&) const = default;
};
QB_JSON_RECORD(Timeline);

// The theme a builder starts a new timeline from.
GraphicsTheme default_graphics_theme();

// The compact form stored in the production record; fails only on a matte path that is not UTF-8.
Result<std::string> serialize_timeline(const Timeline& timeline);
// The pretty form, two spaces per level, kept as the diagnostic copy of a failed render.
Result<std::string> serialize_timeline_pretty(const Timeline& timeline);
// The compact form of one scene, hashed into the renderer's segment cache keys.
Result<std::string> serialize_scene(const Scene& scene);
// The compact form of one graphic as the stored timeline has it, hashed into the motion overlay's
// cache keys; fails only on a component property that has no JSON form.
Result<std::string> serialize_graphic(const Graphic& graphic);
// The compact form of a theme, hashed into cache keys; it cannot fail.
std::string serialize_graphics_theme(const GraphicsTheme& theme);

// Reads a timeline from JSON text (an object or the positional array); errors carry positions.
json::Read<Timeline> parse_timeline(std::string_view json_text);
// Reads a timeline from a parsed value; errors carry no position.
json::Read<Timeline> parse_timeline_value(const nlohmann::json& value);

// Reads the `timeline` argument of `update_timeline` from the command's arguments; a failure
// carries the command layer's full "invalid args ..." text. The result is not validated.
Result<Timeline> timeline_from_json(const nlohmann::json& args);

// A scene's narration words as a JSON array of {"t", "end", "text"} objects.
nlohmann::json cue_words_value(const std::vector<CueWord>& words);

// The start of each scene on the video's clock, in scene order; each scene after the first
// overlaps its predecessor by its entry transition.
std::vector<double> scene_start_times(const Timeline& timeline);
// The total length of the video in seconds: the last scene's start plus its duration.
double timeline_duration(const Timeline& timeline);

// Whether the timeline may be stored or rendered: the first broken rule as an Invalid error
// whose message is one sentence for the user.
Status validate_timeline(const Timeline& timeline);
// validate_timeline, and then what a timeline the user edited must hold besides: every voice
// clip names its file, and no two voices play at once where `stored` (the timeline before the
// edit, when there was one) did not already overlap them. The editor's `update_timeline` checks
// with it.
Status check_edited_timeline(const Timeline& timeline, const Timeline* stored = nullptr);

}  // namespace qb::timeline
