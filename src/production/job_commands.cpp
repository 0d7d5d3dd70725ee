// The commands that queue long work on a production. They check their arguments and the stored
// document, then create one job whose parameter object the production job handler reads; the
// document itself is left alone, except that a production run records its job as it is queued
// (and the repair plan touches only the review summary).
#include "production/store.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "production/store_internal.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::production {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_instruction_chars = 2000;
constexpr std::size_t title_prefix_chars = 50;

nlohmann::json optional_text_value(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Whether a job of one of the production kinds that is not finished names this production.
// Two such jobs would run side by side and each save its own whole copy of the document.
Result<bool> has_live_job(AppState& state, std::string_view id) {
    auto conn = state.db.lock();
    auto statement = TRY(conn->prepare(
        "SELECT 1 FROM jobs WHERE status IN ('queued', 'preparing', 'running', 'paused') "
        "AND kind IN ('production', 'fix', 'edit', 'scene', 'render', 'asset_fetch', 'script_section') "
        "AND (CASE WHEN json_valid(params_json) THEN json_extract(params_json, '$.id') END) = ?1 LIMIT 1"));
    TRY(statement.bind(1, id));
    return statement.step();
}

// Refuses new work on a production that a job is working on or waiting to; `production` is its
// stored document, when that reads.
Status refuse_when_busy(AppState& state, std::string_view id, const Production* production) {
    if (production) TRY(detail::refuse_when_running(*production));
    if (TRY(has_live_job(state, id))) return fail(AppError::invalid(std::string(detail::busy_message)));
    return {};
}

// Queues one job for a loaded production, unless a job is already working on it or waiting to.
Result<jobs::Job> queue_production_job(AppState& state, const Production& production, std::string_view kind,
                                       std::string_view title, const nlohmann::json& params) {
    TRY(refuse_when_busy(state, production.id, &production));
    return jobs::create_job(state, kind, title, std::nullopt, std::nullopt, params);
}

// A retried production job obeys the same rule as a new one. Parameters without a production
// id, or a production that is gone or no longer reads, are left to the job's run to report.
Status check_production_retry(jobs::JobServices& services, const jobs::Job&, const nlohmann::json& params) {
    auto& state = app_state_of(services);
    if (!params.is_object() || !params.contains("id") || !params["id"].is_string()) return {};
    const auto& id = params["id"].get_ref<const std::string&>();
    auto production = load_production(state, id);
    return refuse_when_busy(state, id, production ? &*production : nullptr);
}

// Refuses a scene id the storyboard does not hold, before any job is queued for it.
Status check_scene_id(const Production& production, std::string_view scene_id) {
    if (production.storyboard)
        for (const auto& scene : production.storyboard->scenes)
            if (scene.id == scene_id) return {};
    return fail(AppError::not_found("Scene does not exist."));
}

Status check_stage_name(const std::optional<std::string>& name) {
    if (name && !production::stage_position(*name))
        return fail(AppError::invalid(fmt::format("Unknown stage {}", *name)));
    return {};
}

}  // namespace

Result<jobs::Job> run_production(AppState& state, std::string_view id, const std::optional<std::string>& from_stage,
                                 const std::optional<std::string>& until_stage, EventSink* events) {
    auto p = TRY(load_production(state, id));
    TRY(check_stage_name(from_stage));
    TRY(check_stage_name(until_stage));
    nlohmann::json params = {
        {"id", id}, {"fromStage", optional_text_value(from_stage)}, {"untilStage", optional_text_value(until_stage)}};
    auto title = fmt::format("Production: {}", base::first_scalars(p.title, title_prefix_chars));
    TRY(refuse_when_busy(state, p.id, &p));
    // The document names its run from the moment it is queued, so that every screen can tell a
    // production waiting for a worker from a draft nobody started. The row comes first and the
    // queue last: a worker that started before this save would have its first save overwritten.
    auto job = TRY(jobs::create_unqueued_job(state, "production", title, std::nullopt, std::nullopt, params));
    p.job_id = job.id;
    if (auto saved = save_production(state, events, p); !saved) {
        (void)jobs::cancel_queued_job(state, job.id);
        return fail(saved.error());
    }
    jobs::enqueue_job_id(state.job_queue, job.id);
    return job;
}

Result<jobs::Job> fix_production(AppState& state, std::string_view id, const std::optional<std::string>& instruction) {
    std::optional<std::string> trimmed;
    if (instruction) {
        auto text = base::trim(*instruction);
        if (!text.empty()) trimmed = std::string(text);
    }
    if (trimmed && base::scalar_count(*trimmed) > max_instruction_chars)
        return fail(AppError::invalid("The instruction must be at most 2000 characters."));
    auto p = TRY(load_production(state, id));
    bool has_final = false;
    for (const auto& render : p.renders) has_final = has_final || render.kind == "final";
    if (!p.timeline || !has_final)
        return fail(AppError::invalid("Fixes are possible once the video has been rendered."));
    nlohmann::json params = {{"id", id}, {"instruction", optional_text_value(trimmed)}};
    return queue_production_job(state, p, "fix", "Fix & re-render", params);
}

Result<jobs::Job> edit_production(AppState& state, std::string_view id, const std::string& instruction) {
    if (base::trim(instruction).empty() || base::scalar_count(instruction) > max_instruction_chars)
        return fail(AppError::invalid("The instruction must be 1\u20132000 characters."));
    auto p = TRY(load_production(state, id));
    if (!p.storyboard) return fail(AppError::invalid("Edits in words are possible only after the storyboard."));
    nlohmann::json params = {{"id", id}, {"instruction", instruction}};
    auto title = fmt::format("Edit: {}", base::first_scalars(instruction, title_prefix_chars));
    return queue_production_job(state, p, "edit", title, params);
}

Result<jobs::Job> regenerate_scene(AppState& state, std::string_view id, std::string_view scene_id,
                                   std::string_view what, const std::optional<std::string>& instruction) {
    if (what != "all" && what != "narration" && what != "visual")
        return fail(AppError::invalid("Unknown regenerate option."));
    auto p = TRY(load_production(state, id));
    TRY(check_scene_id(p, scene_id));
    nlohmann::json params = {
        {"id", id}, {"sceneId", scene_id}, {"what", what}, {"instruction", optional_text_value(instruction)}};
    auto title = fmt::format("Scene {}: regenerate ({})", scene_id, what);
    return queue_production_job(state, p, "scene", title, params);
}

Result<jobs::Job> render_production(AppState& state, std::string_view id, std::string_view kind,
                                    std::string_view profile_id) {
    if (kind != "final" && kind != "preview") return fail(AppError::invalid("Unknown render type."));
    if (styles::find_export_profile(profile_id).is_null()) return fail(AppError::invalid("Unknown export profile."));
    auto p = TRY(load_production(state, id));
    if (!p.timeline) return fail(AppError::invalid("The edit (timeline) has to run first."));
    nlohmann::json params = {{"id", id}, {"kind", kind}, {"profileId", profile_id}};
    auto title = fmt::format("Render ({}, {})", kind, profile_id);
    return queue_production_job(state, p, "render", title, params);
}

Result<jobs::Job> choose_scene_asset(AppState& state, std::string_view id, std::string_view scene_id,
                                     const std::optional<nlohmann::json>& candidate,
                                     const std::optional<std::string>& local_path) {
    if (!candidate && !local_path) return fail(AppError::invalid("Choose a shot or a file."));
    if (local_path) {
        fs::path path(*local_path);
        std::error_code ec;
        auto status = fs::status(path, ec);
        if (!path.is_absolute() || ec || !fs::exists(status) || fs::is_directory(status))
            return fail(AppError::not_found(fmt::format("File does not exist: {}", *local_path)));
    }
    auto p = TRY(load_production(state, id));
    TRY(check_scene_id(p, scene_id));
    nlohmann::json params = {{"id", id},
                             {"sceneId", scene_id},
                             {"candidate", candidate ? *candidate : nlohmann::json(nullptr)},
                             {"localPath", optional_text_value(local_path)}};
    auto title = fmt::format("Scene {}: new shot", scene_id);
    return queue_production_job(state, p, "asset_fetch", title, params);
}

Result<jobs::Job> regenerate_script_section(AppState& state, std::string_view id, std::string_view section_id,
                                            const std::optional<std::string>& instruction) {
    auto p = TRY(load_production(state, id));
    nlohmann::json params = {{"id", id}, {"sectionId", section_id}, {"instruction", optional_text_value(instruction)}};
    auto title = fmt::format("Script: rewrite section {}", section_id);
    return queue_production_job(state, p, "script_section", title, params);
}

void register_production_retry_checks(jobs::JobQueue& queue) {
    for (auto kind : production_job_kinds) queue.register_retry_check(std::string(kind), check_production_retry);
}

}  // namespace qb::production
