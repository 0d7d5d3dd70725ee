// How long every scene stays on screen: its voice plus a pause that depends on where the line
// stands in its section, how it ends and how fast the video is paced; the least length that
// lets its graphics be read; and the squeeze towards the requested running time.
#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "edit/phases.hpp"
#include "production/production.hpp"
#include "profiles/tarn.hpp"

namespace qb::edit {

namespace {

using production::StoryScene;

// How far over the asked length a cut may run before its pauses give way, and how far the
// phases after the squeeze may grow it: a margin below the 5 % the quality check allows, for
// the frame the encoder rounds the last scene to.
constexpr double asked_length_reach = 1.04;

bool is_plate_component(std::string_view name) { return name == "lowerThird" || name == "cinematicPlate"; }

// A scene whose components are all lower thirds or cinematic plates, which need no reading time
// of their own.
bool only_plates(const StoryScene& scene) {
    return std::all_of(scene.components.begin(), scene.components.end(),
                       [](const auto& c) { return is_plate_component(c.name); });
}

// The pause after a line that does not end its section: a full pause after a sentence, a short
// breath after a comma, almost none when the sentence runs on into the next scene.
double continuation_pause(std::string_view narration, double pause) {
    if (ends_sentence(narration)) return pause;
    auto text = base::trim(narration);
    if (!text.empty() && text.back() == ',') return std::min(pause, 0.22);
    return std::min(pause, 0.12);
}

// The least length of a scene before the fast-shot rule.
double minimum_length(const StoryScene& scene, const EditSwitches& switches) {
    const double base = std::max(switches.type_profile->min_shot_sec, 2.0);
    const bool has_components = !scene.components.empty();
    if (has_components && only_plates(scene)) return base;
    double m = (is_graphic_or_blackout(scene) && has_components) ? 2.6 : base;
    if (has_components) m = std::max(m, 2.6);
    if (!scene.asset) m = std::max(m, 2.9);
    // Kinetic type stands in for components when the motion design has not run; it must be read.
    if (!has_components && !switches.motion_keys && !scene.kinetic_words.empty()) {
        double characters = 0.0;
        for (const auto& word : scene.kinetic_words) characters += static_cast<double>(base::scalar_count(word)) + 1.0;
        m = std::max(m, std::min(std::max(characters / 14.0 + 0.6, 2.5) + 0.25, 4.5));
    }
    return m;
}

}  // namespace

double scene_visual_need(const StoryScene& scene, const ComponentCatalogue& catalogue) {
    if (scene.components.empty()) return 0.0;
    const bool full_frame = is_graphic_or_blackout(scene);
    double need = 0.0;
    for (std::size_t k = 0; k < scene.components.size(); ++k) {
        const auto& component = scene.components[k];
        if (component.name == "ambientBackdrop" || component.name == "cinematicPlate") continue;
        double offset = component.start;
        if (full_frame && k == 0) {
            offset = 0.0;
        } else if (scene.voice && component.at_word && component.at_word->value < scene.voice->words.size()) {
            // The component arrives with its word, a little ahead of it.
            offset = scene.voice->words[component.at_word->value].start + 0.1 - 0.2;
        }
        offset = std::max(offset, 0.0);
        need = std::max(need, catalogue.component_min_seconds(component.name, component.props) + offset + 0.05);
    }
    if (full_frame) need = std::max(need, 2.5);
    if (need > 0.0) need += 0.1;
    return need;
}

void plan_scene_lengths(Scenes scenes, const production::Production& production, const ComponentCatalogue& catalogue,
                        EditPlan& plan, const EditLog& log) {
    const auto& switches = plan.switches;
    const auto& type = *switches.type_profile;
    const std::size_t n = scenes.size();
    const double pacing = std::min(std::max(production.overrides.pacing, 0.6), 1.5);

    plan.fast_shots.assign(n, false);
    if (switches.story_cut_rules) {
        std::vector<double> estimates;
        std::vector<double> intensities;
        for (const auto& scene : scenes) {
            estimates.push_back(scene.voice ? scene.voice->duration_sec + switches.format.pause_in_section
                                            : scene.duration_sec);
            intensities.push_back(scene.intensity);
        }
        plan.fast_shots = profiles::fast_scene_flags(estimates, intensities);
    }

    plan.lengths.clear();
    plan.min_lengths.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& scene = scenes[i];
        const bool last = i + 1 == n;
        const bool section_end = last || scenes[i + 1].section_id != scene.section_id;

        double pause = 0.0;
        if (switches.cinematic) {
            pause = (section_end ? switches.format.pause_at_section_end : switches.format.pause_in_section) * pacing;
        } else {
            pause = (section_end ? type.section_end_pause_scale * 0.75 : type.in_section_pause_scale * 0.38) * pacing;
            if (switches.fast_pacing) pause *= 0.75;
        }
        if (!section_end) pause = continuation_pause(scene.narration, pause);

        double length = scene.duration_sec;
        if (scene.voice) {
            // The video's last line keeps a moment of its own before the end.
            if (last && switches.cinematic) pause = std::max(pause, 1.1);
            length = scene.voice->duration_sec + pause;
        }

        const double need = scene_visual_need(scene, catalogue);
        if (need > length) {
            double most = switches.cinematic ? 0.3 : (is_graphic_or_blackout(scene) ? 0.9 : 0.6);
            length += std::min(need - length, most);
        }

        double m = minimum_length(scene, switches);
        const bool bare_shot = scene.cine && scene.cine->graphic.empty() && only_plates(scene);
        if (bare_shot && plan.fast_shots[i]) m = std::max(std::min(need, m), 0.8);

        if (length < m - length_epsilon) {
            if (length < m - 0.35)
                log(fmt::format("{}: scene extended from {:.1f} s to {:.1f} s so it does not flash by", scene.id,
                                length, m));
            length = m;
        }
        plan.min_lengths.push_back(m);
        plan.lengths.push_back(length);
    }

    // Every mode holds the asked length: the pauses after the lines give way first.
    if (production.settings.duration_sec > 0.0) {
        hold_asked_length(scenes, production.settings.duration_sec, plan, log);
        plan.length_budget = asked_length_reach * production.settings.duration_sec;
    }
}

double planned_video_length(const EditPlan& plan) {
    double total = 0.0;
    for (double length : plan.lengths) total += length;
    for (const auto& transition : plan.transitions) total -= transition.duration;
    return total;
}

void hold_asked_length(Scenes scenes, double requested, EditPlan& plan, const EditLog& log) {
    auto& lengths = plan.lengths;
    const std::size_t n = lengths.size();
    const double total = planned_video_length(plan);
    const double target = asked_length_reach * requested;
    if (requested <= 0.0 || total <= target + 1e-6) return;
    auto transition = [&](std::size_t i) { return i < plan.transitions.size() ? plan.transitions[i].duration : 0.0; };
    auto offset = [&](std::size_t i) { return i < plan.voice_offsets.size() ? plan.voice_offsets[i] : 0.0; };
    std::size_t before_turn = n;
    if (plan.switches.story_cut_rules)
        for (const auto& moment : plan.moments)
            if (moment.kind == MomentKind::turn && moment.scene > 0) before_turn = moment.scene - 1;

    std::vector<double> floors(n);
    double slack = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double voice = voice_length(scenes[i]);
        if (voice <= 0.0) {
            floors[i] = lengths[i];
            continue;
        }
        const bool last = i + 1 == n;
        const double in = transition(i);
        const double out = last ? 0.0 : transition(i + 1);
        double keep = last ? 0.8 : 0.3;
        if (i == before_turn) keep = std::max(keep, 0.95);
        // The voice ends, with its breath, before the next picture starts to come in, and before
        // a next line that starts ahead of its picture.
        const double early = last ? 0.0 : std::max(-offset(i + 1), 0.0);
        double floor = std::max(offset(i) + voice + keep + out + early, plan.min_lengths[i] + out);
        // A transition needs its room on both sides: the planner gives none more than 0.45 of a
        // scene, and leaves 1.4 s of a scene after its way in.
        if (in > 0.0) floor = std::max({floor, in / 0.45, in + 1.4});
        if (out > 0.0) floor = std::max(floor, out / 0.45);
        floors[i] = std::min(floor, lengths[i]);
        slack += lengths[i] - floors[i];
    }
    if (slack <= 1e-6) return;
    const double r = std::min((total - target) / slack, 1.0);
    for (std::size_t i = 0; i < n; ++i) lengths[i] -= (lengths[i] - floors[i]) * r;
    log(fmt::format("Length: {:.1f} s → {:.1f} s (requested {:.0f} s) – shorter pauses between the lines", total,
                    planned_video_length(plan), requested));
}

void add_silence_before_turn(Scenes scenes, EditPlan& plan) {
    if (!plan.switches.story_cut_rules) return;
    auto turn = std::find_if(plan.moments.begin(), plan.moments.end(),
                             [](const SurpriseMoment& m) { return m.kind == MomentKind::turn; });
    if (turn == plan.moments.end() || turn->scene == 0) return;
    const std::size_t before = turn->scene - 1;
    if (!scenes[before].voice) return;
    const double voice = scenes[before].voice->duration_sec;
    if (plan.lengths[before] - voice < 0.95) plan.lengths[before] = voice + 0.95;
}

}  // namespace qb::edit
