// The project store. Every statement holds the connection lock on its own and releases it at
// once, never across file deletions or log lines.
#include "projects/projects.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "db/db.hpp"
#include "state/app_state.hpp"

namespace qb::projects {

namespace {

constexpr std::string_view projects_log_target = "quillbay_lib::projects";

// Shared by loading, renaming and deleting, so an unknown id gives the same message in each.
constexpr std::string_view project_missing = "Project does not exist.";

// The one query behind every summary: the row and three figures computed from its media.
constexpr std::string_view project_summary_sql =
    "SELECT p.id, p.name, p.created_at, p.updated_at, "
    "(SELECT COUNT(*) FROM media m WHERE m.project_id = p.id), "
    "(SELECT COALESCE(SUM(duration_sec), 0) FROM media m WHERE m.project_id = p.id), "
    "(SELECT thumbnail_path FROM media m WHERE m.project_id = p.id AND thumbnail_path IS NOT NULL "
    "ORDER BY created_at LIMIT 1) "
    "FROM projects p";

// Column numbers follow the SELECT list of `project_summary_sql`, so a column added or moved there
// must be changed here too. Call it only after a step that delivered a row.
Result<ProjectSummary> read_project_row(const db::Statement& row) {
    ProjectSummary project;
    project.id = TRY(row.column_text(0));
    project.name = TRY(row.column_text(1));
    project.created_at = TRY(row.column_text(2));
    project.updated_at = TRY(row.column_text(3));
    project.media_count = TRY(row.column_int64(4));
    // For a project without media the query's COALESCE turns the NULL sum into 0, so this column
    // can be read as a plain number.
    project.total_duration_sec = TRY(row.column_double(5));
    // NULL when no media row of the project has a thumbnail, hence the optional read.
    project.cover_thumbnail = TRY(row.column_optional_text(6));
    return project;
}

}  // namespace

// `ordered_json` keeps keys in the order they are inserted, where plain `json` would sort them, so
// the order of these assignments is the order of the output.
nlohmann::ordered_json project_summary_to_json(const ProjectSummary& project) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = project.id;
    out["name"] = project.name;
    out["createdAt"] = project.created_at;
    out["updatedAt"] = project.updated_at;
    out["mediaCount"] = project.media_count;
    out["totalDuration"] = project.total_duration_sec;
    out["coverThumbnail"] =
        project.cover_thumbnail ? nlohmann::ordered_json(*project.cover_thumbnail) : nlohmann::ordered_json(nullptr);
    return out;
}

// Takes the connection lock itself, so `create_project` and `rename_project` close their own lock
// scope before calling it.
Result<ProjectSummary> load_project(AppState& state, std::string_view id) {
    auto conn = state.db.lock();
    auto statement = TRY(conn->prepare(fmt::format("{} WHERE p.id = ?1", project_summary_sql)));
    TRY(statement.bind(1, id));
    // A query that fails leaves through TRY with its own error; only a query that ran and found no
    // row becomes NotFound.
    if (!TRY(statement.step())) return fail(AppError::not_found(std::string(project_missing)));
    return read_project_row(statement);
}

void touch_project(AppState& state, std::string_view id) {
    auto conn = state.db.lock();
    (void)conn->run("UPDATE projects SET updated_at = ?2 WHERE id = ?1", id, base::now_rfc3339());
}

Result<std::vector<ProjectSummary>> list_projects(AppState& state) {
    std::vector<ProjectSummary> out;
    auto conn = state.db.lock();
    // Creating, renaming and touching a project all stamp `updated_at` with `now_rfc3339`, which
    // keeps the values comparable for this sort.
    auto statement = TRY(conn->prepare(fmt::format("{} ORDER BY p.updated_at DESC", project_summary_sql)));
    while (TRY(statement.step())) out.push_back(TRY(read_project_row(statement)));
    return out;
}

Result<ProjectSummary> get_project(AppState& state, std::string_view id) { return load_project(state, id); }

Result<ProjectSummary> create_project(AppState& state, std::string_view name) {
    // Checked before anything is written, so a bad name leaves no row behind.
    auto trimmed = TRY(validate_project_name(name));
    auto id = base::new_uuid();
    auto stamp = base::now_rfc3339();
    {
        auto conn = state.db.lock();
        // `?3` is used twice, so a new project starts with equal creation and update times.
        TRY(conn->run("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", id, trimmed,
                      stamp));
    }
    log::info(projects_log_target, "Created project {}", id);
    return load_project(state, id);
}

Result<ProjectSummary> rename_project(AppState& state, std::string_view id, std::string_view name) {
    auto trimmed = TRY(validate_project_name(name));
    std::int64_t changed = 0;
    {
        auto conn = state.db.lock();
        changed = TRY(conn->run("UPDATE projects SET name = ?2, updated_at = ?3 WHERE id = ?1", id, trimmed,
                                base::now_rfc3339()));
    }
    // The update's row count doubles as the existence check, so no separate lookup can go stale
    // before the write.
    if (changed == 0) return fail(AppError::not_found(std::string(project_missing)));
    return load_project(state, id);
}

Status delete_project(AppState& state, std::string_view id) {
    // The thumbnails are collected before the rows go with the cascade; a thumbnail that a job
    // writes in between is not collected and stays on disk.
    std::vector<std::string> thumbnails;
    {
        // The block ends the statement and the lock before the next lock is taken.
        auto conn = state.db.lock();
        auto statement =
            TRY(conn->prepare("SELECT thumbnail_path FROM media WHERE project_id = ?1 AND thumbnail_path IS NOT NULL"));
        TRY(statement.bind(1, id));
        while (TRY(statement.step())) thumbnails.push_back(TRY(statement.column_text(0)));
    }
    std::int64_t deleted = 0;
    {
        auto conn = state.db.lock();
        deleted = TRY(conn->run("DELETE FROM projects WHERE id = ?1", id));
    }
    // Returns before the file loop, so no thumbnail is removed unless the project row went.
    if (deleted == 0) return fail(AppError::not_found(std::string(project_missing)));

    // The result is ignored: a thumbnail that is already gone must not fail a deletion the
    // database has completed.
    for (const auto& thumbnail : thumbnails) delete_own_file(state, thumbnail);
    log::info(projects_log_target, "Deleted project {}", id);
    return {};
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    auto real_path = std::filesystem::canonical(path, ec);
    if (ec) return false;
    auto real_folder = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    // Whole components: /data/app-old is not inside /data/app, and the folder itself is not
    // inside itself.
    auto p = real_path.begin();
    // For /data/app/thumbs/a.jpg and the folder /data/app, the root, "data" and "app" match and
    // `p` stops at "thumbs", so something is left and the answer is true.
    for (const auto& part : real_folder) {
        if (p == real_path.end() || *p != part) return false;
        ++p;
    }
    return p != real_path.end();
}

bool delete_own_file(const AppState& state, const std::filesystem::path& file) {
    return delete_file_inside(file, state.data_dir);
}

bool delete_file_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    // Judged on the canonical path, so that neither "thumbs/../../x" nor a link that leads out
    // of the folder can make this delete someone else's file.
    std::error_code ec;
    // Fails for a file that does not exist, which is how one already gone comes to return false.
    auto real_path = std::filesystem::canonical(file, ec);
    if (ec || !lies_inside(real_path, folder)) return false;
    // A folder inside `folder` passes the check above, and `remove` would delete it if empty; this
    // line stops that.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(real_path, ec))) return false;
    // Removes the resolved path, so for a link the target goes and the link itself stays.
    return std::filesystem::remove(real_path, ec) && !ec;
}

}  // namespace qb::projects
