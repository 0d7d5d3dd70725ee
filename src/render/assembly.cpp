// Encoder arguments and scene picks of the final assembly.
#include "render/assembly.hpp"

#include <algorithm>

namespace qb::render {

// Turns the render options into a libx264 argument list, names the fonts folder and selects
// flagged scenes that hold component graphics. The functions share no state and do not call each
// other, so their order of use is free.
std::vector<std::string> x264_encoder_args(const RenderOptions& options, std::uint32_t fps) {
    std::vector<std::string> args = {"-c:v", "libx264", "-preset", options.fast ? "veryfast" : "medium"};
    // A preview is always quality-based; its bitrate is ignored.
    if (options.fast || !options.video_kbps) {
        args.insert(args.end(), {"-crf", options.fast ? "24" : "18"});
    } else {
        // Wider than 32 bits so that no bitrate wraps around.
        const std::uint64_t B = *options.video_kbps;
        // At 5001 kbit/s this gives a 7501k maximum rate, the half dropped by integer division,
        // and a 10002k buffer.
        args.insert(args.end(), {"-b:v", std::to_string(B) + "k", "-maxrate", std::to_string(3 * B / 2) + "k",
                                 "-bufsize", std::to_string(2 * B) + "k"});
    }
    // Widened before doubling so that a large rate cannot wrap; 30 fps gives a keyframe interval
    // of 60 frames.
    args.insert(args.end(),
                {"-profile:v", "high", "-pix_fmt", "yuv420p", "-g", std::to_string(2 * std::uint64_t{fps})});
    return args;
}

std::string fonts_rel_path() { return std::string(fonts_folder_from_work); }

std::vector<std::size_t> component_scene_indices(const std::vector<bool>& flags,
                                                 const std::vector<timeline::Scene>& scenes, std::size_t first,
                                                 std::size_t last) {
    std::vector<std::size_t> out;
    // The shortest of the three bounds ends the scan: with three flags, the range [1, 5) visits
    // only 1 and 2.
    for (std::size_t i = first; i < last && i < flags.size() && i < scenes.size(); ++i) {
        if (!flags[i]) continue;
        const auto& graphics = scenes[i].graphics;
        bool has_component = std::any_of(graphics.begin(), graphics.end(), [](const timeline::Graphic& g) {
            return std::holds_alternative<timeline::GraphicKindComponent>(g.kind);
        });
        // Pushed once per scene, however many components it holds.
        if (has_component) out.push_back(i);
    }
    return out;
}

}  // namespace qb::render
