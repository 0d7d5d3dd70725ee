// Reading catalog.json and the maps derived from it.
#include "motion/catalogue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "motion/pages.hpp"

namespace qb::motion {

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
    if (!list) return entries;
    entries.reserve(list->size());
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
        hints.insert_or_assign(*name, hint ? *hint : std::string("overlay"));
    }
    return hints;
}

RenderScaleMap collect_render_scales(std::span<const CatalogComponent> entries) {
    RenderScaleMap scales;
    for (const auto& entry : entries) {
        const auto* name = catalog_entry_text(entry.get(), "name");
        const auto* scale = catalog_entry_member(entry.get(), "render_scale");
        if (!name || !scale || !scale->is_number()) continue;
        scales.insert_or_assign(*name, std::clamp(scale->get<double>(), 0.5, 1.0));
    }
    return scales;
}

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
CatalogMaps& installed_catalog_maps() {
    static CatalogMaps maps([] { return load_motion_catalog(); });
    return maps;
}
}  // namespace

const LayoutHintMap& layout_hint_map() { return installed_catalog_maps().layout_hints(); }

const RenderScaleMap& render_scale_map() { return installed_catalog_maps().render_scales(); }

std::optional<std::string> component_layout_hint(const LayoutHintMap& hints, std::string_view name) {
    if (auto it = hints.find(name); it != hints.end()) return it->second;
    if (name == "bespokeOverlay") return std::string("overlay");
    if (name == "bespoke") return std::string("fullscreen-graphic");
    return std::nullopt;
}

std::optional<std::string> component_layout_hint(std::string_view name) {
    return component_layout_hint(layout_hint_map(), name);
}

std::optional<double> component_render_scale(std::string_view name) {
    const auto& scales = render_scale_map();
    auto found = scales.find(name);
    if (found == scales.end()) return std::nullopt;
    return found->second;
}

}  // namespace qb::motion
