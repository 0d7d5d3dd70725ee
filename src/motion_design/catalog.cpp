// Reading catalog.json, the maps derived from it and its prompt lines.
#include "motion_design/catalog.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "commands/commands.hpp"
#include "motion/html_overlay.hpp"
#include "motion/pages.hpp"
#include "motion_design/motion_preview.hpp"
#include "pipeline/pipeline.hpp"

namespace qb::motion_design {

namespace {

const nlohmann::json* member(const nlohmann::json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& entry, const char* key) {
    const auto* value = member(entry, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A copy of the member, or null when the entry lacks it.
nlohmann::json member_or_null(const nlohmann::json& entry, const char* key) {
    const auto* value = member(entry, key);
    return value ? *value : nlohmann::json();
}

}  // namespace

Result<std::vector<CatalogComponent>> read_motion_catalog(const std::optional<std::filesystem::path>& library) {
    if (!library) return fail(AppError::not_found(std::string(catalog_missing_text)));
    auto bytes = base::read_file(*library / "catalog.json");
    if (!bytes) return fail(AppError::not_found(std::string(catalog_missing_text)));
    auto root = TRY(json::read_text<json::Any>(*bytes));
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

Result<std::vector<CatalogComponent>> load_motion_catalog() {
    return read_motion_catalog(motion::find_motion_library());
}

std::optional<pipeline::MotionLibraryCredits> installed_library_credits() {
    if (!motion::find_motion_library()) return std::nullopt;
    return pipeline::MotionLibraryCredits{
        .icon_authors = "Lorc, Delapouite and contributors (game-icons.net)",
        .icon_licence_url = "https://creativecommons.org/licenses/by/3.0/",
        .drawings_author = "Servier Medical Art",
        .place_data_service = "GeoNames",
    };
}

LayoutHintMap collect_layout_hints(std::span<const CatalogComponent> entries) {
    LayoutHintMap hints;
    for (const auto& entry : entries) {
        const auto* name = string_member(entry.get(), "name");
        if (!name) continue;
        const auto* hint = string_member(entry.get(), "layout_hint");
        hints.insert_or_assign(*name, hint ? *hint : std::string("overlay"));
    }
    return hints;
}

RenderScaleMap collect_render_scales(std::span<const CatalogComponent> entries) {
    RenderScaleMap scales;
    for (const auto& entry : entries) {
        const auto* name = string_member(entry.get(), "name");
        const auto* scale = member(entry.get(), "render_scale");
        if (!name || !scale || !scale->is_number()) continue;
        scales.insert_or_assign(*name, std::clamp(scale->get<double>(), 0.5, 1.0));
    }
    return scales;
}

void collect_component_names(CatalogByName& by_name, std::span<const CatalogComponent> entries) {
    for (const auto& entry : entries) {
        const auto* name = string_member(entry.get(), "name");
        if (name) by_name.insert_or_assign(std::string_view(*name), &entry.get());
    }
}

CatalogByName catalog_by_name(std::span<const CatalogComponent> entries) {
    CatalogByName by_name;
    collect_component_names(by_name, entries);
    return by_name;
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

motion::CatalogueLookups catalogue_lookups() {
    return {
        [](std::string_view name) -> std::optional<std::string> {
            const auto& hints = layout_hint_map();
            auto found = hints.find(name);
            if (found == hints.end()) return std::nullopt;
            return found->second;
        },
        [](std::string_view name) -> std::optional<double> {
            const auto& scales = render_scale_map();
            auto found = scales.find(name);
            if (found == scales.end()) return std::nullopt;
            return found->second;
        },
    };
}

std::vector<std::string> catalog_prompt_lines(std::span<const CatalogComponent> entries, const CatalogFilter& filter) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        const nlohmann::json& e = entry.get();
        if (!filter(e)) continue;
        nlohmann::json line = {
            {"background", member_or_null(e, "needs_background")},
            {"layout", member_or_null(e, "layout_hint")},
            {"maxDur", member_or_null(e, "max_duration")},
            {"minDur", member_or_null(e, "min_duration")},
            {"name", member_or_null(e, "name")},
            {"props", member_or_null(e, "props")},
            {"use", member_or_null(e, "description")},
            {"usesWords", member_or_null(e, "uses_words")},
        };
        lines.push_back(json::write_compact(line).value_or("null"));
    }
    return lines;
}

std::optional<std::string> catalog_entry_name(const nlohmann::json& entry) {
    const auto* name = string_member(entry, "name");
    if (!name) return std::nullopt;
    return *name;
}

std::optional<json::Any> catalog_entry_name_value(const nlohmann::json& entry) {
    const auto* name = string_member(entry, "name");
    if (!name) return std::nullopt;
    return json::Any(nlohmann::json(*name));
}

const nlohmann::json* find_catalog_entry(std::span<const CatalogComponent> entries, std::string_view name) {
    for (const auto& entry : entries) {
        const auto* own = string_member(entry.get(), "name");
        if (own && *own == name) return &entry.get();
    }
    return nullptr;
}

bool name_in_catalog(std::span<const CatalogComponent> entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const CatalogComponent& entry) {
        const auto* own = string_member(entry.get(), "name");
        return own && *own == name;
    });
}

void register_motion_design_commands() {
    register_command("get_motion_catalog", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return json::write_compact(TRY(load_motion_catalog()));
    });
    register_command("render_motion_preview", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        auto preview = TRY(render_motion_preview(*state, a.text("name"), a.json("props")));
        return nlohmann::json(preview.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
}

}  // namespace qb::motion_design
