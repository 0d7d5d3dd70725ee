// What the files of the assets stage share: its own parts here and its run in the runner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assets/assets_stage.hpp"

namespace qb::assets::stage_detail {

// Appends the line to the running job's log at level "info".
inline void info(const pipeline::StageContext& ctx, std::string_view line) {
    jobs::append_job_log(ctx.job, "info", line);
}

// The scene's shot plan names a visual type: it is one of the visual plan's footage ideas.
inline bool has_visual_type(const StoryScene& s) { return s.cine && !s.cine->visual_type.empty(); }

// The production's scenes; none without a storyboard, which the stage then leaves absent.
inline const std::vector<StoryScene>& scenes_of(const production::Production& p) {
    static const std::vector<StoryScene> none;
    return p.storyboard ? p.storyboard->scenes : none;
}

// The era of the production's style bible, the pools' year hint; empty without a style bible
// (and a line in the job's log when this build cannot read one).
std::string style_bible_era(const pipeline::StageContext& ctx);

}  // namespace qb::assets::stage_detail
