// The operations the edit stage and the fix job still borrow from the subsystems above the
// pipeline: the edit builder, the editor's sound effects and library sounds, the motion history
// of film plans, and the finished-video review with the new-picture prompt and judge.
#pragma once

namespace qb {

// Fills the pipeline's slots of those operations; call once at start, before the setup step.
void install_stage_services();

// Installs the repair planner of `plan_production_fix` (runner::install_fix_planner) and fills
// the slots of the finished-video review and the new-picture prompt and judge.
void install_fix_pass();

// Lends film mode the motion design's picture filling (film mode sits below the motion design).
void install_film_picture_filling();

}  // namespace qb
