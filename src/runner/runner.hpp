// Module runner/ (the top of the subsystems, namespace qb::runner): what runs a production.
//
// The one job handler of the jobs that work on a production, the stage driver that runs the
// stages with their weighted progress, and the stage table: each stage's name, weight and body,
// a direct call into the module that owns the stage. It includes the stage modules and none of
// them includes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "edit/edit.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/pipeline.hpp"

namespace qb::runner {

// The nine stages of a production in their order: research 4, script 5, storyboard 8, assets
// 10, voice 6, sound 4, edit 8, render 45, review 10 (100 together), each with its body.
std::span<const pipeline::StageEntry> production_stages();

// Runs the stages of the context's stage table: from `from_stage` (or the first stage not done
// or skipped) up to and including `until_stage` (or the last), marking outdated results stale
// when a start is given, each stage framed by the cancel check and start_stage. The first error
// ends the run. Ends with the job's cost line and "Done" at 1.0.
Status run_production_stages(pipeline::StageContext& ctx, const std::optional<std::string>& from_stage,
                             const std::optional<std::string>& until_stage);

// The handler of every job kind that works on a production. It marks the job running, loads
// the production, opens the job's cloud call scope, marks the production running, runs the
// kind's work over `stages`, settles the production's final status and credits, saves it and
// closes the scope; its result becomes the job's final status. A kind without work here fails
// with Invalid "Unknown job {kind}" and touches no production.
Status run_production_job(jobs::JobContext& job, std::string_view kind,
                          std::span<const pipeline::StageEntry> stages = production_stages());

// The kinds whose work this build has, in the order they are registered with the queue. A kind
// joins the list when its work exists; the queue refuses the others as unknown job types.
std::span<const std::string_view> production_job_kinds();

// Registers run_production_job over `stages` for every kind of production_job_kinds() on the
// queue.
void register_production_job_handlers(jobs::JobQueue& queue,
                                      std::span<const pipeline::StageEntry> stages = production_stages());

// ---------------------------------------------------------------- the single-purpose jobs

// The "edit" job: the edit in words recorded as every edit is, then, only when something was
// applied, the stages its outcome asks for: assets at 0.1 to 0.4 when a scene needs new footage,
// voice at 0.4 to 0.55 when a narration changed (or the assets stage made the voice stale by
// merging away a recorded narration), edit at 0.55 and a preview render at 0.6 to 1.0, whose
// stage is finished here; the EditResult is the job's result again at the end.
Status run_edit_job(pipeline::StageContext& ctx, std::string_view instruction);

// The "scene" job: `what` is "visual", "narration" or "all", compared exactly. A new picture
// (with the user's description of the shot, if any) through the footage redo, the narration
// through the edit in words limited to the scene. A redo whose search fails or is cancelled puts
// the scene back as it was, so an error never costs the scene its picture; a search that finds
// nothing turns the scene into a graphic, saves, and fails with the 75 % message.
Status run_scene_job(pipeline::StageContext& ctx, std::string_view scene_id, std::string_view what,
                     const std::optional<std::string>& instruction);

// The "asset_fetch" job: a file of the user's (`local_path`) or a chosen search result
// (`candidate`, the page's value) put into one scene as its picture.
Status run_asset_fetch_job(pipeline::StageContext& ctx, std::string_view scene_id, const nlohmann::json& candidate,
                           const std::optional<std::string>& local_path);

// The shortest clip that counts as a video; anything probed shorter, or without a length, is a
// still picture.
inline constexpr double min_video_sec = 0.2;
// Whether a file of the user's is a still picture: no probed length or one under 0.2 s, or the
// extension (ASCII lower case) "jpg", "jpeg", "png" or "webp".
bool is_still_picture_file(const std::filesystem::path& path, std::optional<double> probed_sec);
// The candidate of a file of the user's: id "user:" and the lower-case hex SHA-256 of the path's
// bytes, provider "user", the probed size, the length only for a video.
production::AssetCandidate user_file_candidate(const std::filesystem::path& path, bool still,
                                               std::optional<double> probed_sec, std::optional<std::int64_t> width,
                                               std::optional<std::int64_t> height);
// The canonical path of a file the page names, when it is a regular file: NotFound "File does
// not exist: {path}" when it cannot be resolved, Invalid "Not a media file: {path}" for a folder,
// a device, a pipe or a socket (probing a pipe would wait for a writer forever).
Result<std::filesystem::path> regular_user_file(std::string_view path);

// ---------------------------------------------------------------- the edit stage

// What the edit stage's builder asks its neighbours: the installed motion catalogue, the clip
// index beside a generated clip and the renderer's caption presets.
edit::EditNeighbours edit_builder_neighbours();

// ---------------------------------------------------------------- installation

// Registers the job handlers as a setup hook. Call once before the setup step.
void install();

}  // namespace qb::runner
