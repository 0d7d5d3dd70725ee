#include "clipper/store.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/events.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "jobs/jobs.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"

namespace qb::clipper {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view store_log_target = "quillbay_lib::clipper";
constexpr std::string_view missing_project_message = "The clips project does not exist.";

// Held for the whole of every save of any project, so two saves never meet on the temporary file.
std::mutex& clipper_save_lock() {
    static std::mutex m;
    return m;
}

fs::path clipper_root(const AppState& state) { return state.data_dir / "clipper"; }

// The record of a project folder; an error when the file cannot be read or does not read.
Result<ClipperProject> read_record_in(const fs::path& dir) {
    auto text = base::read_file(dir / "clipper.json");
    if (!text) return fail(AppError::not_found(std::string(missing_project_message)));
    auto project = parse_clipper_project(*text);
    if (!project) return fail(AppError(project.error()));
    return std::move(*project);
}

// Whether the job of a running search is still alive: looked up and queued, preparing or running.
bool job_is_live(AppState& state, const std::optional<std::string>& job_id) {
    if (!job_id) return false;
    auto job = jobs::get_job(state, *job_id);
    if (!job) return false;
    return job->status == jobs::JobStatus::queued || job->status == jobs::JobStatus::preparing ||
           job->status == jobs::JobStatus::running;
}

}  // namespace

Status check_clipper_id(std::string_view id) {
    bool valid = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::is_ascii_digit(c) || c == '-';
    });
    if (!valid) return fail(AppError::invalid("Invalid clips project ID."));
    return {};
}

fs::path clipper_dir(const AppState& state, std::string_view id) { return clipper_root(state) / std::string(id); }

Result<ClipperProject> load_clipper_project(const AppState& state, std::string_view id) {
    TRY(check_clipper_id(id));
    return read_record_in(clipper_dir(state, id));
}

Status save_clipper_project(const AppState& state, EventSink* events, const ClipperProject& project) {
    TRY(check_clipper_id(project.id));
    auto text = serialize_clipper_project_pretty(project);
    if (!text) return fail(AppError::json(text.error().message()));
    {
        std::lock_guard lock(clipper_save_lock());
        auto dir = clipper_dir(state, project.id);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(AppError::io(ec));
        TRY(base::write_file_via(dir / "clipper.json", dir / "clipper.json.tmp", *text));
    }
    if (events) {
        // The file is saved; a page that cannot hear of it must not turn that into a failure.
        try {
            auto payload = serialize_clipper_project(project);
            if (payload) events->emit(clipper_update_event, std::move(*payload));
        } catch (const std::exception& e) {
            log::warn(store_log_target, "emit clipper update failed: {}", e.what());
        }
    }
    return {};
}

std::optional<autoedit::Transcript> load_clipper_transcript(const AppState& state, std::string_view id) {
    if (!check_clipper_id(id)) return std::nullopt;
    auto bytes = base::read_file(clipper_dir(state, id) / "transcript.json");
    if (!bytes) return std::nullopt;
    auto transcript = autoedit::parse_transcript_bytes(*bytes);
    if (!transcript) return std::nullopt;
    return std::move(*transcript);
}

Status save_clipper_transcript(const AppState& state, std::string_view id, const autoedit::Transcript& transcript) {
    // The id names a folder, so it passes the same rule as the record's.
    TRY(check_clipper_id(id));
    auto text = json::write_pretty(transcript);
    if (!text) return fail(AppError::json(text.error().message()));
    auto dir = clipper_dir(state, id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec));
    return base::write_file_via(dir / "transcript.json", dir / "transcript.json.tmp", *text);
}

production::StageState& set_clipper_stage(ClipperProject& project, std::string_view stage) {
    for (auto& entry : project.stages)
        if (entry.stage == stage) return entry;
    return project.stages.emplace_back(production::StageState{std::string(stage), "pending"});
}

void reconcile_clipper_status(AppState& state, ClipperProject& project) {
    if (project.status != "running") return;
    if (job_is_live(state, project.job_id)) return;
    // The job may have ended with a save of its own after the caller read the record; that
    // record is its last word and must not be overwritten with the caller's older copy.
    if (auto fresh = load_clipper_project(state, project.id); fresh && *fresh != project) {
        if (fresh->status != "running" || fresh->job_id != project.job_id) {
            project = std::move(*fresh);
            return;
        }
        project = std::move(*fresh);
    }
    const std::string message(clipper_interrupted_message);
    project.status = "error";
    project.error = message;
    project.job_id.reset();
    for (auto& entry : project.stages) {
        if (entry.status != "running") continue;
        entry.status = "failed";
        entry.error = message;
    }
    if (auto saved = save_clipper_project(state, nullptr, project); !saved)
        log::warn(store_log_target, "saving an interrupted clip search failed: {}", saved.error().display());
}

std::vector<ClipperProject> clipper_list(AppState& state) {
    std::vector<ClipperProject> projects;
    std::error_code ec;
    fs::directory_iterator it(clipper_root(state), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto project = read_record_in(it->path());
        if (project) projects.push_back(std::move(*project));
    }
    std::stable_sort(projects.begin(), projects.end(),
                     [](const ClipperProject& a, const ClipperProject& b) { return a.created_at > b.created_at; });
    for (auto& project : projects) reconcile_clipper_status(state, project);
    return projects;
}

Status clipper_delete(AppState& state, std::string_view id) {
    auto project = TRY(load_clipper_project(state, id));
    if (project.status == "running") return fail(AppError::invalid("Clip search is running \u2013 cancel it first."));
    auto dir = clipper_dir(state, id);
    // A valid id always names a folder inside the Clipper folder; a link that leads elsewhere
    // is not followed.
    std::error_code ec;
    auto status = fs::symlink_status(dir, ec);
    if (ec || !fs::is_directory(status) || !projects::lies_inside(dir, clipper_root(state))) return {};
    fs::remove_all(dir, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

}  // namespace qb::clipper
