// Module projects/ (services): the user's projects and the rule for deleting the program's files.
//
// Projects: the user's named collections of media files, their summaries as the home screen
// lists them, and the store's commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb {
struct AppState;
}

namespace qb::projects {

// The longest name a project may have, in Unicode code points.
inline constexpr std::size_t max_project_name_chars = 120;

// A project as the user interface sees it. The three media figures are computed from the
// media rows at every read; nothing about them is stored.
struct ProjectSummary {
    std::string id;
    std::string name;
    std::string created_at;
    std::string updated_at;
    std::int64_t media_count = 0;
    double total_duration_sec = 0;
    std::optional<std::string> cover_thumbnail;

    bool operator==(const ProjectSummary&) const = default;
};

// The summary's JSON object: all seven keys, always, in the interface's order.
nlohmann::ordered_json project_summary_to_json(const ProjectSummary& project);

// The name without Unicode white space and invisible (default-ignorable) characters at either
// end, or Invalid when nothing is left or it is longer than 120 code points.
Result<std::string> validate_project_name(std::string_view name);

// The project with `id`; NotFound "Project does not exist." when there is none.
Result<ProjectSummary> load_project(AppState& state, std::string_view id);
// Marks a project as changed just now, so that it lists first. Never fails: a failed write is
// dropped, an unknown id changes nothing.
void touch_project(AppState& state, std::string_view id);

// Every project, the most recently changed first.
Result<std::vector<ProjectSummary>> list_projects(AppState& state);
// The same as load_project; the command the project screen calls.
Result<ProjectSummary> get_project(AppState& state, std::string_view id);
// Stores a new, empty project under the checked name.
Result<ProjectSummary> create_project(AppState& state, std::string_view name);
// Gives a project a new name; the name is checked before the id is looked at.
Result<ProjectSummary> rename_project(AppState& state, std::string_view id, std::string_view name);
// Deletes a project with its media rows and the thumbnails the application wrote for them.
// The user's media files are never touched.
Status delete_project(AppState& state, std::string_view id);

// Deletes a file the application itself wrote, but only a regular file whose canonical path
// lies inside the data folder (decided on whole path components after resolving links). True
// when a file was deleted; anything else, including a file already gone, is no error.
bool delete_own_file(const AppState& state, const std::filesystem::path& file);
// The same rule for a narrower folder: deletes `file` only when it is a regular file whose
// canonical path lies inside the canonical `folder`. True when a file was deleted.
bool delete_file_inside(const std::filesystem::path& file, const std::filesystem::path& folder);
// Whether `path`, made canonical, lies strictly inside the canonical `folder`. False when
// either cannot be made canonical (it does not exist).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace qb::projects
