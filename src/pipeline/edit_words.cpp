// The edit in words as a job meets it: the edit agent's call, and the one way its
// outcome is recorded (log lines, the last-edit entry, the job's result and the save), shared by
// the edit job and the fix job, which each decide afterwards which stages run again.
#include "pipeline/pipeline.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "agents/edit_agent.hpp"
#include "base/text.hpp"
#include "db/db.hpp"
#include "pipeline/internal.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::pipeline {

void record_edit_outcome(StageContext& ctx, const production::EditOutcome& outcome) {
    for (const auto& line : outcome.applied) jobs::append_job_log(ctx.job, "info", fmt::format("Applied: {}", line));
    for (const auto& line : outcome.rejected)
        jobs::append_job_log(ctx.job, "warn", fmt::format("Not applied: {}", line));

    auto result = production::edit_result_of(outcome);
    jobs::set_job_result(ctx.job, production::edit_result_to_value(result));
    Status stored;
    {
        auto conn = app_state_of(ctx.job).db.lock();
        auto put = db::kv_put(*conn, fmt::format("last_edit:{}", ctx.production.id),
                              production::serialize_edit_result(result));
        if (!put) stored = fail(put.error());
    }
    if (!stored)
        jobs::append_job_log(ctx.job, "warn",
                             fmt::format("Saving the edit result failed: {}", stored.error().display()));
    save_pipeline_production(ctx);
}

Result<production::EditOutcome> run_edit_instruction(StageContext& ctx, std::string_view instruction) {
    auto trimmed = base::trim(instruction);
    if (trimmed.empty()) return fail(AppError::invalid("Describe what should change."));
    auto styles = TRY(styles::list_all_styles(app_state_of(ctx.job)));
    auto agent =
        agents::stage_agent_context(run_quality_profile(ctx), job_info_logger(ctx.job), job_cancel_requested(ctx.job));
    auto outcome = TRY(agents::plan_edit_operations(agent, ctx.production, styles, trimmed));
    record_edit_outcome(ctx, outcome);
    return outcome;
}

}  // namespace qb::pipeline
