// The AI edit job and its step driver: the handler of job kind "autoedit", which loads the
// project and runs its nine steps in order with weighted progress, one save at every change and
// a cancel check before every step, and the table into which each step's body plugs by name.
//
// A step body gets the project (its own copy, saved whole), the run's `StepContext` and the
// progress range of its step. It ends a successful run with exactly one `finish_step`, returns
// AppError::cancelled() when `is_cancelled` answered true, or the error that ends the run. A step
// without a body fails the run with an error naming it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "autoedit/model.hpp"
#include "base/error.hpp"
#include "settings/settings.hpp"

namespace qb {
struct AppState;
class EventSink;
}  // namespace qb

namespace qb::jobs {
struct JobContext;
class JobQueue;
}  // namespace qb::jobs

namespace qb::autoedit {

// The job kind of an AI edit run.
inline constexpr std::string_view autoedit_job_kind = "autoedit";
// The project's error after a run the user cancelled.
inline constexpr std::string_view cancelled_by_user_message = "Cancelled by the user.";
// The refusal of a second run while one of the project is live.
inline constexpr std::string_view already_running_message =
    "AI edit is already running \u2013 wait until it finishes or cancel it.";

// What every step body receives besides the project, built once per job.
struct StepContext {
    // The settings read at job start, pinned to the built-in cloud address.
    settings::AppSettings settings;
    AppState& state;
    // Adds an "info" line to the job's log.
    std::function<void(std::string_view text)> log;
    // Sets the job's progress (clamped to 0..1) and message.
    std::function<void(double fraction, std::string_view message)> progress;
    // True once the user asked the job to stop.
    std::function<bool()> is_cancelled;
    // Where saves send "autoedit://update"; may be null.
    EventSink* app = nullptr;
};

// The share of the job's progress that one step owns, from `from` to `to`.
struct StepRange {
    double from = 0;
    double to = 0;
    // `from + (to - from) × fraction`.
    double at(double fraction) const { return from + (to - from) * fraction; }
};

// The body of one step.
using StepBody = std::function<Status(AutoEdit& project, StepContext& ctx, StepRange range)>;

// Installs the body of a step (replacing an earlier one); false for a name outside the table.
bool set_step_body(std::string_view step, StepBody body);
// The installed body of a step, or an empty function.
StepBody step_body(std::string_view step);

// Marks the step "done" (or "skipped") with its summary and finish time, then saves.
void finish_step(AutoEdit& project, StepContext& ctx, std::string_view step, std::string_view summary, bool skipped);
// Saves the project with the context's event sink; a failure goes to the job's log as "Saving the
// AI edit project failed: {}" and the run goes on.
void save_autoedit_logged(const AutoEdit& project, StepContext& ctx);

// Runs the steps from `from_stage` (marked stale first), or from the first step that is neither
// done nor skipped, to the end. Invalid "Unknown step {}" for a name outside the table.
Status run_autoedit_steps(AutoEdit& project, StepContext& ctx, const std::optional<std::string>& from_stage);

// The handler of job kind "autoedit" (parameters "id" and "fromStage"): the project ends "done",
// "idle" (cancelled) or "error", and a successful run stores {id, productionId, outputPath,
// costUsd} as the job's result.
Status run_autoedit_job(jobs::JobContext& job);

// Registers run_autoedit_job on the queue.
void register_autoedit_job_handler(jobs::JobQueue& queue);

}  // namespace qb::autoedit
