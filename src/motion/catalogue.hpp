// The motion component catalogue as the library ships it.
//
// The installed motion component library lists what its page runtime can draw in
// `catalog.json`. The system never writes that file; it reads it anew on every call, keeps each
// entry as a free JSON value (keys in ascending byte order), and derives two process-wide maps
// from it once: the layout hint and the render scale of every named component. The page work of
// this module reads the maps as it lays out and sizes a render; the motion design above reads
// the same catalogue to choose components.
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

// One catalogue entry, held as the free value the file gives (normally an object). The JSON
// layer is named in full: this module's files share units in which `json` is nlohmann's type.
using CatalogComponent = qb::json::Any;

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

// The member `key` of an entry that is an object and has it; null otherwise.
const nlohmann::json* catalog_entry_member(const nlohmann::json& entry, const char* key);
// The same when that member is a string.
const std::string* catalog_entry_text(const nlohmann::json& entry, const char* key);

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

// Where a component draws text in each frame shape, as its library entry declares it under
// "text_rows" ("portrait", "square", "landscape"): the rows as fractions of the frame height,
// top and bottom, over the component's whole life; an empty list for a shape in which it draws
// no text. A shape the entry does not name is not declared.
struct TextRowsByShape {
    std::optional<std::optional<std::pair<double, double>>> portrait, square, landscape;
};
using TextRowsMap = std::unordered_map<std::string, TextRowsByShape, TextHash, std::equal_to<>>;
TextRowsMap collect_text_rows(std::span<const CatalogComponent> entries);
// The declared rows of a W x H frame's shape (9:16 and taller, 1:1 or 16:9 and wider, by the
// nearest ratio): none when nothing is declared; inside, none when the component draws no text.
std::optional<std::optional<std::pair<double, double>>> declared_text_rows(const TextRowsByShape& rows, double width,
                                                                           double height);

// The two maps of one catalogue source, each built once at its first use. A source that fails
// leaves the map empty for the object's life; nothing is refreshed when the file changes.
class CatalogMaps {
public:
    using Loader = std::function<Result<std::vector<CatalogComponent>>()>;
    explicit CatalogMaps(Loader loader) : loader_(std::move(loader)) {}

    const LayoutHintMap& layout_hints();
    const RenderScaleMap& render_scales();
    const TextRowsMap& text_rows();

private:
    Loader loader_;
    std::once_flag hints_built_;
    std::once_flag scales_built_;
    std::once_flag rows_built_;
    LayoutHintMap hints_;
    RenderScaleMap scales_;
    TextRowsMap rows_;
};

// The process-wide maps over the installed library's catalogue. They are built at their first
// use, so the library's folder must be known by then (the setup step sets it before any render).
const LayoutHintMap& layout_hint_map();
const RenderScaleMap& render_scale_map();

// The installed catalogue's declared text rows of a component in a W x H frame, as
// `declared_text_rows` gives them; none for a component it does not hold or declares nothing for.
std::optional<std::optional<std::pair<double, double>>> component_text_rows(std::string_view name, double width,
                                                                            double height);

// The layout hint of a component in `hints`, else the fixed answers of the two animations the
// AI writes, which the catalogue does not list ("bespoke" fills the frame, "bespokeOverlay" sits
// over it), else none.
std::optional<std::string> component_layout_hint(const LayoutHintMap& hints, std::string_view name);
// The same from the installed catalogue's process-wide map.
std::optional<std::string> component_layout_hint(std::string_view name);

// The installed catalogue's render scale of a component, clamped to 0.5 … 1; none when it has
// none.
std::optional<double> component_render_scale(std::string_view name);

}  // namespace qb::motion
