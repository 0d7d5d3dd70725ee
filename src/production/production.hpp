// Module production/ (records): the production document and its records (here and beside it), the
// store and the commands of productions (store.hpp).
//
// The production document: one video production as one value (`Production`) with the user's
// settings, the state of the nine pipeline stages (`StageState`), everything the stages produce
// and the renders made of it (`RenderInfo`); the stage table, the stale marking, the recording of
// applied fixes and the list row (`ProductionSummary`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/json.hpp"
#include "production/edit.hpp"
#include "production/qc_report.hpp"
#include "production/research.hpp"
#include "production/script.hpp"
#include "production/settings.hpp"
#include "production/storyboard.hpp"
#include "timeline/timeline.hpp"

namespace qb::production {

// One pipeline stage: its name, the label under which progress reports it and its share of a
// full run's progress (the nine weights add up to 100).
struct StageInfo {
    std::string_view name;
    std::string_view label;
    double weight = 0.0;
};

// The nine stages in the order they run; the position is what "a later stage" means everywhere.
std::span<const StageInfo> stage_table();
// The position of a stage name in the table (exact match); none for any other text.
std::optional<std::size_t> stage_position(std::string_view name);
// The progress label of a stage name ("assets" gives "Footage"); "Stage" for any other text.
std::string_view stage_label(std::string_view name);

// The state of one stage of a production (the AI edit and Clipper projects use it for their own
// steps). The status is one of "pending", "running", "done", "skipped", "failed", "stale"; it is
// taken verbatim on reading.
struct StageState {
    std::string stage;
    std::string status;
    // One line on the last successful run.
    std::optional<std::string> summary;
    // The message of the last failure.
    std::optional<std::string> error;
    std::optional<std::string> started_at;   // RFC 3339 UTC with milliseconds
    std::optional<std::string> finished_at;  // RFC 3339 UTC with milliseconds
    bool operator==(const StageState&) const = default;
};
QB_JSON_RECORD(StageState);

// One "pending" entry per name, in the given order, without summary, error or times (the stages
// of a new production, AI edit or clip search).
std::vector<StageState> init_pending_stages(std::span<const std::string_view> names);
// The nine stages of a new production, all "pending" without summary, error or times.
std::vector<StageState> pending_stages();

// One finished render of the production's timeline.
struct RenderInfo {
    std::string id;
    // "final" or "preview" (a render job records its own kind).
    std::string kind;
    // The MP4 file in the production's "renders" folder.
    std::string path;
    std::string profile_id;
    double duration_sec = 0.0;
    std::string created_at;
    // The timeline scenes whose segments this render encoded anew, and those taken from the cache.
    std::vector<std::string> scenes_rendered;
    std::vector<std::string> scenes_cached;
    std::string encoder;
    bool operator==(const RenderInfo&) const = default;
};
QB_JSON_RECORD(RenderInfo);

// One video production. The status is one of "draft", "running", "ready", "needs_attention",
// "cancelled", "failed"; it is taken verbatim on reading. "stages" holds the nine stages in table
// order for every production the system makes.
struct Production {
    std::string id;  // UUID v4; also the folder and row name
    std::string title;
    // The topic as the user wrote it, trimmed.
    std::string prompt;
    ProductionSettings settings;
    std::string status;
    std::vector<StageState> stages;
    std::optional<Research> research;
    std::optional<Script> script;
    std::optional<Storyboard> storyboard;
    std::optional<timeline::Timeline> timeline;
    // Every render, in the order they were added.
    std::vector<RenderInfo> renders;
    // The last quality report as a free value, with "fixesApplied" and "needsAttention" when set.
    std::optional<json::Any> qc;
    EditOverrides overrides;
    // Cloud credits charged for this production so far; only grows.
    std::int64_t credits_spent = 0;
    std::optional<std::string> music_path;
    std::optional<std::string> music_label;
    std::optional<std::string> music_credit;
    // The video type chosen when the settings leave it to "auto", and why.
    std::optional<std::string> video_type_resolved;
    std::optional<std::string> video_type_reason;
    // Attribution lines of the material used in the video.
    std::vector<std::string> credits;
    // The job working on the production, while one does.
    std::optional<std::string> job_id;
    std::string created_at;
    std::string updated_at;
    // Why the last job of a single purpose (a scene redo, a chosen shot, an edit, a render, a
    // fix) failed: such a job leaves the production's status as it was, so its reason is kept
    // here for the list. Cleared when the next job starts.
    std::optional<std::string> last_job_error;
    bool operator==(const Production&) const = default;
};
QB_JSON_RECORD(Production);

// The row of the production list; written only.
struct ProductionSummary {
    std::string id;
    std::string title;
    std::string status;
    double duration_sec = 0.0;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> last_render_path;
    std::string updated_at;
    // The interface opens the editor instead of the workspace for such a production.
    bool has_timeline = false;
    std::string platform;
    std::string language;
    // The error of the production's last failed single-purpose job, else that of the first
    // failed stage in table order.
    std::optional<std::string> last_error;
    std::string quality;
    // The status of a job that works on the production or waits for a worker to ("queued",
    // "preparing", "running", "paused"); none while no job does. An AI edit's production counts
    // the AI edit's own job.
    std::optional<std::string> job_status;
    // When the newest final render was made; a draft may hold a final that is newer than its
    // review.
    std::optional<std::string> final_at;
    // The status of the review stage ("done", "stale", ...), empty without one.
    std::string review_status;
    bool operator==(const ProductionSummary&) const = default;
};
QB_JSON_RECORD(ProductionSummary);

// The compact JSON text of the document, as stored, answered and sent with "production://update".
// Fails only on a timeline whose matte path is not UTF-8.
Result<std::string> serialize_production(const Production& production);
// Reads a stored document; errors carry the line and column where reading stopped.
json::Read<Production> parse_production(std::string_view json_text);

// The compact JSON text of one stage state.
std::string serialize_stage_state(const StageState& state);
// Reads one stage state from JSON text.
json::Read<StageState> parse_stage_state(std::string_view json_text);
// Reads one stage state from a parsed value (the project files of AI edits and Clipper).
json::Read<StageState> parse_stage_state_value(const nlohmann::json& value);

// Reads one render record from JSON text.
json::Read<RenderInfo> parse_render_info(std::string_view json_text);

// The compact JSON text of a list row, all 15 keys.
std::string serialize_production_summary(const ProductionSummary& summary);

// The first entry of "stages" whose name equals `stage` byte for byte.
StageState* find_stage_state(Production& production, std::string_view stage);
const StageState* find_stage_state(const Production& production, std::string_view stage);

// Marks the results of `stage` and every later stage as outdated: each of them that is "done" or
// "failed" becomes "stale", keeping its summary, error and times; other statuses stay. A name
// outside the stage table changes nothing. A document that lacks one of those stages is broken:
// it is refused with an Invalid error and left unchanged.
Status mark_stages_stale_from(Production& production, std::string_view stage);

// Replaces "qc" with the report's JSON object plus "fixesApplied", the fixes in the given order.
void record_qc_fixes_applied(Production& production, const QcReport& report, const std::vector<std::string>& fixes);
// Replaces the measurement in the production's quality record with `report` (its checks,
// findings, loudness and size), leaving every other key (the fixes applied, the reviewer's
// verdict, the repairs) as it is; a production without a record gets one.
void replace_qc_measurement(Production& production, const QcReport& report);

}  // namespace qb::production
