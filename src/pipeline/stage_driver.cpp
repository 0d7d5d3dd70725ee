// The stage driver: which stages a production job runs, the stale marking a re-run implies, and
// the frame around every stage body (cancel check, start with its weighted progress, body).
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "cost/cost.hpp"
#include "pipeline/internal.hpp"
#include "state/app_state.hpp"

namespace qb::pipeline {

namespace {

// The body table: one slot per stage of the stage table, in its order.
struct BodyTable {
    std::mutex mutex;
    std::array<StageBody, 9> bodies;
};

BodyTable& body_table() {
    // Never destroyed: worker threads may still read it while the process exits.
    static auto* table = new BodyTable();
    return *table;
}

// The place of the first stage, in table order, that is neither done nor skipped; the stage
// count when all are.
Result<std::size_t> first_unfinished_stage(StageContext& ctx) {
    auto stages = production::stage_table();
    for (std::size_t i = 0; i < stages.size(); ++i) {
        auto* record = TRY(stage_record(ctx, stages[i].name));
        if (record->status != "done" && record->status != "skipped") return i;
    }
    return stages.size();
}

}  // namespace

bool set_stage_body(std::string_view stage, StageBody body) {
    auto position = production::stage_position(stage);
    if (!position) return false;
    std::lock_guard lock(body_table().mutex);
    body_table().bodies.at(*position) = std::move(body);
    return true;
}

StageBody stage_body(std::string_view stage) {
    auto position = production::stage_position(stage);
    if (!position) return {};
    std::lock_guard lock(body_table().mutex);
    return body_table().bodies.at(*position);
}

Status run_stage_at(StageContext& ctx, std::string_view stage, double from, double to) {
    TRY(start_stage(ctx, stage, from));
    auto body = stage_body(stage);
    if (!body) {
        auto position = production::stage_position(stage);
        std::string_view label = position ? production::stage_table()[*position].label : stage;
        return fail(AppError::other(fmt::format("The {} stage is not available in this build yet.", label)));
    }
    return body(ctx, from, to);
}

Status run_production_stages(StageContext& ctx, const std::optional<std::string>& from_stage,
                             const std::optional<std::string>& until_stage) {
    auto stages = production::stage_table();

    // The range. An unknown start is refused before anything changes; an unknown end only
    // means the run goes to the last stage.
    std::size_t start = 0;
    if (from_stage) {
        auto position = production::stage_position(*from_stage);
        if (!position) return fail(AppError::invalid(fmt::format("Unknown stage {}", *from_stage)));
        start = *position;
    } else {
        start = TRY(first_unfinished_stage(ctx));
    }
    std::size_t end = stages.size();
    if (until_stage) {
        if (auto position = production::stage_position(*until_stage)) end = *position + 1;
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
        std::string_view name = stages[i].name;
        double from = std::min(done / total, 1.0);
        done += stages[i].weight;
        double to = std::min(done / total, 1.0);
        TRY(run_stage_at(ctx, name, from, to));
    }

    if (auto usage = cost::sum_job_llm_usage(app_state_of(ctx.job), ctx.job.job_id))
        jobs::append_job_log(ctx.job, "info", *usage);
    jobs::set_job_progress(ctx.job, 1.0, "Done");
    return {};
}

}  // namespace qb::pipeline
