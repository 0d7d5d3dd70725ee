// Productions as the rest of the program meets them: the store (one row per production, the
// "production://update" event, the folders, the repair at start of productions a closed program
// left running), the commands that create, edit, list and delete productions, the commands that
// queue work on them, and the export of a finished render.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "jobs/jobs.hpp"
#include "production/edit.hpp"
#include "production/production.hpp"

namespace qb {
struct AppState;
class EventSink;
}  // namespace qb

namespace qb::settings {
struct AppSettings;
}

namespace qb::production {

// ---- The store

// The event every save with an event sink sends; its payload is the stored document.
inline constexpr std::string_view production_update_event = "production://update";
// The error of every stage that a closed program left running.
inline constexpr std::string_view interrupted_stage_message =
    "Interrupted \u2013 the app was closed. Start the production again; it continues from this stage.";

// The folder of one production's files: `data_dir`/productions/`id`. Only composes the path.
std::filesystem::path production_dir(const std::filesystem::path& data_dir, std::string_view id);
// The cache of downloaded and generated material all productions share. Only composes the path.
std::filesystem::path asset_cache_dir(const std::filesystem::path& data_dir);

// ---- What the productions keep on disk

// The bounds of the shared asset cache.
struct AssetCacheLimits {
    // The whole cache is kept under this size by forgetting unused files, oldest first.
    std::uintmax_t max_bytes = 20ull << 30;
    // A file no document names goes once it has been unused this long.
    std::chrono::hours unused_grace{24};
    // Files changed this recently are never taken for the size limit: a running job may have
    // fetched them and not saved its document yet.
    std::chrono::minutes fresh{60};
};

// What one pruning removed and kept.
struct CachePruneReport {
    std::uintmax_t files_removed = 0;
    std::uintmax_t bytes_removed = 0;
    std::uintmax_t bytes_kept = 0;
    // Nothing was looked at for removal: what documents name could not be known (logged).
    bool skipped = false;
};

// How the library kept aside as damaged is named beside "library.db".
inline constexpr std::string_view damaged_library_prefix = "library.db.damaged-";

// The paths inside the asset cache, relative to it, that stored documents name: every
// production's (but `except_production`'s), the values of the key-value table (reference
// analyses, styles, histories), the projects' media, and the JSON files of the AI edits, Clipper
// projects and reference folders in the data folder; as paths or "file:" addresses, under this data
// folder's cache or under an "asset-cache" folder of another place (a data folder moved or
// restored there). Any failure to read a row or a document is the answer: unread, it might name
// any file.
Result<std::set<std::string>> asset_cache_references(AppState& state,
                                                     std::optional<std::string_view> except_production);
// The first "library.db.damaged-*" in the data folder, if any.
std::optional<std::filesystem::path> damaged_library_beside(const std::filesystem::path& data_dir);
// Removes from the asset cache every file that no document names (nor a file of the same stem
// or a folder around it) and that was unused for `limits.unused_grace`; then, while the cache is
// over `limits.max_bytes`, more unnamed files, oldest first, none changed within `limits.fresh`.
// Files are aged by their last write (the render cache keys on it, so a hit never touches one).
// Run at start, before any job: a job's cache hit is named by no document until it saves.
// Removes nothing (and logs why) when the documents could not all be read, at a start that
// began a new library, and while a damaged library lies beside the library: the productions of
// the library kept aside name files that the one in use does not know of.
CachePruneReport prune_asset_cache(AppState& state, const AssetCacheLimits& limits,
                                   std::chrono::system_clock::time_point now);
// After a production was deleted: removes the asset cache files its stored document named that
// no other document names. Left to the next start while any job is queued or running; removes
// nothing when the other documents could not be read or a damaged library lies beside.
CachePruneReport drop_production_cache_files(AppState& state, std::string_view id, std::string_view document_text);
// A record outside the production that names files of its folder: a project whose media list
// holds a render, an AI edit or a Clipper project made from one. `kind` is "project",
// "autoedit" or "clipper"; `files` are the named paths relative to the production's folder.
struct RenderUser {
    std::string kind;
    std::string id;
    std::string name;
    std::set<std::string> files;
};
// The records that name files of production `id`'s folder, in any form a path is stored in;
// the AI edit that made the production (`owner_autoedit`, or the one whose record names the
// production as its own) is none of them. Any record that cannot be read is the answer.
Result<std::vector<RenderUser>> production_render_users(AppState& state, std::string_view id,
                                                        std::optional<std::string_view> owner_autoedit);
// Removes every file of `folder` but those `keep` names (relative to it), their files of the same
// stem (a render's thumbnail) and what lies in a named folder; then the folders left empty.
void remove_folder_files_except(const std::filesystem::path& folder, const std::set<std::string>& keep);
// Records which scene segments of a production's render folder the render of `profile_id` used:
// those written or reused since `since`.
void keep_render_segments(const std::filesystem::path& folder, std::string_view profile_id,
                          std::filesystem::file_time_type since);
// Removes from a production's render folder the segments that no export profile's latest
// render used (once a render has recorded any) and every scrub frame, both only when last
// changed before `before`.
CachePruneReport prune_render_folder(const std::filesystem::path& folder, std::filesystem::file_time_type before);
// The pruning at start: the asset cache within its limits, and every production's render folder.
void prune_caches_at_start(AppState& state, std::chrono::system_clock::time_point now);

// The stored production with exactly this id; NotFound "Production does not exist." when there is
// none, Json when its stored text no longer reads.
Result<production::Production> load_production(AppState& state, std::string_view id);
// Stamps "updatedAt", writes the whole document (insert, or update keeping the first
// "createdAt" of the row) and, when `app` is given, sends "production://update". Answers the JSON
// text that was stored, which is also the event's payload.
Result<std::string> save_production(AppState& state, EventSink* app, production::Production& production);
// Marks every production stored as "running" as failed, with its running stages failed by the
// interruption message. Run once at start, before any job worker; never fails.
void recover_interrupted_productions(AppState& state);

// ---- Editing commands

// Lays a settings patch over `current` key by key and reads the result back by the settings'
// own rules, then validates it.
Result<production::ProductionSettings> merge_production_settings(const production::ProductionSettings& current,
                                                                 const nlohmann::json& patch);
// A new draft production from the user's topic and a settings patch; sends no event.
Result<production::Production> create_production(AppState& state, std::string_view prompt,
                                                 const nlohmann::json& settings_patch);
// Patches the settings of a production that no job is running and marks outdated stages stale.
Result<production::Production> update_production_settings(AppState& state, EventSink* app, std::string_view id,
                                                          const nlohmann::json& patch);
// Replaces the script (its lengths worked out anew) and marks the later stages stale.
Result<production::Production> update_script(AppState& state, EventSink* app, std::string_view id,
                                             production::Script script);
// Patches one storyboard scene through the scene's own reader.
Result<production::Production> update_scene(AppState& state, EventSink* app, std::string_view id,
                                            std::string_view scene_id, const nlohmann::json& patch);
// Replaces the timeline with a hand-edited one.
Result<production::Production> update_timeline(AppState& state, EventSink* app, std::string_view id,
                                               timeline::Timeline timeline);
// The list row of one production.
production::ProductionSummary make_production_summary(const production::Production& production);
// Every readable production as its list row, the most recently saved first.
Result<std::vector<production::ProductionSummary>> list_productions(AppState& state);
// Deletes the row and the production's own folder, but for the files of it that other records
// name (list_production_render_users), and the asset cache files only it named; a production
// whose document no longer reads is deleted by its status column. When those records cannot be
// read the folder stays whole.
Status delete_production(AppState& state, std::string_view id);
// What the delete confirmation names: the projects, AI edits and Clipper projects that use
// renders of production `id` and keep them when it is deleted. NotFound as load_production.
Result<std::vector<RenderUser>> list_production_render_users(AppState& state, std::string_view id);
// The stored quality report as JSON text, "null" when there is none.
Result<std::string> get_qc_report(AppState& state, std::string_view id);
// The outcome of the last edit in words, or nothing; never fails.
std::optional<production::EditResult> get_last_edit_result(AppState& state, std::string_view id);
// The progress callback of the footage search of one scene: each message goes to the log as it
// is, and nowhere else.
std::function<void(std::string_view message)> scene_search_progress_logger();

// ---- Job commands

// The job kinds these commands queue.
inline constexpr std::string_view production_job_kinds[] = {"production", "fix",         "edit",          "scene",
                                                            "render",     "asset_fetch", "script_section"};

// Queues a run of the pipeline over all stages or a range of them, and records the job in the
// document (saved, and sent to `events` when given) before a worker may take it.
Result<jobs::Job> run_production(AppState& state, std::string_view id, const std::optional<std::string>& from_stage,
                                 const std::optional<std::string>& until_stage, EventSink* events = nullptr);
// Queues a repair and re-render of a rendered production.
Result<jobs::Job> fix_production(AppState& state, std::string_view id, const std::optional<std::string>& instruction);
// Queues an edit given in words.
Result<jobs::Job> edit_production(AppState& state, std::string_view id, const std::string& instruction);
// Queues the regeneration of one scene ("all", "narration" or "visual").
Result<jobs::Job> regenerate_scene(AppState& state, std::string_view id, std::string_view scene_id,
                                   std::string_view what, const std::optional<std::string>& instruction);
// Queues a render ("final" or "preview") with an export profile.
Result<jobs::Job> render_production(AppState& state, std::string_view id, std::string_view kind,
                                    std::string_view profile_id);
// Queues putting a chosen shot (the candidate's JSON value) or a local file into a scene.
Result<jobs::Job> choose_scene_asset(AppState& state, std::string_view id, std::string_view scene_id,
                                     const std::optional<nlohmann::json>& candidate,
                                     const std::optional<std::string>& local_path);
// Queues the rewrite of one script section.
Result<jobs::Job> regenerate_script_section(AppState& state, std::string_view id, std::string_view section_id,
                                            const std::optional<std::string>& instruction);
// Makes retry_job of every kind above refuse, as the commands do, while the production has a
// job working on it or waiting to.
void register_production_retry_checks(jobs::JobQueue& queue);

// ---- Export

// The description file's text for these credit lines (CR LF line ends), nothing when there are none.
std::optional<std::string> export_description_text(const std::vector<std::string>& credits);
// Copies a render to `dest_path` and writes the description file beside it; answers the path.
Result<std::string> export_render(AppState& state, std::string_view id, std::string_view render_id,
                                  std::string_view dest_path);

// ---- Installation

// Registers the production commands and the readers of their record arguments with the router.
void register_production_commands();
// Registers the start-up repair and the retry checks as setup hooks. Call once before the setup
// step.
void install();

}  // namespace qb::production
