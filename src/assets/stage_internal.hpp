// What the files of the assets stage share and nothing outside them needs.
#pragma once

#include <string_view>

#include "assets/assets_stage.hpp"

namespace qb::assets::stage_detail {

// Appends the line to the running job's log at level "info".
inline void info(const pipeline::StageContext& ctx, std::string_view line) {
    jobs::append_job_log(ctx.job, "info", line);
}

// The scene's shot plan names a visual type: it is one of the visual plan's footage ideas.
inline bool has_visual_type(const StoryScene& s) { return s.cine && !s.cine->visual_type.empty(); }

}  // namespace qb::assets::stage_detail
