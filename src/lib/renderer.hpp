// The renderer's setup hooks: the motion library's folder and its check at start.
#pragma once

namespace qb {

// Registers the hooks; call once at start, before the setup step.
void install_renderer();

}  // namespace qb
