// The captured HTML overlay of one scene as the renderer lays it over the picture: the part clips
// in play order, the film grain the page asks for and the frames on which the page draws
// anything. The capture writes it, the scene graph reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace qb::motion {

// Film grain over the HTML overlay for a stretch of the scene.
struct OverlayGrain {
    std::uint32_t strength = 0;  // 1 to 40
    double start = 0.0;          // seconds of the scene
    double end = 0.0;
};

// The HTML motion overlay of one scene: transparent clips in play order that together last
// exactly the scene's frame count.
struct HtmlOverlay {
    std::optional<OverlayGrain> grain;
    bool upscale = false;  // the parts were drawn smaller and are scaled to the output size
    std::vector<std::filesystem::path> parts;
    // The runs of frames [first, end) of the scene on which the page draws anything; the frames
    // between them are transparent. None known: every frame is laid over the picture.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> shown;
};

}  // namespace qb::motion
