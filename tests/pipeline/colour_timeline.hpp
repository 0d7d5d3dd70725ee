// Timelines of plain colour scenes, which the real renderer draws in a fraction of a second: what
// the tests of the steps that render give it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timeline/timeline.hpp"

namespace qb::pipeline::test_support {

// One scene: its id, its colour ("#RRGGBB") and its length in seconds.
struct ColourScene {
    std::string id;
    std::string colour;
    double duration = 1.0;
};

// The scenes one after another, cut together, at `width` x `height` and 25 frames a second.
inline timeline::Timeline colour_timeline(const std::vector<ColourScene>& scenes, std::uint32_t width = 270,
                                          std::uint32_t height = 480) {
    timeline::Timeline tl;
    tl.width = width;
    tl.height = height;
    tl.fps = 25;
    for (const auto& one : scenes) {
        timeline::Scene scene;
        scene.id = one.id;
        scene.duration = one.duration;
        timeline::Layer layer;
        layer.id = one.id + "-colour";
        layer.source = timeline::LayerSourceColor{one.colour};
        scene.layers.push_back(layer);
        tl.scenes.push_back(scene);
    }
    return tl;
}

}  // namespace qb::pipeline::test_support
