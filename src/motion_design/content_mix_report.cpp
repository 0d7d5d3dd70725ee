// Keeping shots and measuring the content mix of a designed storyboard.
#include "motion_design/content_mix_report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/line_situations.hpp"
#include "production/production.hpp"

namespace qb::motion_design {

namespace {

bool is_accent(std::string_view name) { return base::is_one_of(accent_components, name); }

// Looks at the hint alone: neither the backdrop nor pure text is excepted, so callers that want to
// treat the backdrop differently must test its name themselves.
bool has_fullscreen_hint(const LayoutHintMap& hints, std::string_view name) {
    return component_layout_hint(hints, name) == "fullscreen-graphic";
}

double planned_footage_seconds(std::span<const production::StoryScene> scenes) {
    double seconds = 0.0;
    for (const auto& scene : scenes)
        if (has_moving_footage(scene) && scene.visual_mode == "footage") seconds += scene_seconds(scene);
    return seconds;
}

// Whether a graphic scene shows a real graphic rather than an empty background.
bool shows_graphic(const production::StoryScene& scene, const LayoutHintMap& hints) {
    // Three ways to count: a full-screen component other than the backdrop, a backdrop with at
    // least one non-accent over it, or a blackout with any component. A backdrop alone fails
    // because it is an accent itself, and a lone overlay in a graphic scene fails for want of a
    // backdrop; both scenes are reported as empty.
    const auto& components = scene.components;
    for (const auto& c : components)
        if (c.name != "ambientBackdrop" && has_fullscreen_hint(hints, c.name)) return true;
    const bool backdrop =
        std::any_of(components.begin(), components.end(), [](const auto& c) { return c.name == "ambientBackdrop"; });
    if (backdrop && std::any_of(components.begin(), components.end(), [](const auto& c) { return !is_accent(c.name); }))
        return true;
    return scene.visual_mode == "blackout" && !components.empty();
}

}  // namespace

// The result holds positions, not copies, so it stays usable while the report changes the scenes'
// modes in place.
std::vector<std::size_t> shot_candidates_to_keep(std::span<const production::StoryScene> scenes) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        if (has_moving_footage(scenes[i]) && scenes[i].visual_mode != "footage") positions.push_back(i);
    return positions;
}

// Edits the list in place and keeps the order of what remains. A backdrop whose hint is
// "fullscreen-graphic" is dropped too, since it would cover the shot like any other full-screen
// component.
void keep_non_fullscreen_components(std::vector<production::ComponentSpec>& components, const LayoutHintMap& hints) {
    std::erase_if(components, [&](const auto& c) { return has_fullscreen_hint(hints, c.name); });
}

void keep_non_fullscreen_components(std::vector<production::ComponentSpec>& components) {
    keep_non_fullscreen_components(components, layout_hint_map());
}

// Changes the scenes as well as reporting on them, so it must run before anything that relies on
// their final visual mode or components. The log function must be callable: the mix line is
// written even for an empty storyboard, where the divisor of at least 0.1 s keeps the shares at
// zero.
void report_content_mix(std::span<production::StoryScene> scenes, const ShareTargets& targets,
                        const std::function<void(const std::string&)>& log, const LayoutHintMap& hints) {
    double total = 0.0, found = 0.0;
    for (const auto& scene : scenes) {
        total += scene_seconds(scene);
        if (has_moving_footage(scene)) found += scene_seconds(scene);
    }
    const double divisor = std::max(total, 0.1);
    const double available = found / divisor;

    if (!scenes.empty()) {
        const double planned = planned_footage_seconds(scenes) / divisor;
        // Acts when the plan is short of the minimum and more than one percentage point of footage
        // is still unused. With less to gain the scenes stay as designed.
        if (targets.footage_min > planned && available > planned + 0.01) {
            auto candidates = shot_candidates_to_keep(scenes);
            // A shot without a match score ranks as 0. The asset is dereferenced directly, which
            // requires has_moving_footage to hold just for scenes that have one.
            auto score = [&](std::size_t i) { return scenes[i].asset->match_score.value_or(0); };
            std::stable_sort(candidates.begin(), candidates.end(),
                             [&](std::size_t a, std::size_t b) { return score(a) > score(b); });
            for (auto i : candidates) {
                // Measured afresh before each step, since the previous one changed a scene's mode.
                // With 60 s in total, a minimum of 0.40 and 15 s planned, keeping a 6 s shot gives
                // 0.35 and a further 5 s shot 0.43, so a third candidate keeps its graphic.
                if (planned_footage_seconds(scenes) / divisor >= targets.footage_min) break;
                scenes[i].visual_mode = "footage";
                // Needed together with the new mode: a full-screen component left in the list
                // would still hide the shot that was just kept.
                keep_non_fullscreen_components(scenes[i].components, hints);
                log(
                    fmt::format("{}: shot kept instead of a full-screen graphic (video would otherwise drop below "
                                "{:.0f} %)",
                                scenes[i].id, targets.footage_min * 100));
            }
        }
    }

    // Measured after the shots were kept, so the line describes the storyboard as it now stands.
    double video = 0.0, photos = 0.0, graphics = 0.0, empty = 0.0;
    for (const auto& scene : scenes) {
        const double e = scene_seconds(scene);
        // A scene without an asset counts as graphic whatever its mode says, which also guarantees
        // that the asset exists where its kind is read below.
        const bool graphic_scene = scene.visual_mode == "graphic" || scene.visual_mode == "blackout" || !scene.asset;
        if (graphic_scene) {
            (shows_graphic(scene, hints) ? graphics : empty) += e;
            continue;
        }
        (scene.asset->candidate.kind == "image" ? photos : video) += e;
        // The longest overlay counts, not the sum, so overlays that run at the same time are not
        // added twice. Each lasts at least 2.5 s but no longer than its scene: in a 10 s scene,
        // overlays of 4 s and 1 s add 4 s; in a 2 s scene the limit is 2 s. This comes on top of
        // the footage or photo seconds, so the shares together may exceed 100 %.
        double overlay = 0.0;
        for (const auto& c : scene.components)
            if (!is_accent(c.name)) overlay = std::max(overlay, std::min(e, std::max(c.duration, 2.5)));
        graphics += overlay;
    }
    log(content_mix_line("Content mix (plan)", video / divisor, photos / divisor, graphics / divisor, empty / divisor,
                         targets.footage_min, targets.footage_max, targets.graphic_target));
    // Compares against all the footage found, not the planned part, so the note appears when even
    // keeping every shot could not reach the minimum. The 75 is just printed in the message;
    // nothing here tests a score against it.
    if (targets.footage_min > available)
        log(
            fmt::format("Note: suitable video footage (match \u2265 {} %) covers only {:.0f} % of the length \u2013 "
                        "motion graphics carry the rest.",
                        75, available * 100));
}

void report_content_mix(std::span<production::StoryScene> scenes, const ShareTargets& targets,
                        const std::function<void(const std::string&)>& log) {
    report_content_mix(scenes, targets, log, layout_hint_map());
}

}  // namespace qb::motion_design
