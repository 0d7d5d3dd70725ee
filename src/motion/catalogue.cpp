// Reading catalog.json and the maps derived from it.
#include "motion/catalogue.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "motion/pages.hpp"

namespace qb::motion {

// The returned pointer refers into `entry` itself, so it is valid only while that JSON value lives
// and is not modified. Testing is_object first lets the collectors below pass any element of the
// list, even a bare number or null.
const nlohmann::json* catalog_entry_member(const nlohmann::json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}

const std::string* catalog_entry_text(const nlohmann::json& entry, const char* key) {
    const auto* value = catalog_entry_member(entry, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

Result<std::vector<CatalogComponent>> read_motion_catalog(const std::optional<std::filesystem::path>& library) {
    if (!library) return fail(AppError::not_found(std::string(catalog_missing_text)));
    auto bytes = base::read_file(*library / "catalog.json");
    // The cause of a failed read is dropped here: a missing file and an unreadable one give the
    // same not-found error as having no library.
    if (!bytes) return fail(AppError::not_found(std::string(catalog_missing_text)));
    auto root = TRY(qb::json::read_text<qb::json::Any>(*bytes));
    const nlohmann::json& value = root.get();
    const nlohmann::json* list = nullptr;
    if (value.is_array()) {
        list = &value;
    } else if (value.is_object()) {
        auto it = value.find("components");
        if (it != value.end() && it->is_array()) list = &*it;
    }
    std::vector<CatalogComponent> entries;
    // A readable document without a usable list is a success with no entries, so {"components": 5}
    // gives an empty vector, not an error.
    if (!list) return entries;
    entries.reserve(list->size());
    // Nothing is filtered at this point; elements that are not objects are kept in place, and the
    // collectors skip them because they yield no name.
    for (const auto& entry : *list) entries.emplace_back(entry);
    return entries;
}

Result<std::vector<CatalogComponent>> load_motion_catalog() { return read_motion_catalog(find_motion_library()); }

LayoutHintMap collect_layout_hints(std::span<const CatalogComponent> entries) {
    LayoutHintMap hints;
    for (const auto& entry : entries) {
        const auto* name = catalog_entry_text(entry.get(), "name");
        if (!name) continue;
        const auto* hint = catalog_entry_text(entry.get(), "layout_hint");
        // A later duplicate without a string hint still overwrites: "hybrid" followed by an entry
        // without one ends as "overlay".
        hints.insert_or_assign(*name, hint ? *hint : std::string("overlay"));
    }
    return hints;
}

RenderScaleMap collect_render_scales(std::span<const CatalogComponent> entries) {
    RenderScaleMap scales;
    for (const auto& entry : entries) {
        const auto* name = catalog_entry_text(entry.get(), "name");
        const auto* scale = catalog_entry_member(entry.get(), "render_scale");
        // Unlike the layout hints, a later duplicate without a numeric scale is skipped before the
        // assignment, so the earlier entry's scale stays.
        if (!name || !scale || !scale->is_number()) continue;
        // Out-of-range values are pulled in, not rejected: 0.25 becomes 0.5 and 2 becomes 1.0.
        scales.insert_or_assign(*name, std::clamp(scale->get<double>(), 0.5, 1.0));
    }
    return scales;
}

TextRowsMap collect_text_rows(std::span<const CatalogComponent> entries) {
    TextRowsMap map;
    // Reads one shape into two levels of optional: the outer is empty when the shape is missing or
    // malformed, the inner when the list is empty.
    const auto shape = [](const nlohmann::json& rows,
                          const char* key) -> std::optional<std::optional<std::pair<double, double>>> {
        const auto it = rows.find(key);
        if (it == rows.end() || !it->is_array()) return std::nullopt;
        // The typed empty optional matters: it fills the outer level with an empty inner one,
        // whereas std::nullopt would mean "not declared".
        if (it->empty()) return std::optional<std::pair<double, double>>();
        if (it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number()) return std::nullopt;
        const double top = std::clamp((*it)[0].get<double>(), 0.0, 1.0);
        const double bottom = std::clamp((*it)[1].get<double>(), 0.0, 1.0);
        // Order is checked after clamping, so [-0.2, 1.4] becomes 0 to 1 and is kept, while [0.8,
        // 0.3] counts as undeclared. Equal bounds pass.
        if (!(top <= bottom)) return std::nullopt;
        return std::optional(std::pair{top, bottom});
    };
    for (const auto& entry : entries) {
        const auto* name = catalog_entry_text(entry.get(), "name");
        const auto* rows = catalog_entry_member(entry.get(), "text_rows");
        if (!name || !rows || !rows->is_object()) continue;
        // A later entry of the same name replaces all three shapes together; shapes it leaves out
        // are not filled from the earlier one.
        map.insert_or_assign(
            *name, TextRowsByShape{shape(*rows, "portrait"), shape(*rows, "square"), shape(*rows, "landscape")});
    }
    return map;
}

std::optional<std::optional<std::pair<double, double>>> declared_text_rows(const TextRowsByShape& rows, double width,
                                                                           double height) {
    // Written as a negation so that NaN sides are turned away along with zero and negative ones,
    // before the division and logarithm.
    if (!(width > 0 && height > 0)) return std::nullopt;
    // The shape whose ratio is nearest, on a logarithmic scale: 9:16, 1:1 or 16:9.
    const double ratio = std::log(width / height), tall = std::log(9.0 / 16.0), wide = std::log(16.0 / 9.0);
    // The logarithm of 1:1 is 0, so fabs(ratio) is the distance to square. A 2:3 frame gives about
    // -0.405, which is 0.170 from 9:16 and therefore portrait; 4:5 gives about -0.223, which is
    // 0.352 from 9:16 and therefore square.
    if (std::fabs(ratio - tall) < std::fabs(ratio)) return rows.portrait;
    if (std::fabs(ratio - wide) < std::fabs(ratio)) return rows.landscape;
    // Both comparisons are strict, so an equal distance falls through to square.
    return rows.square;
}

// Concurrent first callers wait in call_once until the map is filled, and nothing writes it
// afterwards, so the returned reference can be read without a lock. A loader that returns an error
// still uses up the flag; one that throws does not, and the next call tries again.
const TextRowsMap& CatalogMaps::text_rows() {
    std::call_once(rows_built_, [&] {
        if (auto entries = loader_()) rows_ = collect_text_rows(*entries);
    });
    return rows_;
}

// Each map has its own flag and calls the loader itself, so using all three maps runs the loader
// three times.
const LayoutHintMap& CatalogMaps::layout_hints() {
    std::call_once(hints_built_, [&] {
        // A catalogue that cannot be read now leaves the map empty until the next start.
        if (auto entries = loader_()) hints_ = collect_layout_hints(*entries);
    });
    return hints_;
}

const RenderScaleMap& CatalogMaps::render_scales() {
    std::call_once(scales_built_, [&] {
        if (auto entries = loader_()) scales_ = collect_render_scales(*entries);
    });
    return scales_;
}

namespace {
// The static is constructed on the first call and holds only the loader; the catalogue is not read
// until one of the maps is requested.
CatalogMaps& installed_catalog_maps() {
    static CatalogMaps maps([] { return load_motion_catalog(); });
    return maps;
}
}  // namespace

const LayoutHintMap& layout_hint_map() { return installed_catalog_maps().layout_hints(); }

const RenderScaleMap& render_scale_map() { return installed_catalog_maps().render_scales(); }

std::optional<std::string> component_layout_hint(const LayoutHintMap& hints, std::string_view name) {
    // The map is consulted first, so a catalogue entry named "bespoke" would override the fixed
    // answer below.
    if (auto it = hints.find(name); it != hints.end()) return it->second;
    if (name == "bespokeOverlay") return std::string("overlay");
    if (name == "bespoke") return std::string("fullscreen-graphic");
    return std::nullopt;
}

std::optional<std::string> component_layout_hint(std::string_view name) {
    return component_layout_hint(layout_hint_map(), name);
}

std::optional<std::optional<std::pair<double, double>>> component_text_rows(std::string_view name, double width,
                                                                            double height) {
    const auto& map = installed_catalog_maps().text_rows();
    const auto found = map.find(name);
    // An unlisted component gives the same empty outer optional as an undeclared shape; only an
    // empty inner one says that no text is drawn.
    if (found == map.end()) return std::nullopt;
    return declared_text_rows(found->second, width, height);
}

std::optional<double> component_render_scale(std::string_view name) {
    const auto& scales = render_scale_map();
    auto found = scales.find(name);
    // No default of 1.0 is substituted, so the caller can tell an undeclared scale from a declared
    // full one.
    if (found == scales.end()) return std::nullopt;
    return found->second;
}

}  // namespace qb::motion
