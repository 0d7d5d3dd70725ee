// The renderer's hooks into the modules around it: the design catalogue's maps that the HTML
// overlay reads and the motion library's checks at start.
#pragma once

namespace qb {

// Installs the hooks; call once at start, before the setup step.
void install_renderer();

}  // namespace qb
