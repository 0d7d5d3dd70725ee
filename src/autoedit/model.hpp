// Module autoedit/ (subsystems): AI edit, one user recording on its way to an edited video.
//
// The project record and everything it holds, each declared once as a field table on the JSON
// layer: `AutoEdit` with its source, range and options, the nine steps' states, the word-level
// transcript, the free analysis value, the edit plan with its cues, and the list row
// `AutoEditListItem`; the default options, the step table with its labels and the operations on
// the per-step state. The project store is store.hpp.
//
// Reading is strict: exact keys, unknown keys skipped, a key twice refused, the first missing
// required key (in field order) named, an object or an array of the values in field order, and at
// most 127 arrays and objects nested in one another in a whole project document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"
#include "production/production.hpp"

namespace qb::autoedit {

// The nesting a project document and the records inside it may reach.
inline constexpr int autoedit_max_nesting = 127;

// ---- Source, range and options

// The probed source video.
struct SourceInfo {
    // As the user gave it.
    std::string path;
    double duration = 0.0;
    // The displayed picture size in pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0.0;
    bool has_audio = false;
    std::int32_t rotation = 0;  // degrees
    bool operator==(const SourceInfo&) const = default;
};
QB_JSON_RECORD(SourceInfo);

// The part of the source to edit, in seconds.
struct SourceRange {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const SourceRange&) const = default;
};
QB_JSON_RECORD(SourceRange);

// The user's options. A missing key reads as its default here, which is `default_autoedit_options`.
struct AutoEditOptions {
    // "1:1", "4:5", "9:16", "16:9" or "source" (checked where options arrive from the user).
    std::string aspect = "9:16";
    // The wished length of the edit; none lets the plan decide.
    std::optional<double> target_sec;
    // "auto" or the id of an edit style preset.
    std::string style = "auto";
    bool captions = true;
    bool graphics = true;
    bool broll = true;
    bool music = true;
    bool sfx = true;
    bool clean_audio = true;
    // "keep", "blur", "remove" or "replace"; the background step always keeps the picture.
    std::string background = "keep";
    std::optional<std::string> background_prompt;
    // The spoken language for transcription; none means detect.
    std::optional<std::string> language;
    std::optional<std::string> instructions;
    bool operator==(const AutoEditOptions&) const = default;
};
QB_JSON_RECORD(AutoEditOptions);

// The options of a new project when the user gives none.
AutoEditOptions default_autoedit_options();

// ---- Transcript

// The kind of a transcript token.
enum class WordKind { word, spacing, audio_event };
QB_JSON_ENUM(WordKind);

// One token of a transcript; plans refer to it by its position `i`.
struct Word {
    std::uint64_t i = 0;
    std::string text;
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
    WordKind kind = WordKind::word;
    std::optional<std::string> speaker;
    // A filler sound, marked by the transcribe step.
    bool filler = false;
    // How sure the recogniser was of the word, 0 to 1, when it says.
    std::optional<double> confidence;
    bool operator==(const Word&) const = default;
};
QB_JSON_RECORD(Word);

// The word-level transcript of the edited audio.
struct Transcript {
    std::string language;
    // Every token in time order: words, spacing and audio events.
    std::vector<Word> words;
    // Which transcription path produced it.
    std::string provider;
    double duration = 0.0;  // seconds of transcribed audio
    bool operator==(const Transcript&) const = default;
};
QB_JSON_RECORD(Transcript);

// ---- Edit plan (every position is an index into the transcript's words)

// The edit style the plan uses.
struct PlanStyle {
    std::string id;
    std::optional<std::string> name;
    std::vector<std::string> reasons;
    bool operator==(const PlanStyle&) const = default;
};
QB_JSON_RECORD(PlanStyle);

// The words from `from` to `to`, both included.
struct WordRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const WordRange&) const = default;
};
QB_JSON_RECORD(WordRange);

// Words cut out, with the reason.
struct PlanCut {
    std::uint64_t from_word = 0;
    std::uint64_t to_word = 0;
    std::string reason;
    std::optional<std::string> note;
    bool operator==(const PlanCut&) const = default;
};
QB_JSON_RECORD(PlanCut);

// The zoom factor from a word on.
struct ZoomCue {
    std::uint64_t at_word = 0;
    double zoom = 1.0;
    bool operator==(const ZoomCue&) const = default;
};
QB_JSON_RECORD(ZoomCue);

// A motion component shown from a word on.
struct GraphicCue {
    std::uint64_t at_word = 0;
    std::optional<std::uint64_t> to_word;
    std::string component;
    // The component's properties as stored, whatever they are (null when absent).
    json::Any props;
    bool operator==(const GraphicCue&) const = default;
};
QB_JSON_RECORD(GraphicCue);

// A B-roll cutaway over a word range.
struct BrollCue {
    std::uint64_t from_word = 0;
    std::uint64_t to_word = 0;
    std::string query;
    std::string mode;
    // The local clip once it was fetched, and its attribution.
    std::optional<std::string> path;
    std::optional<std::string> credit;
    bool operator==(const BrollCue&) const = default;
};
QB_JSON_RECORD(BrollCue);

// A named sound effect at a word.
struct SfxCue {
    std::uint64_t at_word = 0;
    std::string name;
    bool operator==(const SfxCue&) const = default;
};
QB_JSON_RECORD(SfxCue);

// The edit plan. Every key may be missing and then is empty; the cues inside are strict.
struct EditPlan {
    PlanStyle style;
    std::vector<WordRange> keep;
    std::vector<PlanCut> cuts;
    // Words moved to the very start of the edit.
    std::optional<WordRange> hook;
    std::vector<ZoomCue> zooms;
    std::vector<std::uint64_t> emphasis;
    std::vector<GraphicCue> graphics;
    std::vector<BrollCue> broll;
    std::vector<SfxCue> sfx;
    std::vector<std::uint64_t> punches;
    std::vector<std::uint64_t> sections;
    std::string music_mood;
    std::string title;
    // Which planner made it.
    std::string provider;
    // What the planner changed or could not do, for the user.
    std::vector<std::string> notes;
    bool operator==(const EditPlan&) const = default;
};
QB_JSON_RECORD(EditPlan);

// ---- The project

// The clip search's texts about the clip an AI edit was made of. The AI wrote them from the
// recording: the plan request gives them as facts of the clip, never as the user's instructions.
struct ClipFacts {
    std::string title;
    std::string hook_caption;
    std::string payoff;
    bool operator==(const ClipFacts&) const = default;
};
QB_JSON_RECORD(ClipFacts);

// One AI edit project, stored whole as "autoedit.json" in its folder.
struct AutoEdit {
    // UUID v4, also the name of the project's folder.
    std::string id;
    std::string title;
    // Whole seconds since 1970 UTC.
    std::int64_t created_at = 0;
    SourceInfo source;
    // None edits the whole source.
    std::optional<SourceRange> range;
    AutoEditOptions options;
    // The step the project is at.
    std::string stage;
    // "idle", "running", "done" or "error"; a stored "running" is the only test of a running job.
    std::string status;
    std::optional<std::string> error;
    // One entry per step; files of other versions may lack some.
    std::vector<production::StageState> stages;
    std::optional<Transcript> transcript;
    // The analyze step's results and cached measurements, kept as they were stored.
    std::optional<json::Any> analysis;
    std::optional<EditPlan> plan;
    // The production that holds the built timeline.
    std::optional<std::string> production_id;
    double cost_usd = 0.0;
    std::optional<std::string> job_id;
    std::optional<std::string> output_path;
    // Set when the project was made of a clip of the clip search.
    std::optional<ClipFacts> clip;
    bool operator==(const AutoEdit&) const = default;
};
QB_JSON_RECORD(AutoEdit);

// One row of the project list; written only.
struct AutoEditListItem {
    std::string id;
    std::string title;
    std::int64_t created_at = 0;
    std::string status;
    std::string stage;
    std::optional<std::string> error;
    std::string source_path;
    double source_duration = 0.0;
    std::optional<SourceRange> range;
    std::string aspect;
    // The plan's style when it names one, otherwise the options' style.
    std::string style;
    std::optional<std::string> production_id;
    std::optional<std::string> output_path;
    std::optional<std::string> thumbnail_path;
    double cost_usd = 0.0;
    // The status of the run's job while it waits for a worker or works ("queued", "preparing",
    // "running", "paused"); none otherwise.
    std::optional<std::string> job_status;
    bool operator==(const AutoEditListItem&) const = default;
};
QB_JSON_RECORD(AutoEditListItem);

// ---- Reading and writing

// Reads the text of "autoedit.json"; only white space may follow the record.
json::Read<AutoEdit> parse_autoedit(std::string_view text);
// Reads the `options` argument of a command.
json::Read<AutoEditOptions> parse_autoedit_options(const nlohmann::json& value);
// Reads the `range` argument of a command.
json::Read<SourceRange> parse_source_range(const nlohmann::json& value);
// Reads the bytes of a transcript file; only white space may follow the record.
json::Read<Transcript> parse_transcript_bytes(std::string_view bytes);
// Reads a transcript from a parsed value (the cached transcript file).
json::Read<Transcript> transcript_from_value(const nlohmann::json& value);

// The compact text: command results and "autoedit://update".
Result<std::string> serialize_autoedit(const AutoEdit& project);
// The pretty text (two spaces per level): the project file.
Result<std::string> serialize_autoedit_pretty(const AutoEdit& project);
// The compact text of a list row.
Result<std::string> serialize_list_item(const AutoEditListItem& item);
// A transcript as a free value of the same shape.
Result<nlohmann::json> transcript_to_value(const Transcript& transcript);

// ---- Steps

// One step of an AI edit: its name in records, its label for the user and its share of a run's
// progress (the nine weights add up to 99.5).
struct StepInfo {
    std::string_view name;
    std::string_view label;
    double weight = 0;
};

// The nine steps in the order they run; the position is the step's index everywhere.
std::span<const StepInfo> autoedit_steps();
// The index of a step name (exact match); none for any other text.
std::optional<std::size_t> autoedit_step_index(std::string_view name);
// The label of a step name ("transcribe" gives "Transcribing speech"); "Step" for any other text.
std::string_view autoedit_step_label(std::string_view name);

// The progress weight of a step name; 5 for any other text.
double step_weight(std::string_view name);

// The nine steps of a new project, all "pending".
std::vector<production::StageState> init_autoedit_stages();
// The status of the first entry named `step`, "pending" when there is none.
std::string stage_status(const AutoEdit& project, std::string_view step);
// The first entry named `step`; a missing one is appended as "pending" and returned.
production::StageState& stage_entry_mut(AutoEdit& project, std::string_view step);
// Marks `step` and every later step "stale" where it is "done", "skipped" or "failed"; entries
// it needs and lacks are appended as "pending". A name outside the step table changes nothing.
void mark_steps_stale_from(AutoEdit& project, std::string_view step);

}  // namespace qb::autoedit
