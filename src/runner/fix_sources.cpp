// What the repair planner of the edit builder is given from the modules above it: the fixes the
// finished-video review proposes, read by the review's own reader, the production's clip index
// and the installed catalogue's timing rules. The repair plan the user sees, its command and the
// review stage's count of what is left to fix are planned here on them.
#include "runner/runner.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cinematic/reviews.hpp"
#include "commands/commands.hpp"
#include "imagegen/clip_index.hpp"
#include "motion_design/component_rules.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::runner {

namespace {

edit::FixKind edit_fix_kind(cinematic::FixKind kind) {
    switch (kind) {
        case cinematic::FixKind::replaceGraphic: return edit::FixKind::replaceGraphic;
        case cinematic::FixKind::removeGraphic: return edit::FixKind::removeGraphic;
        case cinematic::FixKind::newPicture: break;
    }
    return edit::FixKind::newPicture;
}

}  // namespace

edit::FixSources fix_sources(const production::Production& production, const nlohmann::json* review,
                             const settings::AppSettings* quality, const std::filesystem::path& data_dir) {
    edit::FixSources sources;
    // The cost of a new picture for a clip scene follows what its last clip cost.
    for (auto& entry : imagegen::load_clip_index(imagegen::production_clips_dir(data_dir, production.id)).clips)
        sources.clips.push_back(edit::IndexedClip{std::move(entry.scene_id), entry.usd});
    if (review != nullptr && review->is_object()) {
        auto cost = edit::planned_picture_cost(sources.clips, quality);
        for (auto& fix : cinematic::parse_review_fixes(*review, production, edit::review_fix_budget_usd, cost))
            sources.review_fixes.push_back(
                {std::move(fix.scene_id), std::move(fix.component), std::move(fix.prompt), edit_fix_kind(fix.kind)});
    }
    // Graphics that follow one another too closely are judged by the installed catalogue's times.
    sources.components = &motion_design::installed_component_rules();
    return sources;
}

edit::FixPlan plan_production_repair(const production::Production& production, const settings::AppSettings* quality,
                                     const std::filesystem::path& data_dir, bool ai_edit) {
    const auto* qc = production.qc ? &production.qc->get() : nullptr;
    const nlohmann::json* review = nullptr;
    if (qc != nullptr && qc->is_object())
        if (auto it = qc->find("coherence"); it != qc->end() && it->is_object()) review = &*it;
    return edit::plan_fix_report(production, quality, ai_edit, fix_sources(production, review, quality, data_dir));
}

std::string review_fix_plan_text(const pipeline::StageContext& ctx) {
    auto profile = pipeline::run_quality_profile(ctx);
    return plan_production_repair(ctx.production, &profile, app_state_of(ctx.job).data_dir, false).summary;
}

Result<edit::FixPlan> plan_production_fix(AppState& state, EventSink* app, std::string_view id, bool has_instruction) {
    auto p = TRY(production::load_production(state, id));
    // The planner works with the settings as the production's quality tier tunes them.
    auto settings = styles::resolve_quality_profile(settings::load_settings_pinned(state), p.settings.quality);
    auto plan = plan_production_repair(p, &settings, state.data_dir, has_instruction);

    auto* review = production::find_stage_state(p, "review");
    bool in_step =
        !p.qc || p.status == "running" || !review || review->status != "done" || review->summary == plan.summary;
    if (!in_step) {
        review->summary = plan.summary;
        TRY(production::save_production(state, app, p));
    }
    return plan;
}

Result<cost::CostEstimate> estimate_scene_regenerate(AppState& state, std::string_view id, std::string_view scene_id,
                                                     std::string_view what) {
    if (what != "all" && what != "narration" && what != "visual")
        return fail(AppError::invalid("Unknown regenerate option."));
    auto p = TRY(production::load_production(state, id));
    if (!p.storyboard) return fail(AppError::invalid("The production has no storyboard."));
    const production::StoryScene* scene = nullptr;
    for (const auto& s : p.storyboard->scenes)
        if (s.id == scene_id) scene = &s;
    if (!scene) return fail(AppError::not_found("Scene does not exist."));

    // Priced as the repair planner prices the same work: a new shot may be found among real
    // footage for nothing, or be an AI picture (and an AI clip where the scene shows one); a new
    // text is one AI edit of the scene.
    auto settings = styles::resolve_quality_profile(settings::load_settings_pinned(state), p.settings.quality);
    std::vector<edit::IndexedClip> clips;
    for (auto& entry : imagegen::load_clip_index(imagegen::production_clips_dir(state.data_dir, p.id)).clips)
        clips.push_back(edit::IndexedClip{std::move(entry.scene_id), entry.usd});
    const double picture = edit::planned_picture_cost(std::move(clips), &settings)(*scene);
    struct Line {
        std::string label;
        double low;
        double high;
    };
    std::vector<Line> lines;
    if (what != "visual") lines.push_back({"New text for the scene (AI edit)", 0.04, 0.15});
    if (what != "narration") lines.push_back({"New shot (found footage, or an AI picture or clip)", 0.0, picture});

    auto round_to = [](double value, double scale) { return std::round(value * scale) / scale; };
    cost::CostEstimate estimate;
    for (const auto& line : lines) {
        estimate.usd_low += line.low;
        estimate.usd_high += line.high;
        estimate.breakdown.push_back({line.label, round_to((line.low + line.high) / 2, 1000)});
    }
    estimate.usd_low = round_to(estimate.usd_low, 100);
    estimate.usd_high = round_to(std::max(estimate.usd_high, estimate.usd_low), 100);
    estimate.ai_calls = what == "visual" ? 0 : 1;
    return estimate;
}

void register_runner_commands() {
    register_command("estimate_scene_regenerate",
                     [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
                         auto* state = TRY(state_of(c));
                         return json::write_compact(
                             TRY(estimate_scene_regenerate(*state, a.text("id"), a.text("sceneId"), a.text("what"))));
                     });
    // The paces the time-left figure of a run is worked out from on this machine.
    register_command("get_step_rates", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto conn = state->db.lock();
        return pipeline::measured_step_rates(*conn).dump();
    });
    register_command("plan_production_fix", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto plan =
            TRY(plan_production_fix(*state, c.events, a.text("id"), a.optional_bool("hasInstruction").value_or(false)));
        return edit::fix_plan_json(plan);
    });
}

}  // namespace qb::runner
