// The motion design's operations in the pipeline's slots, where the edit stage's motion step
// finds them.
#pragma once

namespace qb::motion_design {

// Fills the content-mix report and the layout hints of the installed catalogue.
void install_motion_design_step();

}  // namespace qb::motion_design
