// The production job handler: the one entry of every job that works on a production and the
// table of the kinds whose work exists.
#include "runner/runner.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "cloud/cloud.hpp"
#include "llm/llm.hpp"
#include "production/store.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

namespace {

using pipeline::StageContext;
using pipeline::StageEntry;

// A text member of the parameter object; absent when the parameters are no object or the
// member is missing or of another type.
std::optional<std::string> text_param(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Status production_work(StageContext& ctx, const nlohmann::json& params) {
    return run_production_stages(ctx, text_param(params, "fromStage"), text_param(params, "untilStage"));
}

Status render_work(StageContext& ctx, const nlohmann::json& params) {
    auto kind = text_param(params, "kind").value_or("preview");
    auto profile_id = text_param(params, "profileId").value_or("preview");
    // The render step records the render and sets the job's result itself.
    auto info = TRY(pipeline::render_production_video(ctx, kind, profile_id, 0.0, 1.0));
    // A final is made of the timeline as it is now, so the render stage is no longer out of
    // date; the review still is, and the production stays a draft until it runs.
    if (kind == "final")
        TRY(pipeline::finish_stage(
            ctx, "render",
            pipeline::join_summary_parts(std::string("Video ready"), pipeline::format_duration_text(info.duration_sec)),
            false));
    return {};
}

Status script_section_work(StageContext& ctx, const nlohmann::json& params) {
    return pipeline::rewrite_script_section_job(ctx, text_param(params, "sectionId").value_or(""),
                                                text_param(params, "instruction"));
}

Status edit_work(StageContext& ctx, const nlohmann::json& params) {
    return run_edit_job(ctx, text_param(params, "instruction").value_or(""));
}

Status scene_work(StageContext& ctx, const nlohmann::json& params) {
    return run_scene_job(ctx, text_param(params, "sceneId").value_or(""), text_param(params, "what").value_or("visual"),
                         text_param(params, "instruction"));
}

Status asset_fetch_work(StageContext& ctx, const nlohmann::json& params) {
    nlohmann::json candidate;
    if (params.is_object())
        if (auto it = params.find("candidate"); it != params.end()) candidate = *it;
    return run_asset_fetch_job(ctx, text_param(params, "sceneId").value_or(""), candidate,
                               text_param(params, "localPath"));
}

Status fix_work(StageContext& ctx, const nlohmann::json& params) {
    return fix_and_rerender(ctx, text_param(params, "instruction"));
}

// One job kind and its work. A kind joins the table when its work exists in this build.
struct JobKind {
    std::string_view kind;
    Status (*work)(StageContext& ctx, const nlohmann::json& params);
};

// "voice_preview" needs no production: the voice module registers its own handler.
constexpr std::array<JobKind, 7> job_kinds = {{
    {"production", production_work},
    {"render", render_work},
    {"edit", edit_work},
    {"scene", scene_work},
    {"asset_fetch", asset_fetch_work},
    {"script_section", script_section_work},
    {"fix", fix_work},
}};

constexpr std::array<std::string_view, job_kinds.size()> job_kind_names = [] {
    std::array<std::string_view, job_kinds.size()> names{};
    for (std::size_t i = 0; i < job_kinds.size(); ++i) names[i] = job_kinds[i].kind;
    return names;
}();

const JobKind* find_job_kind(std::string_view kind) {
    for (const auto& entry : job_kinds)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

// Runs a kind's work. Stage bodies are other subsystems' code: an exception from one ends the
// work like an error, so that the end steps still settle and save the production instead of
// leaving it "running" in the store.
Status run_work(const JobKind& entry, StageContext& ctx, const nlohmann::json& params) {
    try {
        return entry.work(ctx, params);
    } catch (const std::exception& e) {
        return fail(AppError::other(fmt::format("The job stopped on an internal error: {}", e.what())));
    } catch (...) {
        return fail(AppError::other("The job stopped on an internal error."));
    }
}

// The job's cloud call scope on this thread, from the start of the work until the handler
// returns, whichever way it returns.
class CloudScopeGuard {
public:
    explicit CloudScopeGuard(cloud::CloudCallScope scope) { cloud::set_cloud_scope(std::move(scope)); }
    ~CloudScopeGuard() { cloud::set_cloud_scope(std::nullopt); }
    CloudScopeGuard(const CloudScopeGuard&) = delete;
    CloudScopeGuard& operator=(const CloudScopeGuard&) = delete;
};

// Whether a kind does one piece of work on a production rather than running its stages: its
// failure leaves the production as usable as it was (the video is still there).
bool is_single_purpose(std::string_view kind) { return kind != "production"; }

// The production's status after the work: stages the work left running are put back to
// pending (cancel) or failed with the error's text (any other error). A production job that is
// cancelled makes the production "cancelled", one that fails makes it "failed"; a single-purpose
// job that is cancelled or fails gives back the status the production had before it (`before`):
// its video is untouched. A failure's reason stays on the production.
void settle_production_status(StageContext& ctx, const Status& outcome, const std::optional<std::string>& before) {
    auto& p = ctx.production;
    if (outcome) {
        bool finished = std::all_of(p.stages.begin(), p.stages.end(),
                                    [](const auto& s) { return s.status == "done" || s.status == "skipped"; });
        if (!finished) {
            p.status = "draft";
            return;
        }
        bool needs_attention = false;
        if (p.qc && p.qc->get().is_object()) {
            auto it = p.qc->get().find("needsAttention");
            needs_attention = it != p.qc->get().end() && it->is_object();
        }
        p.status = needs_attention ? "needs_attention" : "ready";
        return;
    }
    // A production can only have been "running" before when a crash left it so; it is no
    // status to go back to.
    const bool restore = before && *before != "running";
    if (outcome.error().kind() == ErrorKind::Cancelled) {
        for (auto& stage : p.stages)
            if (stage.status == "running") stage.status = "pending";
        p.status = restore ? *before : "cancelled";
        return;
    }
    auto text = outcome.error().display();
    auto now = base::now_rfc3339();
    for (auto& stage : p.stages) {
        if (stage.status != "running") continue;
        stage.status = "failed";
        stage.error = text;
        stage.finished_at = now;
    }
    if (restore) {
        p.status = *before;
        p.last_job_error = text;
        return;
    }
    p.status = "failed";
}

// The credits the job's cloud calls charged on this thread, added to the production's total.
// A cancelled job always says what it was charged, none included.
void record_job_credits(StageContext& ctx, bool cancelled) {
    auto credits = cloud::take_thread_credits();
    if (credits <= 0 && !cancelled) return;
    if (credits > 0) ctx.production.credits_spent += credits;
    jobs::append_job_log(ctx.job, "info",
                         fmt::format("ORVANTE credits charged in this job{}: {} (total for the video {})",
                                     cancelled ? " before the cancel" : "", std::max<std::int64_t>(credits, 0),
                                     ctx.production.credits_spent));
}

// After the work: the segments each render of this job used are recorded as that export
// profile's, and the segments no profile's latest render uses and the scrub frames of the
// timeline as it was before the job are removed from the production's folder.
void prune_production_render_files(StageContext& ctx, const std::string& started_at,
                                   std::filesystem::file_time_type started) {
    auto folder = production::production_dir(app_state_of(ctx.job).data_dir, ctx.production.id);
    for (const auto& render : ctx.production.renders)
        if (render.created_at >= started_at) production::keep_render_segments(folder, render.profile_id, started);
    auto pruned = production::prune_render_folder(folder, started);
    if (pruned.files_removed > 0)
        log::info("quillbay_lib::production", "production {}: {} old segments and frames removed ({} bytes)",
                  ctx.production.id, pruned.files_removed, pruned.bytes_removed);
}

}  // namespace

// ---------------------------------------------------------------- the handler

std::span<const std::string_view> production_job_kinds() { return job_kind_names; }

Status run_production_job(jobs::JobContext& job, std::string_view kind, std::span<const StageEntry> stages) {
    auto params = jobs::read_job_params(job);
    auto id = text_param(params, "id").value_or("");
    // Running before the kind is looked at, so even a job of an unknown kind shows that it ran.
    jobs::set_job_status(*job.state, job.job_id, jobs::JobStatus::running);

    const auto* entry = find_job_kind(kind);
    if (!entry) return fail(AppError::invalid(fmt::format("Unknown job {}", kind)));

    auto loaded = TRY(production::load_production(app_state_of(job), id));
    CloudScopeGuard scope(cloud::CloudCallScope{job.job_id, loaded.settings.quality, loaded.id});
    cloud::thread_credit_counter() = 0;

    std::optional<std::string> before;
    if (is_single_purpose(kind)) before = loaded.status;
    StageContext ctx{std::nullopt, std::move(loaded), job, stages};
    ctx.production.status = "running";
    ctx.production.job_id = job.job_id;
    ctx.production.last_job_error.reset();
    pipeline::save_pipeline_production(ctx);
    const auto started_at = base::now_rfc3339();
    const auto started = std::filesystem::file_time_type::clock::now();

    // The work's outcome is the job's from here on; the end steps below never replace it, except
    // that a production the store still shows as running must not pass for finished.
    Status outcome = jobs::cancelled_if_requested(job, run_work(*entry, ctx, params));
    const bool cancelled = !outcome && outcome.error().kind() == ErrorKind::Cancelled;

    ctx.production.job_id.reset();
    settle_production_status(ctx, outcome, before);
    record_job_credits(ctx, cancelled);
    auto saved = pipeline::save_production_logged(ctx);
    if (!saved) saved = pipeline::save_production_logged(ctx);
    prune_production_render_files(ctx, started_at, started);
    if (!saved && outcome) return saved;
    return outcome;
}

void register_production_job_handlers(jobs::JobQueue& queue, std::span<const StageEntry> stages) {
    for (auto kind : production_job_kinds())
        queue.register_handler(std::string(kind), [stages](jobs::JobContext& job, const jobs::Job& row) {
            return run_production_job(job, row.kind, stages);
        });
}

// ---------------------------------------------------------------- installation

void install() {
    register_setup_hook(SetupStage::job_handlers, "pipeline: production job handlers",
                        [](AppState& state) { register_production_job_handlers(state.job_queue); });
    register_setup_hook(SetupStage::prune_caches, "caches: expired AI answers, unused assets, old segments",
                        [](AppState& state) {
                            auto now = std::chrono::system_clock::now();
                            if (auto dir = llm::llm_cache_dir())
                                if (auto removed = llm::remove_expired_answers(*dir, now); removed > 0)
                                    log::info("quillbay_lib::llm", "{} expired AI answers removed", removed);
                            production::prune_caches_at_start(state, now);
                        });
}

}  // namespace qb::runner
