// The validation of a timeline: fixed rules in a fixed order, the first broken one reported as
// one sentence; then a last check that every number has a JSON form that reads back.
#include "timeline/timeline.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::timeline {

// Accepts exactly "#" and six hex digits in either case, so "#FFF" and a form with alpha digits
// are refused. The length test comes first, which keeps text[0] from being read on an empty
// string.
bool is_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

namespace {

// [low, high] and (low, high]; written so that a value that is not a number is outside both.
bool in_closed_range(double value, double low, double high) { return value >= low && value <= high; }
bool in_left_open_range(double value, double low, double high) { return value > low && value <= high; }

// One rule for both ends of a motion and for the keys of a camera path, so the two ways of moving
// the camera share the same limits. The bounds themselves pass.
bool camera_ok(double zoom, double cx, double cy) {
    return in_closed_range(zoom, 1.0, 4.0) && in_closed_range(cx, 0.0, 1.0) && in_closed_range(cy, 0.0, 1.0);
}

// Two decimals whatever the process locale is ("900.00").
std::string two_decimals(double value) {
    // The fixed form of a huge value such as 1e300 does not fit in 64 characters; to_chars then
    // reports an error and the text becomes "?". This matters because the function also prints
    // durations that were just refused for being out of range.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc{}) return "?";
    // to_chars writes no terminating NUL, so the end has to come from result.ptr.
    return std::string(buffer, result.ptr);
}

constexpr std::size_t max_camera_keys = 120;

Status refuse_timeline(std::string message) { return fail(AppError::invalid(std::move(message))); }

// The layer rules come in two halves. The caller runs this half over all layers of a scene before
// it starts the second, so a bad opacity in the second layer is reported ahead of a bad placement
// in the first. An empty result means that this half holds.
std::optional<std::string> first_layer_problem(const Layer& layer) {
    if (!in_closed_range(layer.opacity, 0.0, 1.0)) return fmt::format("Layer {}: opacity outside 0–1.", layer.id);
    const Camera& from = layer.motion.from;
    const Camera& to = layer.motion.to;
    if (!camera_ok(from.zoom, from.cx, from.cy) || !camera_ok(to.zoom, to.cx, to.cy))
        return fmt::format("Layer {}: camera outside the allowed range (zoom 1–4, centre 0–1).", layer.id);
    if (layer.camera_path) {
        const auto& keys = *layer.camera_path;
        if (keys.size() > max_camera_keys)
            return fmt::format("Layer {}: camera path has too many keys (max {}).", layer.id, max_camera_keys);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const CameraKey& key = keys[k];
            // Times may repeat but not go back: 0, 1.5, 1.5 passes and 0, 1.5, 1.2 fails at the
            // third key. The k == 0 test must stand before keys[k - 1] is read, and the finite
            // test is needed because infinity would pass key.t >= 0.
            bool time_ok = std::isfinite(key.t) && key.t >= 0.0 && (k == 0 || key.t >= keys[k - 1].t);
            if (!time_ok || !camera_ok(key.zoom, key.cx, key.cy))
                return fmt::format("Layer {}: invalid camera path key (time order, zoom 1–4, centre 0–1).", layer.id);
        }
    }
    // Only video and colour sources have a rule here; the paths of video and image sources are
    // checked later in validate_timeline.
    if (const auto* video = std::get_if<LayerSourceVideo>(&layer.source)) {
        if (!in_closed_range(video->speed, 0.25, 4.0)) return fmt::format("Layer {}: speed outside 0.25–4×.", layer.id);
    } else if (const auto* colour = std::get_if<LayerSourceColor>(&layer.source)) {
        if (!is_hex_colour(colour->hex)) return fmt::format("Layer {}: invalid colour {}.", layer.id, colour->hex);
    }
    return std::nullopt;
}

std::optional<std::string> second_layer_problem(const Layer& layer) {
    if (layer.rect) {
        const Rect& r = *layer.rect;
        // The size has an open lower bound, so a width of exactly 0.02 is refused while 1.5
        // passes. The position may go below 0 and above 1, down to -0.5 and up to 1.5.
        if (!in_left_open_range(r.w, 0.02, 1.5) || !in_left_open_range(r.h, 0.02, 1.5) ||
            !in_closed_range(r.x, -0.5, 1.5) || !in_closed_range(r.y, -0.5, 1.5))
            return fmt::format("Layer {}: invalid placement.", layer.id);
    }
    // Written as a negated <= because every ordered comparison with NaN is false: abs > 45 would
    // let a NaN rotation through, while this form refuses it.
    if (!(std::abs(layer.rotation) <= 45.0) || !in_closed_range(layer.shadow, 0.0, 1.0) ||
        !in_closed_range(layer.enter_duration, 0.0, 3.0))
        return fmt::format("Layer {}: invalid rotation/shadow/animation.", layer.id);
    // A layer without a border skips both tests. A border of width 0 is accepted, but its colour
    // must still be well formed.
    if (layer.border && (!is_hex_colour(layer.border->color) || !in_closed_range(layer.border->width, 0.0, 60.0)))
        return fmt::format("Layer {}: invalid frame.", layer.id);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Numbers that are not finite. They are written as null, which no number field reads back, so
// a stored timeline holding one could never be loaded again. The rules above already refuse
// them where a value must lie in a range; this walk finds them everywhere else, in document
// order, and names the record and the key.

class FiniteCheck {
public:
    // Holds the first problem met, and later finds do not replace it. The order of the calls below
    // therefore decides which message the user gets.
    std::optional<std::string> problem;

    // Notes `value` under `key` of the record that `where` names, unless a problem was found.
    void number(const std::string& where, std::string_view key, double value) {
        if (!problem && !std::isfinite(value)) problem = fmt::format("{}: {} is not a finite number.", where, key);
    }
    // An absent optional is no problem: only a value that is present has to be finite.
    void number(const std::string& where, std::string_view key, const std::optional<double>& value) {
        if (value) number(where, key, *value);
    }
    // Shared by the scene grades and the grade of the whole video; `where` tells them apart in the
    // message.
    void grade(const std::string& where, const ColorGrade& g) {
        number(where, "brightness", g.brightness);
        number(where, "contrast", g.contrast);
        number(where, "saturation", g.saturation);
        number(where, "temperature", g.temperature);
        number(where, "vignette", g.vignette);
        number(where, "grain", g.grain);
    }
    // A free value built in memory may hold a number the writer can only turn into null.
    void free_value(const std::string& where, std::string_view key, const nlohmann::json& value) {
        // Stops the recursion early once something was found, here or in an earlier field.
        if (problem) return;
        if (value.is_number_float() && !std::isfinite(value.get<double>())) {
            problem = fmt::format("{}: {} holds a number that is not finite.", where, key);
            return;
        }
        // Goes through the elements of arrays and the values of objects at any depth. The key
        // stays that of the outermost field, so a bad number deep inside the props is still
        // reported under "kind.props".
        if (value.is_structured())
            for (const auto& element : value) free_value(where, key, element);
    }

    void layer(const Layer& layer) {
        std::string where = fmt::format("Layer {}", layer.id);
        std::visit(
            [&](const auto& source) {
                using S = std::decay_t<decltype(source)>;
                // The test has to be made at compile time, because the lambda is instantiated for
                // every source type and the others need not have these members.
                if constexpr (std::is_same_v<S, LayerSourceVideo>) {
                    number(where, "source.inSec", source.in_sec);
                    number(where, "source.speed", source.speed);
                    number(where, "source.volumeDb", source.volume_db);
                }
            },
            layer.source);
        // The start and duration of a layer have no range rule above, so this walk is what refuses
        // an infinite or NaN value in them.
        number(where, "start", layer.start);
        number(where, "duration", layer.duration);
        const Motion& m = layer.motion;
        number(where, "motion.from.zoom", m.from.zoom);
        number(where, "motion.from.cx", m.from.cx);
        number(where, "motion.from.cy", m.from.cy);
        number(where, "motion.to.zoom", m.to.zoom);
        number(where, "motion.to.cx", m.to.cx);
        number(where, "motion.to.cy", m.to.cy);
        number(where, "opacity", layer.opacity);
        if (layer.rect) {
            number(where, "rect.x", layer.rect->x);
            number(where, "rect.y", layer.rect->y);
            number(where, "rect.w", layer.rect->w);
            number(where, "rect.h", layer.rect->h);
        }
        // Of the mask kinds only the rounded one is examined for a number.
        if (const auto* rounded = std::get_if<LayerMaskRounded>(&layer.mask))
            number(where, "mask.radius", rounded->radius);
        if (layer.border) number(where, "border.width", layer.border->width);
        number(where, "shadow", layer.shadow);
        number(where, "rotation", layer.rotation);
        number(where, "enterDuration", layer.enter_duration);
        if (layer.camera_path) {
            for (std::size_t k = 0; k < layer.camera_path->size(); ++k) {
                const CameraKey& key = (*layer.camera_path)[k];
                // Positions in messages count from 1, so the key at index 0 is reported as "camera
                // path key 1".
                std::string at = fmt::format("{} camera path key {}", where, k + 1);
                number(at, "t", key.t);
                number(at, "zoom", key.zoom);
                number(at, "cx", key.cx);
                number(at, "cy", key.cy);
            }
        }
        number(where, "subjectMatteOffset", layer.subject_matte_offset);
    }

    void graphic(const Graphic& graphic) {
        std::string where = fmt::format("Graphic {}", graphic.id);
        number(where, "start", graphic.start);
        number(where, "duration", graphic.duration);
        // Overload resolution picks the graphic_kind function for the kind held. A kind added to
        // the variant needs an overload of its own, even an empty one, or this call does not
        // compile.
        std::visit([&](const auto& kind) { graphic_kind(where, kind); }, graphic.kind);
    }

    void graphic_kind(const std::string& where, const GraphicKindTitle& k) { number(where, "kind.y", k.y); }
    void graphic_kind(const std::string& where, const GraphicKindCounter& k) {
        number(where, "kind.from", k.from);
        number(where, "kind.to", k.to);
        number(where, "kind.y", k.y);
    }
    void graphic_kind(const std::string& where, const GraphicKindCallout& k) {
        number(where, "kind.x", k.x);
        number(where, "kind.y", k.y);
    }
    void graphic_kind(const std::string& where, const GraphicKindHighlightBox& k) {
        number(where, "kind.x", k.x);
        number(where, "kind.y", k.y);
        number(where, "kind.w", k.w);
        number(where, "kind.h", k.h);
    }
    // Empty on purpose: the visit above needs an overload for this kind too, though there is no
    // number to check.
    void graphic_kind(const std::string&, const GraphicKindDateStamp&) {}
    void graphic_kind(const std::string&, const GraphicKindLowerThird&) {}
    void graphic_kind(const std::string& where, const GraphicKindProgressBar& k) {
        number(where, "kind.from", k.from);
        number(where, "kind.to", k.to);
    }
    void graphic_kind(const std::string& where, const GraphicKindKineticText& k) { number(where, "kind.y", k.y); }
    void graphic_kind(const std::string& where, const GraphicKindShape& k) {
        number(where, "kind.x", k.x);
        number(where, "kind.y", k.y);
        number(where, "kind.w", k.w);
        number(where, "kind.h", k.h);
        number(where, "kind.x2", k.x2);
        number(where, "kind.y2", k.y2);
        number(where, "kind.stroke", k.stroke);
        number(where, "kind.drawOn", k.draw_on);
    }
    void graphic_kind(const std::string&, const GraphicKindFrame&) {}
    void graphic_kind(const std::string& where, const GraphicKindStatCard& k) {
        number(where, "kind.value", k.value);
        number(where, "kind.y", k.y);
    }
    void graphic_kind(const std::string& where, const GraphicKindLocationPin& k) {
        number(where, "kind.x", k.x);
        number(where, "kind.y", k.y);
    }
    // The props are free JSON without fixed fields, so they are searched recursively instead of
    // field by field.
    void graphic_kind(const std::string& where, const GraphicKindComponent& k) {
        free_value(where, "kind.props", k.props.get());
    }

    void scene(const Scene& scene) {
        std::string where = fmt::format("Scene {}", scene.id);
        number(where, "duration", scene.duration);
        for (const Layer& l : scene.layers) layer(l);
        for (const Graphic& g : scene.graphics) graphic(g);
        // The first scene's transition is included here. The overlap rules skip it because it
        // joins nothing, but its duration is still part of the document.
        number(where + " transition", "duration", scene.transition_in.duration);
        grade(where + " grade", scene.grade);
        for (std::size_t k = 0; k < scene.effects.size(); ++k) {
            const Effect& e = scene.effects[k];
            std::string at = fmt::format("{} effect {}", where, k + 1);
            number(at, "start", e.start);
            number(at, "duration", e.duration);
            number(at, "intensity", e.intensity);
        }
        for (std::size_t k = 0; k < scene.words.size(); ++k) {
            std::string at = fmt::format("{} word {}", where, k + 1);
            number(at, "t", scene.words[k].t);
            number(at, "end", scene.words[k].end);
        }
    }

    // Works on values the audio rules let through: they bound only the start and the upper end of
    // the volume, and a NaN slips past both comparisons.
    void audio(const AudioClip& clip) {
        std::string where = fmt::format("Audio {}", clip.id);
        number(where, "start", clip.start);
        number(where, "inSec", clip.in_sec);
        number(where, "duration", clip.duration);
        number(where, "volumeDb", clip.volume_db);
        number(where, "fadeIn", clip.fade_in);
        number(where, "fadeOut", clip.fade_out);
        for (std::size_t k = 0; k < clip.automation.size(); ++k) {
            std::string at = fmt::format("{} automation key {}", where, k + 1);
            number(at, "time", clip.automation[k].time_sec);
            number(at, "gain", clip.automation[k].gain_db);
        }
    }

    void captions(const CaptionTrack& track) {
        number("Captions style", "outline", track.style.outline);
        number("Captions style", "shadow", track.style.shadow);
        number("Captions style", "positionY", track.style.position_y);
        // The messages identify a cue by its text. Cue times need this walk because the start >=
        // end rule is false when either one is NaN.
        for (const CaptionCue& cue : track.cues) {
            std::string where = fmt::format("Caption '{}'", cue.text);
            number(where, "start", cue.start);
            number(where, "end", cue.end);
            for (std::size_t k = 0; k < cue.words.size(); ++k) {
                std::string at = fmt::format("{} word {}", where, k + 1);
                number(at, "start", cue.words[k].start);
                number(at, "end", cue.words[k].end);
            }
        }
    }

    // Goes through scenes, audio, captions and then the grade of the whole video, which makes a
    // problem in a scene win over one in an audio clip.
    void timeline(const Timeline& t) {
        for (const Scene& s : t.scenes) scene(s);
        for (const AudioClip& clip : t.audio) audio(clip);
        if (t.captions) captions(*t.captions);
        grade("Timeline grade", t.grade);
    }
};

}  // namespace

namespace {

// How far a timed voice clip runs into a later one, in seconds; negative where a gap lies between.
double voice_overlap(const AudioClip& first, const AudioClip& later) {
    // The first clip must have a duration, which callers ensure with timed_voice. A clip from 0 s
    // lasting 5 s overlaps one starting at 4.5 s by 0.5 s; a start at 6 s gives -1.
    return first.start + *first.duration - later.start;
}

// Guards the dereference in voice_overlap. Voice clips without a duration are left out of the
// overlap check, since their end is not known.
bool timed_voice(const AudioClip& clip) {
    return clip.kind == AudioKind::voice && clip.duration && std::isfinite(*clip.duration) && std::isfinite(clip.start);
}

// The scene a voice clip speaks for: the one it is named after ("{scene id}-vo"), else the one
// it starts in; its index from 0.
std::size_t scene_of_voice(const Timeline& timeline, const AudioClip& clip) {
    // The name wins over the position: a clip called "s2-vo" belongs to scene "s2" even when its
    // start lies in another scene.
    for (std::size_t k = 0; k < timeline.scenes.size(); ++k)
        if (timeline.scenes[k].id + "-vo" == clip.id) return k;
    const auto starts = scene_start_times(timeline);
    std::size_t found = 0;
    // The last scene starting at or before the clip wins. The extra millisecond absorbs rounding:
    // a clip at 9.9995 s counts as part of a scene that starts at 10 s. If no start qualifies, the
    // index stays 0.
    for (std::size_t k = 0; k < starts.size(); ++k)
        if (starts[k] <= clip.start + 0.001) found = k;
    return found;
}

// Two voices may not speak at once because of an edit: a scene made shorter than its narration
// pulls the next scene's voice over the end of its own, and their captions over each other. What
// the stored timeline already overlapped stays allowed, so a timeline the builder laid out with a
// voice running into its neighbour can still be edited elsewhere; only more overlap is refused.
Status check_voices_apart(const Timeline& timeline, const Timeline* stored) {
    constexpr double tolerance_sec = 0.02;  // the fade a voice clip ends with
    // Gives the overlap the same two clips, matched by id, already had in the stored timeline. It
    // is 0 without a stored timeline or when either clip is missing there or was not timed.
    auto before = [&](const AudioClip& first, const AudioClip& later) -> double {
        if (!stored) return 0.0;
        const AudioClip* old_first = nullptr;
        const AudioClip* old_later = nullptr;
        for (const AudioClip& clip : stored->audio) {
            if (!timed_voice(clip)) continue;
            if (clip.id == first.id) old_first = &clip;
            if (clip.id == later.id) old_later = &clip;
        }
        // If the two clips stood in the opposite order before, the old overlap was a different one
        // and earns no allowance.
        if (!old_first || !old_later || old_later->start < old_first->start) return 0.0;
        // A gap in the stored timeline counts as 0, not as a negative overlap, so clips that once
        // lay far apart may still be moved up to each other.
        return std::max(voice_overlap(*old_first, *old_later), 0.0);
    };
    for (const AudioClip& first : timeline.audio) {
        if (!timed_voice(first)) continue;
        for (const AudioClip& later : timeline.audio) {
            // Looks at a pair only with the earlier clip as `first`, so each pair is judged once
            // and the overlap is measured from the right end.
            if (&later == &first || !timed_voice(later) || later.start < first.start) continue;
            // Two clips with equal starts would otherwise be judged twice. Both lie in the same
            // vector, so comparing addresses is well defined and makes the one listed earlier
            // `first`.
            if (later.start == first.start && &later < &first) continue;
            const double overlap = voice_overlap(first, later);
            // With a stored overlap of 0.30 s, a new one of 0.31 s passes and one of 0.50 s is
            // refused. Without a stored overlap, 0.01 s passes as part of the fade and 0.50 s is
            // refused.
            if (overlap <= tolerance_sec || overlap <= before(first, later) + tolerance_sec) continue;
            return refuse_timeline(
                fmt::format("Scene {} is shorter than its narration ({} s): two voices would play at once for {} s.",
                            scene_of_voice(timeline, first) + 1, two_decimals(*first.duration), two_decimals(overlap)));
        }
    }
    return {};
}

}  // namespace

// The general rules run first, so the voice checks work on scenes with unique ids and on finite
// times. A path of blanks counts as no file, because it is trimmed before the test. With a null
// `stored`, overlaps get no allowance beyond the tolerance.
Status check_edited_timeline(const Timeline& timeline, const Timeline* stored) {
    TRY(validate_timeline(timeline));
    // A voice clip is the narration itself: without its file the render could only fail later,
    // with a missing file that has no name. The edit builder places a voice clip before its file
    // exists; the editor's own timeline must name it.
    for (const AudioClip& clip : timeline.audio)
        if (clip.kind == AudioKind::voice && base::trim(clip.path).empty())
            return refuse_timeline(fmt::format("Audio {}: the voice clip names no file.", clip.id));
    return check_voices_apart(timeline, stored);
}

// Checks the frame, then each scene in turn, then paths, audio and captions, and finally that the
// numbers are finite. It returns at the first broken rule, so the order decides which sentence the
// user reads; moving a rule changes the message for a timeline that breaks several.
Status validate_timeline(const Timeline& timeline) {
    if (timeline.version != 1) return refuse_timeline(fmt::format("Unsupported timeline version {}", timeline.version));
    // Both limits are allowed, and an odd side such as 1081 is refused.
    auto frame_side_ok = [](std::uint32_t side) { return side >= 64 && side <= 4096 && side % 2 == 0; };
    if (!frame_side_ok(timeline.width) || !frame_side_ok(timeline.height))
        return refuse_timeline("Invalid resolution (even numbers 64–4096).");
    if (timeline.fps < 12 || timeline.fps > 120) return refuse_timeline("Invalid frame rate (12–120).");
    // The total length used for the audio clips runs to the end of the last scene, so there has to
    // be one.
    if (timeline.scenes.empty()) return refuse_timeline("The timeline has no scenes.");

    // The set holds views into the scene ids, not copies; that works because the timeline is const
    // here and outlives the set.
    std::unordered_set<std::string_view> seen_ids;
    seen_ids.reserve(timeline.scenes.size());
    for (std::size_t k = 0; k < timeline.scenes.size(); ++k) {
        const Scene& scene = timeline.scenes[k];
        if (!seen_ids.insert(scene.id).second) return refuse_timeline(fmt::format("Duplicate scene id {}", scene.id));
        // Exactly 0.05 s is refused and 600 s passes. NaN and infinity fail here too, so the
        // comparisons with scene.duration below work on a finite number.
        if (!in_left_open_range(scene.duration, 0.05, 600.0))
            return refuse_timeline(
                fmt::format("Scene {}: invalid duration {}s", scene.id, two_decimals(scene.duration)));
        if (scene.layers.empty()) return refuse_timeline(fmt::format("Scene {} has no picture layer.", scene.id));

        // The first scene's entry transition joins nothing, so it is not examined.
        if (k > 0) {
            double overlap = scene.transition_in.duration;
            // Negating the equality also refuses a NaN duration on a cut.
            if (scene.transition_in.kind == TransitionKind::cut && !(overlap == 0.0))
                return refuse_timeline(fmt::format("Scene {}: a cut must not have a transition duration.", scene.id));
            // The shorter neighbour sets the limit: between scenes of 4 s and 10 s the transition
            // may last 2 s, and 2.5 s is refused. As a scene gives up at most half its length at
            // either end, its entry and exit transitions cannot overlap each other.
            double shorter = std::min(scene.duration, timeline.scenes[k - 1].duration);
            if (overlap < 0.0 || overlap > shorter / 2.0)
                return refuse_timeline(
                    fmt::format("Scene {}: the transition is longer than half the scene.", scene.id));
        }

        for (const Layer& layer : scene.layers)
            if (auto problem = first_layer_problem(layer)) return refuse_timeline(std::move(*problem));
        for (const Layer& layer : scene.layers)
            if (auto problem = second_layer_problem(layer)) return refuse_timeline(std::move(*problem));

        for (const Effect& effect : scene.effects) {
            // Only the start is held to the scene: in a scene of 5 s an effect may begin at 4.9 s
            // and last 3 s. The 0.01 s is slack for rounding.
            bool outside = effect.start < 0.0 || effect.duration <= 0.0 || effect.start > scene.duration + 0.01;
            if (outside || !in_closed_range(effect.intensity, 0.0, 1.0))
                return refuse_timeline(fmt::format("Scene {}: effect outside the scene range.", scene.id));
        }
        for (const Graphic& graphic : scene.graphics) {
            // Unlike an effect, a graphic must also end inside the scene. In a scene of 5 s, a
            // start of 4 s with 1.005 s passes thanks to the slack, and 1.2 s is refused.
            if (graphic.start < 0.0 || graphic.duration <= 0.0 ||
                graphic.start + graphic.duration > scene.duration + 0.01)
                return refuse_timeline(fmt::format("Graphic {} extends past scene {}.", graphic.id, scene.id));
        }
    }

    // A path the system would read differently from its text (cut at a NUL byte) is refused
    // here, before a render opens whatever the shorter name points to.
    for (const Scene& scene : timeline.scenes)
        for (const Layer& layer : scene.layers) {
            // Stays null for a source that is neither video nor image, which then has no path to
            // check. This loop follows the one over the scenes, so a range error in the last scene
            // is reported before a bad path in the first.
            const std::string* path = nullptr;
            if (const auto* video = std::get_if<LayerSourceVideo>(&layer.source)) path = &video->path;
            if (const auto* image = std::get_if<LayerSourceImage>(&layer.source)) path = &image->path;
            if (path) TRY(base::check_path_text(*path));
        }

    // Taken after the scene rules, when durations and overlaps have been checked. A clip may start
    // exactly at the total; where it ends is not limited here.
    double total = timeline_duration(timeline);
    for (const AudioClip& clip : timeline.audio) {
        TRY(base::check_path_text(clip.path));
        if (clip.start < 0.0 || clip.start > total)
            return refuse_timeline(fmt::format("Audio {} starts outside the timeline.", clip.id));
        // Only loudness has a limit: quieter values pass, and minus infinity is left to the finite
        // check at the end.
        if (clip.volume_db > 12.0) return refuse_timeline(fmt::format("Audio {}: volume above +12 dB.", clip.id));
    }

    if (timeline.captions) {
        const CaptionStyle& style = timeline.captions->style;
        // Loops over pointers so that the three strings are not copied into the list.
        for (const std::string* colour : {&style.color, &style.highlight_color, &style.outline_color})
            if (!is_hex_colour(*colour)) return refuse_timeline(fmt::format("Captions: invalid colour {}.", *colour));
        // A cue of zero length is refused as well, since equal start and end meet the condition.
        for (const CaptionCue& cue : timeline.captions->cues)
            if (cue.start >= cue.end)
                return refuse_timeline(fmt::format("Caption '{}' ends before it starts.", cue.text));
    }

    // Comes last so that the more specific range messages win. It catches what plain comparisons
    // let through, such as a NaN in a graphic's start, for which start < 0 and the end test are
    // both false.
    FiniteCheck finite;
    finite.timeline(timeline);
    if (finite.problem) return refuse_timeline(std::move(*finite.problem));
    return {};
}

}  // namespace qb::timeline
