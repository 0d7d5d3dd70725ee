// Module runner/ (the top of the subsystems, namespace qb::runner): what runs a production.
//
// The one job handler of the jobs that work on a production, the stage driver that runs the
// stages with their weighted progress, and the stage table: each stage's name, weight and body,
// a direct call into the module that owns the stage. It includes the stage modules and none of
// them includes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "edit/edit.hpp"
#include "edit/fix.hpp"
#include "imagegen/clip_index.hpp"
#include "jobs/jobs.hpp"
#include "motion/html_overlay.hpp"
#include "pipeline/pipeline.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::cinematic {
struct FilmScenePlan;
}  // namespace qb::cinematic

namespace qb::assets {
struct FootageContext;
struct ScenePlan;
}  // namespace qb::assets

namespace qb::references {
class TopicPoolService;
}  // namespace qb::references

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

// ---------------------------------------------------------------- the style the planners read

// The production's editing style as the script writer, the storyboard's planners, motion design
// and the edit builder read it: the style of pipeline::load_production_style, its description
// followed by the lessons of the owner's reference videos of that style when there are any.
Result<styles::StylePreset> load_style_with_lessons(const pipeline::StageContext& ctx);

// ---------------------------------------------------------------- the storyboard stage

// The storyboard stage: the scenes from the classic writer (visual mode "mixed"), the visual
// planner or the film-mode shot list, stored as the storyboard, the later stages marked stale
// and the stage finished with a count of what the route made. Without a script it fails with
// Invalid "Script is missing." before any agent is asked; any planner's error ends it with the
// old storyboard kept.
Status run_storyboard_step(pipeline::StageContext& ctx);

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

// ---------------------------------------------------------------- the motion design step's parts

// Gives every map component of the plan its real relief picture (and detail) in its props; logs
// "Maps: {n}× real satellite relief (NASA Blue Marble)" when any got one and answers how many.
// A map whose picture cannot be made keeps its drawing alone.
std::size_t add_relief_maps(const std::filesystem::path& data_dir, pipeline::DesignPlan& plan,
                            const jobs::JobContext& job, const pipeline::InfoLog& log);

// The probe cache of a production's blank-frame check (cache key to {"detail", "errors"}, and
// "__runtime" the motion library's fingerprint), or a new one for `fingerprint` when the stored
// one is missing, unreadable or made for another motion library.
nlohmann::json read_probe_cache(const std::filesystem::path& file, const std::string& fingerprint);

// A fresh browser profile folder of the user's own (0700) in the private work folder, removed
// with everything in it when the object goes: the probe's browser keeps nothing between runs.
class ProbeProfileDir {
public:
    static Result<ProbeProfileDir> make();
    ProbeProfileDir(ProbeProfileDir&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
    ProbeProfileDir(const ProbeProfileDir&) = delete;
    ProbeProfileDir& operator=(const ProbeProfileDir&) = delete;
    ProbeProfileDir& operator=(ProbeProfileDir&&) = delete;
    ~ProbeProfileDir();
    const std::filesystem::path& path() const { return dir_; }

private:
    explicit ProbeProfileDir(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::filesystem::path dir_;
};

// One graphic waiting for the blank-frame probe, under its cache key.
struct QueuedProbe {
    std::string key;
    motion::ComponentProbe probe;
};

// What the blank-frame probe draws of a film plan: every graphic longer than 0.3 s that is not
// drawn over or made of other pictures, once per cache key, without those `cache` already
// measured; each with the voice words of its scene.
std::vector<QueuedProbe> probe_queue(const production::Production& production, const pipeline::DesignPlan& plan,
                                     const nlohmann::json& cache);

// The blank-frame verdicts on a film plan: a component whose detail in `cache` lies below its
// threshold (by the catalogue's layout hint) is replaced by a film title with its facts when it
// is a full-screen graphic that has them, else removed; each one is logged, then the count.
// Answers how many changed; components without a measurement stay.
std::size_t drop_blank_graphics(pipeline::DesignPlan& plan, const nlohmann::json& cache, const pipeline::InfoLog& log);

// The share of the video bespoke animations may cover: `profile_share`, at most 0.35 once any
// scene's shot has a planned visual type.
double bespoke_share(const production::Production& production, double profile_share);

// The film planner's format of a production: its type's direction with the hold, shot, motion
// and callout numbers scaled by the style.
profiles::VideoTypeDirection film_format(const production::Production& production, const styles::StylePreset& style);

// Film mode's picture filling: the motion design's pictures (the scenes' recorded images and the
// portraits of named people) placed into the components of the film plans, which keep their
// order and keys.
void fill_film_scene_pictures(const production::Production& production, std::vector<cinematic::FilmScenePlan>& entries,
                              const std::function<void(std::string_view)>& log);

// ---------------------------------------------------------------- the review

// One entry of a top list: the script section labelled with its rank ("#5"), and the item name
// its rank card shows.
struct CountdownEntry {
    std::string section_id;
    std::int64_t rank = 0;
    std::string title;
};

// Whether the production's effective video type is the top list.
bool is_top_list(const production::Production& production);

// The entries of the production's script in script order: its sections labelled "#n".
std::vector<CountdownEntry> countdown_entries(const production::Production& production);

// Numbers the rank cards of a top list's storyboard from its script: each entry's first card
// shows its rank and the entry count, a further card of the same entry and a card outside the
// entries are taken off, and an entry without a card gets one (from the catalogue's entry) at
// the start of its first scene. Answers one line per change; nothing for other types.
std::vector<std::string> number_countdown_cards(production::Production& production, std::span<const json::Any> catalog);

// Numbers the chapter cards (chapterTitle without the big number variant) by the chapters they
// open: in a top list its entry's rank (none outside the entries), elsewhere the order of the
// sections that open with a card. Returns one line per change.
std::vector<std::string> number_chapter_cards(production::Production& production);

// What the review finds wrong with a top list: a script without ranked entries or with ranks
// that skip or repeat, fewer or more entries than asked for, and rank cards on the timeline that
// do not show the script's ranks in order with the entry count. Empty for other types.
std::vector<production::QcIssue> countdown_issues(const production::Production& production);

// The quality check of a rendered video against its timeline, with the installed catalogue's
// timing rules and the job's cancel flag.
Result<production::QcReport> check_final_video(const jobs::JobContext& job, const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                                               const timeline::Timeline& timeline);

// The quality check of the context's production: the measurement of `check_final_video` over
// its timeline, and what the studio checks of the production's own kind (the countdown of a top
// list).
Result<production::QcReport> check_production_video(const pipeline::StageContext& ctx,
                                                    const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& ffprobe,
                                                    const std::filesystem::path& video);

// The review stage: the quality check of the final video, the automatic fixes with one re-edit
// and re-render, the stored report, and the repair round outside the mixed visual mode.
Status run_review_stage(pipeline::StageContext& ctx, double from, double to);

// ---------------------------------------------------------------- repairs after the final review

// The note a picture drawn again after the review of the finished video keeps beside its scene,
// in the repair round and in the fix job alike.
inline constexpr std::string_view review_picture_note = "Corrected after the final review.";

// What a repair after the review of the finished video does to a scene. The names are also the
// display texts.
enum class ReviewFixKind : std::uint8_t { WrongPicture, BrokenGraphic, StrayGraphic };

// "WrongPicture", "BrokenGraphic", "StrayGraphic".
std::string_view review_fix_kind_name(ReviewFixKind kind);

// One repair the reviewer of the finished video asked for, in the reviewer's order.
struct ReviewFix {
    std::string scene_id;
    // The motion component a graphic fix is about; may be empty.
    std::string component;
    // The picture that should be there (picture fixes); may be empty.
    std::string prompt;
    ReviewFixKind kind = ReviewFixKind::WrongPicture;
    bool operator==(const ReviewFix&) const = default;
};

// "{scene id} {kind}", then " {component}" when it has one.
std::string describe_review_fix(const ReviewFix& fix);

// The fixes of a review answer in its order, read by the reviewer's own reader: new pictures
// within the budget as `cost` prices them, graphics named by the scene's components.
std::vector<ReviewFix> review_fixes_of(const nlohmann::json& answer, const production::Production& production,
                                       double budget_usd,
                                       const std::function<double(const production::StoryScene&)>& cost);

// The graphics taken out after a review as (scene id, component) pairs; kept in the quality
// record as "removedGraphics", so that a graphic removed once stays removed.
using RemovedGraphics = std::vector<std::pair<std::string, std::string>>;

// The repair estimate of a new picture for a scene: 0.02 for the still, plus, when the scene
// shows an AI clip (a "video" candidate of the provider "generated"), what the scene's latest
// clip in the index cost.
double review_repair_picture_cost(const production::StoryScene& scene, std::span<const imagegen::ClipEntry> clips);

// Writes or removes the quality record's "needsAttention" from the last review: for a score of 1
// to 6 {"score", "verdict" (null when missing), "reasons": the first 4 "problems"} (a null record
// becomes an object), else the key is removed. Nothing without a record, nor when the record is
// not an object and the key would be removed. `score` is the review's score as the reviewer's
// reader gives it.
void parse_review_verdict(production::Production& production, const nlohmann::json& review, std::int64_t score);

// The graphics of one scene after its flagged components went: a flagged "bespoke" whose props
// hold a "__fallback" list of valid components gives way to them; a flagged component becomes
// a plain film title where it fills the screen (any but "ambientBackdrop" in a graphic-only
// scene, else those the layout hint calls "fullscreen-graphic"; "filmTitle" never); the other
// flagged ones are removed, and a scene left with nothing but "ambientBackdrop" keeps none.
void remove_flagged_graphics(production::StoryScene& scene, const std::set<std::string>& flagged,
                             const std::function<std::optional<std::string>(std::string_view name)>& layout_hint);

// Carries out the reviewer's fixes on the storyboard: graphics flagged into `removed`, another
// verified real shot for wrong footage, new AI stills (and their clips) for wrong pictures with
// the old picture back when no still came, and the flagged graphics taken out after the motion
// design ran again. Answers the AI cost of the pictures and clips.
Result<double> repair_graphics_and_shots(pipeline::StageContext& ctx, std::span<const ReviewFix> fixes,
                                         RemovedGraphics& removed);

// ---------------------------------------------------------------- the fix job

// What the new-picture step of the fix job did.
struct PictureStepOutcome {
    std::size_t accepted = 0;
    double usd = 0.0;
};

// The new pictures of a fix: for every new-picture fix of the planner a prompt from the planned
// picture and the complaint (what the reviewer said, else the picture the fix starts from), a new still judged against
// the old one (A/B), one second try at "medium" for at most two fixes of the job, and a rejected scene put back as
// `snapshot` holds it. Labels go into `fixed` or `not_fixed`; Cancelled when the job is.
Result<PictureStepOutcome> replace_wrong_pictures(pipeline::StageContext& ctx, const settings::AppSettings& profile,
                                                  const std::filesystem::path& ffmpeg,
                                                  std::span<const edit::PlannedFix> actions,
                                                  const production::Production& snapshot,
                                                  std::vector<std::string>& fixed, std::vector<std::string>& not_fixed);

// The "fix" job: the review of the finished video turned into fixes and carried out, the user's
// instruction applied, the video edited, rendered, measured and reviewed again; a new version
// that scores lower than the old one is rejected and the production put back as it was. Every
// outcome is recorded as "lastFix" in the quality record.
Status fix_and_rerender(pipeline::StageContext& ctx, const std::optional<std::string>& instruction);

// The repair round of a film-style production after its review: the finished video reviewed, at
// most one repair with a re-edit and a re-render (its progress from `progress` to `progress`)
// when it scores 1 to 6 and something can be repaired, a second review, and the verdict stored.
Status run_repair_round(pipeline::StageContext& ctx, const std::filesystem::path& ffmpeg, double progress);

// The re-edit of the review's fix pass, shown as the review at work: the edit marks the render
// and the review outdated, but the new timeline is the review's own and is rendered at once, so
// the page would show a render out of date and no step running for the whole re-render. The
// render keeps "done" (its record stays that of the run's render) and the review "running";
// the caller sets the review's status once the pass is over.
Status rerun_edit_for_review(pipeline::StageContext& ctx);

// ---------------------------------------------------------------- the assets stage

// Runs the assets stage on the context's production, reporting progress between `from` and
// `to`: the scenes are classified, the pools prepared, up to three footage workers search while
// this thread writes each outcome, short scenes are merged, the AI pictures made and, in film
// mode, the still passes and the AI clips run. The topic pool is built with `pool`, or with the
// program's pool service.
Status run_assets_stage(pipeline::StageContext& ctx, double from, double to);
Status run_assets_stage(pipeline::StageContext& ctx, double from, double to, references::TopicPoolService& pool);

// The user's own photos, videos and linked videos of the production as candidates, with a line
// in the job's log; none when the production names none. Fails when ffprobe or ffmpeg cannot be
// found.
Result<std::vector<production::AssetCandidate>> own_media_candidates(pipeline::StageContext& ctx);

// The topic pool built with `pool`, its matches or the topic candidates, and the archive pool,
// stored in the context. Ends the stage only when the job is cancelled while the pool is built
// or matched.
Status prepare_footage_pools(pipeline::StageContext& ctx, assets::FootageContext& footage,
                             const assets::ScenePlan& plan, std::string_view era, const std::filesystem::path& ffmpeg,
                             references::TopicPoolService& pool, std::size_t& ideas_with_matches);

// ---------------------------------------------------------------- credits

// Rebuilds the production's credit lines from its storyboard (pipeline::build_credits_text)
// with the credits of the photos its image index placed and the names of the motion-graphics
// library this build ships.
void rebuild_credits(production::Production& production);
// The bodies of the three stages that change what the credits name (the pictures, the music
// and its credit, the material the timeline shows), as the stage table and the jobs that run
// them again call them: the stage, then, when it succeeded, the credit lines rebuilt and the
// production saved.
Status run_assets_stage_with_credits(pipeline::StageContext& ctx, double from, double to);
Status run_sound_stage_with_credits(pipeline::StageContext& ctx);
Status run_edit_stage_with_credits(pipeline::StageContext& ctx);

// ---------------------------------------------------------------- the repair planner

// What the repair planner reads besides the production: the fixes `review` proposes (none for a
// null pointer or a review that is not an object) within the planner's budget as it prices new
// pictures, the production's clip index in the data folder, and the installed catalogue's
// timing rules.
edit::FixSources fix_sources(const production::Production& production, const nlohmann::json* review,
                             const settings::AppSettings* quality, const std::filesystem::path& data_dir);

// The repair plan of a production: the edit builder's planner over `fix_sources`, with the
// quality record's "coherence" object as the review; `ai_edit` when the user describes a change.
edit::FixPlan plan_production_repair(const production::Production& production, const settings::AppSettings* quality,
                                     const std::filesystem::path& data_dir, bool ai_edit);
// The repair planner's one-line count of what is left to fix, for the review stage's summary.
std::string review_fix_plan_text(const pipeline::StageContext& ctx);
// The body of "plan_production_fix": plans the stored production's repair with the settings as
// its quality tier tunes them and keeps the review stage's summary in step with the plan (saved
// only when the review is done, the production not running and the summary differs); answers
// the plan.
Result<edit::FixPlan> plan_production_fix(AppState& state, EventSink* app, std::string_view id, bool has_instruction);
// The body of "estimate_scene_regenerate": what regenerating one scene's shot ("visual"), text
// ("narration") or both ("all") is expected to cost, priced as the repair planner prices a new
// picture and an AI edit. Refuses what `regenerate_scene` refuses.
Result<cost::CostEstimate> estimate_scene_regenerate(AppState& state, std::string_view id, std::string_view scene_id,
                                                     std::string_view what);
// Installs the runner's command bodies in the router ("plan_production_fix",
// "estimate_scene_regenerate").
void register_runner_commands();

// ---------------------------------------------------------------- installation

// Registers the job handlers as a setup hook. Call once before the setup step.
void install();

}  // namespace qb::runner
