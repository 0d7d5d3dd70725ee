// The production's style with what the owner's reference videos of it teach, for the steps that
// plan with the style's description. The pipeline's steps that only read the style's settings
// load it without the lessons.
#include <fmt/format.h>

#include "references/reference_videos.hpp"
#include "runner/runner.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

Result<styles::StylePreset> load_style_with_lessons(const pipeline::StageContext& ctx) {
    auto style = TRY(pipeline::load_production_style(ctx));
    if (auto lessons = references::reference_prompt_block(app_state_of(ctx.job), style.id))
        style.description = fmt::format("{}\n\n{}", style.description, *lessons);
    return style;
}

}  // namespace qb::runner
