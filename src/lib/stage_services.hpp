// The operations the fix job still borrows from the subsystems above the pipeline: the
// finished-video review with the new-picture prompt and judge.
#pragma once

namespace qb {

// Installs the repair planner of `plan_production_fix` (runner::install_fix_planner) and fills
// the slots of the finished-video review and the new-picture prompt and judge.
void install_fix_pass();

}  // namespace qb
