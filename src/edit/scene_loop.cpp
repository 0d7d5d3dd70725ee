// The layer phase of the edit builder: one pass over the storyboard that turns every scene into
// a timeline scene with its pictures, graphics, effects, words, entry transition, note and
// grade; and the builder's entry point that runs every phase and validates the result.
#include <algorithm>

#include "edit/phases.hpp"
#include "production/production.hpp"
#include "styles/styles.hpp"

namespace qb::edit {

namespace {

// A picture shown again from a neighbour is darkened so that it reads as a recollection.
constexpr timeline::ColorGrade borrowed_grade{-0.2, 1.06, 0.55, 0.0, 0.55, 0.0};
constexpr timeline::ColorGrade card_grade{-0.07, 1.08, 0.85, 0.0, 0.45, 0.0};

double type_factor_of(std::string_view type) {
    if (type == "story" || type == "mystery") return 0.8;
    if (type == "facts" || type == "top_list") return 1.2;
    return 1.0;
}

}  // namespace

LayerLoopState start_layer_loop(const EditPlan& plan, std::uint64_t seed) {
    LayerLoopState state;
    state.type_factor = plan.switches.type_profile ? type_factor_of(plan.switches.type_profile->id) : 1.0;
    state.move_amount = std::clamp(plan.switches.motion_strength, 0.1, 1.2);
    state.move_variant = seed % 6;
    state.title_animation =
        plan.switches.fast_pacing ? timeline::GraphicAnimation::pop : timeline::GraphicAnimation::rise;
    return state;
}

SceneLayers build_scene_layers(const LayerPhase& phase) {
    const EditPlan& plan = phase.plan;
    LayerLoopState state = start_layer_loop(plan, plan.switches.seed);
    SceneLayers out;
    double clock = 0.0;
    for (std::size_t i = 0; i < phase.scenes.size(); ++i) {
        const auto& story = phase.scenes[i];
        SceneWork work;
        work.index = i;
        work.hash = scene_hash(story.id, plan.switches.seed);
        work.length = plan.lengths[i];
        work.timeline_start = clock - plan.transitions[i].duration;
        clock = work.timeline_start + work.length;
        work.scene.id = story.id;
        work.scene.duration = work.length;
        classify_scene(story, work);

        add_main_picture(phase, state, work);
        add_layout_layers(phase, state, work);
        add_opening_still(phase, work);
        for (const auto& word : shift_voice_words(story, plan.voice_offsets[i]))
            work.scene.words.push_back(timeline::CueWord{word.start, word.end, word.text});
        add_component_graphics(phase, work);
        add_text_graphics_and_effects(phase, state, work);
        hold_last_graphic(phase, work);
        // After the last graphic has taken the rest of a plain-coloured scene, so that a moving
        // plate is seen at its whole length before it is cut.
        keep_holds_short(phase, work);

        work.scene.transition_in = plan.transitions[i];
        work.scene.note = i < plan.fast_shots.size() && plan.fast_shots[i] ? story.purpose + " [fast]" : story.purpose;
        if (state.borrowed.count(i))
            work.scene.grade = borrowed_grade;
        else if (state.card_or_kinetic.count(i))
            work.scene.grade = card_grade;
        out.scenes.push_back(std::move(work.scene));
    }
    out.blackout_or_kinetic = std::move(state.blackout_or_kinetic);
    return out;
}

Result<timeline::Timeline> build_edit_timeline(const production::Production& production,
                                               const styles::StylePreset& style, std::span<const SoundFile> sounds,
                                               const EditLog& log, const ComponentCatalogue& catalogue) {
    if (!production.storyboard) return fail(AppError::invalid("Storyboard is missing."));
    return build_measured_edit_timeline(production, style, sounds, log, catalogue,
                                        measure_production_sound(production, sounds));
}

Result<timeline::Timeline> build_measured_edit_timeline(const production::Production& production,
                                                        const styles::StylePreset& style,
                                                        std::span<const SoundFile> sounds, const EditLog& log,
                                                        const ComponentCatalogue& catalogue,
                                                        const MeasuredSound& measured) {
    auto plan = TRY(plan_measured_edit(production, style, log, catalogue, measured.music));
    const LayerPhase layer_phase{production.storyboard->scenes, production, style, plan, catalogue, log};
    auto layers = build_scene_layers(layer_phase);

    // Callers that do not keep the log may pass none.
    const EditLog say = [&log](std::string_view line) {
        if (log) log(line);
    };
    FinishPhase phase{
        production.storyboard->scenes, production, style, plan, catalogue, sounds, say, measured.ffmpeg, {}, 0.0};
    timeline::Timeline result = start_timeline(phase, std::move(layers.scenes));
    phase.starts = timeline::scene_start_times(result);
    phase.end = result.scenes.empty() ? 0.0 : phase.starts.back() + result.scenes.back().duration;

    fit_callout_windows(result);
    const TimedWords words = gather_timed_words(phase, result);
    build_caption_track(phase, words, layers.blackout_or_kinetic, result);
    const auto voice_level = measure_voice_level(phase);
    const auto dip = add_music_clip(phase, voice_level, result);
    add_ambience(phase, voice_level, result);
    add_sound_effects(phase, voice_level, dip, result);
    fill_open_lengths(phase, result);
    TRY(summarize_edit(phase, result));
    return result;
}

}  // namespace qb::edit
