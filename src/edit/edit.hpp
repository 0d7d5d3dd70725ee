// Module edit/ (subsystem 18, namespace qb::edit): turning a production's storyboard, its
// narration, music and editing style into the timeline the renderer plays back.
//
// The builder is one strictly ordered sequence of phases over per-scene vectors (lengths,
// minimum lengths, transitions, voice offsets) and a few switches derived once at the start;
// each phase may adjust what the phases before it decided: the derived switches and the scenes
// that may show their graphic, the scene lengths with the fit to the requested running time,
// the surprise moments, the transitions and the placement of hard cuts against the narration,
// the music's beat grid with its start point and ending, the grade, and the scene layers:
// pictures, camera moves, layouts, components, text graphics and effects. `plan_edit` runs the
// phases up to the grade and returns what they decided; `build_edit_timeline` adds the scenes
// built on that plan and then the last phase, which assembles the timeline: the caption pages
// from the narration's word times, the narration and music clips with the music's volume
// curve, the ambience beds, the sound effects and the foley hand-over, the clips' open lengths,
// and the summary lines of the log.
//
// The motion catalogue's answers about components come in as the caller's catalogue (without
// one, no component is known). The builder measures the sound itself with the sound module (the
// ffmpeg beside the prepared sounds or on PATH, the music's beat analysis, loudness), reads the
// index of AI clips beside each generated clip and takes the story format's caption look from
// the renderer's presets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "profiles/profile.hpp"
#include "profiles/timing.hpp"
#include "sound/sound.hpp"
#include "timeline/timeline.hpp"
#include "timeline/word_timing.hpp"

namespace qb::production {
struct Production;
struct SceneAsset;
struct StoryScene;
}  // namespace qb::production
namespace qb::styles {
struct StylePreset;
}

namespace qb::edit {

// What the edit builder asks of the motion catalogue beyond the timing rules: whether a line
// speaks a number (digits or the number words of the catalogue's number-word table).
class ComponentCatalogue : public profiles::MotionComponentRules {
public:
    virtual bool text_has_number(std::string_view text) const = 0;
    // Fits the component's timing props (speed, fill time, events, run seconds) in place to the
    // seconds it stays on screen.
    virtual void normalize_timing_props(std::string_view name, json::Any& props, double seconds) const = 0;
    // Whether a component is a graphic in its own right rather than an accent over the picture:
    // false for "lowerThird", "ambientBackdrop", "highlightMarker", "arrowCallout" and
    // "accentShapes".
    virtual bool is_standalone_component(std::string_view name) const;
    // Where a component draws text in a W x H frame over its whole life: the rows (fractions of
    // the height, top and bottom) the motion library declares beside it; none inside when it
    // draws no text there, none outside when the library declares nothing for it.
    virtual std::optional<std::optional<std::pair<double, double>>> component_text_rows(std::string_view name,
                                                                                        double width,
                                                                                        double height) const;
    // The log line that compares the shares of footage, photos, motion graphics and empty
    // background (fractions of the running time) with the video type's plan.
    virtual std::string content_mix_line(std::string_view label, double video, double photos, double graphics,
                                         double empty, double video_min, double video_max, double graphics_min) const;
};

// The line that compares the shares of footage, photos, motion graphics and empty background
// (fractions of the running time) with a video type's targets, a warning sign after each share
// that misses them; the graphics target reads as its floor, max(target - 0.1, 0.3). The one
// form of both the motion design's plan report and the finished edit's report.
std::string content_mix_line(std::string_view label, double video, double photos, double graphics, double empty,
                             double video_min, double video_max, double graphics_target);

// The answers while no catalogue is installed: every component needs the least on-screen time
// a component ever needs (2.5 s), none is a full-screen graphic, and only decimal digits count
// as a number.
const ComponentCatalogue& catalogue_without_components();

// One prepared sound-effect or foley file of the production.
struct SoundFile {
    std::string name;
    std::filesystem::path path;
};

// Receives every log line of the builder at once; the caller appends it to the job's log.
using EditLog = std::function<void(std::string_view line)>;

// The switches and profiles every phase reads, derived once from the production and its style.
struct EditSwitches {
    // The effective video type's profile and the type's direction profile scaled by the style.
    const profiles::VideoTypeProfile* type_profile = nullptr;
    profiles::VideoTypeDirection format;
    // Film mode: every production except a mixed-mode one without any shot plan.
    bool cinematic = false;
    // The documentary-story cut rules (hook and climax burst, transition budget).
    bool story_cut_rules = false;
    bool fast_pacing = false;
    // Some scene carries a motion-design fingerprint.
    bool motion_keys = false;
    // Some component is drawn in the paper-craft medium.
    bool paper_craft = false;
    // The style's motion intensity under the production's visual intensity.
    double motion_strength = 1.0;
    // The hash every deterministic choice of the builder derives from.
    std::uint64_t seed = 0;
};

// A moment that breaks the rhythm of the video, tied to one scene.
enum class MomentKind : std::uint8_t {
    turn = 0,
    punchIn = 1,
    sectionChange = 2,
};

struct SurpriseMoment {
    std::size_t scene = 0;
    MomentKind kind = MomentKind::turn;
    bool operator==(const SurpriseMoment&) const = default;
};

// What the music decided.
struct MusicPlacement {
    // The beat map; none without music, ffmpeg or a successful analysis.
    std::optional<sound::MusicMap> map;
    // A clear regular pulse: tempo, confidence at least 0.25 and at least eight beats.
    bool pulse = false;
    // 60 / bpm with a pulse, else 0.55 s.
    double beat_period = 0.55;
    // Where in the track the music starts under the video.
    double offset = 0.0;
    // 0.8 s when the track's ending lands on the end of the video, else 2.5 s.
    double fade_out = 2.5;
};

// The results of the phases up to the grade, per scene in storyboard order.
struct EditPlan {
    EditSwitches switches;
    // Scenes that may show their storyboard graphic, ascending.
    std::vector<std::size_t> graphic_scenes;
    std::vector<double> lengths;
    // The least length to which a later phase may shrink each scene.
    std::vector<double> min_lengths;
    // The documentary-story fast shots; all false without those rules.
    std::vector<bool> fast_shots;
    // In priority order.
    std::vector<SurpriseMoment> moments;
    // The transition into each scene; the first scene's is a cut.
    std::vector<timeline::Transition> transitions;
    // Seconds from each scene's start to the start of its narration (negative: the narration
    // starts before the picture).
    std::vector<double> voice_offsets;
    MusicPlacement music;
    // The longest running time the phases after the squeeze towards the asked length may grow the
    // cut to (pauses run on to a beat, the music's own ending): the asked length and 4 %, a
    // margin inside the 5 % the quality check allows; none when no length was asked.
    double length_budget = 0.0;
    // The style's grade with the user's overrides.
    timeline::ColorGrade grade;
};

// Runs the phases of the edit builder up to the grade. Fails only with "Storyboard is missing."
// when the production has no storyboard (nothing is logged then); missing files, a missing
// ffmpeg or a failed music analysis only switch features off.
Result<EditPlan> plan_edit(const production::Production& production, const styles::StylePreset& style,
                           std::span<const SoundFile> sounds, const EditLog& log, const ComponentCatalogue& catalogue);

// Runs every phase and returns the finished timeline (1080 x 1920 at 30 frames per second) with
// its scenes, captions and audio clips; fails with "Storyboard is missing." or the first rule
// `validate_timeline` finds broken. Missing or odd picture and sound files never fail it: they
// lead to borrowed or colour pictures and to effects left out.
Result<timeline::Timeline> build_edit_timeline(const production::Production& production,
                                               const styles::StylePreset& style, std::span<const SoundFile> sounds,
                                               const EditLog& log, const ComponentCatalogue& catalogue);

// The camera of a picture layer for a move name ("panUp", "panDown", "panLeft", "panRight",
// "punchIn", "slowPushIn", "slowPullOut"; any other name drifts in the direction `variant`
// picks). Stills (`strong`) move further than footage; `amount` is the production's move
// amount, `length` the seconds the move lasts, `factor` the video type's move factor.
timeline::Motion camera_move_motion(std::string_view name, bool strong, double amount, double length, double factor,
                                    std::uint64_t variant);

// Where inside a clip of `source_length` seconds to start so that the `window` seconds shown
// stay clear of the clip's own cuts and close to `preferred`.
double choose_footage_in_point(double source_length, double window, double preferred, std::span<const double> cuts);

// The source of a secondary picture layer for an asset shown for `scene_length` seconds.
timeline::LayerSource asset_layer_source(const production::SceneAsset& asset, double scene_length);

// A narration spread over `duration` seconds from `start` without timings: each white-space
// word lasts in proportion to its characters plus one, with no gaps.
std::vector<timeline::WordTiming> estimate_word_timings(std::string_view text, double start, double duration);

// The length in seconds of a RIFF/WAVE file from the first bytes of the file and its size: the
// byte rate of its "fmt " chunk and the size of its "data" chunk (a size of 0 or 0xFFFFFFFF,
// as streaming writers leave it, is read from the file's length). None for anything else.
std::optional<double> wav_duration_from_header(std::string_view head, std::uint64_t file_size);

// The length of a WAV file, remembered per path while its size and modification time stay the
// same; safe to call from several threads. None when the file cannot be read or is no WAV.
std::optional<double> wav_duration_cached(const std::filesystem::path& path);

// The brightness samples (time, average luma) in ffmpeg's metadata print of signalstats.
std::vector<std::pair<double, double>> luma_samples_from_print(std::string_view output);

// The time of the flash in brightness samples: the first sample within 2 of the brightest,
// when the brightest lies at least 12 above the darkest sample up to it; none otherwise.
std::optional<double> flash_time(std::span<const std::pair<double, double>> samples);

// For each storyboard scene, the time on the timeline where an impact sound belongs: scenes
// that ask for a big hit or speak of an explosion (and are not graphic shots) get one just
// after their entry transition, later when their video brightens sharply; other scenes none.
// `first` is the index of the timeline scene of the first storyboard scene; without ffmpeg no
// video is measured.
std::vector<std::optional<double>> find_visual_peaks(std::span<const production::StoryScene> scenes, std::size_t first,
                                                     std::span<const timeline::Scene> timeline_scenes,
                                                     std::span<const double> starts,
                                                     const std::optional<std::filesystem::path>& ffmpeg);

// Whether a component's props hold readable text: a string of at least two letters or digits
// under one of the text keys ("title", "label", "items", ...), at any depth.
bool props_have_text(const nlohmann::json& value, bool under_text_key = false);

}  // namespace qb::edit
