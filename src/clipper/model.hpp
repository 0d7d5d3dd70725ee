// Module clipper/ (subsystems): Clipper, the short moments of a long video found and cut out.
//
// The clip-search project record and what it holds, each declared once as a field table on the
// JSON layer: `ClipperProject` with its probed source, its search options, the four stages'
// states and the clips found; `ClipperOptions`, `Clip` with its rule-based `Features`, and the
// per-second loudness samples `Energy`. The source is the AI edit's `SourceInfo`, the stage
// entries and the transcript beside the record are the AI edit's records too. The store is
// store.hpp, the commands commands.hpp, the loudness measurement energy.hpp.
//
// Reading is strict, as for the AI edit project: exact keys, unknown keys skipped, a key twice
// refused, the first missing required key (in field order) named, an object or an array of the
// values in field order, at most 127 arrays and objects nested in one another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "autoedit/model.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "production/production.hpp"

namespace qb::clipper {

// What a search looks for. Every absent key takes the value of a search made without options;
// the permitted ranges are checked by `validate_clipper_options`, not by the reader.
struct ClipperOptions {
    // Clips wanted.
    std::uint64_t count = 5;
    double min_sec = 20.0;
    double max_sec = 60.0;
    // Frame shape of the edits made from the clips: "9:16", "16:9", "1:1", "4:5" or "source".
    std::string aspect = "9:16";
    // The spoken language; none lets the transcription detect it.
    std::optional<std::string> language;
    // The user's wishes for the selection.
    std::optional<std::string> instructions;
    bool operator==(const ClipperOptions&) const = default;
};
QB_JSON_RECORD(ClipperOptions);

// The rule-based feature values of a clip, each from 0 to 1; every key is required when present.
struct Features {
    double hook = 0.0;
    double payoff = 0.0;
    double standalone = 0.0;
    double qa = 0.0;
    double numbers = 0.0;
    double emotion = 0.0;
    double laugh = 0.0;
    double energy = 0.0;
    double rate = 0.0;
    double length = 0.0;
    bool operator==(const Features&) const = default;
};
QB_JSON_RECORD(Features);

// One clip found by a search; every absent key is the empty value of its kind.
struct Clip {
    // "c" and the clip's position in the chosen list, from 1.
    std::string id;
    // Transcript word indices of the first and the last word (included).
    std::uint64_t start_word = 0;
    std::uint64_t end_word = 0;
    double start = 0.0;  // seconds of the source
    double end = 0.0;    // seconds of the source
    // The final score, 0 to 100.
    double score = 0.0;
    std::string hook;
    std::string title;
    std::string hook_caption;
    std::string payoff;
    // The reasons joined with " · "; none without reasons.
    std::optional<std::string> reason;
    std::vector<std::string> reasons;
    std::string text;
    // The rule-based score, 0 to 100.
    double heuristic_score = 0.0;
    std::optional<Features> features;
    // The AI edit project made from the clip.
    std::optional<std::string> autoedit_id;
    bool operator==(const Clip&) const = default;
};
QB_JSON_RECORD(Clip);

// The loudness of each whole second of the source's audio in LUFS, the first second first.
struct Energy {
    std::vector<double> lufs;
    bool operator==(const Energy&) const = default;
};
QB_JSON_RECORD(Energy);

// One clip-search project, stored whole as "clipper.json" in its folder.
struct ClipperProject {
    // UUID v4, also the name of the project's folder.
    std::string id;
    std::string title;
    // Whole seconds since 1970 UTC.
    std::int64_t created_at = 0;
    autoedit::SourceInfo source;
    ClipperOptions options;
    // "idle", "running", "done" or "error".
    std::string status;
    // The stage the search is in, or stopped in.
    std::string stage;
    // One entry per stage, in stage order.
    std::vector<production::StageState> stages;
    std::optional<std::string> error;
    // The clips of the last search, in the order chosen.
    std::vector<Clip> clips;
    // The clip-search job queued or running for the project.
    std::optional<std::string> job_id;
    // US dollars charged so far for the project's AI work.
    double cost_usd = 0.0;
    // "" before the first selection, "heuristic" or "claude".
    std::string selection;
    // Remarks of the last selection.
    std::vector<std::string> notes;
    // The language the transcription found.
    std::optional<std::string> language;
    // The AI edit project the search was made from; kept by every save.
    std::optional<std::string> source_autoedit_id;
    bool operator==(const ClipperProject&) const = default;
};
QB_JSON_RECORD(ClipperProject);

// ---- Stages

// The four stages of a search, in the order they run.
inline constexpr std::string_view clipper_stage_names[] = {"ingest", "transcribe", "analyze", "select"};

// The stage list of a new project: the four stages, each "pending" without summary, error or
// times.
std::vector<production::StageState> new_clipper_project();

// ---- Reading and writing

// Reads the text of "clipper.json"; only white space may follow the record.
json::Read<ClipperProject> parse_clipper_project(std::string_view text);
// Reads the `options` argument of a command from its parsed value.
json::Read<ClipperOptions> parse_clipper_options(const nlohmann::json& value);
// Reads one clip, and one clip's features, from a parsed value.
json::Read<Clip> parse_clip(const nlohmann::json& value);
json::Read<Features> parse_clip_features(const nlohmann::json& value);
// Reads the text of "energy.json"; only white space may follow the record.
json::Read<Energy> parse_clip_energy(std::string_view text);

// The compact text: command results and "clipper://update".
Result<std::string> serialize_clipper_project(const ClipperProject& project);
// The pretty text (two spaces per level): the project file.
Result<std::string> serialize_clipper_project_pretty(const ClipperProject& project);
// The pretty text of the loudness file.
Result<std::string> serialize_clip_energy_pretty(const Energy& energy);

}  // namespace qb::clipper
