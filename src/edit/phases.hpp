// The phases of the edit builder one by one, in the order `plan_edit` runs them, so that each
// can be checked on its own. Every phase reads the storyboard's scenes and the plan the phases
// before it filled, and adjusts the plan in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "edit/edit.hpp"
#include "production/storyboard.hpp"

namespace qb::edit {

// The scenes of a storyboard.
using Scenes = std::span<const production::StoryScene>;

// The effective type, its profiles, film mode, the cut rules, the pacing and the seed.
EditSwitches derive_switches(const production::Production& production, const styles::StylePreset& style);

// The scenes that may show their graphic: those with a graphic and no picture, then the
// others with a graphic by kind (counter, date stamp, title, lower third, callout, others)
// while the set is below its share of the scenes, never two neighbours.
std::vector<std::size_t> choose_graphic_scenes(Scenes scenes, double graphics_density);

// The least on-screen time the components of a scene need; 0 without components.
double scene_visual_need(const production::StoryScene& scene, const ComponentCatalogue& catalogue);

// Scene lengths, minimum lengths and fast shots, then the fit to the requested running time.
void plan_scene_lengths(Scenes scenes, const production::Production& production, const ComponentCatalogue& catalogue,
                        EditPlan& plan, const EditLog& log);

// The running time of the planned cut: the lengths less the overlaps of the transitions placed
// so far.
double planned_video_length(const EditPlan& plan);

// Holds the cut to the asked length once the transitions have grown the scenes around their
// overlaps and a pause has been kept before the turn: when the cut runs more than 4 % over
// (a margin inside the 5 % the quality check allows), the pauses after the lines give way,
// scene by scene in proportion to what each has beyond its floor, until it runs 4 % over. A
// floor keeps each voice whole with a breath after it (where the next line starts early, that
// breath comes before it), the pause before the turn, each scene's least length and the room its
// transitions need; a scene without a voice keeps its length. Logs the change.
void hold_asked_length(Scenes scenes, double requested, EditPlan& plan, const EditLog& log);

// The surprise moments of the video.
void choose_surprise_moments(Scenes scenes, const production::Production& production,
                             const ComponentCatalogue& catalogue, EditPlan& plan);

// Under the documentary-story rules, a pause of at least 0.95 s after the line before the turn.
void add_silence_before_turn(Scenes scenes, EditPlan& plan);

// What the builder measures of the production's sound before its phases run: the ffmpeg of the
// sound analyses (beside the first prepared sound file, else on PATH) and the music's beat map
// (none without music, ffmpeg or a successful analysis).
struct MeasuredSound {
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<sound::MusicMap> music;
};
MeasuredSound measure_production_sound(const production::Production& production, std::span<const SoundFile> sounds);

// `plan_edit` on sound measured before: the phases up to the grade with this beat map.
Result<EditPlan> plan_measured_edit(const production::Production& production, const styles::StylePreset& style,
                                    const EditLog& log, const ComponentCatalogue& catalogue,
                                    const std::optional<sound::MusicMap>& music);

// `build_edit_timeline` on sound measured before; the loudness of the narration and the ambience
// is measured with that ffmpeg.
Result<timeline::Timeline> build_measured_edit_timeline(const production::Production& production,
                                                        const styles::StylePreset& style,
                                                        std::span<const SoundFile> sounds, const EditLog& log,
                                                        const ComponentCatalogue& catalogue,
                                                        const MeasuredSound& measured);

// The music's beat map and its pulse; nothing without the production's music.
void place_music(const production::Production& production, const std::optional<sound::MusicMap>& map, EditPlan& plan);

// The transition kind and length of every boundary, the documentary-story summary line, and
// the placement of hard cuts and voice offsets against the narration.
void plan_transitions(Scenes scenes, const styles::StylePreset& style, EditPlan& plan, const EditLog& log);

// Whether a new section's first line jumps in time: a place or date overlay, or one of its
// first six words is a time word or a year.
bool is_time_jump(const production::StoryScene& scene);

// The music's start point in the track, the snapping of cuts to its beats with the rhythm line,
// and the growth of the last scene so that the music's ending lands on the end of the video.
void fit_music(Scenes scenes, EditPlan& plan, const EditLog& log);

// The style's grade with the user's override values for the six grade names.
timeline::ColorGrade edit_grade(const styles::StylePreset& style, const production::Production& production);

// Lengths within this of a minimum count as reaching it.
inline constexpr double length_epsilon = 1e-9;

// Seconds of a scene's narration; 0 without a voice.
inline double voice_length(const production::StoryScene& scene) {
    return scene.voice ? scene.voice->duration_sec : 0.0;
}

// A scene whose picture is a full-frame graphic or black.
bool is_graphic_or_blackout(const production::StoryScene& scene);

// Whether a line ends a sentence: its last character (trailing white space removed) is a full
// stop, exclamation or question mark, straight double quote, colon, semicolon, ellipsis or
// left double quotation mark.
bool ends_sentence(std::string_view narration);

// Everything the layer phase reads besides the scene it builds.
struct LayerPhase {
    Scenes scenes;
    const production::Production& production;
    const styles::StylePreset& style;
    const EditPlan& plan;
    const ComponentCatalogue& catalogue;
    const EditLog& log;
};

// What the layer phase carries from scene to scene.
struct LayerLoopState {
    // 0.8 for stories and mysteries, 1.2 for facts and top lists, else 1.
    double type_factor = 1.0;
    // The motion strength within 0.1 ... 1.2.
    double move_amount = 1.0;
    std::uint64_t move_variant = 0;
    std::string previous_move;
    timeline::GraphicAnimation title_animation = timeline::GraphicAnimation::rise;
    // Video-wide counts of the fast effects and light leaks kept so far.
    int fast_effects = 0;
    int light_leaks = 0;
    std::set<std::size_t> borrowed;
    std::set<std::size_t> card_or_kinetic;
    std::set<std::size_t> blackout_or_kinetic;
};

// The state before the first scene.
LayerLoopState start_layer_loop(const EditPlan& plan, std::uint64_t seed);

// One scene while the layer phase builds it.
struct SceneWork {
    std::size_t index = 0;
    std::uint64_t hash = 0;
    double length = 0.0;
    // "footage" for a scene without components, else its visual mode.
    std::string mode;
    // The mode word has seven letters ("footage", "graphic").
    bool full_frame = false;
    std::string layout;
    // The source length of the main layer's clip (its duration, or the scene length).
    double source_length = 0.0;
    // Where the scene starts on the video's clock.
    double timeline_start = 0.0;
    timeline::Scene scene;
};

// The FNV-1a hash of the scene id XOR the production seed.
std::uint64_t scene_hash(std::string_view id, std::uint64_t seed);

// A regular file by its own metadata: not a folder, not a symbolic link, not missing.
bool is_usable_file(const std::string& path);

// The scene's mode, full-frame flag and layout words.
void classify_scene(const production::StoryScene& story, SceneWork& work);

// The "-l1" layer: own picture, a neighbour's, or a colour; its fit, move, in-point and speed.
void add_main_picture(const LayerPhase& phase, LayerLoopState& state, SceneWork& work);
// The graphic or blackout background and the layout's layers.
void add_layout_layers(const LayerPhase& phase, LayerLoopState& state, SceneWork& work);
// The opening still of an AI clip shorter than its scene.
void add_opening_still(const LayerPhase& phase, SceneWork& work);
// Where a scene that shows one still longer than the longest hold cuts to its next picture: one
// cut less than `parts`, each 0.1 s before a spoken word when one lies near the even split, no
// part shorter than the shortest part nor, less the outgoing transition `out`, longer than the
// longest hold. `word_starts` are on the scene's clock.
std::vector<double> hold_cut_times(double length, double out, std::size_t parts, std::span<const double> word_starts);
// A still (a picture layer or a moving plate) held longer than the longest hold cuts to the
// scene's next usable picture, or to a closer framing of the same still when it has none.
void keep_holds_short(const LayerPhase& phase, SceneWork& work);
// The narration words on the scene's clock, 0.2 s early.
std::vector<timeline::WordTiming> shift_voice_words(const production::StoryScene& story, double voice_offset);
// The component graphics with their starts, spacing and ends; drops are logged.
void add_component_graphics(const LayerPhase& phase, SceneWork& work);
// In a scene with no picture but a colour, the graphic that ends last stays to the scene's end.
void hold_last_graphic(const LayerPhase& phase, SceneWork& work);
// Kinetic text with its shape and slam shake, the listed effects, then the storyboard graphic
// or the lead title.
void add_text_graphics_and_effects(const LayerPhase& phase, LayerLoopState& state, SceneWork& work);

// The scenes of the timeline and the set of blackout and kinetic scenes.
struct SceneLayers {
    std::vector<timeline::Scene> scenes;
    std::set<std::size_t> blackout_or_kinetic;
};
SceneLayers build_scene_layers(const LayerPhase& phase);

// Everything the last phase reads besides the timeline it fills.
struct FinishPhase {
    Scenes scenes;
    const production::Production& production;
    const styles::StylePreset& style;
    const EditPlan& plan;
    const ComponentCatalogue& catalogue;
    std::span<const SoundFile> sounds;
    const EditLog& log;
    // The ffmpeg of the sound analyses; none switches voice levels, ambience and brightness
    // measurements off.
    std::optional<std::filesystem::path> ffmpeg;
    // The timeline scenes' starts and the end of the video.
    std::vector<double> starts;
    double end = 0.0;

    // The file of the first prepared sound of that name.
    std::optional<std::filesystem::path> sound(std::string_view name) const;
    // The loudness of a file from the sound module's cache, measured with `ffmpeg` when it has
    // none; the floor without ffmpeg.
    double loudness(const std::filesystem::path& file) const;
};

// The spoken words of the video in storyboard order, each with the index of its scene.
struct TimedWords {
    std::vector<timeline::WordTiming> words;
    std::vector<std::size_t> scene_of;
};

// The timeline record before any audio or caption: the scenes, the grade and the theme.
timeline::Timeline start_timeline(const FinishPhase& phase, std::vector<timeline::Scene> scenes);
// Callout and inset-map components kept clear of the scene's transitions; too short ones go.
void fit_callout_windows(timeline::Timeline& timeline);
// The words of every scene (timed by the voice or estimated) with numbers written as digits;
// the voice clips are appended to the timeline on the way.
TimedWords gather_timed_words(const FinishPhase& phase, timeline::Timeline& timeline);
// The style's captions with the user's overrides, tuned by the format in film mode.
timeline::CaptionStyle edit_caption_style(const FinishPhase& phase);
// The rows (fractions of the frame's height, top and bottom) that a graphic drawing text or a
// marker beside text covers at any moment of its life in a frame of w x h pixels: titles,
// kinetic text, lower thirds, callouts, location pins, counters, statistic cards and date
// stamps. None for the other kinds.
std::optional<std::pair<double, double>> text_graphic_rows(const timeline::Graphic& graphic, double w, double h);
// Every text the timeline's graphics show, with its time on the video and its rows: the native
// kinds' from `text_graphic_rows`, a component's from the rows its library declares (the whole
// frame for a component that shows text and declares none).
std::vector<timeline::TextOnScreen> texts_on_screen(const timeline::Timeline& timeline, std::span<const double> starts,
                                                    const ComponentCatalogue& catalogue);
// The caption track from the timed words; none when no cue survives. A caption never shares
// rows with a text on screen: it moves to free rows or waits, and keeps every word.
void build_caption_track(const FinishPhase& phase, const TimedWords& words,
                         const std::set<std::size_t>& blackout_or_kinetic, timeline::Timeline& timeline);
// The caption pages of a list of words under a style, before holds and merging.
std::vector<timeline::CaptionCue> page_caption_words(std::span<const timeline::WordTiming> words,
                                                     const timeline::CaptionStyle& style,
                                                     const std::set<std::string, std::less<>>& emphasis);
// Cue ends held a little longer, never across the middle of a transition.
void hold_caption_cues(std::vector<timeline::CaptionCue>& cues, const timeline::Timeline& timeline,
                       std::span<const double> starts);
// Cues too short to read joined to a neighbour; returns the number of merges.
int merge_short_cues(std::vector<timeline::CaptionCue>& cues, std::size_t hard_budget);
// The times at which the rendered picture changes scene, on the rendered video's clock: the
// first frame of each scene after the first, or the middle of the frames its incoming
// transition blends. The renderer shows every scene for whole frames, so these may lie a frame
// or two from the timeline's own scene starts.
std::vector<double> picture_cut_times(const timeline::Timeline& timeline);
// Pages split where their words run across a cut (the words after it join the next page when
// `hard_budget` characters allow), page changes within half a second of a cut moved onto the
// cut (`lead` seconds before it: half a frame), and blanks shorter than half a second between
// two pages closed.
void close_caption_blinks(std::vector<timeline::CaptionCue>& cues, std::span<const double> boundaries,
                          std::size_t hard_budget, double lead);

// The narration's loudness plus 2 LU from the first four voices; none without ffmpeg or any
// loud enough voice.
std::optional<double> measure_voice_level(const FinishPhase& phase);
// A short silence of the music before the turn: from `start` to the turn's narration at `turn`.
struct MusicDip {
    double start = 0.0;
    double turn = 0.0;
};
// The music bed and its volume curve; returns the dip it made.
std::optional<MusicDip> add_music_clip(const FinishPhase& phase, std::optional<double> voice_level,
                                       timeline::Timeline& timeline);
// The ambience beds under the picture.
void add_ambience(const FinishPhase& phase, std::optional<double> voice_level, timeline::Timeline& timeline);
// Transition, component, kinetic and storyboard sound effects, then the foley cues.
void add_sound_effects(const FinishPhase& phase, std::optional<double> voice_level, std::optional<MusicDip> dip,
                       timeline::Timeline& timeline);
// Lengths for the voice and effect clips that were left open.
void fill_open_lengths(const FinishPhase& phase, timeline::Timeline& timeline);
// The summary lines, validation and the readability check.
Status summarize_edit(const FinishPhase& phase, const timeline::Timeline& timeline);

}  // namespace qb::edit
