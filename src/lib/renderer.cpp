// The assembly finds the motion library at start.
#include "lib/renderer.hpp"

#include "motion/pages.hpp"
#include "state/app_state.hpp"

namespace qb {

void install_renderer() {
    // The library is checked once, in the background right after setup, so that the first render
    // rarely waits for it; the shell's resource folder is searched before the program's own.
    register_setup_hook(SetupStage::resource_dir_known, "motion: resource folder", [](AppState& state) {
        if (state.resource_dir) motion::set_motion_resource_dir(*state.resource_dir);
    });
    register_setup_hook(SetupStage::background_check, "motion: library check",
                        [](AppState&) { (void)motion::find_motion_library(); });
}

}  // namespace qb
