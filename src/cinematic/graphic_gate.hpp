// Whether a graphic or portrait shot of the shot list may show its motion component. In a
// film-style video most scenes are film pictures; a graphic must earn its place. The gate applies
// eleven fixed rules that keep graphics rare, varied and concrete, validates the props, and either
// accepts the graphic (counting it) or refuses it with a short reason; a refused shot becomes an
// AI film picture.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"
#include "motion_design/catalog.hpp"
#include "profiles/profile.hpp"

namespace qb::production {
struct StoryScene;
}

namespace qb::cinematic {

// Where a gated shot's picture was to come from.
enum class GraphicSource { graphic, portrait };

// A graphic the gate let through: the component and its validated props.
struct AcceptedGraphic {
    std::string component;
    json::Any props;
    bool operator==(const AcceptedGraphic&) const = default;
};
// Why the gate refused a graphic.
struct RefusedGraphic {
    std::string reason;
    bool operator==(const RefusedGraphic&) const = default;
};
using GraphicVerdict = std::variant<AcceptedGraphic, RefusedGraphic>;

// The graphics of one shot-list run so far; the gate changes them only when it accepts.
struct GraphicTally {
    // The components accepted so far, in order.
    std::vector<std::string> used_components;
    std::size_t graphics_count = 0;
};

// The eleven rules in order (the first that fails gives the reason): offered, the per-video
// count, graphics in a row, the same graphic twice in a row, two text graphics in a row, the
// text-graphic allowance, formless matter in a process animation, kinetic typography once, the
// uses per component, one title component, and the props. A portrait shot always asks for
// portraitTitle; portraitTitle and the format's backbone are exempt from the allowance, use and
// title rules. `scenes` are the scenes built so far, in order.
GraphicVerdict gate_shot_graphic(const nlohmann::json& shot, GraphicSource source,
                                 std::span<const production::StoryScene> scenes, GraphicTally& tally,
                                 std::span<const std::string> offered_components,
                                 std::span<const motion_design::CatalogComponent> catalogue, std::size_t max_graphics,
                                 const profiles::VideoTypeDirection& profile);

}  // namespace qb::cinematic
