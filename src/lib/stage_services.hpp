// The operations the render and review stages borrow from the subsystems above the pipeline:
// the quality check of a rendered video, the credits of placed photos and of the motion library, and the motion
// history of film plans.
#pragma once

namespace qb {

// Fills the pipeline's slots of those operations; call once at start, before the setup step.
void install_stage_services();

// Installs the repair planner of `plan_production_fix` with the clip index as its neighbour.
void install_fix_pass();

// Lends film mode the motion design's picture filling (film mode sits below the motion design).
void install_film_picture_filling();

}  // namespace qb
