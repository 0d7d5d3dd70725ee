/*
 * Maps the records of an automatic edit to and from JSON and keeps the ordered list of steps such
 * an edit runs through. Each field table ties members to their JSON keys and marks which of them
 * may be missing; the parse and serialize functions below are thin calls into the json module,
 * which works from those tables. The step functions all rest on one constant array, whose order
 * decides what counts as later. The state of a project's steps lives in its own stages list,
 * looked up by step name, and an entry that is not there counts as pending.
 */
#include "autoedit/model.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace qb::autoedit {

namespace {

// The order is the running order: autoedit_step_index returns positions in this array, and
// mark_steps_stale_from takes everything from a position onwards as depending on it. The first
// text is the key stored in a project's stages, so renaming one leaves the entries of saved
// projects unmatched. The weights are relative and add up to 99.5, so a share of the whole needs
// dividing by the sum: render is 40 / 99.5, about 40 percent. A new step needs the array's size
// raised too.
constexpr std::array<StepInfo, 9> steps_in_order = {{
    {"ingest", "Preparing video", 8},
    {"clean_audio", "Cleaning audio", 5},
    {"transcribe", "Transcribing speech", 10},
    {"analyze", "Analyzing picture", 6},
    {"plan", "Edit plan", 12},
    {"build", "Building timeline", 10},
    {"background", "Background", 0.5},
    {"render", "Render", 40},
    {"review", "Quality check", 8},
}};

}  // namespace

// ---- Field tables. Every key is written; an absent optional value as null.

QB_JSON_RECORD(SourceInfo) {
    // A default is given to the rotation alone, so a record without that key still reads and takes
    // the member's initializer.
    static constexpr json::Field fields[] = {
        json::field<&SourceInfo::path>("path"),
        json::field<&SourceInfo::duration>("duration"),
        json::field<&SourceInfo::width>("width"),
        json::field<&SourceInfo::height>("height"),
        json::field<&SourceInfo::fps>("fps"),
        json::field<&SourceInfo::has_audio>("hasAudio"),
        json::field<&SourceInfo::rotation>("rotation").with_default(),
    };
    return {"SourceInfo", fields};
}

QB_JSON_RECORD(SourceRange) {
    static constexpr json::Field fields[] = {
        json::field<&SourceRange::start>("start"),
        json::field<&SourceRange::end>("end"),
    };
    return {"SourceRange", fields};
}

// The member initializers are the defaults, so an empty object or array is a whole options record.
QB_JSON_RECORD(AutoEditOptions) {
    // The four keys without a default (targetSec, backgroundPrompt, language, instructions) may be
    // missing too and then stay absent, which is how an empty object can be a complete record.
    static constexpr json::Field fields[] = {
        json::field<&AutoEditOptions::aspect>("aspect").with_default(),
        json::field<&AutoEditOptions::target_sec>("targetSec"),
        json::field<&AutoEditOptions::style>("style").with_default(),
        json::field<&AutoEditOptions::captions>("captions").with_default(),
        json::field<&AutoEditOptions::graphics>("graphics").with_default(),
        json::field<&AutoEditOptions::broll>("broll").with_default(),
        json::field<&AutoEditOptions::music>("music").with_default(),
        json::field<&AutoEditOptions::sfx>("sfx").with_default(),
        json::field<&AutoEditOptions::clean_audio>("cleanAudio").with_default(),
        json::field<&AutoEditOptions::background>("background").with_default(),
        json::field<&AutoEditOptions::background_prompt>("backgroundPrompt"),
        json::field<&AutoEditOptions::language>("language"),
        json::field<&AutoEditOptions::instructions>("instructions"),
    };
    return {"AutoEditOptions", fields};
}

// Gives the same values as reading an empty object, since both come from the member initializers;
// changing an initializer therefore also changes what older records with that key missing mean.
AutoEditOptions default_autoedit_options() { return AutoEditOptions{}; }

QB_JSON_ENUM(WordKind) {
    // The names stand without their enumerators, so they are matched by position: a new kind must
    // be added at the same place here and in the enum.
    static constexpr std::string_view names[] = {"word", "spacing", "audioEvent"};
    return {names};
}

QB_JSON_RECORD(Word) {
    // The confidence goes under the key "certainty", unlike its member's name, and is the one
    // value here left out when absent instead of written as null.
    static constexpr json::Field fields[] = {
        json::field<&Word::i>("i"),
        json::field<&Word::text>("text"),
        json::field<&Word::start>("start"),
        json::field<&Word::end>("end"),
        json::field<&Word::kind>("kind").with_default(),
        json::field<&Word::speaker>("speaker"),
        json::field<&Word::filler>("filler").with_default(),
        json::field<&Word::confidence>("certainty").with_default().omit_if_none(),
    };
    return {"Word", fields};
}

QB_JSON_RECORD(Transcript) {
    static constexpr json::Field fields[] = {
        json::field<&Transcript::language>("language"),
        json::field<&Transcript::words>("words"),
        json::field<&Transcript::provider>("provider"),
        json::field<&Transcript::duration>("duration"),
    };
    return {"Transcript", fields};
}

QB_JSON_RECORD(PlanStyle) {
    static constexpr json::Field fields[] = {
        json::field<&PlanStyle::id>("id").with_default(),
        json::field<&PlanStyle::name>("name"),
        json::field<&PlanStyle::reasons>("reasons").with_default(),
    };
    return {"PlanStyle", fields};
}

QB_JSON_RECORD(WordRange) {
    static constexpr json::Field fields[] = {
        json::field<&WordRange::from>("from"),
        json::field<&WordRange::to>("to"),
    };
    return {"WordRange", fields};
}

// The planner always writes a reason, so a cut without one is damaged.
QB_JSON_RECORD(PlanCut) {
    static constexpr json::Field fields[] = {
        json::field<&PlanCut::from_word>("fromWord"),
        json::field<&PlanCut::to_word>("toWord"),
        json::field<&PlanCut::reason>("reason"),
        json::field<&PlanCut::note>("note"),
    };
    return {"PlanCut", fields};
}

QB_JSON_RECORD(ZoomCue) {
    static constexpr json::Field fields[] = {
        json::field<&ZoomCue::at_word>("atWord"),
        json::field<&ZoomCue::zoom>("zoom"),
    };
    return {"ZoomCue", fields};
}

QB_JSON_RECORD(GraphicCue) {
    static constexpr json::Field fields[] = {
        json::field<&GraphicCue::at_word>("atWord"),
        json::field<&GraphicCue::to_word>("toWord"),
        json::field<&GraphicCue::component>("component"),
        json::field<&GraphicCue::props>("props").with_default(),
    };
    return {"GraphicCue", fields};
}

QB_JSON_RECORD(BrollCue) {
    static constexpr json::Field fields[] = {
        json::field<&BrollCue::from_word>("fromWord"), json::field<&BrollCue::to_word>("toWord"),
        json::field<&BrollCue::query>("query"),        json::field<&BrollCue::mode>("mode"),
        json::field<&BrollCue::path>("path"),          json::field<&BrollCue::credit>("credit"),
    };
    return {"BrollCue", fields};
}

QB_JSON_RECORD(SfxCue) {
    static constexpr json::Field fields[] = {
        json::field<&SfxCue::at_word>("atWord"),
        json::field<&SfxCue::name>("name"),
    };
    return {"SfxCue", fields};
}

// Lenient at the top: a missing key is an empty value, a null one is refused (except the hook).
QB_JSON_RECORD(EditPlan) {
    // The array form reads values by position, so the order of these lines is part of the format:
    // a key put in the middle would shift the ones after it.
    static constexpr json::Field fields[] = {
        json::field<&EditPlan::style>("style").with_default(),
        json::field<&EditPlan::keep>("keep").with_default(),
        json::field<&EditPlan::cuts>("cuts").with_default(),
        json::field<&EditPlan::hook>("hook"),
        json::field<&EditPlan::zooms>("zooms").with_default(),
        json::field<&EditPlan::emphasis>("emphasis").with_default(),
        json::field<&EditPlan::graphics>("graphics").with_default(),
        json::field<&EditPlan::broll>("broll").with_default(),
        json::field<&EditPlan::sfx>("sfx").with_default(),
        json::field<&EditPlan::punches>("punches").with_default(),
        json::field<&EditPlan::sections>("sections").with_default(),
        json::field<&EditPlan::music_mood>("musicMood").with_default(),
        json::field<&EditPlan::title>("title").with_default(),
        json::field<&EditPlan::provider>("provider").with_default(),
        json::field<&EditPlan::notes>("notes").with_default(),
    };
    return {"EditPlan", fields};
}

QB_JSON_RECORD(ClipFacts) {
    // Every key has a default, so an empty object reads as a record with the members' initial
    // values.
    static constexpr json::Field fields[] = {
        json::field<&ClipFacts::title>("title").with_default(),
        json::field<&ClipFacts::hook_caption>("hookCaption").with_default(),
        json::field<&ClipFacts::payoff>("payoff").with_default(),
    };
    return {"ClipFacts", fields};
}

// "range" and "error" lie between required keys, so the array form gives them as null; the
// eight keys after "stages" may be left off its end.
QB_JSON_RECORD(AutoEdit) {
    // Of the eight keys that may be left off, costUsd alone needs a default, as it falls back to a
    // number; the others simply stay absent. New keys belong at the end, so that the positions of
    // the array form hold.
    static constexpr json::Field fields[] = {
        json::field<&AutoEdit::id>("id"),
        json::field<&AutoEdit::title>("title"),
        json::field<&AutoEdit::created_at>("createdAt"),
        json::field<&AutoEdit::source>("source"),
        json::field<&AutoEdit::range>("range"),
        json::field<&AutoEdit::options>("options"),
        json::field<&AutoEdit::stage>("stage"),
        json::field<&AutoEdit::status>("status"),
        json::field<&AutoEdit::error>("error"),
        json::field<&AutoEdit::stages>("stages"),
        json::field<&AutoEdit::transcript>("transcript"),
        json::field<&AutoEdit::analysis>("analysis"),
        json::field<&AutoEdit::plan>("plan"),
        json::field<&AutoEdit::production_id>("productionId"),
        json::field<&AutoEdit::cost_usd>("costUsd").with_default(),
        json::field<&AutoEdit::job_id>("jobId"),
        json::field<&AutoEdit::output_path>("outputPath"),
        json::field<&AutoEdit::clip>("clip"),
    };
    return {"AutoEdit", fields};
}

// This record is only written here, through serialize_list_item, so its table gives no defaults
// for reading.
QB_JSON_RECORD(AutoEditListItem) {
    static constexpr json::Field fields[] = {
        json::field<&AutoEditListItem::id>("id"),
        json::field<&AutoEditListItem::title>("title"),
        json::field<&AutoEditListItem::created_at>("createdAt"),
        json::field<&AutoEditListItem::status>("status"),
        json::field<&AutoEditListItem::stage>("stage"),
        json::field<&AutoEditListItem::error>("error"),
        json::field<&AutoEditListItem::source_path>("sourcePath"),
        json::field<&AutoEditListItem::source_duration>("sourceDuration"),
        json::field<&AutoEditListItem::range>("range"),
        json::field<&AutoEditListItem::aspect>("aspect"),
        json::field<&AutoEditListItem::style>("style"),
        json::field<&AutoEditListItem::production_id>("productionId"),
        json::field<&AutoEditListItem::output_path>("outputPath"),
        json::field<&AutoEditListItem::thumbnail_path>("thumbnailPath"),
        json::field<&AutoEditListItem::cost_usd>("costUsd"),
        json::field<&AutoEditListItem::job_status>("jobStatus"),
    };
    return {"AutoEditListItem", fields};
}

// ---- Reading and writing

json::Read<AutoEdit> parse_autoedit(std::string_view text) {
    // The nesting limit goes with the readers that take raw text; those that take a nlohmann value
    // get one that is parsed already, so they pass none.
    return json::read_text<AutoEdit>(text, autoedit_max_nesting);
}

json::Read<AutoEditOptions> parse_autoedit_options(const nlohmann::json& value) {
    return json::read_value<AutoEditOptions>(value);
}

json::Read<SourceRange> parse_source_range(const nlohmann::json& value) { return json::read_value<SourceRange>(value); }

json::Read<Transcript> parse_transcript_bytes(std::string_view bytes) {
    return json::read_text<Transcript>(bytes, autoedit_max_nesting);
}

json::Read<Transcript> transcript_from_value(const nlohmann::json& value) {
    return json::read_value<Transcript>(value);
}

// The compact and the pretty form come from the same field table and differ in layout only.
Result<std::string> serialize_autoedit(const AutoEdit& project) { return json::write_compact(project); }

Result<std::string> serialize_autoedit_pretty(const AutoEdit& project) { return json::write_pretty(project); }

Result<std::string> serialize_list_item(const AutoEditListItem& item) { return json::write_compact(item); }

Result<nlohmann::json> transcript_to_value(const Transcript& transcript) { return json::write_value(transcript); }

// ---- Steps

std::span<const StepInfo> autoedit_steps() { return steps_in_order; }

// Compares the name exactly, case included, and gives none for an unknown one; the callers below
// each choose their own fallback for that.
std::optional<std::size_t> autoedit_step_index(std::string_view name) {
    for (std::size_t k = 0; k < steps_in_order.size(); ++k)
        if (steps_in_order[k].name == name) return k;
    return std::nullopt;
}

std::string_view autoedit_step_label(std::string_view name) {
    auto index = autoedit_step_index(name);
    return index ? steps_in_order[*index].label : std::string_view("Step");
}

// An unknown step still gets a weight, 5, about that of a short step such as clean_audio, so a
// caller need not check the name first.
double step_weight(std::string_view name) {
    auto index = autoedit_step_index(name);
    return index ? steps_in_order[*index].weight : 5.0;
}

// Builds the stages of a new project, one pending entry for each step in running order. The names
// are views into the constant array, so they stay valid for the whole call.
std::vector<production::StageState> init_autoedit_stages() {
    std::array<std::string_view, steps_in_order.size()> names{};
    for (std::size_t k = 0; k < steps_in_order.size(); ++k) names[k] = steps_in_order[k].name;
    return production::init_pending_stages(names);
}

// Only reads: a step without an entry is reported as pending and none is added, unlike in
// stage_entry_mut. If a name stood twice, the first entry would count in both.
std::string stage_status(const AutoEdit& project, std::string_view step) {
    for (const auto& entry : project.stages)
        if (entry.stage == step) return entry.status;
    return "pending";
}

// Adds a pending entry at the end when the step has none, so the list need not follow the running
// order. Adding may move the entries in memory, so do not keep a returned reference across a later
// call that could add another.
production::StageState& stage_entry_mut(AutoEdit& project, std::string_view step) {
    for (auto& entry : project.stages)
        if (entry.stage == step) return entry;
    return project.stages.emplace_back(production::StageState{std::string(step), "pending"});
}

// The named step itself goes stale as well. From "plan" (index 4) the steps plan, build,
// background, render and review are gone through, while ingest to analyze keep their status. An
// unknown name changes nothing.
void mark_steps_stale_from(AutoEdit& project, std::string_view step) {
    auto first = autoedit_step_index(step);
    if (!first) return;
    for (std::size_t k = *first; k < steps_in_order.size(); ++k) {
        // Fetched anew for each step because the lookup may add an entry; a step that had none
        // ends up in the list as pending.
        auto& entry = stage_entry_mut(project, steps_in_order[k].name);
        // Only a finished step has an outcome that can be outdated. Any other status, such as
        // pending, is kept, so a step that never ran is not shown as stale.
        if (entry.status == "done" || entry.status == "skipped" || entry.status == "failed") entry.status = "stale";
    }
}

}  // namespace qb::autoedit
