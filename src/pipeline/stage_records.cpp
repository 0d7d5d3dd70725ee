// The stage records of a run, the saves that keep the store and the production workspace in
// step with them, and the text rules of the one-line stage summaries.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/base.hpp"
#include "pipeline/internal.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"

namespace qb::pipeline {

// A name outside the stage table gets the weight 5.0 instead of an error, so callers need no check
// of their own.
double stage_weight(std::string_view stage) {
    auto position = production::stage_position(stage);
    return position ? production::stage_table()[*position].weight : 5.0;
}

// Looks the record up in ctx.production and hands back a pointer, which is never null on success.
// The callers below write through it, and the save that follows stores those changes.
Result<production::StageState*> stage_record(StageContext& ctx, std::string_view stage) {
    auto* record = production::find_stage_state(ctx.production, stage);
    if (!record)
        return fail(
            AppError::other(fmt::format("Internal error: the production has no record of the stage {}.", stage)));
    return record;
}

Status run_stage_at(StageContext& ctx, std::string_view stage, double from, double to) {
    auto entry = std::find_if(ctx.stages.begin(), ctx.stages.end(),
                              [&](const StageEntry& candidate) { return candidate.name == stage; });
    if (entry == ctx.stages.end() || !entry->body)
        return fail(AppError::invalid(fmt::format("Unknown stage {}", stage)));
    TRY(start_stage(ctx, stage, from));
    return entry->body(ctx, from, to);
}

// Clears the error and end time of an earlier run, so a record marked running never shows a stale
// finish. The save comes last, once all fields are set, and its failure does not stop the stage.
Status start_stage(StageContext& ctx, std::string_view stage, double fraction) {
    auto* record = TRY(stage_record(ctx, stage));
    record->status = "running";
    record->error.reset();
    record->started_at = base::now_rfc3339();
    record->finished_at.reset();
    jobs::set_job_progress(ctx.job, fraction, fmt::format("{} \u2026", production::stage_label(stage)));
    save_pipeline_production(ctx);
    return {};
}

Status finish_stage(StageContext& ctx, std::string_view stage, std::string_view summary, bool skipped) {
    auto* record = TRY(stage_record(ctx, stage));
    // Status and end time must be set before the pace is recorded below: step_rate_of accepts only
    // a "done" record that has both its times.
    record->status = skipped ? "skipped" : "done";
    record->summary = std::string(summary);
    record->finished_at = base::now_rfc3339();
    save_pipeline_production(ctx);
    if (!skipped) record_finished_step_rate(ctx, stage);
    return {};
}

// Logs a failed save to the job and also returns the error, for callers that must stop on it.
Status save_production_logged(StageContext& ctx) {
    auto saved = production::save_production(app_state_of(ctx.job), ctx.job.app.get(), ctx.production);
    if (saved) return {};
    jobs::append_job_log(ctx.job, "error", fmt::format("Saving the production failed: {}", saved.error().display()));
    return fail(std::move(saved).error());
}

// For saves whose failure must not end the run: the status is dropped on purpose, as the error is
// already in the job log.
void save_pipeline_production(StageContext& ctx) { (void)save_production_logged(ctx); }

std::string format_duration_text(double seconds) {
    // NaN counts as nothing, like a negative length; no summary names a length beyond a
    // million years, so the cap only keeps the conversion defined.
    constexpr double longest = 3.2e13;
    // Rounding comes before the split into minutes, so 59.6 becomes 60 and reads "1 min", not "60
    // s"; 125.4 becomes 125 and reads "2 min 5 s".
    auto whole = seconds > 0 ? static_cast<std::uint64_t>(std::round(std::min(seconds, longest))) : 0;
    if (whole < 60) return fmt::format("{} s", whole);
    auto minutes = whole / 60;
    auto rest = whole % 60;
    if (rest == 0) return fmt::format("{} min", minutes);
    return fmt::format("{} min {} s", minutes, rest);
}

std::string counted_item(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

// The separator appears only when both parts are present; with neither, the summary is empty.
std::string join_summary_parts(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    if (first && second) return fmt::format("{}{}{}", *first, summary_separator, *second);
    if (first) return *first;
    if (second) return *second;
    return {};
}

// Zero gives no text at all, so join_summary_parts can leave the item out.
std::optional<std::string> rerendered_scenes_text(std::uint64_t scenes) {
    if (scenes == 0) return std::nullopt;
    return counted_item(scenes, "scene re-rendered", "scenes re-rendered");
}

}  // namespace qb::pipeline
