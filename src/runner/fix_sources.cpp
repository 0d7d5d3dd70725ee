// What the repair planner of the edit builder is given from the modules above it: the fixes the
// finished-video review proposes, read by the review's own reader, the production's clip index
// and the installed catalogue's timing rules. The planner behind the repair plan the user sees
// is registered here too.
#include "runner/runner.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cinematic/reviews.hpp"
#include "imagegen/clip_index.hpp"
#include "motion_design/component_rules.hpp"
#include "production/store.hpp"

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

void install_fix_planner() {
    production::set_fix_planner([](const production::FixPlanRequest& request) {
        const auto* qc = request.production->qc ? &request.production->qc->get() : nullptr;
        const nlohmann::json* review = nullptr;
        if (qc != nullptr && qc->is_object())
            if (auto it = qc->find("coherence"); it != qc->end() && it->is_object()) review = &*it;
        auto plan = edit::plan_fix_report(*request.production, request.settings, request.has_instruction,
                                          fix_sources(*request.production, review, request.settings, request.data_dir));
        return production::FixPlan{edit::fix_plan_json(plan), plan.summary};
    });
}

}  // namespace qb::runner
