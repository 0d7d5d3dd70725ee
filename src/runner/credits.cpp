// The credit lines of a production with what the modules above the pipeline know: the credits
// of the photos its image index placed, and the names of the motion-graphics library the program
// ships.
#include "runner/runner.hpp"

#include <string>
#include <utility>
#include <vector>

#include "imagegen/image_index.hpp"
#include "motion_design/catalog.hpp"

namespace qb::runner {

void rebuild_credits(production::Production& production) {
    std::vector<std::string> image_credits;
    for (auto& image : imagegen::list_production_ai_images(production.id))
        if (image.credit) image_credits.push_back(std::move(*image.credit));
    pipeline::build_credits_text(production, image_credits, motion_design::installed_library_credits());
}

namespace {

// Runs a stage's body and, when it succeeds, rebuilds the credit lines for what the stage
// changed and saves them.
Status with_credits(pipeline::StageContext& ctx, const Status& ran) {
    TRY(ran);
    rebuild_credits(ctx.production);
    return pipeline::save_production_logged(ctx);
}

}  // namespace

Status run_assets_stage_with_credits(pipeline::StageContext& ctx, double from, double to) {
    // The pictures the stage chose decide what the credits name.
    return with_credits(ctx, run_assets_stage(ctx, from, to));
}

Status run_sound_stage_with_credits(pipeline::StageContext& ctx) {
    // The music credit may have changed, and the credits name it.
    return with_credits(ctx, pipeline::run_sound_step(ctx));
}

Status run_edit_stage_with_credits(pipeline::StageContext& ctx) {
    // The credits follow the material the new timeline shows.
    return with_credits(ctx, pipeline::run_edit_stage(ctx));
}

}  // namespace qb::runner
