// The administrator's reference videos: finished videos held up as the quality bar of an editing
// style. Each is a "ref:<id>" row of the key-value table with a folder of its own in the data
// folder's "references" (its copy of the video and the contact sheets of its analysis); the
// analysis job measures the video and has the review model write editing lessons, and the
// lessons of a style's analysed references become a block of the planner's style text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "jobs/jobs.hpp"
#include "json/json.hpp"

namespace qb {
struct AppState;
}

namespace qb::references {

// ---------------------------------------------------------------- records

// The review model's editing lessons, one short text per aspect.
struct Lessons {
    std::string summary;
    std::string pacing;
    std::string hook;
    std::string voice;
    std::string transitions;
    std::string graphics;
    std::string captions;
    std::string footage;
    std::string color;
    std::string sound;
    std::vector<std::string> do_list;
    std::vector<std::string> avoid_list;
    bool operator==(const Lessons&) const = default;
};
QB_JSON_RECORD(Lessons);

// What one analysis measured and learned.
struct RefAnalysis {
    double duration_sec = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint64_t cuts = 0;
    double avg_shot_sec = 0;
    double median_shot_sec = 0;
    double cuts_per_min = 0;
    double silence_ratio = 0;
    std::uint64_t pauses = 0;
    double avg_pause_sec = 0;
    double loudness_lufs = 0;
    // Absolute paths of the contact sheets shown to the model, in sheet order.
    std::vector<std::string> sheets;
    Lessons lessons;
    std::string model;
    bool operator==(const RefAnalysis&) const = default;
};
QB_JSON_RECORD(RefAnalysis);

// One reference video.
struct Reference {
    std::string id;
    std::string title;
    std::string path;
    std::string style_id;
    std::string video_type;
    std::string edit_notes;
    bool enabled = false;
    // "pending", "analyzing", "done" or "failed".
    std::string status;
    std::optional<std::string> error;
    std::optional<RefAnalysis> analysis;
    std::string created_at;
    bool operator==(const Reference&) const = default;
};
QB_JSON_RECORD(Reference);

// The owner's choices for a batch of new references (an object, or an array of the three texts).
struct RefInput {
    std::string style_id;
    std::string video_type;
    std::string edit_notes;
    bool operator==(const RefInput&) const = default;
};
QB_JSON_RECORD(RefInput);

// The compact JSON text of a reference, every key written.
Result<std::string> reference_text(const Reference& reference);

// ---------------------------------------------------------------- store

// The job kind of an analysis.
inline constexpr std::string_view reference_analyze_job_kind = "reference_analyze";
// The error of a reference that is not stored.
inline constexpr std::string_view reference_missing_text = "Reference video does not exist.";
// The error of an id that cannot name a reference folder.
inline constexpr std::string_view reference_bad_id_text = "Invalid reference video ID.";
// The error a reference gets when a closed program cut its analysis off.
inline constexpr std::string_view reference_interrupted_text =
    "Interrupted \u2013 the app was closed before the analysis finished. Analyse the video again.";

// The key-value key of a reference: "ref:" and its id.
std::string reference_key(std::string_view id);
// The folder "references" of the data folder.
std::filesystem::path references_root(const std::filesystem::path& data_dir);
// The folder of one reference. Only a UUID-shaped id names one; any other id is refused with
// Invalid, so that no stored or passed text can point a copy or a removal elsewhere.
Result<std::filesystem::path> reference_dir(const std::filesystem::path& data_dir, std::string_view id);

// Every stored reference that reads, newest `createdAt` first (a stable sort on the text, so
// equal times keep the rows' order); unreadable rows are left out silently.
Result<std::vector<Reference>> list_stored_references(AppState& state);
// The stored reference: NotFound "Reference video does not exist.", or Other with the JSON
// reader's message when its row does not read.
Result<Reference> load_reference(AppState& state, std::string_view id);
// Writes the reference under "ref:<id>", inserting or replacing the row.
Status save_reference(AppState& state, const Reference& reference);
// Replaces the row of a reference that is still stored, in one statement, so that a reference
// deleted meanwhile stays deleted; NotFound "Reference video does not exist." when it is gone.
Status update_stored_reference(AppState& state, const Reference& reference);

// Turns every reference left "pending" or "analyzing" into "failed" with the interruption error.
// Run at start, before the job workers: no job of this run exists yet, and the workers mark
// every job an earlier run left active as failed, so none of these will ever be analysed
// without being asked again. Never fails; a reference that cannot be saved stays as it is.
void recover_interrupted_references(AppState& state);

// ---------------------------------------------------------------- prompt block

// The most references a block speaks of, and its size ceiling in bytes.
inline constexpr std::size_t prompt_block_max_references = 12;
inline constexpr std::size_t prompt_block_max_bytes = 5200;

// The block built from already listed references (newest first).
std::optional<std::string> build_reference_prompt_block(const std::vector<Reference>& references,
                                                        std::string_view style_id);
// The lessons of the style's enabled, analysed references as a text for the planner; nothing
// when none qualifies or the listing fails.
std::optional<std::string> reference_prompt_block(AppState& state, std::string_view style_id);

// ---------------------------------------------------------------- analysis

// The numbers after "pts_time:" on the lines that hold `marker` (and "pts_time:").
std::vector<double> parse_showinfo_times(std::string_view text, std::string_view marker);
// The first word after "silence_duration:" on every line that holds it, as numbers.
std::vector<double> parse_silence_durations(std::string_view text);
// The integrated loudness: the number after "I:" on the last line that starts with it.
std::optional<double> parse_integrated_loudness(std::string_view text);
// The first time, then every time at least 0.2 s after the last one kept.
std::vector<double> drop_close_times(const std::vector<double>& times);
// The lengths between 0, the cut times and the duration that are above 0.05 s, ascending.
std::vector<double> shot_lengths(const std::vector<double>& cuts, double duration_sec);

// The measurements of a video, written into a RefAnalysis (lessons and model empty).
RefAnalysis measure_pacing(double duration_sec, const std::vector<double>& cut_times,
                           const std::vector<double>& silences);

// The system text, the user text and the answer schema of the review request.
std::string_view reference_review_system_text();
std::string reference_review_text(const Reference& reference, const RefAnalysis& measured);
nlohmann::json reference_review_schema();
// The lessons of a review answer (null or anything but an object reads as empty lessons).
Lessons read_review_lessons(const nlohmann::json& answer);

// The body of a "reference_analyze" job: probes and measures the reference's copy, draws two
// contact sheets into its folder and asks the review model for the lessons. Writes nothing to the
// store; refuses to make the folder of a reference that is no longer stored.
Result<RefAnalysis> analyze_reference_video(const jobs::JobContext& ctx, const Reference& reference);
// The job handler: the status steps around analyze_reference_video.
Status run_reference_analyze_job(jobs::JobContext& ctx, const jobs::Job& job);

// ---------------------------------------------------------------- commands

// The refusal of everyone but the administrator.
inline constexpr std::string_view admin_only_text = "Reference videos are available to the administrator only for now.";
// The most paths one add_references call takes.
inline constexpr std::size_t add_references_max_paths = 30;

// True when a "/v1/me" reply names the role "admin" (under "user", else at the top level).
bool me_reply_is_admin(const nlohmann::json& reply);
// Asks the cloud for the signed-in user's role; Invalid admin_only_text unless it is "admin".
// Nobody signed in is refused without a request.
Status require_admin_role();

// The command bodies after the administrator check.
Result<std::vector<Reference>> add_references(AppState& state, const std::vector<std::string>& paths,
                                              const RefInput& input);
Result<Reference> update_reference(AppState& state, std::string_view id, const nlohmann::json& patch);
Status delete_reference(AppState& state, std::string_view id);
Result<jobs::Job> reanalyze_reference(AppState& state, std::string_view id);
Status allow_reference_files(AppState& state);
// Queues the analysis job of a reference.
Result<jobs::Job> queue_reference_analysis(AppState& state, const Reference& reference);

// Installs the seven command bodies and the "RefInput" reader.
void register_reference_commands();
// Registers the start-up repair and the job handler. Call once before the setup step.
void install_reference_videos();

}  // namespace qb::references
