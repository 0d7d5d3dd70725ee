// Module runner/ (the top of the subsystems, namespace qb::runner): what runs a production.
//
// The one job handler of the jobs that work on a production, the stage driver that runs the
// stages with their weighted progress, and the stage table: each stage's name, weight and body,
// a direct call into the module that owns the stage. It includes the stage modules and none of
// them includes it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/pipeline.hpp"

namespace qb::runner {

// The nine stages of a production in their order: research 4, script 5, storyboard 8, assets
// 10, voice 6, sound 4, edit 8, render 45, review 10 (100 together), each with its body.
std::span<const pipeline::StageEntry> production_stages();

// Runs the stages of the context's stage table: from `from_stage` (or the first stage not done
// or skipped) up to and including `until_stage` (or the last), marking outdated results stale
// when a start is given, each stage framed by the cancel check and start_stage. The first error
// ends the run. Ends with the job's cost line and "Done" at 1.0.
Status run_production_stages(pipeline::StageContext& ctx, const std::optional<std::string>& from_stage,
                             const std::optional<std::string>& until_stage);

// The handler of every job kind that works on a production. It marks the job running, loads
// the production, opens the job's cloud call scope, marks the production running, runs the
// kind's work over `stages`, settles the production's final status and credits, saves it and
// closes the scope; its result becomes the job's final status. A kind without work here fails
// with Invalid "Unknown job {kind}" and touches no production.
Status run_production_job(jobs::JobContext& job, std::string_view kind,
                          std::span<const pipeline::StageEntry> stages = production_stages());

// The kinds whose work this build has, in the order they are registered with the queue. A kind
// joins the list when its work exists; the queue refuses the others as unknown job types.
std::span<const std::string_view> production_job_kinds();

// Registers run_production_job over `stages` for every kind of production_job_kinds() on the
// queue.
void register_production_job_handlers(jobs::JobQueue& queue,
                                      std::span<const pipeline::StageEntry> stages = production_stages());

// Registers the job handlers as a setup hook. Call once before the setup step.
void install();

}  // namespace qb::runner
