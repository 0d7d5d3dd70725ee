// The renderer's hooks into the modules around it: the native motion overlay lent to the
// renderer's slot, the still-frame renderer of the production commands and the motion library's
// checks that the pipeline's motion design step uses.
#pragma once

namespace qb {

// Fills the slots; call once at start, before the setup step.
void install_renderer();

}  // namespace qb
