// The render and review steps of an AI edit. Render turns the timeline of the edit's production
// into a final MP4 with the shared renderer, files it among the production's renders (the newest
// three finals are kept) and points the project at it. Review runs the shared quality check on
// that video, repairs what it can repair by itself (music too loud, captions outside the safe
// zone), re-renders once when it repaired something, closes the production and sums up what is
// left for the user: one line per kind of finding the user can act on.
//
// A repaired timeline is stored together with the render made from it: a re-render that fails
// leaves the production's timeline, its renders and the project's output as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "autoedit/model.hpp"
#include "autoedit/pipeline.hpp"
#include "base/error.hpp"
#include "production/production.hpp"
#include "render/assembly.hpp"
#include "timeline/timeline.hpp"

namespace qb::autoedit {

// The settings of an AI edit's final: the encoder given, 16,000 kbit/s above 1920 x 1080 pixels
// and 10,000 otherwise, 192 kbit/s audio, -14 LUFS, full size.
render::RenderOptions autoedit_render_options(std::uint32_t width, std::uint32_t height, std::string encoder);

// Renders the production's timeline — or `replacement`, which is stored in the production only
// once its render succeeded — records the render, prunes old finals, closes the production's
// render stage and sets the project's output path.
Result<production::RenderInfo> run_render_step(AutoEdit& project, StepContext& ctx, StepRange range,
                                               const std::optional<timeline::Timeline>& replacement = std::nullopt);

// The automatic repairs of a quality report applied to `timeline`; the notes in report order,
// repeats in a row given once.
std::vector<std::string> apply_autoedit_repairs(timeline::Timeline& timeline, const production::QcReport& report);

// What the review asks the user to resolve: "all good", or the kinds of finding (one however
// often it recurs) and how many of them are serious, as "2 issues to resolve (1 serious)".
// Notes and the pacing rules the edit's own cuts follow are left out of the count.
std::string autoedit_review_outcome(const production::QcReport& report);

// The production's first "review" stage entry, or null.
production::StageState* find_review_stage(production::Production& production);

// The bodies of the "render" and "review" steps.
Status run_render_body(AutoEdit& project, StepContext& ctx, StepRange range);
Status run_review_step(AutoEdit& project, StepContext& ctx, StepRange range);

}  // namespace qb::autoedit
