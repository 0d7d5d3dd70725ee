// Graph-text steps the scene graph builder repeats: overlays of a layer's parts and the file
// arguments of its ffmpeg command.
#include "base/text.hpp"
#include "render/filters.hpp"

namespace qb::render {

void overlay_step(const OverlayPlacement& placement, std::vector<std::string>& chains, std::string& current,
                  std::string_view input, std::string_view suffix) {
    std::string label = std::string(placement.label) + std::string(suffix) + "o";
    chains.push_back("[" + current + "][" + std::string(input) + "]overlay=x='" + std::string(placement.x) + "':y='" +
                     std::string(placement.y) + "':eval=frame:eof_action=pass:format=auto:enable='" +
                     std::string(placement.enable) + "'[" + label + "]");
    current = std::move(label);
}

std::vector<std::string> paths_to_text(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(base::utf8_lossy(path.native()));
    return out;
}

}  // namespace qb::render
