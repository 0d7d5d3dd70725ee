// The stage driver: which stages of the context's stage table a production job runs, the stale
// marking a re-run implies, and the frame around every stage body (cancel check, start with its
// weighted progress, body).
#include "runner/runner.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cost/cost.hpp"
#include "production/production.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

namespace {

using pipeline::StageContext;

// The place in the table of the stage named `name`; none for any other text.
std::optional<std::size_t> table_position(std::span<const pipeline::StageEntry> stages, std::string_view name) {
    for (std::size_t i = 0; i < stages.size(); ++i)
        if (stages[i].name == name) return i;
    return std::nullopt;
}

// The place of the first stage, in table order, that is neither done nor skipped; the stage
// count when all are.
Result<std::size_t> first_unfinished_stage(StageContext& ctx) {
    for (std::size_t i = 0; i < ctx.stages.size(); ++i) {
        auto* record = production::find_stage_state(ctx.production, ctx.stages[i].name);
        if (!record)
            return fail(AppError::other(
                fmt::format("Internal error: the production has no record of the stage {}.", ctx.stages[i].name)));
        if (record->status != "done" && record->status != "skipped") return i;
    }
    return ctx.stages.size();
}

}  // namespace

Status run_production_stages(StageContext& ctx, const std::optional<std::string>& from_stage,
                             const std::optional<std::string>& until_stage) {
    auto stages = ctx.stages;

    // The range. An unknown start is refused before anything changes; an unknown end only
    // means the run goes to the last stage.
    std::size_t start = 0;
    if (from_stage) {
        auto position = table_position(stages, *from_stage);
        if (!position) return fail(AppError::invalid(fmt::format("Unknown stage {}", *from_stage)));
        start = *position;
    } else {
        start = TRY(first_unfinished_stage(ctx));
    }
    std::size_t end = stages.size();
    if (until_stage) {
        if (auto position = table_position(stages, *until_stage)) end = *position + 1;
    }

    // Only a start the user chose makes the results from there on outdated, even when the range
    // turns out empty.
    if (from_stage) TRY(production::mark_stages_stale_from(ctx.production, stages[start].name));

    double total = 0.0;
    for (std::size_t i = start; i < end; ++i) total += stages[i].weight;
    total = std::max(total, 1e-9);
    double done = 0.0;

    for (std::size_t i = start; i < end; ++i) {
        TRY(ctx.job.check_cancel());
        double from = std::min(done / total, 1.0);
        done += stages[i].weight;
        double to = std::min(done / total, 1.0);
        TRY(pipeline::run_stage_at(ctx, stages[i].name, from, to));
    }

    if (auto usage = cost::sum_job_llm_usage(app_state_of(ctx.job), ctx.job.job_id))
        jobs::append_job_log(ctx.job, "info", *usage);
    jobs::set_job_progress(ctx.job, 1.0, "Done");
    return {};
}

}  // namespace qb::runner
