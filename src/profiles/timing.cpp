/*
 * Measures a built timeline against minimum viewing and reading times and collects each violation
 * as a message in a PacingReport. check_timeline_pacing drives it: it works out each scene's start
 * and its incoming and outgoing transition lengths, runs check_scene on every scene, then checks
 * colour effects, spoken pauses and captions over the whole video. The one report is passed by
 * reference through all of these, so the order of calls is the order of its messages. Reading
 * times come from graphic_read_seconds, which asks the MotionComponentRules about components, and
 * check_scene and crowded_graphics both rely on it.
 */
#include "profiles/timing.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::profiles {

namespace {

using timeline::Graphic;
using timeline::GraphicKindComponent;
using timeline::Scene;

// Most checks compare against a value a little below the number their message states (the
// "test" values), so that rounding in the edit builder does not trip them.
constexpr double tolerance_sec = 0.03;
// The constants come in pairs: the plain value is printed in the message and the test value
// decides. A change to one needs the same change to its partner, or the message states a limit
// that is not the one applied.
constexpr double min_shot_sec = 2.0;
constexpr double min_shot_test_sec = 1.97;
constexpr double min_fast_shot_sec = 0.8;
constexpr double min_fast_shot_test_sec = 0.77;
constexpr double min_visible_sec = 1.37;
constexpr double min_fast_visible_sec = 0.77;
// The message for this check has 1.8 s written into its text, so the two must be changed together.
constexpr double min_part_sec = 1.77;
// Slightly above 1 so that a speed of 1 carrying a floating-point error still counts as normal
// speed.
constexpr double max_speed = 1.000001;
constexpr double min_before_cover_sec = 2.0;
constexpr double min_before_cover_test_sec = 1.97;
constexpr double min_graphic_sec = 2.5;
constexpr double min_graphic_test_sec = 2.47;
constexpr double reading_slack_sec = 0.25;
constexpr double min_pause_sec = 0.15;
constexpr double min_pause_test_sec = 0.12;
constexpr double min_caption_test_sec = 0.57;

// A graphic of one of these components is the scene's background, not something to read.
constexpr std::array<std::string_view, 4> background_components = {"mdkAtmos", "parallaxScene", "cinematicPlate",
                                                                    "ambientBackdrop"};
// Components that show the shot inside themselves and so take it off the screen.
constexpr std::array<std::string_view, 3> shot_covering_components = {"footageWindow", "footageCard3D",
                                                                      "shotShatter"};

std::size_t chars(std::string_view text) { return base::scalar_count(text); }
std::size_t optional_chars(const std::optional<std::string>& text) { return text ? chars(*text) : 0; }

// The reading time of a text of `count` characters.
double text_read_seconds(std::size_t count) {
    // Fourteen characters a second plus 0.6 s to notice the text, never below 2.5 s. Up to 26
    // characters the floor decides (26 / 14 + 0.6 is about 2.46); 42 characters need 3.0 + 0.6 =
    // 3.6 s.
    return std::max(static_cast<double>(count) / 14.0 + 0.6, min_graphic_sec);
}

const GraphicKindComponent* component_of(const Graphic& graphic) {
    // Returns null for every other kind of graphic; the pointer leads into the graphic itself and
    // is valid only as long as it is.
    return std::get_if<GraphicKindComponent>(&graphic.kind);
}

// How a graphic is named in messages.
std::string graphic_label(const Graphic& graphic) {
    if (std::holds_alternative<timeline::GraphicKindTitle>(graphic.kind)) return "title";
    if (std::holds_alternative<timeline::GraphicKindKineticText>(graphic.kind)) return "kinetic text";
    if (const auto* component = component_of(graphic)) return component->name;
    return "graphic";
}

bool is_colour(const timeline::LayerSource& source) {
    return std::holds_alternative<timeline::LayerSourceColor>(source);
}

// Whether the last spoken word closes a sentence, so a pause after it is expected.
bool ends_sentence(std::string_view word) {
    if (word.empty()) return false;
    // The text is UTF-8, so the last character may take several bytes; the loop decodes from the
    // front and keeps the final one. Only that character counts: a word ending in a comma does not
    // close a sentence, and an empty word has already returned false.
    std::size_t pos = 0;
    char32_t last = 0;
    while (pos < word.size()) last = base::next_scalar(word, pos);
    // U+201C is the closing quotation mark of Czech text.
    return last == U'.' || last == U'!' || last == U'?' || last == U'…' || last == U':' || last == U';' ||
           last == U'\u201C' || last == U'"';
}

// The checks of one scene, in their fixed order.
void check_scene(const Scene& scene, double start, double in_sec, double out_sec,
                 const MotionComponentRules& components, PacingReport& report) {
    const std::string& id = scene.id;
    const double duration = scene.duration;
    // The marker in the scene's note lowers the limits for the shot length and for the clearly
    // visible part; both are then tested at 0.77 s.
    const bool fast = scene.note && scene.note->find("[fast]") != std::string::npos;

    // Shot length.
    double shot = duration - out_sec;
    ++report.scenes;
    report.shortest_shot_sec = std::min(report.shortest_shot_sec, shot);
    double min_shot = fast ? min_fast_shot_sec : min_shot_sec;
    if (shot < (fast ? min_fast_shot_test_sec : min_shot_test_sec)) {
        report.errors.push_back(
            fmt::format("{} ({:.1f} s): shot lasts only {:.2f} s (min {} s)", id, start, shot, min_shot));
    }

    // The part no transition overlaps.
    double visible = duration - in_sec - out_sec;
    if (visible < (fast ? min_fast_visible_sec : min_visible_sec)) {
        report.errors.push_back(
            fmt::format("{} ({:.1f} s): clearly visible only {:.2f} s – transitions take the rest", id, start, visible));
    }

    // Cuts inside the scene: later full-frame picture layers that replace the base picture.
    std::vector<double> cuts;
    for (std::size_t i = 1; i < scene.layers.size(); ++i) {
        const auto& layer = scene.layers[i];
        // A layer with a rect fills only part of the frame and a colour is not a picture, so
        // neither makes a cut. A layer that starts within the first 0.3 s counts as part of the
        // opening picture.
        if (!layer.rect && !is_colour(layer.source) && layer.start > 0.3) cuts.push_back(layer.start);
    }
    // Parts are measured between neighbouring cuts, and layers need not be listed in order of
    // time.
    std::sort(cuts.begin(), cuts.end());
    double longest_part = 0.0;
    // One more part than there are cuts: cuts at 2 and 5 in an 8 s scene give parts of 2, 3 and 3
    // s. Without cuts the single part is the whole scene.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        double part_start = i == 0 ? 0.0 : cuts[i - 1];
        double part_end = i == cuts.size() ? duration : cuts[i];
        double part = part_end - part_start;
        if (i == 0 || part > longest_part) longest_part = part;
        if (part < min_part_sec) {
            report.errors.push_back(fmt::format("{} ({:.1f} s): cut inside the scene – part only {:.2f} s (min 1.8 s)",
                                                id, start + part_start, part));
        }
    }

    // Longest hold of one picture; a full-screen graphic may hold a little less.
    bool fullscreen_graphic = std::any_of(scene.graphics.begin(), scene.graphics.end(), [&](const Graphic& graphic) {
        // The two excluded names are backgrounds, which leave the picture limit in force. A
        // component the catalogue does not hold has no hint, so the comparison is false and the
        // picture limit applies to it as well.
        const auto* component = component_of(graphic);
        return component != nullptr && component->name != "ambientBackdrop" && component->name != "cinematicPlate" &&
               components.component_layout_hint(component->name) == "fullscreen-graphic";
    });
    double hold_limit = fullscreen_graphic ? 4.5 : 5.0;
    // Here the tolerance lies above the stated limit, 0.3 s in both cases. A hold of 5.0 s passes
    // for a picture but gives a warning when a full-screen graphic is present.
    if (longest_part - out_sec > (fullscreen_graphic ? 4.8 : 5.3)) {
        report.warnings.push_back(fmt::format("{} ({:.1f} s): one {} holds {:.1f} s (max {} s)", id, start,
                                              fullscreen_graphic ? "graphic" : "picture", longest_part - out_sec,
                                              hold_limit));
    }

    // Speed: footage is never sped up.
    for (const auto& layer : scene.layers) {
        const auto* video = std::get_if<timeline::LayerSourceVideo>(&layer.source);
        if (video != nullptr && video->speed > max_speed) {
            report.errors.push_back(fmt::format("{} ({:.1f} s): shot sped up {:.2f}× – speeding up is not allowed", id,
                                                start, video->speed));
        }
    }

    // Components that take the shot off the screen must leave it visible first.
    if (!scene.layers.empty() && !is_colour(scene.layers.front().source)) {
        for (const auto& graphic : scene.graphics) {
            const auto* component = component_of(graphic);
            if (component == nullptr) continue;
            // The listed components count whenever they start. A full-screen graphic counts only
            // when it comes in after 0.05 s, because one that is there from the start is the
            // scene's picture and interrupts nothing.
            bool covers = base::is_one_of(shot_covering_components, component->name) ||
                          (components.is_fullscreen_graphic(component->name) && graphic.start > 0.05);
            if (!covers) continue;
            // The time under the incoming transition does not count as seeing the shot: a cover at
            // 2.2 s after a 0.5 s transition leaves 1.7 s, which is an error.
            double shown = graphic.start - in_sec;
            if (shown < min_before_cover_test_sec) {
                report.errors.push_back(fmt::format("{} ({:.1f} s): shot is visible only {:.2f} s, then {} covers it (min {} s)",
                                                    id, start, shown, component->name, min_before_cover_sec));
            }
        }
    }

    // Graphics must stay long enough to be read.
    for (const auto& graphic : scene.graphics) {
        auto reading = graphic_read_seconds(graphic, components);
        // Skipped before the counters, so exempt graphics change neither the number of graphics
        // nor the shortest time in the report.
        if (reading.exempt) continue;
        ++report.graphics;
        // A graphic ends with its scene at the latest: one that starts at 3 s and lasts 5 s in a 6
        // s scene is on screen for 3 s.
        double on_screen = std::min(graphic.start + graphic.duration, duration) - graphic.start;
        report.shortest_graphic_sec = std::min(report.shortest_graphic_sec, on_screen);
        if (on_screen < min_graphic_test_sec) {
            report.errors.push_back(fmt::format("{} ({:.1f} s): {} only {:.2f} s on screen (min {} s)", id,
                                                start + graphic.start, graphic_label(graphic), on_screen,
                                                min_graphic_sec));
        } else if (on_screen < std::min(reading.seconds, duration) - tolerance_sec - reading_slack_sec) {
            report.warnings.push_back(fmt::format("{} ({:.1f} s): {} {:.2f} s – would need {:.1f} s to read", id,
                                                  start + graphic.start, graphic_label(graphic), on_screen,
                                                  reading.seconds));
        }
    }

    for (const auto& crowded : crowded_graphics(scene, components)) {
        report.errors.push_back(
            fmt::format("{} ({:.1f} s): next graphic came after only {:.2f} s – the previous one could not be read", id,
                        start + crowded.start_sec, crowded.gap_sec));
    }
}

// Desaturation must cover the shot's edges, or the colour flashes in or out.
void check_colour_effects(const timeline::Timeline& video, const std::vector<double>& starts,
                          PacingReport& report) {
    for (std::size_t k = 0; k < video.scenes.size(); ++k) {
        const auto& scene = video.scenes[k];
        // The start time serves only the message; the fallback keeps the index in range if there
        // are fewer start times than scenes.
        double start = k < starts.size() ? starts[k] : 0.0;
        for (const auto& effect : scene.effects) {
            if (effect.kind != timeline::EffectKind::desaturate) continue;
            double effect_end = effect.start + effect.duration;
            // Only a near miss is reported: an effect that starts at 0.4 s or later, or ends at
            // least 0.4 s before the scene does, passes. In a 4 s scene an effect from 0.2 to 3.8
            // s misses both edges yet gives one message, while one from 0.01 to 3.98 s is within
            // the tolerance.
            bool late = effect.start > tolerance_sec && effect.start < 0.4;
            bool early = scene.duration - tolerance_sec > effect_end && scene.duration - effect_end < 0.4;
            if (late || early) {
                report.errors.push_back(fmt::format(
                    "{} ({:.1f} s): colour effect does not cover the shot's start/end – colours will flash", scene.id,
                    start + effect.start));
            }
        }
    }
}

// Spoken sentences need a breath between them; words running on inside a sentence do not.
void check_spoken_pauses(const timeline::Timeline& video, PacingReport& report) {
    struct Spoken {
        double start;
        double end;
        // Points into the timeline's audio list, which outlives this local list.
        const std::string* id;
    };
    std::vector<Spoken> spoken;
    for (const auto& clip : video.audio) {
        // Without a duration the end of the clip is unknown, so no gap can be measured from it.
        if (clip.kind == timeline::AudioKind::voice && clip.duration) {
            spoken.push_back({clip.start, clip.start + *clip.duration, &clip.id});
        }
    }
    std::stable_sort(spoken.begin(), spoken.end(), [](const Spoken& a, const Spoken& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spoken.size(); ++i) {
        const auto& before = spoken[i - 1];
        const auto& after = spoken[i];
        double gap = after.start - before.end;
        // A voice clip is tied to its scene by name alone: the clip id must be the scene id
        // followed by "-vo".
        auto scene = std::find_if(video.scenes.begin(), video.scenes.end(),
                                  [&](const Scene& s) { return s.id + "-vo" == *before.id; });
        // The last word decides whether a pause is due. If the scene is not found or has no words,
        // there is nothing to judge by and the pause is demanded.
        bool matters = scene == video.scenes.end() || scene->words.empty() || ends_sentence(scene->words.back().text);
        // Overlapping clips give a negative gap and are caught here too. A sentence that ends at
        // 4.00 s followed by speech at 4.10 s leaves 0.10 s, below the tested 0.12 s.
        if (matters && gap < min_pause_test_sec) {
            report.errors.push_back(fmt::format(
                "{} ({:.1f} s): speech follows without a pause ({:.2f} s after the previous sentence, min {} s)",
                *after.id, after.start, gap, min_pause_sec));
        }
    }
}

void check_captions(const timeline::Timeline& video, PacingReport& report) {
    if (!video.captions) return;
    for (const auto& cue : video.captions->cues) {
        ++report.captions;
        double shown = cue.end - cue.start;
        report.shortest_caption_sec = std::min(report.shortest_caption_sec, shown);
        // Captions are reckoned faster than graphics, at 17 characters a second plus 0.3 s, and at
        // least 0.8 s. A cue of 34 characters needs 2.3 s and gets a warning below 2.27 s; below
        // 0.57 s it is an error whatever its length.
        double reading = std::max(static_cast<double>(chars(cue.text)) / 17.0 + 0.3, 0.8);
        if (shown < min_caption_test_sec) {
            report.errors.push_back(fmt::format("caption \"{}\" ({:.1f} s) only {:.2f} s", cue.text, cue.start, shown));
        } else if (shown < reading - tolerance_sec) {
            report.warnings.push_back(
                fmt::format("caption \"{}\" ({:.1f} s) {:.2f} s (reading {:.1f} s)", cue.text, cue.start, shown, reading));
        }
    }
}

}  // namespace

GraphicReadTime graphic_read_seconds(const Graphic& graphic, const MotionComponentRules& components) {
    using namespace timeline;
    // The branch is picked by the kind's type at compile time. A kind that no branch names lands
    // in the last one and is exempt without any compiler message, so a new readable kind needs its
    // own branch.
    return std::visit(
        [&](const auto& kind) -> GraphicReadTime {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, GraphicKindTitle>) {
                return {false, text_read_seconds(chars(kind.text) + optional_chars(kind.subtitle))};
            } else if constexpr (std::is_same_v<Kind, GraphicKindCounter>) {
                // The number itself reads like six characters.
                return {false, text_read_seconds(6 + optional_chars(kind.label))};
            } else if constexpr (std::is_same_v<Kind, GraphicKindCallout> || std::is_same_v<Kind, GraphicKindDateStamp>) {
                return {false, text_read_seconds(chars(kind.text))};
            } else if constexpr (std::is_same_v<Kind, GraphicKindLowerThird>) {
                return {false, text_read_seconds(chars(kind.title) + optional_chars(kind.subtitle))};
            } else if constexpr (std::is_same_v<Kind, GraphicKindKineticText>) {
                std::size_t count = 0;
                // The extra one stands for the space after each word: five words of five letters
                // count as 30 characters, about 2.74 s.
                for (const auto& word : kind.words) count += chars(word) + 1;
                return {false, text_read_seconds(count)};
            } else if constexpr (std::is_same_v<Kind, GraphicKindComponent>) {
                if (kind.name == "ambientBackdrop") return {true, 0.0};
                // The component rules' figure is used as it comes, without the 2.5 s floor that
                // the text kinds get.
                return {false, components.component_min_seconds(kind.name, kind.props)};
            } else {
                return {true, 0.0};
            }
        },
        graphic.kind);
}

std::vector<CrowdedGraphic> crowded_graphics(const Scene& scene, const MotionComponentRules& components) {
    struct Shown {
        double start;
        double end;
        const GraphicKindComponent* component;
    };
    std::vector<Shown> shown;
    for (const auto& graphic : scene.graphics) {
        if (graphic_read_seconds(graphic, components).exempt) continue;
        const auto* component = component_of(graphic);
        // Backgrounds are dropped before neighbours are formed, even those with a reading time, so
        // one lying between two texts does not hide how close the texts are.
        if (component != nullptr && base::is_one_of(background_components, component->name)) continue;
        shown.push_back({graphic.start, std::min(graphic.start + graphic.duration, scene.duration), component});
    }
    // Stable, so graphics that start together keep the order in which the scene lists them.
    std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.start < b.start; });
    const double readable = min_graphic_test_sec;
    std::vector<CrowdedGraphic> crowded;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        const auto& before = shown[i - 1];
        const auto& after = shown[i];
        // Measured from start to start, not from the end of the earlier graphic, because the
        // newcomer draws the eye away even while the earlier one is still showing.
        double gap = after.start - before.start;
        // Only a graphic that alone would have been readable is spoilt by the next one.
        if (gap < readable && before.end - before.start >= readable) {
            crowded.push_back({after.start, gap,
                               after.component ? std::optional<std::string>(after.component->name) : std::nullopt});
        }
    }
    return crowded;
}

PacingReport check_timeline_pacing(const timeline::Timeline& video, const MotionComponentRules& components) {
    PacingReport report;
    auto starts = timeline::scene_start_times(video);
    const auto& scenes = video.scenes;
    // The first scene has nothing to come in from, so its transition counts as zero, and so does a
    // negative duration.
    auto entry_sec = [&](std::size_t k) { return k == 0 ? 0.0 : std::max(scenes[k].transition_in.duration, 0.0); };
    for (std::size_t k = 0; k < scenes.size(); ++k) {
        double start = k < starts.size() ? starts[k] : 0.0;
        // A scene's outgoing transition is the next scene's incoming one; the last scene has none.
        // If scene 2 comes in over 0.5 s, scene 1 loses 0.5 s at its end.
        double out_sec = k + 1 < scenes.size() ? entry_sec(k + 1) : 0.0;
        check_scene(scenes[k], start, entry_sec(k), out_sec, components, report);
    }
    check_colour_effects(video, starts, report);
    check_spoken_pauses(video, report);
    check_captions(video, report);
    return report;
}

}  // namespace qb::profiles
