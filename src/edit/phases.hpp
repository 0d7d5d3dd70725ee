// The phases of the edit builder one by one, in the order `plan_edit` runs them, so that each
// can be checked on its own. Every phase reads the storyboard's scenes and the plan the phases
// before it filled, and adjusts the plan in place.
#pragma once

#include <span>
#include <string_view>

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

// The surprise moments of the video.
void choose_surprise_moments(Scenes scenes, const production::Production& production,
                             const ComponentCatalogue& catalogue, EditPlan& plan);

// Under the documentary-story rules, a pause of at least 0.95 s after the line before the turn.
void add_silence_before_turn(Scenes scenes, EditPlan& plan);

// The music's beat map and its pulse.
void analyse_music(const production::Production& production, std::span<const SoundFile> sounds,
                   const EditNeighbours& neighbours, EditPlan& plan);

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

}  // namespace qb::edit
