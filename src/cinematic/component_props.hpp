// The catalogue side of the motion components the shot list and the visual plan choose: the
// compact catalogue lines a prompt offers, and the turning of the props text the model wrote for
// one component into a validated props object, with the fixed rules some components need before
// their catalogue schema is applied.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "json/json.hpp"
#include "motion_design/catalog.hpp"

namespace qb::cinematic {

// The member at `path` of nested objects, or null.
const nlohmann::json* member_at(const nlohmann::json& value, std::initializer_list<std::string_view> path);

// `value` when it equals one of `allowed` exactly, else `fallback`.
std::string pick_allowed_value(const nlohmann::json& value, std::span<const std::string_view> allowed,
                               std::string_view fallback);

// Whether the entry named `name` declares a `layers` prop (an object under props.properties).
bool component_declares_layers(std::span<const motion_design::CatalogComponent> catalogue, std::string_view name);

// Whether the entry's layers carry pictures (props.properties.layers.items.properties.image is an
// object): their pictures are made from the shot's layer prompts, never taken from the props.
bool is_image_layer_component(const nlohmann::json& entry);

// Removes from props the model wrote what only the production itself may set: every member
// whose name begins with "__" (the theme props written from the style bible) and every picture
// member (motion_design::picture_prop_keys) that is not an image data text, at any depth. A
// model never names a file, so pictures come only from the production's own files afterwards.
void strip_model_written_props(nlohmann::json& props);

// The props text of component `name` as a validated object, or why it was refused: "{name} is
// not in the library", "props are not valid JSON", "props are not an object", "a year is not a
// counter" or the first schema violation. The catalogue is consulted before the text is parsed.
tl::expected<json::Any, std::string> parse_component_props(std::span<const motion_design::CatalogComponent> catalogue,
                                                           std::string_view name, std::string_view props_json);

// One compact line {"name", "props", "when"} per catalogue entry whose name is in `names`, in
// catalogue order; a missing description or prop schema is null.
std::vector<std::string> catalog_component_lines(std::span<const motion_design::CatalogComponent> catalogue,
                                                 std::span<const std::string> names);

}  // namespace qb::cinematic
