// The checks read from the timeline alone: long still shots, the caption track and the pacing
// rules of what must stay on screen long enough to be seen and read.
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"

namespace qb::render {

namespace qc {

namespace {

using production::new_qc_issue;

// The motion library's answers while its catalogue holds no component.
class EmptyCatalogue final : public profiles::MotionComponentRules {
public:
    double component_min_seconds(std::string_view, const json::Any&) const override { return 2.5; }
    std::optional<std::string> component_layout_hint(std::string_view) const override { return std::nullopt; }
    bool is_fullscreen_graphic(std::string_view) const override { return false; }
};

std::optional<double> trimmed_number(std::string_view text) {
    text = base::trim(text);
    double value = 0;
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || stop != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The check name is added before the loop, so the report shows that the check ran even when no
// scene is reported.
void check_long_static_shots(const timeline::Timeline& timeline, QcReport& report) {
    report.checks_run.emplace_back("long_static_shot");
    for (const auto& scene : timeline.scenes) {
        // Exactly 6.0 s still passes. A single graphic exempts the scene, however briefly it
        // shows.
        if (!is_still_scene(scene) || !scene.graphics.empty() || !(scene.duration > 6.0)) continue;
        report.issues.push_back(new_qc_issue(
            "long_static_shot", "warning", std::nullopt, std::nullopt, scene.id,
            fmt::format("Scene {} is a {:.1f} s static picture with no motion or graphics.", scene.id, scene.duration),
            "Add a slow zoom/pan or split the scene."));
    }
}

// Without a caption track the function returns before adding any check name, so the report doesn't
// claim that captions were checked.
void check_captions(const timeline::Timeline& timeline, QcReport& report) {
    if (!timeline.captions) return;
    const auto& track = *timeline.captions;
    report.checks_run.emplace_back("caption_safe_zone");
    double y = track.style.position_y;
    // Both bounds are allowed. The negated form also reports a NaN position, which would slip
    // through a test for y < 0.12 || y > 0.8.
    if (!(y >= 0.12 && y <= 0.8))
        report.issues.push_back(whole_video_issue(
            "caption_safe_zone", "warning",
            fmt::format("Captions sit at {:.0f} % height \u2013 outside the safe zone (TikTok/Reels controls).",
                        y * 100),
            "Move the captions to 55\u201375 % of the frame height."));

    report.checks_run.emplace_back("caption_timing");
    const double length = timeline::timeline_duration(timeline);
    // Minus infinity keeps the first cue from ever counting as an overlap.
    double previous_end = -std::numeric_limits<double>::infinity();
    for (const auto& cue : track.cues) {
        // Only the quoted text is shortened; the reading speed below counts the whole cue.
        const std::string shown(base::first_scalars(cue.text, 40));
        // Allows 20 ms of rounding: after a cue ending at 2.00 s, a start at 1.99 s passes and one
        // at 1.97 s is reported. The finding spans the overlap, from this cue's start to the
        // previous cue's end.
        if (cue.start < previous_end - 0.02)
            report.issues.push_back(new_qc_issue(
                "caption_overlap", "warning", cue.start, previous_end, scene_at(timeline, cue.start),
                fmt::format("Caption '{}' overlaps the previous one.", shown), "Adjust the caption timings."));
        if (cue.end > length + 0.05)
            report.issues.push_back(new_qc_issue("caption_timing", "warning", cue.start, cue.end, std::nullopt,
                                                 fmt::format("Caption '{}' ends after the video ends.", shown),
                                                 "Shorten the caption or extend the last scene."));
        // The 0.05 s floor prevents division by zero and a negative rate when a cue ends at or
        // before its start: 10 characters in an empty span count as 200 per second. At 2 s, 50
        // characters pass (25.0) and 51 are reported (25.5).
        double rate = static_cast<double>(base::scalar_count(cue.text)) / std::max(cue.end - cue.start, 0.05);
        if (rate > 25.0)
            report.issues.push_back(
                new_qc_issue("caption_speed", "info", cue.start, cue.end, scene_at(timeline, cue.start),
                             fmt::format("Caption '{}' is too fast to read ({:.0f} chars/s).", shown, rate),
                             "Split the caption into shorter parts."));
        // The previous cue's own end, not the latest end so far.
        previous_end = cue.end;
    }
}

// For "intro (12.5 s) ..." the label is "intro" and the start 12.5. The label becomes the
// finding's scene only if a scene has exactly that id; the start in parentheses is used either
// way.
production::QcIssue timing_finding(const std::string& message, const timeline::Timeline& timeline) {
    std::string_view text = message;
    auto open = text.find(" (");
    std::string_view label = open == std::string_view::npos ? text : text.substr(0, open);
    std::optional<std::size_t> labelled;
    for (std::size_t k = 0; k < timeline.scenes.size(); ++k)
        if (timeline.scenes[k].id == label) {
            labelled = k;
            break;
        }
    std::optional<double> start;
    if (open != std::string_view::npos) {
        // The text up to the first " s)" must be a number and nothing else; otherwise start stays
        // empty and the labelled scene's start is used below.
        auto close = text.find(" s)", open + 2);
        if (close != std::string_view::npos) start = trimmed_number(text.substr(open + 2, close - open - 2));
    }
    if (!start && labelled) {
        auto starts = timeline::scene_start_times(timeline);
        if (*labelled < starts.size()) start = starts[*labelled];
    }
    std::optional<std::string> scene;
    if (labelled) scene = std::string(label);
    return new_qc_issue(
        "timing", "warning", start, std::nullopt, std::move(scene), message,
        "Extend the scene or move the graphic \u2013 nothing may disappear before it can be seen/read.");
}

// Errors come before warnings in the report, and timing_finding gives both the severity "warning".
void check_timing(const timeline::Timeline& timeline, const profiles::MotionComponentRules& components,
                  QcReport& report) {
    report.checks_run.emplace_back("timing");
    auto pacing = profiles::check_timeline_pacing(timeline, components);
    // The pacing check keeps what makes a passage unwatchable apart from what only hurts reading
    // comfort; both are things that vanish before they can be seen or read.
    for (const auto& message : pacing.errors) report.issues.push_back(timing_finding(message, timeline));
    for (const auto& message : pacing.warnings) report.issues.push_back(timing_finding(message, timeline));
}

}  // namespace qc

// The static is built on the first call and lives until the program ends, so callers may keep the
// reference. The rules hold no state, so several threads can ask them at once.
const profiles::MotionComponentRules& empty_component_catalogue() {
    static const qc::EmptyCatalogue rules;
    return rules;
}

}  // namespace qb::render
