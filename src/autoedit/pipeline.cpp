#include "autoedit/pipeline.hpp"

#include <cmath>
#include <exception>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "autoedit/analyze.hpp"
#include "autoedit/build_step.hpp"
#include "autoedit/plan_step.hpp"
#include "autoedit/render_review.hpp"
#include "autoedit/store.hpp"
#include "autoedit/transcribe_steps.hpp"
#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "jobs/jobs.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace {

Status run_background_step(AutoEdit& project, StepContext& ctx, StepRange) {
    // The picture stays as recorded; the background options are not read in this version.
    finish_step(project, ctx, "background", "Background stays original", /*skipped=*/true);
    return {};
}

struct BodyTable {
    std::mutex mutex;
    std::map<std::string, StepBody, std::less<>> bodies;
};

BodyTable& body_table() {
    static BodyTable* table = [] {
        auto* t = new BodyTable();
        t->bodies.emplace("clean_audio", run_clean_audio_step);
        t->bodies.emplace("analyze", run_analyze_step);
        t->bodies.emplace("ingest", run_ingest_step);
        t->bodies.emplace("transcribe", run_transcribe_step);
        t->bodies.emplace("background", run_background_step);
        t->bodies.emplace("plan", run_plan_step);
        t->bodies.emplace("build", run_build_step);
        t->bodies.emplace("render", run_render_body);
        t->bodies.emplace("review", run_review_step);
        return t;
    }();
    return *table;
}

// Runs one body. Bodies are other subsystems' code: an exception ends the run like an error, so
// that the job entry still settles and saves the project instead of leaving it "running".
Status run_body(const StepBody& body, AutoEdit& project, StepContext& ctx, StepRange range) {
    try {
        return body(project, ctx, range);
    } catch (const std::exception& e) {
        return fail(AppError::other(fmt::format("The step stopped on an internal error: {}", e.what())));
    } catch (...) {
        return fail(AppError::other("The step stopped on an internal error."));
    }
}

std::optional<std::string> text_param(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

bool set_step_body(std::string_view step, StepBody body) {
    if (!autoedit_step_index(step)) return false;
    auto& table = body_table();
    std::lock_guard lock(table.mutex);
    table.bodies.insert_or_assign(std::string(step), std::move(body));
    return true;
}

StepBody step_body(std::string_view step) {
    auto& table = body_table();
    std::lock_guard lock(table.mutex);
    auto it = table.bodies.find(step);
    return it == table.bodies.end() ? StepBody() : it->second;
}

void save_autoedit_logged(const AutoEdit& project, StepContext& ctx) {
    auto saved = save_autoedit(ctx.state.data_dir, ctx.app, project);
    if (!saved && ctx.log) ctx.log(fmt::format("Saving the AI edit project failed: {}", saved.error().display()));
}

void finish_step(AutoEdit& project, StepContext& ctx, std::string_view step, std::string_view summary, bool skipped) {
    auto& entry = stage_entry_mut(project, step);
    entry.status = skipped ? "skipped" : "done";
    entry.summary = std::string(summary);
    entry.finished_at = base::now_rfc3339();
    save_autoedit_logged(project, ctx);
}

Status run_autoedit_steps(AutoEdit& project, StepContext& ctx, const std::optional<std::string>& from_stage) {
    const auto steps = autoedit_steps();
    std::size_t first = 0;
    if (from_stage) {
        auto index = autoedit_step_index(*from_stage);
        if (!index) return fail(AppError::invalid(fmt::format("Unknown step {}", *from_stage)));
        mark_steps_stale_from(project, *from_stage);
        first = *index;
    } else {
        while (first < steps.size()) {
            auto status = stage_status(project, steps[first].name);
            if (status != "done" && status != "skipped") break;
            ++first;
        }
        if (first == steps.size()) {
            ctx.progress(1.0, "Done \u2013 everything is up to date");
            return {};
        }
    }

    double total = 0;
    for (auto k = first; k < steps.size(); ++k) total += steps[k].weight;
    double sum = 0;
    for (auto k = first; k < steps.size(); ++k) {
        const auto& step = steps[k];
        if (ctx.is_cancelled()) return fail(AppError::cancelled());
        project.stage = std::string(step.name);
        auto& entry = stage_entry_mut(project, step.name);
        entry.status = "running";
        entry.error.reset();
        entry.started_at = base::now_rfc3339();
        entry.finished_at.reset();
        ctx.progress(sum / total, fmt::format("{} \u2026", step.label));
        save_autoedit_logged(project, ctx);
        StepRange range{sum / total, (sum + step.weight) / total};
        sum += step.weight;
        auto body = step_body(step.name);
        // A step whose body is not in this build must not pass for done.
        if (!body)
            return fail(AppError::other(
                fmt::format("The AI edit step {} ({}) is not available in this build.", step.name, step.label)));
        // The cloud charges its calls in credits, and its answers carry no price of their own (a
        // text answer has no token counts): what the service charged while the step ran is
        // added to the project's cost, also when the step then failed.
        const cloud::CreditMeter meter;
        auto done = run_body(body, project, ctx, range);
        if (meter.credits() != 0) project.cost_usd = add_cost_usd(project.cost_usd, meter.usd());
        TRY(done);
    }
    ctx.log(fmt::format("AI edit done \u2013 total cost \u2248 ${:.3f}", project.cost_usd));
    ctx.progress(1.0, "Done");
    return {};
}

namespace {

// Whether another job than `job_id` is running the project now: the project says so, and the
// job it names has not ended.
bool run_elsewhere(AppState& state, const AutoEdit& project, std::string_view job_id) {
    if (project.status != "running" || !project.job_id || *project.job_id == job_id) return false;
    auto other = jobs::get_job(state, *project.job_id);
    return other && jobs::is_active(other->status);
}

}  // namespace

Status run_autoedit_job(jobs::JobContext& job) {
    auto params = jobs::read_job_params(job);
    auto id = text_param(params, "id").value_or("");
    auto from_stage = text_param(params, "fromStage");
    auto& state = app_state_of(job);
    jobs::set_job_status(state, job.job_id, jobs::JobStatus::running);

    StepContext ctx{
        settings::load_settings_pinned(state),
        state,
        [&job](std::string_view text) { jobs::append_job_log(job, "info", text); },
        [&job](double fraction, std::string_view message) { jobs::set_job_progress(job, fraction, message); },
        [&job]() { return job.cancel_requested(); },
        job.app.get()};

    auto project = TRY(load_autoedit(state.data_dir, id));
    // A job queued again while a newer run of the project is live leaves that run alone.
    if (run_elsewhere(state, project, job.job_id)) return fail(AppError::invalid(std::string(already_running_message)));
    project.status = "running";
    project.error.reset();
    // The commands tell a live run from one that ended unseen by this id.
    project.job_id = job.job_id;
    save_autoedit_logged(project, ctx);

    auto outcome = run_autoedit_steps(project, ctx, from_stage);
    project.job_id.reset();

    if (outcome) {
        project.status = "done";
        project.error.reset();
        save_autoedit_logged(project, ctx);
        nlohmann::json result = {
            {"id", project.id},
            {"productionId", optional_text(project.production_id)},
            {"outputPath", optional_text(project.output_path)},
            {"costUsd", std::isfinite(project.cost_usd) ? nlohmann::json(project.cost_usd) : nlohmann::json(nullptr)}};
        jobs::set_job_result(job, result);
        return {};
    }
    if (outcome.error().kind() == ErrorKind::Cancelled) {
        for (auto& entry : project.stages)
            if (entry.status == "running") entry.status = "pending";
        project.status = "idle";
        project.error = std::string(cancelled_by_user_message);
        save_autoedit_logged(project, ctx);
        return outcome;
    }
    auto text = outcome.error().display();
    auto now = base::now_rfc3339();
    for (auto& entry : project.stages) {
        if (entry.status != "running") continue;
        entry.status = "failed";
        entry.error = text;
        entry.finished_at = now;
    }
    project.status = "error";
    project.error = text;
    save_autoedit_logged(project, ctx);
    return outcome;
}

void register_autoedit_job_handler(jobs::JobQueue& queue) {
    queue.register_handler(std::string(autoedit_job_kind),
                           [](jobs::JobContext& job, const jobs::Job&) { return run_autoedit_job(job); });
    // An old job of a project is retried only while no other run of the project is live.
    queue.register_retry_check(
        std::string(autoedit_job_kind),
        [](jobs::JobServices& services, const jobs::Job& job, const nlohmann::json& params) -> Status {
            if (!params.is_object() || !params.contains("id") || !params["id"].is_string()) return {};
            auto& state = app_state_of(services);
            auto project = load_autoedit(state.data_dir, params["id"].get<std::string>());
            if (project && run_elsewhere(state, *project, job.id))
                return fail(AppError::invalid(std::string(already_running_message)));
            return {};
        });
}

}  // namespace qb::autoedit
