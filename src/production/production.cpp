/*
 * Holds the fixed order of the production stages, the JSON layout of the production records and
 * the few edits that keep a document's stage list and review data consistent. The stage table is
 * the one source of order: name lookup, labels, a new document's pending list and the marking of
 * stale stages all read it. Parsing and writing pass through the record descriptions, which pair
 * each member with its JSON key. The editing functions change only the Production in memory, so
 * saving it is left to the caller.
 */
#include "production/production.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record_text.hpp"

namespace qb::production {

namespace {

// A stage's index here is its position, so "research" is 0 and "review" is 8. Moving a row changes
// which stages count as later ones when earlier work is redone. The nine numbers add up to 100.
constexpr std::array<StageInfo, 9> stages_in_order = {{
    {"research", "Research", 4},
    {"script", "Script", 5},
    {"storyboard", "Storyboard", 8},
    {"assets", "Footage", 10},
    {"voice", "Voiceover", 6},
    {"sound", "Sound", 4},
    {"edit", "Edit", 8},
    {"render", "Render", 45},
    {"review", "Review", 10},
}};

}  // namespace

std::span<const StageInfo> stage_table() { return stages_in_order; }

// Compares names exactly, so "voice" gives 4 while "Voice" gives nothing. An empty result is also
// how callers recognise an unknown stage name.
std::optional<std::size_t> stage_position(std::string_view name) {
    for (std::size_t i = 0; i < stages_in_order.size(); ++i)
        if (stages_in_order[i].name == name) return i;
    return std::nullopt;
}

// An unknown name gets the neutral label "Stage" instead of an error, so the result can be shown
// without a check.
std::string_view stage_label(std::string_view name) {
    auto position = stage_position(name);
    return position ? stages_in_order[*position].label : std::string_view("Stage");
}

QB_JSON_RECORD(StageState) {
    static constexpr json::Field fields[] = {
        json::field<&StageState::stage>("stage"),
        json::field<&StageState::status>("status"),
        json::field<&StageState::summary>("summary").required_in_array_form(),
        json::field<&StageState::error>("error").required_in_array_form(),
        json::field<&StageState::started_at>("startedAt").required_in_array_form(),
        json::field<&StageState::finished_at>("finishedAt").required_in_array_form(),
    };
    return {"StageState", fields};
}

// Keeps the order of the names and neither checks them against the stage table nor drops
// duplicates. Each name is copied into its state, so the views need to live only for the call.
std::vector<StageState> init_pending_stages(std::span<const std::string_view> names) {
    std::vector<StageState> stages;
    stages.reserve(names.size());
    for (auto name : names) stages.push_back(StageState{std::string(name), "pending"});
    return stages;
}

std::vector<StageState> pending_stages() {
    std::array<std::string_view, stages_in_order.size()> names{};
    for (std::size_t k = 0; k < stages_in_order.size(); ++k) names[k] = stages_in_order[k].name;
    return init_pending_stages(names);
}

// The quoted strings are the keys in the JSON text, separate from the member names. Renaming a
// member is harmless to stored data, but changing a key is not.
QB_JSON_RECORD(RenderInfo) {
    static constexpr json::Field fields[] = {
        json::field<&RenderInfo::id>("id"),
        json::field<&RenderInfo::kind>("kind"),
        json::field<&RenderInfo::path>("path"),
        json::field<&RenderInfo::profile_id>("profileId"),
        json::field<&RenderInfo::duration_sec>("durationSec"),
        json::field<&RenderInfo::created_at>("createdAt"),
        json::field<&RenderInfo::scenes_rendered>("scenesRendered"),
        json::field<&RenderInfo::scenes_cached>("scenesCached"),
        json::field<&RenderInfo::encoder>("encoder"),
    };
    return {"RenderInfo", fields};
}

// "overrides", "creditsSpent" and the optional values may be missing from an object, but the
// array form needs the first 23 values ("lastJobError", the last, may be left off).
QB_JSON_RECORD(Production) {
    // The order of the entries matters as well as their keys, because of the array form. An entry
    // inserted in the middle would shift the values after it; "lastJobError" is the 24th and last.
    static constexpr json::Field fields[] = {
        json::field<&Production::id>("id"),
        json::field<&Production::title>("title"),
        json::field<&Production::prompt>("prompt"),
        json::field<&Production::settings>("settings"),
        json::field<&Production::status>("status"),
        json::field<&Production::stages>("stages"),
        json::field<&Production::research>("research").required_in_array_form(),
        json::field<&Production::script>("script").required_in_array_form(),
        json::field<&Production::storyboard>("storyboard").required_in_array_form(),
        json::field<&Production::timeline>("timeline").required_in_array_form(),
        json::field<&Production::renders>("renders"),
        json::field<&Production::qc>("qc").required_in_array_form(),
        json::field<&Production::overrides>("overrides").with_default().required_in_array_form(),
        json::field<&Production::credits_spent>("creditsSpent").with_default().required_in_array_form(),
        json::field<&Production::music_path>("musicPath").required_in_array_form(),
        json::field<&Production::music_label>("musicLabel").required_in_array_form(),
        json::field<&Production::music_credit>("musicCredit").required_in_array_form(),
        json::field<&Production::video_type_resolved>("videoTypeResolved").required_in_array_form(),
        json::field<&Production::video_type_reason>("videoTypeReason").required_in_array_form(),
        json::field<&Production::credits>("credits"),
        json::field<&Production::job_id>("jobId").required_in_array_form(),
        json::field<&Production::created_at>("createdAt"),
        json::field<&Production::updated_at>("updatedAt"),
        json::field<&Production::last_job_error>("lastJobError").omit_if_none(),
    };
    return {"Production", fields};
}

QB_JSON_RECORD(ProductionSummary) {
    static constexpr json::Field fields[] = {
        json::field<&ProductionSummary::id>("id"),
        json::field<&ProductionSummary::title>("title"),
        json::field<&ProductionSummary::status>("status"),
        json::field<&ProductionSummary::duration_sec>("durationSec"),
        json::field<&ProductionSummary::thumbnail_path>("thumbnailPath"),
        json::field<&ProductionSummary::last_render_path>("lastRenderPath"),
        json::field<&ProductionSummary::updated_at>("updatedAt"),
        json::field<&ProductionSummary::has_timeline>("hasTimeline"),
        json::field<&ProductionSummary::platform>("platform"),
        json::field<&ProductionSummary::language>("language"),
        json::field<&ProductionSummary::last_error>("lastError"),
        json::field<&ProductionSummary::quality>("quality"),
        json::field<&ProductionSummary::job_status>("jobStatus"),
        json::field<&ProductionSummary::final_at>("finalAt"),
        json::field<&ProductionSummary::review_status>("reviewStatus"),
    };
    return {"ProductionSummary", fields};
}

// Returns a Result because writing the whole document can fail; the stage state and summary
// writers below return plain text.
Result<std::string> serialize_production(const Production& production) { return json::write_compact(production); }

json::Read<Production> parse_production(std::string_view json_text) { return json::read_text<Production>(json_text); }

std::string serialize_stage_state(const StageState& state) { return json::compact_text(state); }

json::Read<StageState> parse_stage_state(std::string_view json_text) { return json::read_text<StageState>(json_text); }

json::Read<StageState> parse_stage_state_value(const nlohmann::json& value) {
    return json::read_value<StageState>(value);
}

json::Read<RenderInfo> parse_render_info(std::string_view json_text) { return json::read_text<RenderInfo>(json_text); }

std::string serialize_production_summary(const ProductionSummary& summary) { return json::compact_text(summary); }

// Returns the first entry with that name, or null. The pointer leads into the production's own
// stage list, so adding or removing stages may leave it dangling.
StageState* find_stage_state(Production& production, std::string_view stage) {
    for (auto& state : production.stages)
        if (state.stage == stage) return &state;
    return nullptr;
}

const StageState* find_stage_state(const Production& production, std::string_view stage) {
    for (const auto& state : production.stages)
        if (state.stage == stage) return &state;
    return nullptr;
}

// Marks the given stage and all later ones as stale where they hold a result. From "edit"
// (position 6) it looks at edit, render and review; if these are done, failed and pending, they
// become stale, stale and pending. An unknown stage name changes nothing and still returns
// success.
Status mark_stages_stale_from(Production& production, std::string_view stage) {
    auto first = stage_position(stage);
    if (!first) return {};
    // Every stage is found before any is changed, so a broken document stays as it was.
    std::vector<StageState*> affected;
    for (std::size_t i = *first; i < stages_in_order.size(); ++i) {
        StageState* state = find_stage_state(production, stages_in_order[i].name);
        if (!state)
            return fail(AppError::invalid(fmt::format(
                "The production's stage list is broken: the stage \"{}\" is missing.", stages_in_order[i].name)));
        affected.push_back(state);
    }
    // Only finished outcomes turn stale. A pending stage has no result to outdate, and any other
    // status is kept as it is. The collected pointers are still valid because the stage list has
    // not been resized.
    for (StageState* state : affected)
        if (state->status == "done" || state->status == "failed") state->status = "stale";
    return {};
}

// Replaces the stored review data with the given report plus the list of fixes; keys that only the
// old data had are lost.
void record_qc_fixes_applied(Production& production, const QcReport& report, const std::vector<std::string>& fixes) {
    auto written = json::write_value(report);
    nlohmann::json qc = written ? std::move(*written) : nlohmann::json();
    // If the report could not be written, the value is null here, and the fixes are then stored
    // alone in a fresh object.
    if (qc.is_null()) qc = nlohmann::json::object();
    qc["fixesApplied"] = fixes;
    production.qc = json::Any(qc);
}

// Unlike the function above, this merges into the stored review data. With {"a":1,"b":2} stored
// and a report that writes {"b":3}, the result is {"a":1,"b":3}. Only top-level keys are merged: a
// nested value is replaced whole.
void replace_qc_measurement(Production& production, const QcReport& report) {
    auto written = json::write_value(report);
    nlohmann::json qc = production.qc ? production.qc->get() : nlohmann::json();
    // Missing or non-object data starts again as an empty object, since keys can be set by name
    // only on an object.
    if (!qc.is_object()) qc = nlohmann::json::object();
    // A report that cannot be written adds nothing, so stored keys survive the failure.
    if (written && written->is_object())
        for (const auto& [key, value] : written->items()) qc[key] = value;
    production.qc = json::Any(qc);
}

}  // namespace qb::production
