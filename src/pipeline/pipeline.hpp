// Module pipeline/ (subsystems, namespace qb::pipeline): the records every stage shares and the
// stage steps that are not yet their subsystems' own, in this one header.
//
// The run's context and the stage table's entry, the job callbacks, the stage records with their
// saves and summary texts, the research and script steps and the render step. The runner
// (`runner/`), above every stage's module, holds the job handler, the stage driver and the stage
// table.
#pragma once

#include <chrono>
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
#include "jobs/jobs.hpp"
#include "json/json.hpp"
#include "production/production.hpp"
#include "profiles/video_types.hpp"
#include "styles/style_preset.hpp"

namespace qb {
struct AppState;
}

namespace qb::settings {
struct AppSettings;
}

namespace qb::db {
class Connection;
}

namespace qb::profiles {
struct VideoTypeProfile;
}

namespace qb::voice {
struct VoiceInfo;
}

namespace qb::sound {
struct MusicRequest;
}

namespace qb::render {
struct RenderOptions;
}

namespace qb::pipeline {

// ---------------------------------------------------------------- the run's context

struct StageEntry;

// One production run: created by the job handler once the production is loaded and handed by
// reference to the driver, every stage body and the render step. Only the job's own thread
// reads, changes and saves the production.
struct StageContext {
    // The fix job's cap on AI video clips; absent for every other job.
    std::optional<std::uint32_t> ai_clip_cap;
    // The production being run, owned by the context.
    production::Production production;
    // The job's context, borrowed for the length of the job.
    jobs::JobContext& job;
    // The stage table the run works through, set by the job handler: a job that runs single
    // stages (the edit and fix jobs) finds their bodies here.
    std::span<const StageEntry> stages{};
};

// The body of one stage: it runs with the stage already started and finishes the stage record
// itself. `from` and `to` are the stage's share of the job's progress.
using StageBody = Status (*)(StageContext& ctx, double from, double to);

// One row of a stage table: the stage's name, its share of the job's progress and its body.
struct StageEntry {
    std::string_view name;
    double weight = 0.0;
    StageBody body = nullptr;
};

// ---------------------------------------------------------------- job callbacks

// Long operations of other subsystems take these as function objects; each holds a copy of the
// job's context.
using InfoLog = std::function<void(std::string_view text)>;
using CancelCheck = std::function<bool()>;
using ProgressReport = std::function<void(double fraction, std::string_view message)>;

// Appends the text to the job's log at level "info".
InfoLog job_info_logger(const jobs::JobContext& job);
// Appends the text to the job's log at level "warn".
InfoLog job_warn_logger(const jobs::JobContext& job);
// True once the user asked the job to stop.
CancelCheck job_cancel_requested(const jobs::JobContext& job);
// Shows `from + (to - from) × fraction` and the message as the job's progress.
ProgressReport scaled_progress_reporter(const jobs::JobContext& job, double from, double to);

// The settings snapshot every AI and footage call of the run works with: the settings read
// fresh, developer mode off, the built-in cloud address, resolved for the production's quality
// tier, with the AI clip count capped by the context's cap.
settings::AppSettings run_quality_profile(const StageContext& ctx);

// ---------------------------------------------------------------- stage records and progress

// The share of a stage in the job's progress: research 4, script 5, storyboard 8, assets 10,
// voice 6, sound 4, edit 8, render 45, review 10 (100 together); 5 for any other name.
double stage_weight(std::string_view stage);

// Marks the stage running (clearing its error and finish time, stamping its start), shows the
// fraction and "{label} …" as the job's progress, and saves. Fails only when the production
// lacks the stage's record, which no production the system makes does.
Status start_stage(StageContext& ctx, std::string_view stage, double fraction);
// Marks the stage done (or skipped) with its summary and finish time, and saves. Fails only
// when the production lacks the stage's record.
Status finish_stage(StageContext& ctx, std::string_view stage, std::string_view summary, bool skipped);
// ---------------------------------------------------------------- the steps' pace on this machine

// The library key of the measured paces, and how many of each step's last runs are kept.
inline constexpr std::string_view step_rates_key = "pipeline.stepRates";
inline constexpr std::size_t step_rates_kept = 9;
// The seconds a finished (not skipped) stage took for each second of a video of `video_sec`
// asked for; nullopt without both times, for a video under a second, or for a stage that took
// more than a week (a machine that slept).
std::optional<double> step_rate_of(const production::StageState& stage, double video_sec);
// Adds a pace to the stage's last runs in the library (a failed write is logged, nothing else).
void record_step_rate(db::Connection& conn, std::string_view stage, double rate);
// The middle value of each stage's kept paces, {stage: seconds per second}; stages never
// measured are absent.
nlohmann::json measured_step_rates(db::Connection& conn);
// Records the pace of the context's stage that has just finished, when it has one.
void record_finished_step_rate(StageContext& ctx, std::string_view stage);

// Stores the context's production and sends "production://update". A failed save is logged to
// the job ("Saving the production failed: {}") and otherwise ignored: the production in memory
// stays the valid one and is saved again at the next stage boundary.
void save_pipeline_production(StageContext& ctx);
// save_pipeline_production that also answers the failure it logged.
Status save_production_logged(StageContext& ctx);
// The stage's record in the context's production, or the internal error of a production that
// lacks it.
Result<production::StageState*> stage_record(StageContext& ctx, std::string_view stage);

// A duration for a summary: whole seconds, halves away from zero, negative as 0: "47 s",
// "2 min", "1 min 5 s".
std::string format_duration_text(double seconds);
// A counted item of a summary: "1 fact", "3 facts".
std::string counted_item(std::uint64_t count, std::string_view singular, std::string_view plural);
// The present parts in order, joined with " · "; the empty text when both are absent.
std::string join_summary_parts(const std::optional<std::string>& first, const std::optional<std::string>& second);
// "1 scene re-rendered", "{n} scenes re-rendered"; nothing for 0.
std::optional<std::string> rerendered_scenes_text(std::uint64_t scenes);

// ---------------------------------------------------------------- running one stage

// Starts the stage at `from` (start_stage) and runs its body from the context's stage table over
// `from` to `to`. Fails with "Unknown stage {name}" for a name the table lacks.
Status run_stage_at(StageContext& ctx, std::string_view stage, double from, double to);

// ---------------------------------------------------------------- research and script

// Settles the production's video type: for "auto" a fresh choice (always when `force`, else
// only when none was made yet) stored with its reason and saved; for a fixed type any earlier
// choice is cleared. Logs the type either way.
void resolve_video_type(StageContext& ctx, bool force);
// The production's editing style ("documentary" when its own no longer exists), as it is stored.
Result<styles::StylePreset> load_production_style(const StageContext& ctx);
// The words per second the narration is expected to have: the speaking rate of the
// production's voice (else of the default voice of its language among `voices`, else 2.4)
// times its voice speed.
double voice_words_per_second(const production::ProductionSettings& settings, std::span<const voice::VoiceInfo> voices);
// The same over the voice subsystem's voice list.
double voice_words_per_second(const StageContext& ctx);

// The research stage's summary: "{n} facts ({m} verified) · {k} sources" with the parts that
// are there ("1 fact", no "verified" without a confirmed fact), or "Research found nothing".
std::string research_summary_text(const production::Research& research);
// The research stage: cited facts about the topic, or a skip when research is turned off and
// no source address is given.
Status run_research_step(StageContext& ctx);
// The script stage: the narration written in `style`, and the script's title as the
// production's and the job's.
Status run_script_step(StageContext& ctx, const styles::StylePreset& style);
// The "script_section" job: the new text of the section `section_id` (the user's instruction if
// any), its spoken length and the script's, the later stages marked stale and the production
// saved. Invalid "Script is missing." without a script.
Status rewrite_script_section_job(StageContext& ctx, std::string_view section_id,
                                  const std::optional<std::string>& instruction);

// ---------------------------------------------------------------- the edit in words

// Records what an edit in words did, the same way for the edit and the fix job: every applied
// line as "Applied: {}" (info), then every refused one as "Not applied: {}" (warn), in list
// order; the EditResult as the job's result and under "last_edit:{production id}"; then the
// production saved. A failed write of the record is logged to the job, as a failed save is.
void record_edit_outcome(StageContext& ctx, const production::EditOutcome& outcome);
// The edit in words of a job: the instruction trimmed (Invalid "Describe what should change."
// when nothing is left), the agent called with the run's quality profile, the built-in and the
// user's styles and the job's log, and its outcome recorded. The agent's error comes back before
// anything is logged or saved. Which stages run again afterwards is the calling job's choice.
Result<production::EditOutcome> run_edit_instruction(StageContext& ctx, std::string_view instruction);

// ---------------------------------------------------------------- the style bible

// A production's style bible as the stages pass it on: the JSON object of its
// "style_bible.json". The cinematic module owns the record; the pipeline reads only the look's
// texts "medium", "palette", "light", "era", "place", "grade" and "method".
using StyleBibleValue = json::Any;

// Whether a production's scenes come from the visual planner: not in the visual mode "mixed",
// and not for the effective video types "top_list" and "motivation" (an unresolved "auto"
// counts as "explainer").
bool needs_visual_plan(const production::Production& production);

// The look of a style bible in one line: "{medium} · {palette} · light {light} · {era} {place} ·
// grade {grade}"; a missing text reads as empty.
std::string look_summary(const StyleBibleValue& bible);

// The production's stored style bible as a value; none when the file is missing or unreadable.
std::optional<StyleBibleValue> load_style_bible_value(const std::filesystem::path& data_dir,
                                                      std::string_view production_id);

// ---------------------------------------------------------------- the assets stage's texts and merge

// A prompt or title cut to its subject: the text before the first " - ", cut before the first
// line feed, "!", ",", ":", "?", "\u2013", "\u2014" or "|" (a full stop does not cut), trimmed
// and kept to its first 80 characters.
std::string short_title(std::string_view text);

// The words that several scenes search for: the lower-case letter and digit runs of every
// scene's search queries, without the 28 footage stop words and without words of fewer than 2
// characters or fewer than 3 UTF-8 bytes (unless all digits), counted once per scene; of those
// found in at least 2 scenes the 3 most frequent (ties by first sight), joined with blanks in
// the order they were first seen. Empty when no word recurs.
std::string recurring_query_words(std::span<const production::StoryScene> scenes);

// A scene's length: its recorded narration's, else its planned duration.
double scene_length_sec(const production::StoryScene& scene);

// What merging the short scenes of a storyboard did.
struct SceneMergeOutcome {
    // "{kept} + {removed}: short scenes merged into one ({s} s) \u2013 nothing may flash by", in
    // the order of the merges.
    std::vector<std::string> messages;
    // A merged scene lost a recorded narration, so the voice has to be made again.
    bool voice_dropped = false;
};

// Joins each scene too short to show (with a picture: under `min_shot_sec` - 0.3 s; without:
// under 2.5 s) with its best neighbour (same section, then alike, then shorter first) within
// 8 s (7 s for two scenes without a picture, 4.5 s for two film shots); the earlier scene stays
// and takes over the later one's words and, when the later is longer or the earlier has none,
// its picture. A scene whose id is in `protected_ids` is never merged, and with `within_sections`
// (the entries of a top list) only scenes of one section are. Nothing is merged in a storyboard
// of fewer than 2 scenes or with a visual plan on any scene.
SceneMergeOutcome merge_scene_list(std::vector<production::StoryScene>& scenes, double min_shot_sec,
                                   const std::set<std::string>& protected_ids, bool within_sections = false);

// The scenes the documentary-story profile keeps unmerged (the opening and the run-up to the
// peak), for the types "story" and "documentary" when some scene has a shot plan; else none.
std::set<std::string> protected_scene_ids(const production::Production& production);

// Whether the production's short scenes merge only within their section: the entries of a top
// list.
bool merges_within_sections(const production::Production& production);

// Merges the short scenes of the context's storyboard with the minimum shot length of the
// production's effective video type and logs each merge to the job, after the whole pass.
SceneMergeOutcome merge_short_scenes(StageContext& ctx);

// ---------------------------------------------------------------- credits

// The names a shipped motion-graphics library is credited with.
struct MotionLibraryCredits {
    // The authors of the icon collection and the address of its licence (CC BY 3.0).
    std::string icon_authors;
    std::string icon_licence_url;
    // The author of the anatomical drawings (CC BY 2.5).
    std::string drawings_author;
    // The service the place data comes from (CC BY 4.0).
    std::string place_data_service;
};

// Rebuilds the production's credit lines from its storyboard: the pictures and clips that must
// be credited (online videos by title, channel and address, once per video), the credits of its
// generated images (`ai_image_credits`, in the order of its image index), the map imagery, the
// music credit and, when a scene shows components, the motion-graphics library (`library`, none
// when this build ships no such library), each line once. Never fails: missing texts read
// "untitled", "unknown channel", "unknown author".
void build_credits_text(production::Production& production, std::span<const std::string> ai_image_credits,
                        const std::optional<MotionLibraryCredits>& library);

// ---------------------------------------------------------------- the render step

// Renders the production's timeline to "renders/{kind}-{first 8 of the id}.mp4" in its folder
// with a JPEG beside it, appends the RenderInfo, keeps at most three renders of the kind
// (deleting the files of the oldest), sets the job's result and saves. A preview (kind exactly
// "preview") renders at half size with libx264; other kinds use the first working hardware
// encoder. The kind names a file, so it may hold only ASCII letters, digits, "-" and "_".
Result<production::RenderInfo> render_production_video(StageContext& ctx, std::string_view kind,
                                                       std::string_view profile_id, double from, double to);

// The profile whose "id" equals `id` in an export profile list, else the list's first; null
// for an empty list.
nlohmann::json choose_export_profile(const nlohmann::json& profiles, std::string_view id);
// The options of a render: the profile's "videoKbps" when a non-negative integer, "audioKbps"
// when one (else 192), "loudnessLufs" when a number (else -14); a preview is drawn at half the
// timeline's size in draft quality.
render::RenderOptions render_options_from_profile(const nlohmann::json& profile, std::string encoder, bool preview);
// Where a render's thumbnail is taken: at 30 % of the video, but no later than 5 s.
double render_thumbnail_time(double duration_sec);
// The share of the timeline's size a final is rendered at: the profile's long side over the
// timeline's when smaller, else 1 (a final is never scaled up).
double profile_frame_scale(const nlohmann::json& profile, std::uint32_t timeline_width, std::uint32_t timeline_height);
// The encoder of a final render: the first of h264_nvenc, h264_qsv, h264_amf the list holds,
// else libx264.
std::string choose_video_encoder(const std::vector<std::string>& hardware_encoders);
// Whether a render kind may name a file: one or more ASCII letters, digits, "-" or "_".
bool is_safe_render_kind(std::string_view kind);
// Removes the oldest renders of `kind` beyond the newest three, with their video and thumbnail;
// only regular files inside `renders_dir` are deleted, whatever a record names.
void prune_renders(production::Production& production, std::string_view kind, const std::filesystem::path& renders_dir);

// ---------------------------------------------------------------- the voice and sound stages

// The voice of a language's narration when the production names none: the first quillbay
// voice of the language, the fixed English voice, the first elevenlabs voice of the language,
// the first local voice of the language, else the first local English voice. Only the part
// of the language before its first "-" counts; all comparisons are byte for byte. `voices` is
// the voice list in its order (the local voices, then the cloud catalogue).
std::optional<std::string> default_voice_id(std::string_view language, std::span<const voice::VoiceInfo> voices);
// Whether a voice id names a local voice whose licence rules out commercial use.
bool is_disallowed_local_voice(std::string_view voice_id);
// What decides whether a scene's narration can be kept: the lower-case hex SHA-256 of
// "{voice}|{speed, three decimals}|{narration}".
std::string narration_key(std::string_view voice, double speed, std::string_view narration);
// The speed that fits a voice to the pace the script was written for: the base speed times the
// ratio of the two rates held to 0.9..1.1, in hundredths; none when the rates differ by 5 % or
// less, or either is 0.5 words per second or below.
std::optional<double> fitted_voice_speed(double speed, double voice_words_per_sec, double script_words_per_sec);

// The voice stage: every scene's narration spoken (or kept when its key still matches), each
// new scene saved at once, the later stages marked stale and the stage finished.
Status run_voice_stage(StageContext& ctx, double from, double to);

// The extensions of the music folder's files, compared after ASCII lower-casing.
inline constexpr std::string_view music_file_extensions[] = {"mp3", "wav", "m4a", "aac", "ogg", "flac"};

// Whether a file name's extension (after its last ".", none for a name whose only dot leads)
// is a music file's.
bool is_music_file_name(const std::filesystem::path& path);
// The next entry of a folder listing whose name is a music file's; entries that cannot be read
// are skipped. None at the end of the listing.
std::optional<std::filesystem::path> next_music_folder_file(std::filesystem::directory_iterator& listing);
// The track of the user's music folder for a production: the music files sorted byte-wise, the
// one at (byte sum of the id) modulo their count. None for a folder without music; an Io error
// when the folder cannot be listed.
Result<std::optional<std::filesystem::path>> pick_music_folder_track(const std::filesystem::path& folder,
                                                                     std::string_view production_id);
// How long the music must run: each voiced scene's narration plus 0.4 s, each silent scene's
// length (the settings' length without a storyboard), and 3 s.
double music_length_needed(const production::Production& production);
// What the licensed-music search is asked for a production: its id and effective video type, the
// user's music direction (else the style's), the type's music direction as the format, the
// scenes' tones as the arc, the look of its style bible when it has one, and the length needed.
sound::MusicRequest licensed_music_request(const production::Production& production, const styles::StylePreset& style,
                                           const std::optional<StyleBibleValue>& style_bible);

// The sound stage: the sound-effect library made, the music chosen (the music folder, licensed
// music, custom music, the ambient bed, else none) and stored, the later stages marked stale.
Status run_sound_step(StageContext& ctx);
// ---------------------------------------------------------------- film titles

// A plain film title that carries the facts of a component whose graphic cannot be shown: its
// title, kicker and sub read from the component's display props, "__" props copied; none when
// no title can be found. Logs nothing and leaves the component as it is.
std::optional<production::ComponentSpec> film_title_from_component(const production::ComponentSpec& component);

// ---------------------------------------------------------------- the motion design step

// What a designer decided for one scene: the key "{scene id}|{visual mode}" (a key without "|"
// names the scene only, which then shows footage) and the scene's components.
struct DesignEntry {
    std::string key;
    std::vector<production::ComponentSpec> components;
};
using DesignPlan = std::vector<DesignEntry>;

// The motion catalogue's hash: the first 8 bytes of the SHA-256 of the list as compact JSON
// (keys sorted), as 16 lower-case hex digits.
std::string motion_catalog_hash(std::span<const json::Any> catalog);
// The mixed-mode catalogue: the components whose "family" is not "doc-anim".
std::vector<json::Any> catalog_without_doc_anim(std::span<const json::Any> catalog);
// The style part of a mixed-mode motion key: the style id, then "|" and the effective video
// type unless that is "explainer".
std::string mixed_style_key(const production::Production& production);
// The digest of what a scene's design depends on: the first 12 bytes of the SHA-256 of
// "mv9|narration|voice tenths|[word texts]|asset id|layout|style key|catalogue hash", as 24
// lower-case hex digits.
std::string scene_motion_key(const production::StoryScene& scene, std::string_view style_key,
                             std::string_view catalog_hash);
// One entry per scene that already has components, keyed "{id}|{visualMode}".
DesignPlan existing_scene_designs(const production::Storyboard& storyboard);
// Sets the visual mode and components of every scene an entry names; entries naming no scene
// are dropped, scenes no entry names keep what they have.
void apply_design_plan(production::Storyboard& storyboard, const DesignPlan& plan);
// A scene's voice words as {"t", "end", "text"} objects (a time that is not finite as null);
// an empty list without a voice.
json::Any word_timings_json(const production::StoryScene& scene);

// Components the blank-frame check never renders: drawn over other pictures or made of them.
bool is_unprobed_component(std::string_view name);
// The least detail a graphic must show: 0.0025 for a full-screen graphic, 0.0008 else.
double blank_detail_threshold(const std::optional<std::string>& layout_hint);

// The first step of the edit stage: the scenes' visual modes and components from the motion
// designers (mixed mode) or the film planner (every other visual mode), skipped when no scene's
// motion key changed. Never fails; its problems go to the job's log. It runs in the runner,
// above the designers it calls.
void run_motion_design_step(StageContext& ctx, const styles::StylePreset& style);

// ---------------------------------------------------------------- the edit stage

// The cut times in an ffmpeg scene-detection log: the first number after the first
// "lavfi.scd.time:" of every line that has one, in line order.
std::vector<double> parse_scene_cut_times(std::string_view stderr_text);
// Sorted ascending, every time less than 0.2 s after the last one kept dropped.
std::vector<double> thin_cut_times(std::vector<double> times);
// The ffmpeg arguments (after the program) that detect the cuts of a clip.
std::vector<std::string> scene_cut_args(const std::filesystem::path& clip);
// The cuts inside one clip, measured by ffmpeg at 160 pixels wide. A child still running after
// `limit` is killed with its process group and what it printed so far is read; one that cannot
// start gives an empty list. A raised cancel flag kills it and fails with Cancelled.
Result<std::vector<double>> measure_clip_cuts(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                                              std::chrono::milliseconds limit, const CancelCheck& cancelled);
// Measures every video clip of the storyboard whose cuts are not known yet; answers how many.
Result<std::size_t> measure_storyboard_cuts(StageContext& ctx, const std::filesystem::path& ffmpeg,
                                            std::chrono::milliseconds limit_per_clip);
// The edit stage's summary: scenes, length, non-cut transitions, graphics, caption cues.
std::string edit_summary(const timeline::Timeline& timeline);
// The edit stage: motion design, cut measuring, sound effects and the timeline, which replaces
// the production's only when it was built; marks "render" and later stages stale. It and the
// cut measuring above live in the runner, which reaches the edit builder; the fix job, the
// review and the repair round call it from here.
Status run_edit_stage(StageContext& ctx);

// ---------------------------------------------------------------- render and review

// The last render of kind "final", or none.
const production::RenderInfo* last_final_render(const std::vector<production::RenderInfo>& renders);
// "14 checks · 1 fix · 3 issues to resolve (1 serious)"; "all good" without issues.
std::string summarize_review(std::uint64_t checks, std::uint64_t fixes, std::uint64_t issues, std::uint64_t serious);
// The fixes the review makes by itself, applied to the production in report order; answers
// their texts without consecutive repeats.
std::vector<std::string> apply_review_auto_fixes(production::Production& production,
                                                 const production::QcReport& report);
// The render stage: the final video in the export profile of the production's platform.
Status run_render_stage(StageContext& ctx, double from, double to);

}  // namespace qb::pipeline
