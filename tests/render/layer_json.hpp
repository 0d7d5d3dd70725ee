// Layers and scenes of a timeline written as the document stores them, for the render tests that
// build scene graphs from a few lines each.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "timeline/timeline.hpp"

namespace qb::render::layer_json {

using Json = nlohmann::json;

// A layer read from its document form, with the id "l" unless it names one; a layer the reader
// refuses fails the calling test.
inline timeline::Layer layer_from(const Json& json) {
    Json layer = {{"id", "l"}};
    layer.update(json);
    auto read = json::read_value<timeline::Layer>(layer);
    EXPECT_TRUE(read) << read.error().text() << "\n" << layer.dump();
    return read ? *read : timeline::Layer{};
}

inline Json color(const char* hex) { return {{"type", "color"}, {"hex", hex}}; }
inline Json image(const std::filesystem::path& p) { return {{"type", "image"}, {"path", p.string()}}; }
inline Json video(const std::filesystem::path& p, double in_sec = 0, double speed = 1) {
    return {{"type", "video"}, {"path", p.string()}, {"inSec", in_sec}, {"speed", speed}};
}
// A move from one zoom and centre to another, at the picture's middle height.
inline Json move(double z0, double cx0, double z1, double cx1, const char* kind = "linear",
                 const char* easing = "inOutSine") {
    return {{"kind", kind},
            {"from", {{"zoom", z0}, {"cx", cx0}, {"cy", 0.5}}},
            {"to", {{"zoom", z1}, {"cx", cx1}, {"cy", 0.5}}},
            {"easing", easing}};
}

inline timeline::Scene scene_of(std::vector<timeline::Layer> layers) {
    timeline::Scene scene;
    scene.id = "s";
    scene.layers = std::move(layers);
    return scene;
}

}  // namespace qb::render::layer_json
