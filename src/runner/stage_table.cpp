// The stage table of a production: every stage's body is a direct call into the module that
// owns the stage, so the compiler checks that each one exists.
#include "runner/runner.hpp"

#include <array>

namespace qb::runner {

namespace {

using pipeline::StageContext;
using pipeline::StageEntry;

// The steps that take no progress range run over the whole of their stage's share.
constexpr std::array<StageEntry, 9> stage_entries = {{
    {"research", 4, [](StageContext& ctx, double, double) { return pipeline::run_research_step(ctx); }},
    {"script", 5,
     [](StageContext& ctx, double, double) -> Status {
         auto style = TRY(load_style_with_lessons(ctx));
         return pipeline::run_script_step(ctx, style);
     }},
    {"storyboard", 8, [](StageContext& ctx, double, double) { return run_storyboard_step(ctx); }},
    {"assets", 10, run_assets_stage_with_credits},
    {"voice", 6, pipeline::run_voice_stage},
    {"sound", 4, [](StageContext& ctx, double, double) { return run_sound_stage_with_credits(ctx); }},
    {"edit", 8, [](StageContext& ctx, double, double) { return run_edit_stage_with_credits(ctx); }},
    {"render", 45, pipeline::run_render_stage},
    {"review", 10, run_review_stage},
}};

}  // namespace

std::span<const StageEntry> production_stages() { return stage_entries; }

}  // namespace qb::runner
