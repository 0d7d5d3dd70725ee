// The renderer sits below the motion graphics and above the production records; the assembly
// joins them here, so that no lower module reaches up.
#include "lib/renderer.hpp"

#include "motion/html_overlay.hpp"
#include "motion/motion.hpp"
#include "motion/pages.hpp"
#include "motion_design/catalog.hpp"
#include "production/store.hpp"
#include "render/render.hpp"
#include "state/app_state.hpp"

namespace qb {

void install_renderer() {
    // The overlay's layout hints and render scales are the motion design catalogue's maps.
    motion::install_catalogue_lookups(motion_design::catalogue_lookups());
    render::update_overlay_slots([](render::OverlaySlots& slots) {
        slots.native_overlay = [](const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline,
                                  const timeline::Scene& scene, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t fps, std::uint64_t frames, const std::filesystem::path& work_dir,
                                  const render::CancelCheck& cancelled) {
            return motion::render_motion_overlay(ffmpeg, timeline, scene, width, height, fps, frames, work_dir,
                                                 cancelled);
        };
        slots.html_overlay = [](const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline,
                                const timeline::Scene& scene, std::uint32_t width, std::uint32_t height,
                                std::uint32_t fps, std::uint64_t frames, const std::filesystem::path& render_dir,
                                const render::CancelCheck& cancelled, const std::function<void(double)>* progress) {
            const std::function<void(double)> report = [progress](double f) {
                if (progress && *progress) (*progress)(f);
            };
            return motion::render_html_overlay(ffmpeg, timeline, scene, width, height, fps, frames, render_dir,
                                               cancelled, report);
        };
        slots.shutdown_shared_browser = [] { motion::close_shared_overlay_session(); };
        slots.find_motion_library = [] { return motion::find_motion_library(); };
        slots.library_fingerprint = []() -> Result<std::string> { return motion::motion_library_fingerprint(); };
    });

    // The library is checked once, in the background right after setup, so that the first render
    // rarely waits for it; the shell's resource folder is searched before the program's own.
    register_setup_hook(SetupStage::resource_dir_known, "motion: resource folder", [](AppState& state) {
        if (state.resource_dir) motion::set_motion_resource_dir(*state.resource_dir);
    });
    register_setup_hook(SetupStage::background_check, "motion: library check",
                        [](AppState&) { (void)motion::find_motion_library(); });

    production::set_frame_renderer([](const production::FrameRequest& request) -> Status {
        return render::render_frame_at(request.ffmpeg, *request.timeline, request.t_sec, request.work_dir,
                                       request.frame_file);
    });
}

}  // namespace qb
