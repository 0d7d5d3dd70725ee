// The commands that change the library: import, relink and remove, with the check every new
// path passes first.
#include "media/media.hpp"

#include <system_error>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "db/db.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/text.hpp"
#include "jobs/jobs.hpp"
#include "media/media_internal.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"

namespace qb::media {

using detail::media_log_target;

namespace {

// The text after the last dot of the last component, ASCII letters lower-cased; empty when
// the name has no dot, or its only dot starts it (".mp4" is a hidden file, not an extension).
std::string extension_of(const std::filesystem::path& path) {
    auto name = path.filename().string();
    if (name == "..") return {};
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return base::ascii_lower(base::utf8_lossy(std::string_view(name).substr(dot + 1)));
}

bool is_accepted_extension(std::string_view extension) {
    for (auto accepted : accepted_extensions)
        if (accepted == extension) return true;
    return false;
}

// The last component of a canonical path as text; the whole text when it has none.
std::string file_name_of(const std::string& path_text) {
    auto name = std::filesystem::path(path_text).filename().string();
    return name.empty() ? path_text : name;
}

// The same error with a longer message, keeping its kind and cause.
AppError with_message(const AppError& error, std::string message) {
    switch (error.kind()) {
        case ErrorKind::Db: return AppError::db(std::move(message), error.cause_code());
        case ErrorKind::Io: return AppError::io(std::move(message), error.cause_code());
        case ErrorKind::Json: return AppError::json(std::move(message));
        case ErrorKind::NotFound: return AppError::not_found(std::move(message));
        case ErrorKind::Invalid: return AppError::invalid(std::move(message));
        case ErrorKind::Tool: return AppError::tool(std::move(message));
        case ErrorKind::Secret: return AppError::secret(std::move(message));
        case ErrorKind::Other: return AppError::other(std::move(message));
        case ErrorKind::Cancelled: return error;
    }
    return error;
}

// How far one accepted path of an import went.
enum class PathOutcome {
    not_recorded,  // nothing of it is stored
    existing,      // the project already held the file
    added,         // a new row with its queued job
};

// The statuses of the jobs that may still work on an item.
constexpr std::string_view active_job_statuses = "'queued', 'preparing', 'running', 'paused'";

// Whether importing a file the project already holds starts its import again: an item that is
// not ready (its import failed, was cancelled or cut off, or the file was missing) and that no
// import job works on. A ready item, and one of a status this version does not know, stay as
// they are.
Result<bool> needs_new_import(AppState& state, const MediaItem& item) {
    if (item.status == MediaStatus::ready || item.status == MediaStatus::unknown) return false;
    auto conn = state.db.lock();
    auto statement = TRY(conn->prepare(fmt::format(
        "SELECT 1 FROM jobs WHERE media_id = ?1 AND kind = ?2 AND status IN ({}) LIMIT 1", active_job_statuses)));
    TRY(statement.bind_all(item.id, import_job_kind));
    return !TRY(statement.step());
}

// Sets an item back to pending and queues a new import job for it, in one write: when no job can
// be made (a full disk) the item keeps its status and error.
Status restart_import(AppState& state, const MediaItem& item) {
    TRY(jobs::create_job_together(state, import_job_kind, fmt::format("Import: {}", item.file_name), item.project_id,
                                  item.id, [&](db::Connection& conn) -> Status {
                                      TRY(conn.run("UPDATE media SET status = 'pending', error = NULL WHERE id = ?1",
                                                   item.id));
                                      return {};
                                  }));
    return {};
}

// One accepted path of an import: its existing item (with a new import job when its last one
// did not finish), or a new row with its queued job. `outcome` says what is stored even when reading the item back then
// fails.
Result<MediaItem> import_one(AppState& state, std::string_view project_id, const std::string& path,
                             PathOutcome& outcome) {
    std::optional<std::string> existing;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare("SELECT id FROM media WHERE project_id = ?1 AND path = ?2"));
        TRY(statement.bind_all(project_id, path));
        if (TRY(statement.step())) existing = TRY(statement.column_text(0));
    }
    if (existing) {
        auto item = TRY(load_media(state, *existing));
        if (!TRY(needs_new_import(state, item))) {
            outcome = PathOutcome::existing;
            return item;
        }
        TRY(restart_import(state, item));
        outcome = PathOutcome::added;
        auto restarted = TRY(load_media(state, item.id));
        emit_media_update(state.job_queue.app_handle(), restarted);
        return restarted;
    }

    auto id = base::new_uuid();
    auto file_name = file_name_of(path);
    auto size = detail::file_size_or_zero(path);
    // The row and its job land together or not at all: a row without a job would stay pending for
    // ever, and taking it back afterwards fails on the same full disk that refused the job.
    TRY(jobs::create_job_together(state, import_job_kind, fmt::format("Import: {}", file_name),
                                  std::string(project_id), id, [&](db::Connection& conn) -> Status {
                                      TRY(conn.run("INSERT INTO media (id, project_id, path, file_name, size_bytes, "
                                                   "status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6)",
                                                   id, project_id, path, file_name, size, base::now_rfc3339()));
                                      return {};
                                  }));
    outcome = PathOutcome::added;
    return load_media(state, id);
}

// The error that ends an import half-way, with what went in and what did not, so the user
// learns both instead of only the failure.
AppError partial_import_error(const AppError& error, const std::vector<std::string>& imported,
                              const std::vector<std::string>& not_imported, const std::vector<std::string>& skipped) {
    std::string message = error.message();
    for (const auto& path : imported) message += fmt::format("\nImported: {}", path);
    for (const auto& path : not_imported) message += fmt::format("\nNot imported: {}", path);
    for (const auto& refusal : skipped) message += fmt::format("\nSkipped: {}", refusal);
    return with_message(error, std::move(message));
}

}  // namespace

bool is_importable_media_name(const std::filesystem::path& path) { return is_accepted_extension(extension_of(path)); }

Result<std::string> validate_media_path(std::string_view path_text) {
    TRY(base::check_path_text(path_text));
    const std::filesystem::path path{std::string(path_text)};
    if (!path.is_absolute()) return fail(AppError::invalid(fmt::format("Path must be absolute: {}", path_text)));

    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return fail(AppError::not_found(fmt::format("File does not exist: {}", path_text)));
    if (!std::filesystem::is_regular_file(status))
        return fail(AppError::invalid(fmt::format("Not a file: {}", path_text)));

    auto extension = extension_of(path);
    if (!is_accepted_extension(extension))
        return fail(AppError::invalid(fmt::format("Unsupported format .{}: {}", extension, path_text)));

    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail(AppError::io(ec));
    return base::utf8_lossy(canonical.string());
}

Result<std::filesystem::path> check_own_media_name(std::string_view path_text) {
    TRY(base::check_path_text(path_text));
    const std::filesystem::path path{std::string(path_text)};
    std::error_code ec;
    // Follows links, so a link to a file passes and a link to a folder does not.
    if (!std::filesystem::is_regular_file(path, ec) || ec)
        return fail(AppError::invalid(fmt::format("File does not exist: {}", path_text)));
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail(AppError::invalid(fmt::format("File does not exist: {}", path_text)));
    // The name decides how the footage reads the file, as an import's name does; what a link
    // leads to is for the probe to judge.
    auto extension = extension_of(path);
    if (!base::is_one_of(own_photo_extensions, extension) && !base::is_one_of(own_video_extensions, extension))
        return fail(AppError::invalid(fmt::format("Not a picture or video file: {}", path_text)));
    return canonical;
}

Result<std::filesystem::path> check_own_media_file(std::string_view path_text, const std::filesystem::path& ffprobe) {
    auto canonical = TRY(check_own_media_name(path_text));
    // The check runs while the user waits for the answer; a disk that does not answer must not
    // hold it for ever.
    constexpr std::chrono::seconds probe_limit{20};
    auto probe = ffmpeg::probe_media_file(ffprobe, canonical, probe_limit);
    if (!probe && probe.error().kind() == ErrorKind::Cancelled) return fail(probe.error());
    if (!probe && probe.error().message() == ffmpeg::probe_timeout_message(probe_limit))
        return fail(AppError::invalid(
            fmt::format("The file could not be read within {} s: {}", probe_limit.count(), path_text)));
    // ffprobe takes a file named ".jpg" for a picture by its name alone and reports a stream of
    // no size for a text; only a picture ffprobe could measure counts.
    auto measured = [](const std::optional<std::int64_t>& pixels) { return pixels && *pixels > 0; };
    if (!probe || probe->video_streams == 0 || !measured(probe->width) || !measured(probe->height))
        return fail(AppError::invalid(fmt::format("Not a picture or video file: {}", path_text)));
    return canonical;
}

Result<std::vector<MediaItem>> import_media(AppState& state, std::string_view project_id,
                                            const std::vector<std::string>& paths) {
    TRY(projects::load_project(state, project_id));
    if (paths.empty()) return std::vector<MediaItem>{};

    std::vector<std::string> accepted;
    std::vector<std::string> refusals;
    for (const auto& path : paths) {
        auto checked = validate_media_path(path);
        if (checked)
            accepted.push_back(std::move(*checked));
        else
            refusals.push_back(checked.error().display());
    }
    if (accepted.empty()) {
        std::string joined;
        for (const auto& refusal : refusals) joined += (joined.empty() ? "" : "\n") + refusal;
        return fail(AppError::invalid(std::move(joined)));
    }
    for (const auto& refusal : refusals) log::warn(media_log_target, "Import skipped: {}", refusal);

    std::vector<MediaItem> answer;
    std::vector<std::string> imported;
    bool added_any = false;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        auto outcome = PathOutcome::not_recorded;
        auto item = import_one(state, project_id, accepted[i], outcome);
        added_any = added_any || outcome == PathOutcome::added;
        if (outcome != PathOutcome::not_recorded) imported.push_back(accepted[i]);
        if (item) {
            answer.push_back(std::move(*item));
            continue;
        }
        // The rows and jobs of the earlier paths stay: they are real imports and their jobs
        // run. The answer says so, and which paths did not go in (and which were refused).
        if (imported.empty() && refusals.empty()) return fail(item.error());
        if (added_any) projects::touch_project(state, project_id);
        auto rest = accepted.begin() + static_cast<std::ptrdiff_t>(i) + (outcome == PathOutcome::not_recorded ? 0 : 1);
        return fail(
            partial_import_error(item.error(), imported, std::vector<std::string>(rest, accepted.end()), refusals));
    }
    projects::touch_project(state, project_id);
    return answer;
}

void recover_interrupted_imports(AppState& state) {
    Result<std::int64_t> marked;
    {
        auto conn = state.db.lock();
        marked = conn->run(fmt::format("UPDATE media SET status = 'error', error = ?1 WHERE status = 'pending' AND "
                                       "(SELECT j.status IN ({}) OR (j.status = 'failed' AND j.error = ?1) "
                                       "FROM jobs j WHERE j.media_id = media.id AND j.kind = ?2 "
                                       "ORDER BY j.created_at DESC LIMIT 1)",
                                       active_job_statuses),
                           jobs::interrupted_job_error, import_job_kind);
    }
    if (!marked)
        log::error(media_log_target, "recover interrupted imports failed: {}", marked.error().message());
    else if (*marked > 0)
        log::warn(media_log_target, "{} interrupted imports marked as failed", *marked);
}

Result<MediaItem> relink_media(AppState& state, std::string_view id, std::string_view new_path) {
    auto item = TRY(load_media(state, id));
    auto path = TRY(validate_media_path(new_path));
    auto file_name = file_name_of(path);
    {
        auto conn = state.db.lock();
        TRY(conn->run("UPDATE media SET path = ?2, file_name = ?3, status = 'pending', error = NULL WHERE id = ?1", id,
                      path, file_name));
    }
    TRY(jobs::create_job(state, import_job_kind, fmt::format("Relink: {}", file_name), item.project_id,
                         std::string(id)));
    projects::touch_project(state, item.project_id);
    auto changed = TRY(load_media(state, id));
    emit_media_update(state.job_queue.app_handle(), changed);
    return changed;
}

Status remove_media(AppState& state, std::string_view id) {
    auto item = TRY(load_media(state, id));
    {
        auto conn = state.db.lock();
        TRY(conn->run("DELETE FROM media WHERE id = ?1", id));
    }
    // Only a thumbnail the library wrote inside the data folder goes; the media file and any
    // picture elsewhere stay where they are.
    if (item.thumbnail_path) projects::delete_own_file(state, *item.thumbnail_path);
    projects::touch_project(state, item.project_id);
    return {};
}

}  // namespace qb::media
