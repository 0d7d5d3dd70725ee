/*
 * Ties the clip-search records to JSON: a field table per record gives each member its key, its
 * place in the array form and whether it may be absent. The parse functions hand text or an
 * already parsed value to the shared JSON layer, which reads by these tables, and the serialize
 * functions write by the same ones. Reading checks the shape of the data and not the permitted
 * ranges, so option values still need their own validation afterwards.
 */
#include "clipper/model.hpp"

#include <nlohmann/json.hpp>

namespace qb::clipper {

// ---- Field tables. Every key is written; an absent optional value as null.

// No key is required: an empty object or array is the options of a search made without any.
QB_JSON_RECORD(ClipperOptions) {
    // The struct's initial values fill the gaps: {"count": 3} reads as 3 clips of 20 to 60 s in
    // "9:16", with no language and no instructions.
    static constexpr json::Field fields[] = {
        json::field<&ClipperOptions::count>("count").with_default(),
        json::field<&ClipperOptions::min_sec>("minSec").with_default(),
        json::field<&ClipperOptions::max_sec>("maxSec").with_default(),
        json::field<&ClipperOptions::aspect>("aspect").with_default(),
        json::field<&ClipperOptions::language>("language"),
        json::field<&ClipperOptions::instructions>("instructions"),
    };
    return {"ClipperOptions", fields};
}

// The scoring fills every value, so features with a gap are damaged.
QB_JSON_RECORD(Features) {
    // None of these has a default, so a missing key fails the read. A silent 0 could not be told
    // from a real low value.
    static constexpr json::Field fields[] = {
        json::field<&Features::hook>("hook"),
        json::field<&Features::payoff>("payoff"),
        json::field<&Features::standalone>("standalone"),
        json::field<&Features::qa>("qa"),
        json::field<&Features::numbers>("numbers"),
        json::field<&Features::emotion>("emotion"),
        json::field<&Features::laugh>("laugh"),
        json::field<&Features::energy>("energy"),
        json::field<&Features::rate>("rate"),
        json::field<&Features::length>("length"),
    };
    return {"Features", fields};
}

// An empty object reads as an empty clip with score 0 and without reason, features or AI edit.
// Features that are present must still be complete, because their own table has no defaults.
QB_JSON_RECORD(Clip) {
    static constexpr json::Field fields[] = {
        json::field<&Clip::id>("id").with_default(),
        json::field<&Clip::start_word>("startWord").with_default(),
        json::field<&Clip::end_word>("endWord").with_default(),
        json::field<&Clip::start>("start").with_default(),
        json::field<&Clip::end>("end").with_default(),
        json::field<&Clip::score>("score").with_default(),
        json::field<&Clip::hook>("hook").with_default(),
        json::field<&Clip::title>("title").with_default(),
        json::field<&Clip::hook_caption>("hookCaption").with_default(),
        json::field<&Clip::payoff>("payoff").with_default(),
        json::field<&Clip::reason>("reason"),
        json::field<&Clip::reasons>("reasons").with_default(),
        json::field<&Clip::text>("text").with_default(),
        json::field<&Clip::heuristic_score>("heuristicScore").with_default(),
        json::field<&Clip::features>("features"),
        json::field<&Clip::autoedit_id>("autoeditId"),
    };
    return {"Clip", fields};
}

// The list itself is required, but it may be empty, as it is when nothing could be measured. In
// the array form the list is the single element, as in [[-23.5, -20.1]].
QB_JSON_RECORD(Energy) {
    static constexpr json::Field fields[] = {
        json::field<&Energy::lufs>("lufs"),
    };
    return {"Energy", fields};
}

// The first seven keys are required; the array form may leave off any of the nine after them.
QB_JSON_RECORD(ClipperProject) {
    // The order matters beyond looks: the array form is read by position, and the first missing
    // required key in this order is the one named. A new field therefore belongs at the end, with
    // a default or as an optional, so that stored projects still read.
    static constexpr json::Field fields[] = {
        json::field<&ClipperProject::id>("id"),
        json::field<&ClipperProject::title>("title"),
        json::field<&ClipperProject::created_at>("createdAt"),
        json::field<&ClipperProject::source>("source"),
        json::field<&ClipperProject::options>("options"),
        json::field<&ClipperProject::status>("status"),
        json::field<&ClipperProject::stage>("stage"),
        json::field<&ClipperProject::stages>("stages").with_default(),
        json::field<&ClipperProject::error>("error"),
        json::field<&ClipperProject::clips>("clips").with_default(),
        json::field<&ClipperProject::job_id>("jobId"),
        json::field<&ClipperProject::cost_usd>("costUsd").with_default(),
        json::field<&ClipperProject::selection>("selection").with_default(),
        json::field<&ClipperProject::notes>("notes").with_default(),
        json::field<&ClipperProject::language>("language"),
        json::field<&ClipperProject::source_autoedit_id>("sourceAutoeditId"),
    };
    return {"ClipperProject", fields};
}

// Gives the stage list alone, in the order of the stage names. The caller fills in the rest of the
// project.
std::vector<production::StageState> new_clipper_project() {
    return production::init_pending_stages(clipper_stage_names);
}

json::Read<ClipperProject> parse_clipper_project(std::string_view text) {
    return json::read_text<ClipperProject>(text, autoedit::autoedit_max_nesting);
}

// The value is already parsed, so no nesting limit is passed here. A count of 0 reads without
// error and is left to `validate_clipper_options`.
json::Read<ClipperOptions> parse_clipper_options(const nlohmann::json& value) {
    return json::read_value<ClipperOptions>(value);
}

json::Read<Clip> parse_clip(const nlohmann::json& value) { return json::read_value<Clip>(value); }

json::Read<Features> parse_clip_features(const nlohmann::json& value) { return json::read_value<Features>(value); }

// Held to the same nesting limit as the project file.
json::Read<Energy> parse_clip_energy(std::string_view text) {
    return json::read_text<Energy>(text, autoedit::autoedit_max_nesting);
}

Result<std::string> serialize_clipper_project(const ClipperProject& project) { return json::write_compact(project); }

Result<std::string> serialize_clipper_project_pretty(const ClipperProject& project) {
    return json::write_pretty(project);
}

Result<std::string> serialize_clip_energy_pretty(const Energy& energy) { return json::write_pretty(energy); }

}  // namespace qb::clipper
