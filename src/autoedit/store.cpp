#include "autoedit/store.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/events.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace {

constexpr std::string_view log_target = "quillbay_lib::autoedit::store";
constexpr std::string_view invalid_id_message = "Invalid AI edit project ID.";
constexpr std::string_view missing_message = "The AI edit project does not exist.";

// Held for the whole of every save of any project, so two saves never meet on the temporary file.
std::mutex& save_lock() {
    static std::mutex m;
    return m;
}

std::filesystem::path projects_root(const std::filesystem::path& data_dir) { return data_dir / "autoedit"; }

// The text of a project file; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_project_text(const std::filesystem::path& file) {
    auto text = base::read_file(file);
    if (!text || base::utf8_lossy(*text) != *text) return std::nullopt;
    return std::move(*text);
}

bool is_plain_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

bool is_valid_autoedit_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::is_ascii_digit(c) || c == '-';
    });
}

Result<std::filesystem::path> autoedit_dir(const std::filesystem::path& data_dir, std::string_view id) {
    if (!is_valid_autoedit_id(id)) return fail(AppError::invalid(std::string(invalid_id_message)));
    return projects_root(data_dir) / std::string(id);
}

Result<AutoEdit> load_autoedit(const std::filesystem::path& data_dir, std::string_view id) {
    auto dir = TRY(autoedit_dir(data_dir, id));
    auto text = read_project_text(dir / "autoedit.json");
    if (!text) return fail(AppError::not_found(std::string(missing_message)));
    auto project = parse_autoedit(*text);
    if (!project) return fail(AppError(project.error()));
    return std::move(*project);
}

std::vector<AutoEdit> list_autoedits(const std::filesystem::path& data_dir) {
    std::vector<AutoEdit> projects;
    std::error_code ec;
    std::filesystem::directory_iterator it(projects_root(data_dir), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        auto text = read_project_text(it->path() / "autoedit.json");
        if (!text) continue;
        auto project = parse_autoedit(*text);
        // Saves, steps and thumbnails follow the id inside the file; one that is not the folder's
        // own name would lead them into another project or out of the store.
        if (!project || project->id != it->path().filename().string()) continue;
        projects.push_back(std::move(*project));
    }
    std::stable_sort(projects.begin(), projects.end(),
                     [](const AutoEdit& a, const AutoEdit& b) { return a.created_at > b.created_at; });
    return projects;
}

Status save_autoedit(const std::filesystem::path& data_dir, EventSink* app, const AutoEdit& project) {
    std::lock_guard lock(save_lock());
    auto dir = TRY(autoedit_dir(data_dir, project.id));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec));
    auto text = serialize_autoedit_pretty(project);
    if (!text) return fail(AppError::json(text.error().message()));
    TRY(base::write_file_via(dir / "autoedit.json", dir / "autoedit.json.tmp", *text));
    if (app) {
        // The file is saved; a page that cannot hear of it must not turn that into a failure.
        try {
            auto payload = serialize_autoedit(project);
            if (!payload) throw std::runtime_error(payload.error().display());
            app->emit(autoedit_update_event, std::move(*payload));
        } catch (const std::exception& e) {
            log::warn(log_target, "emit autoedit update failed: {}", e.what());
        }
    }
    return {};
}

AutoEditListItem autoedit_list_item(const std::filesystem::path& data_dir, const AutoEdit& project) {
    AutoEditListItem item;
    item.id = project.id;
    item.title = project.title;
    item.created_at = project.created_at;
    item.status = project.status;
    item.stage = project.stage;
    item.error = project.error;
    item.source_path = project.source.path;
    item.source_duration = project.source.duration;
    item.range = project.range;
    item.aspect = project.options.aspect;
    item.style = project.plan && !project.plan->style.id.empty() ? project.plan->style.id : project.options.style;
    item.production_id = project.production_id;
    item.output_path = project.output_path;
    if (auto dir = autoedit_dir(data_dir, project.id)) {
        auto thumb = *dir / "thumb.jpg";
        if (is_plain_file(thumb)) item.thumbnail_path = thumb.string();
    }
    item.cost_usd = project.cost_usd;
    return item;
}

void recover_interrupted_autoedits(const std::filesystem::path& data_dir) {
    for (auto& project : list_autoedits(data_dir)) {
        // No job survives a restart, so a project still marked running was cut off.
        if (project.status != "running") continue;
        project.status = "error";
        project.job_id.reset();
        project.error = std::string(interrupted_message);
        for (auto& entry : project.stages) {
            if (entry.status != "running") continue;
            entry.status = "failed";
            entry.error = std::string(interrupted_message);
        }
        // A project that cannot be saved stays running on disk until the next start.
        (void)save_autoedit(data_dir, nullptr, project);
    }
}

}  // namespace qb::autoedit
