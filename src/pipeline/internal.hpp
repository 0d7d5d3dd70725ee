// What the files of the pipeline share and nothing outside them needs.
#pragma once

#include <string_view>

#include "pipeline/pipeline.hpp"

namespace qb::pipeline {

// The log target of the pipeline's own lines in the application log.
inline constexpr std::string_view log_target = "quillbay_lib::pipeline";
// Between the items of a stage summary: a space, a middle dot, a space.
inline constexpr std::string_view summary_separator = " \u00b7 ";

// The writing context the agents receive: the production's settings with the concrete video
// type.
production::ProductionSettings video_type_context(const production::Production& p);

}  // namespace qb::pipeline
