// Short sound effects of an edit: accents under transitions, a pop, tick or hit when a motion
// component appears, the slam of a kinetic headline, the effects the storyboard asks for
// (within the style's budget, spaced apart and kept out of the silence before the turn), and
// the hand-over to the foley planner.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "edit/phases.hpp"
#include "production/production.hpp"
#include "sound/foley.hpp"
#include "styles/styles.hpp"

namespace qb::edit {

namespace {

using timeline::TransitionKind;

// What one transition contributes: the name of a sound file and its level in dB. The name is only
// looked up later, so an accent can be chosen although the production has no such file.
struct Accent {
    std::string_view sound;
    double gain = 0.0;
};

// The mode flags of this pass, set once in `add_sound_effects`. `accents` is only ever true
// together with `cinematic`, so the cases below distinguish three situations: plain, cinematic
// with accents and cinematic without them.
struct Switches {
    bool cinematic = false;
    bool accents = false;
    bool camera_led = false;
};

// Picks the accent for a scene's entry transition, or none when the transition stays silent in the
// current mode. The order of the tests matters: `accents` comes first, so a whip gives -19 dB in
// cinematic mode with accents, -14 dB in plain mode and nothing in cinematic mode without accents.
std::optional<Accent> transition_accent(TransitionKind kind, const Switches& s) {
    const bool plain = !s.cinematic;
    switch (kind) {
        case TransitionKind::wipeLeft:
        case TransitionKind::shapeReveal:
        case TransitionKind::stripes:
            if (s.accents) return Accent{"whoosh_short", -19};
            return std::nullopt;
        case TransitionKind::slideLeft:
        case TransitionKind::slideUp: return Accent{"whoosh_short", plain ? -14.0 : -22.0};
        case TransitionKind::whip:
            if (s.accents) return Accent{"whoosh_short", -19};
            if (plain) return Accent{"whoosh_short", -14};
            return std::nullopt;
        case TransitionKind::zoomIn:
            if (!plain) return Accent{"whoosh_low", -24};
            return std::nullopt;
        case TransitionKind::zoomThrough:
        case TransitionKind::whipBlur:
            if (s.accents) return Accent{"whoosh_short", -19};
            if (!plain && s.camera_led) return Accent{"whoosh_deep", -24};
            if (plain) return Accent{"whoosh_short", -14};
            return std::nullopt;
        case TransitionKind::paperTear:
            if (!plain) return Accent{"fx_paper_tear", -20};
            return std::nullopt;
        case TransitionKind::glitch:
            if (plain) return Accent{"glitch", -14};
            return std::nullopt;
        case TransitionKind::flash:
            if (plain) return Accent{"pop", -14};
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Maps a motion component to its sound. Cinematic mode without accents returns before the table,
// so there even `wordReveal`, silent in the table, gets the short whoosh. In the other modes a
// name the table doesn't list falls through to that whoosh.
std::optional<std::string_view> component_sound(std::string_view name, bool cinematic, bool sound_accents) {
    if (cinematic && !sound_accents) return "whoosh_short";
    auto in = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (in({"iconGrid", "barChart", "searchBar", "locationPin", "percentRing", "messageBubbles"})) return "pop";
    if (in({"checklist", "analogClock", "statCounter", "digitalTimer", "calendarDate", "progressSteps"})) return "tick";
    if (name == "glitchText") return "glitch";
    if (in({"warningAlert", "newsHeadline"})) return "impact";
    if (in({"wordReveal", "accentShapes", "horizonScene"})) return std::nullopt;
    return "whoosh_short";
}

// Rises lead up to a scene instead of landing on it, so they get their own start time and a limit
// of one per video.
bool is_rise(std::string_view name) {
    return name.starts_with("riser") || name == "swoosh_up" || name == "reverse_cymbal";
}
// Big hits may be moved to a measured visual peak, may then exceed the budget, and face a looser
// spacing test.
bool is_big(std::string_view name) { return name == "boom" || name == "boom_bass" || name == "impact_big"; }

bool always_admitted(std::string_view name) {
    constexpr std::string_view names[] = {"boom",        "tick",          "click",          "impact",
                                          "thunder",     "sub_drop",      "boom_bass",      "heartbeat",
                                          "typewriter",  "whoosh_low",    "impact_big",     "impact_soft",
                                          "whoosh_deep", "clock_ticking", "camera_shutter", "typewriter_ding"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Builds the clip shared by all effects placed here. `in_sec` is the point inside the file where
// playback begins, and the 0.05 s fade keeps the end from cutting off hard.
timeline::AudioClip effect_clip(std::string id, const std::filesystem::path& path, double start, double in_sec,
                                double gain) {
    timeline::AudioClip clip;
    clip.id = std::move(id);
    clip.kind = timeline::AudioKind::sfx;
    clip.path = path.string();
    clip.start = start;
    clip.in_sec = in_sec;
    clip.volume_db = gain;
    clip.fade_out = 0.05;
    return clip;
}

// The storyboard's own effects, placed per scene.
void add_storyboard_effects(const FinishPhase& phase, const Switches& s, std::optional<MusicDip> dip,
                            const std::vector<std::optional<double>>& peaks, timeline::Timeline& timeline) {
    const auto& scenes = phase.scenes;
    const double density = phase.style.sound.sfx_density;
    std::size_t budget = 0;
    // Any density above zero allows at least one effect. The product is rounded up, so 10 scenes
    // at 0.25 give 3; the tiny subtraction stops floating-point noise just above a whole number
    // from adding another.
    if (density > 0.0)
        budget = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(scenes.size() * density - 1e-9)));
    // Starts with the effects already on the timeline, so ordinary storyboard sounds keep their
    // distance from transition and component accents as well as from each other.
    std::vector<double> starts;
    for (const auto& clip : timeline.audio)
        if (clip.kind == timeline::AudioKind::sfx) starts.push_back(clip.start);
    std::size_t placed = 0;
    int rises = 0;
    const bool fast = phase.plan.switches.fast_pacing;

    for (std::size_t i = 0; i < scenes.size() && i < timeline.scenes.size(); ++i) {
        const auto& story = scenes[i];
        const double t = phase.starts[i];
        const double d = timeline.scenes[i].transition_in.duration;
        const bool peak = i < peaks.size() && peaks[i].has_value();
        for (const auto& name : story.sfx) {
            const bool big = is_big(name);
            // A big hit with a visual peak passes even when the budget is spent or zero, but it
            // still counts as placed and so uses up room for later effects.
            if (placed >= budget && !(big && peak)) continue;
            // Outside fast pacing, these three need a scene intensity of at least 0.8.
            if (!fast && (name == "boom" || name == "impact" || name == "glitch") && story.intensity < 0.8) continue;
            if (name.starts_with("amb_") || name == "ambient_drone") continue;
            bool admitted = always_admitted(name) ||
                            (s.accents && (name == "pop" || name == "whoosh" || name == "whoosh_short")) ||
                            !s.cinematic;
            // Cinematic mode takes no rises, and plain mode one per video. Only a rise that was
            // really placed counts, so one rejected further down leaves the chance to a later
            // scene.
            if (is_rise(name) && (s.cinematic || rises > 0)) admitted = false;
            if (!admitted) continue;
            auto path = phase.sound(name);
            if (!path) continue;

            double start = 0.0;
            double gain = 0.0;
            // Start and level depend on the role of the sound. A rise begins 2 s before the scene,
            // clamped to zero; hits sit in the middle of the entry transition, so a scene at 10 s
            // with a 0.4 s transition gets its `boom` at 10.2 s.
            if (is_rise(name)) {
                start = std::max(t - 2.0, 0.0);
                gain = -27;
            } else if (s.cinematic && (name == "sub_drop" || name == "impact_soft")) {
                start = t + d / 2.0;
                gain = -24;
            } else if (s.cinematic) {
                start = t + 0.1;
                gain = -22;
            } else if (name == "boom" || name == "impact") {
                start = t + d / 2.0;
                gain = -12;
            } else if (name == "whoosh" || name == "whoosh_short") {
                start = std::max(t - 0.15, 0.0);
                gain = -14;
            } else {
                start = t + 0.1;
                gain = -16;
            }
            double in_sec = 0.0;
            // The measured peak replaces the start chosen above and may begin playback inside the
            // file; the level stays as chosen.
            if (big && peak) {
                auto placement = sound::sound_peak_time(*path, *peaks[i]);
                start = placement.start;
                in_sec = placement.in_sec;
            }

            bool crowded = false;
            // A big hit is checked against the current clips but ignores transition accents,
            // component accents and ambience, so these can't push it out. Another storyboard
            // effect or a headline slam less than 0.35 s away still does.
            if (big) {
                for (const auto& clip : timeline.audio)
                    if (clip.kind == timeline::AudioKind::sfx && !clip.id.ends_with("-tsfx") &&
                        !clip.id.ends_with("-csfx") && clip.id.find("-amb") == std::string::npos &&
                        std::abs(clip.start - start) < 0.35)
                        crowded = true;
            } else {
                crowded =
                    std::any_of(starts.begin(), starts.end(), [&](double o) { return std::abs(o - start) < 0.35; });
            }
            if (crowded) continue;
            if (start >= phase.end) continue;
            if (dip) {
                // A file whose length can't be read is assumed to last 2 s. With that length, a
                // sound starting at 10 s is skipped when the silence begins at 11.5 s, because it
                // would ring into it.
                const double length = wav_duration_cached(*path).value_or(2.0);
                if (start <= dip->start && dip->start < start + length) {
                    phase.log(
                        fmt::format("{}: sound {} skipped \u2013 it would play into a cut to silence", story.id, name));
                    continue;
                }
                // A sound that would start inside the silence is held back until the turn that
                // ends it.
                if (dip->start < start && start < dip->turn) start = dip->turn;
            }
            timeline.audio.push_back(effect_clip(fmt::format("{}-sfx-{}", story.id, name), *path, start, in_sec, gain));
            starts.push_back(start);
            ++placed;
            if (is_rise(name)) ++rises;
        }
    }
}

}  // namespace

// Adds effects in a fixed order: transition, component and headline accents scene by scene, then
// the storyboard's effects, then foley. The later steps read `timeline.audio` to space themselves
// against what is already there, so reordering them changes which sounds survive. `phase.starts`
// must run parallel to the timeline's scenes.
void add_sound_effects(const FinishPhase& phase, std::optional<double> voice_level, std::optional<MusicDip> dip,
                       timeline::Timeline& timeline) {
    const auto& format = phase.plan.switches.format;
    Switches s;
    s.cinematic = phase.plan.switches.cinematic;
    s.accents = s.cinematic && format.edit_small_3 != 0;
    s.camera_led = format.camera_led_transitions;
    // The floor of 1 keeps the frame arithmetic below from dividing by zero.
    const double fps = std::max<double>(timeline.fps, 1.0);

    const std::size_t n = timeline.scenes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& scene = timeline.scenes[i];
        const double t = phase.starts[i];
        const double d = scene.transition_in.duration;
        bool transition_sound = false;
        if (i >= 1) {
            if (auto accent = transition_accent(scene.transition_in.kind, s)) {
                // Set as soon as the transition calls for an accent, whether or not its file
                // exists; it later silences components that appear right at the scene's start.
                transition_sound = true;
                std::string_view name = accent->sound;
                double gain = accent->gain;
                auto path = phase.sound(name);
                // Without the paper sound a quieter whoosh stands in. Changing `name` also moves
                // it to the frame-based timing below.
                if (!path && name == "fx_paper_tear") {
                    name = "whoosh_short";
                    gain = -22;
                    path = phase.sound(name);
                }
                if (path) {
                    double start = 0.0;
                    double in_sec = 0.0;
                    if (name == "fx_paper_tear") {
                        // The tear starts half a transition before the scene: a scene at 5 s with
                        // a 0.6 s transition gives 4.7 s.
                        start = std::max(t - d / 2.0, 0.0);
                    } else {
                        // Aims the sound at the middle of the transition in whole frames. At 30
                        // fps, 0.4 s is 12 frames: a glitch or flash targets frame 6 (0.2 s), the
                        // others 5.5 frames (about 0.183 s).
                        const double frames = std::max(std::round(d * fps), 1.0);
                        const bool hard = scene.transition_in.kind == TransitionKind::glitch ||
                                          scene.transition_in.kind == TransitionKind::flash;
                        const double m =
                            hard ? std::max(std::floor(frames / 2.0), 1.0) : std::max(frames - 1.0, 0.0) / 2.0;
                        auto placement = sound::sound_peak_time(*path, t + m / fps);
                        start = placement.start;
                        in_sec = placement.in_sec;
                    }
                    auto clip = effect_clip(scene.id + "-tsfx", *path, start, in_sec, gain);
                    // A clip that begins inside its file gets a short fade-in, since it may start
                    // in the middle of the waveform and click.
                    clip.fade_in = in_sec > 0.0 ? 0.03 : 0.0;
                    timeline.audio.push_back(std::move(clip));
                }
            }
        }

        for (const auto& graphic : scene.graphics) {
            const auto* component = std::get_if<timeline::GraphicKindComponent>(&graphic.kind);
            if (!component) continue;
            const auto& name = component->name;
            if (name == "cinematicPlate") continue;
            if (s.cinematic && (name == "filmTitle" || name == "cinematicTitle" || name == "lowerThird")) continue;
            auto sound = component_sound(name, s.cinematic, format.edit_small_3 != 0);
            if (!sound) continue;
            const double at = t + graphic.start;
            if (at >= phase.end) continue;
            // A component appearing within the first quarter second would double the transition's
            // accent, so it stays silent.
            if (graphic.start < 0.25 && transition_sound) continue;
            // Both bounds are exclusive: a component that appears exactly at the turn keeps its
            // sound.
            if (dip && dip->start < at && at < dip->turn) continue;
            double gain = 0.0;
            if (!s.cinematic)
                gain = *sound == "impact" ? -20.0 : -18.0;
            else
                gain = format.edit_small_3 != 0 ? -21.0 : -24.0;
            if (auto path = phase.sound(*sound))
                timeline.audio.push_back(
                    effect_clip(fmt::format("{}-{}-csfx", scene.id, graphic.id), *path, at, 0.0, gain));
        }

        for (const auto& graphic : scene.graphics) {
            const auto* kinetic = std::get_if<timeline::GraphicKindKineticText>(&graphic.kind);
            // The slam is timed from the scene's start, not the graphic's, and the loop stops
            // after the first slam, so a scene gets at most one.
            if (!kinetic || kinetic->style != "slam") continue;
            if (auto path = phase.sound("impact"))
                timeline.audio.push_back(effect_clip(scene.id + "-kinsfx", *path, t + 0.15, 0.0, -13));
            break;
        }
    }

    // Measured once and used twice, for the big storyboard hits and for the foley planner, so both
    // work from the same moments. Index 0 pairs the first storyboard scene with the first timeline
    // scene.
    const auto peaks = find_visual_peaks(phase.scenes, 0, timeline.scenes, phase.starts, phase.ffmpeg);
    add_storyboard_effects(phase, s, dip, peaks, timeline);

    sound::FoleyPlanInput input;
    input.reference_lufs = voice_level;
    if (dip) {
        input.has_silence = true;
        input.silence_start = dip->start;
        input.silence_end = dip->turn;
    }
    input.scenes.assign(phase.scenes.begin(), phase.scenes.end());
    input.scene_starts = phase.starts;
    input.voice_offsets = phase.plan.voice_offsets;
    for (const auto& file : phase.sounds) input.sounds.push_back({file.name, file.path});
    // The planner is told about every effect placed so far except ambience, with ids, so that it
    // can name clips to remove.
    for (const auto& clip : timeline.audio)
        if (clip.kind == timeline::AudioKind::sfx && clip.id.find("-amb") == std::string::npos)
            input.existing_sfx.push_back({clip.start, clip.id});
    input.visual_peaks = peaks;
    input.total_duration = phase.end;
    input.sfx_density = phase.style.sound.sfx_density;
    auto foley = sound::plan_foley_cues(input);
    for (const auto& line : foley.log) phase.log(line);
    // Removal comes before the planner's own clips are appended, so an id on the removal list can
    // only hit clips that were already there.
    std::erase_if(timeline.audio, [&](const timeline::AudioClip& clip) {
        return std::find(foley.remove_clip_ids.begin(), foley.remove_clip_ids.end(), clip.id) !=
               foley.remove_clip_ids.end();
    });
    for (auto& clip : foley.clips) timeline.audio.push_back(std::move(clip));
}

}  // namespace qb::edit
