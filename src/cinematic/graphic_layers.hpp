// The picture layers of animated graphics: every layer prompt of a graphic shot becomes an AI
// picture (a background plate or a transparent cut-out object) through the cloud image provider,
// within a fixed budget per run, and the finished layer list is written into the shot's props.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "cinematic/style_bible.hpp"
#include "imagegen/generation.hpp"
#include "motion_design/catalog.hpp"
#include "production/production.hpp"

namespace qb::cinematic {

// The most that new layer pictures may cost in one run, US dollars.
inline constexpr double graphic_layer_budget_usd = 0.15;

// What a run made: pictures (cached ones included) and what they cost.
struct GraphicLayerResult {
    std::size_t made = 0;
    double spent_usd = 0.0;
    bool operator==(const GraphicLayerResult&) const = default;
};

// The movement word of a layer's free description ("rises slowly" gives "float"); none without
// one of the known words.
std::optional<std::string_view> layer_movement(std::string_view anim);

// Makes the layers of every graphic shot with layer prompts whose catalogue entry takes layers,
// polling `stop` before each layer; an invalid image key or an account out of credit ends the run
// at once (the current scene is not written). Changes the production in place.
GraphicLayerResult make_graphic_layers(const std::filesystem::path& data_dir, production::Production& production,
                                       const StyleBible& bible,
                                       std::span<const motion_design::CatalogComponent> catalogue,
                                       std::string_view plate_quality, const std::function<void(std::string_view)>& log,
                                       const std::function<bool()>& stop);
// The same with a given provider (nothing: AI pictures are not available).
GraphicLayerResult make_graphic_layers(const std::optional<imagegen::ImageProvider>& provider,
                                       const std::filesystem::path& data_dir, production::Production& production,
                                       const StyleBible& bible,
                                       std::span<const motion_design::CatalogComponent> catalogue,
                                       std::string_view plate_quality, const std::function<void(std::string_view)>& log,
                                       const std::function<bool()>& stop);

}  // namespace qb::cinematic
