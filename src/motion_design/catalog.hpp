// Module motion_design/ (subsystems): the motion component catalogue as every reader sees it.
//
// The reading of the installed library's `catalog.json` and its two once-built maps belong to
// the motion module, whose page work needs the maps too; the motion design reads the same
// catalogue through the names below and adds what only it asks of the entries: lookups by name,
// the compact prompt lines, the credits of the library and the commands.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"
#include "motion/catalogue.hpp"

namespace qb::pipeline {
struct MotionLibraryCredits;
}

namespace qb::motion_design {

// The catalogue's reading and its maps under this module's names too: the motion design and the
// modules above it read the catalogue through this header.
using motion::catalog_missing_text;
using motion::CatalogComponent;
using motion::CatalogMaps;
using motion::collect_layout_hints;
using motion::collect_render_scales;
using motion::layout_hint_map;
using motion::LayoutHintMap;
using motion::load_motion_catalog;
using motion::read_motion_catalog;
using motion::render_scale_map;
using motion::RenderScaleMap;
using motion::TextHash;

// Component name to its entry. It borrows both from an entry list and must not outlive it.
using CatalogByName = std::unordered_map<std::string_view, const nlohmann::json*>;

// Adds every entry with a string "name" to `by_name` under that name (a later entry wins).
void collect_component_names(CatalogByName& by_name, std::span<const CatalogComponent> entries);

// The same as a new map over `entries`.
CatalogByName catalog_by_name(std::span<const CatalogComponent> entries);

// The names the installed library's icons, anatomical drawings and place data are credited with
// in a video's credits; none when no library is installed (include pipeline/pipeline.hpp to call
// this).
std::optional<pipeline::MotionLibraryCredits> installed_library_credits();

// Which entries a caller wants prompt lines for.
using CatalogFilter = std::function<bool(const nlohmann::json& entry)>;

// One compact JSON line per entry the filter accepts, in entry order, with exactly the keys
// "background", "layout", "maxDur", "minDur", "name", "props", "use" and "usesWords" (null for
// a missing source key; an entry that is no object gives null for all eight).
std::vector<std::string> catalog_prompt_lines(std::span<const CatalogComponent> entries, const CatalogFilter& filter);

// The entry's "name" when it is a string.
std::optional<std::string> catalog_entry_name(const nlohmann::json& entry);
// The same as a JSON string value.
std::optional<json::Any> catalog_entry_name_value(const nlohmann::json& entry);
// The first entry that is an object whose "name" is exactly `name`; null when none is.
const nlohmann::json* find_catalog_entry(std::span<const CatalogComponent> entries, std::string_view name);
// Whether some entry's "name" is exactly `name` (byte for byte).
bool name_in_catalog(std::span<const CatalogComponent> entries, std::string_view name);

// Installs the bodies of get_motion_catalog and render_motion_preview in the command registry.
void register_motion_design_commands();

}  // namespace qb::motion_design
