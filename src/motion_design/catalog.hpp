// Module motion_design/ (subsystems): the motion component catalogue as every reader sees it.
//
// The installed motion component library lists what its page runtime can draw in
// `catalog.json`. The system never writes that file; it reads it anew on every call, keeps each
// entry as a free JSON value (keys in ascending byte order), and derives two process-wide maps
// from it once: the layout hint and the render scale of every named component.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::motion {
struct CatalogueLookups;
}
namespace qb::pipeline {
struct MotionLibraryCredits;
}

namespace qb::motion_design {

// One catalogue entry, held as the free value the file gives (normally an object).
using CatalogComponent = json::Any;

// The message of the not-found error when the library or its catalogue cannot be read.
inline constexpr std::string_view catalog_missing_text = "Motion component library (catalog.json) is missing.";

// Hashes texts so that the maps below answer lookups by a string_view without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Component name to layout hint ("fullscreen-graphic", "hybrid", "overlay" or any other text).
using LayoutHintMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
// Component name to the fraction of full resolution its page may be captured at (0.5 to 1.0).
using RenderScaleMap = std::unordered_map<std::string, double, TextHash, std::equal_to<>>;
// Component name to its entry. It borrows both from an entry list and must not outlive it.
using CatalogByName = std::unordered_map<std::string_view, const nlohmann::json*>;

// The entries of `library`/catalog.json in file order: an array root is the list, an object's
// "components" array is the list, and any other shape is an empty list. No library or an
// unreadable file is the not-found error with catalog_missing_text; text that is not JSON is the
// JSON reader's error.
Result<std::vector<CatalogComponent>> read_motion_catalog(const std::optional<std::filesystem::path>& library);

// The installed library's catalogue, read anew on every call (the body of get_motion_catalog).
Result<std::vector<CatalogComponent>> load_motion_catalog();

// The layout hint of every entry that is an object with a string "name": its "layout_hint" when
// that is a string, else "overlay". A later entry of the same name replaces an earlier one.
LayoutHintMap collect_layout_hints(std::span<const CatalogComponent> entries);

// The render scale of every entry with a string "name" and a number "render_scale", clamped to
// 0.5 to 1.0. A later entry of the same name replaces an earlier one.
RenderScaleMap collect_render_scales(std::span<const CatalogComponent> entries);

// Adds every entry with a string "name" to `by_name` under that name (a later entry wins).
void collect_component_names(CatalogByName& by_name, std::span<const CatalogComponent> entries);

// The same as a new map over `entries`.
CatalogByName catalog_by_name(std::span<const CatalogComponent> entries);

// The two maps of one catalogue source, each built once at its first use. A source that fails
// leaves the map empty for the object's life; nothing is refreshed when the file changes.
class CatalogMaps {
public:
    using Loader = std::function<Result<std::vector<CatalogComponent>>()>;
    explicit CatalogMaps(Loader loader) : loader_(std::move(loader)) {}

    const LayoutHintMap& layout_hints();
    const RenderScaleMap& render_scales();

private:
    Loader loader_;
    std::once_flag hints_built_;
    std::once_flag scales_built_;
    LayoutHintMap hints_;
    RenderScaleMap scales_;
};

// The process-wide maps over the installed library's catalogue.
const LayoutHintMap& layout_hint_map();
const RenderScaleMap& render_scale_map();

// The same maps as the lookups the HTML overlay below draws its layouts and render sizes from;
// lib/ installs them at start (include motion/html_overlay.hpp to call this).
motion::CatalogueLookups catalogue_lookups();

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
