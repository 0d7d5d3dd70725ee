// The edit's report in the job log: its surprise moments, how the running time divides between
// footage, photos, graphics and empty background, stretches of empty screen, validation, the
// readability check and the video type's rhythm.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "edit/phases.hpp"
#include "production/production.hpp"

namespace qb::edit {

namespace {

// The return after the switch gives an empty label for a value outside the three cases, so a new
// kind needs its own case or its log entry has no name.
std::string_view moment_label(MomentKind kind) {
    switch (kind) {
        case MomentKind::turn: return "cut to silence";
        case MomentKind::punchIn: return "punch-in";
        case MomentKind::sectionChange: return "quick whip";
    }
    return "";
}

using Interval = std::pair<double, double>;

// The runs of overlapping intervals, in order of their start.
std::vector<Interval> runs_of(std::vector<Interval> intervals) {
    // Sorting by start means each interval only has to be compared with the last run.
    std::sort(intervals.begin(), intervals.end());
    std::vector<Interval> runs;
    for (const auto& interval : intervals) {
        // Intervals that merely touch are joined too, and the larger end is kept so that a nested
        // interval cannot shorten its run: (0,5), (1,2), (5,6) becomes (0,6).
        if (!runs.empty() && interval.first <= runs.back().second)
            runs.back().second = std::max(runs.back().second, interval.second);
        else
            runs.push_back(interval);
    }
    return runs;
}

// Expects the output of runs_of, since overlapping intervals would be counted twice. A graphic
// that starts after its scene has ended gives a reversed interval, which adds nothing.
double covered(const std::vector<Interval>& runs) {
    double sum = 0.0;
    for (const auto& [a, b] : runs) sum += std::max(b - a, 0.0);
    return sum;
}

std::string shortest(double seconds) {
    if (std::isinf(seconds)) return "\u2013";
    return fmt::format("{:.1f} s", seconds);
}

}  // namespace

// Works by exclusion: a component name that is not in this list counts as a graphic of its own in
// the content mix.
bool ComponentCatalogue::is_standalone_component(std::string_view name) const {
    return name != "lowerThird" && name != "ambientBackdrop" && name != "highlightMarker" && name != "arrowCallout" &&
           name != "accentShapes";
}

// The outer optional is empty here, which is not the same as an outer value holding an empty inner
// one, so callers have to test the two levels separately.
std::optional<std::optional<std::pair<double, double>>> ComponentCatalogue::component_text_rows(std::string_view,
                                                                                                double, double) const {
    return std::nullopt;
}

// Shares come in as fractions of the running time and are multiplied by 100 only for printing.
std::string content_mix_line(std::string_view label, double video, double photos, double graphics, double empty,
                             double video_min, double video_max, double graphics_target) {
    constexpr std::string_view mark = " \u26A0";
    // The floor lies 0.1 under the target but not below 0.3: a target of 0.5 gives 0.4, a target
    // of 0.35 gives 0.3.
    const double graphics_floor = std::max(graphics_target - 0.1, 0.3);
    // Two points of tolerance on either side: with a maximum of 0.6, a share of 0.61 passes and
    // 0.63 is marked. Too little video is marked only when the minimum is above 0.2.
    const bool video_off = video > video_max + 0.02 || (video < video_min - 0.02 && video_min > 0.2);
    const bool graphics_off = graphics < graphics_floor - 0.02;
    const bool empty_off = empty >= 0.02;
    return fmt::format(
        "{}: video footage {:.0f} %{} \u00B7 photos {:.0f} % \u00B7 motion graphics {:.0f} %{} \u00B7 empty "
        "background {:.0f} %{} (target: video {:.0f}\u2013{:.0f} %, graphics \u2265 {:.0f} %)",
        label, video * 100, video_off ? mark : "", photos * 100, graphics * 100, graphics_off ? mark : "", empty * 100,
        empty_off ? mark : "", video_min * 100, video_max * 100, graphics_floor * 100);
}

std::string ComponentCatalogue::content_mix_line(std::string_view label, double video, double photos, double graphics,
                                                 double empty, double video_min, double video_max,
                                                 double graphics_min) const {
    // The namespace qualifier is needed: without it the name would resolve to this member, which
    // would call itself.
    return edit::content_mix_line(label, video, photos, graphics, empty, video_min, video_max, graphics_min);
}

Status summarize_edit(const FinishPhase& phase, const timeline::Timeline& timeline) {
    const EditPlan& plan = phase.plan;
    const auto starts = timeline::scene_start_times(timeline);
    if (!plan.moments.empty()) {
        std::string list;
        for (const auto& moment : plan.moments) {
            // The index is used on both starts and scenes below, so a moment beyond the last scene
            // has to be skipped.
            if (moment.scene >= timeline.scenes.size()) continue;
            if (!list.empty()) list += ", ";
            list += fmt::format("{} at {:.1f} s ({})", moment_label(moment.kind), starts[moment.scene],
                                timeline.scenes[moment.scene].id);
        }
        phase.log("Surprise moments in the edit: " + list);
    }

    const ComponentCatalogue& catalogue = phase.catalogue;
    // The lower limit of 0.1 s keeps the share divisions below from dividing by zero on an empty
    // timeline.
    double total = 0.1;
    if (!timeline.scenes.empty()) total = std::max(starts.back() + timeline.scenes.back().duration, 0.1);
    double footage = 0.0, photos = 0.0, graphics = 0.0, empty = 0.0;
    struct Gap {
        std::string scene;
        double length;
        double at;
    };
    std::vector<Gap> gaps;
    for (std::size_t i = 0; i < timeline.scenes.size(); ++i) {
        const auto& scene = timeline.scenes[i];
        // The two lists are independent, and a component can be in both. The shares therefore need
        // not add up to 100 %: a 4 s video scene with a 2 s title adds 4 s of footage and 2 s of
        // graphics.
        std::vector<Interval> counted, full;
        for (const auto& g : scene.graphics) {
            // Times are relative to the scene, and the end is cut at the scene's end so that an
            // overlong graphic does not inflate its share.
            const Interval interval{g.start, std::min(g.start + g.duration, scene.duration)};
            const auto* component = std::get_if<timeline::GraphicKindComponent>(&g.kind);
            bool counts = std::holds_alternative<timeline::GraphicKindTitle>(g.kind) ||
                          std::holds_alternative<timeline::GraphicKindCounter>(g.kind) ||
                          std::holds_alternative<timeline::GraphicKindKineticText>(g.kind) ||
                          (component && catalogue.is_standalone_component(component->name));
            if (counts) counted.push_back(interval);
            if (component && (component->name == "ambientBackdrop" ||
                              catalogue.component_layout_hint(component->name) == "fullscreen-graphic"))
                full.push_back(interval);
        }
        // Merged first, so graphics shown together count once: a title at 0–3 s and a counter at
        // 2–5 s give 5 s, not 6.
        graphics += covered(runs_of(counted));
        const auto full_runs = runs_of(full);
        const double full_time = covered(full_runs);
        // Only the first layer decides whether the scene counts as footage, photo or background.
        const timeline::LayerSource* source = scene.layers.empty() ? nullptr : &scene.layers.front().source;
        if (source && std::holds_alternative<timeline::LayerSourceVideo>(*source)) {
            // Time hidden behind full-screen components is not footage.
            footage += std::max(scene.duration - full_time, 0.0);
        } else if (source && std::holds_alternative<timeline::LayerSourceImage>(*source)) {
            photos += std::max(scene.duration - full_time, 0.0);
        } else {
            double cursor = 0.0;
            auto walk = full_runs;
            // A zero-length run at the scene's end closes the last gap. In a 5 s scene with a
            // backdrop at 1–3 s, the walk finds gaps of 1 s and 2 s.
            walk.emplace_back(scene.duration, scene.duration);
            for (const auto& [a, b] : walk) {
                const double gap = a - cursor;
                empty += std::max(gap, 0.0);
                // Shorter gaps still count towards the empty share but get no line of their own.
                // Adding the scene's start turns the position into video time.
                if (gap > 0.3) gaps.push_back({scene.id, gap, starts[i] + cursor});
                cursor = std::max(cursor, b);
            }
        }
    }
    if (!plan.switches.cinematic) {
        const auto* type = plan.switches.type_profile;
        phase.log(catalogue.content_mix_line("Content mix (edit)", footage / total, photos / total, graphics / total,
                                             empty / total, type ? type->footage_share_min : 0.0,
                                             type ? type->footage_share_max : 0.0,
                                             type ? type->graphics_share_min : 0.0));
    } else {
        // Cinematic edits are measured by whole scenes: one whose storyboard entry names a graphic
        // counts in full, so 2 s of such scenes out of 8 s gives 25 %.
        double graphic_time = 0.0, all = 0.0;
        for (std::size_t i = 0; i < timeline.scenes.size(); ++i) {
            all += timeline.scenes[i].duration;
            if (i < phase.scenes.size() && phase.scenes[i].cine && !phase.scenes[i].cine->graphic.empty())
                graphic_time += timeline.scenes[i].duration;
        }
        const double g = graphic_time / std::max(all, 0.1);
        phase.log(
            fmt::format("Content mix (edit): film shots {:.0f} % \u00B7 graphics {:.0f} % (format \"{}\": graphics "
                        "\u2248 {:.0f} %)",
                        (1 - g) * 100, g * 100, plan.switches.format.id, plan.switches.format.graphics_share * 100));
    }
    for (const auto& gap : gaps)
        phase.log(fmt::format("\u26A0 {}: {:.1f} s of empty screen from {:.1f} s", gap.scene, gap.length, gap.at));

    // A failure returns here, after the mix and the gaps are logged, so those lines remain to help
    // explain it.
    TRY(timeline::validate_timeline(timeline));

    // The pacing check keeps passages too short to be seen apart from those only uncomfortable
    // to read; both are the readability warnings of the edit.
    const auto pacing = profiles::check_timeline_pacing(timeline, catalogue);
    // Errors go first because only eight lines are printed: with five errors and six warnings, all
    // the errors and three warnings appear.
    std::vector<std::string> warnings = pacing.errors;
    warnings.insert(warnings.end(), pacing.warnings.begin(), pacing.warnings.end());
    phase.log(fmt::format(
        "Readability check: {} \u00B7 {} shots (shortest {}), {} graphics (shortest {}), {} captions "
        "(shortest {}){}",
        warnings.empty() ? "OK" : "\u26A0 issues", pacing.scenes, shortest(pacing.shortest_shot_sec), pacing.graphics,
        shortest(pacing.shortest_graphic_sec), pacing.captions, shortest(pacing.shortest_caption_sec), ""));
    for (std::size_t k = 0; k < warnings.size() && k < 8; ++k) phase.log("\u26A0 " + warnings[k]);

    if (const auto* type = plan.switches.type_profile)
        phase.log(fmt::format("Video type: {} \u2013 {}", type->id, type->edit_rhythm));
    // Readability warnings are only logged; they do not make the edit fail.
    return {};
}

}  // namespace qb::edit
