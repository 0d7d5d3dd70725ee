// The catalogue entries by name, their prompt lines, the library's credits and the catalogue's
// commands.
#include "motion_design/catalog.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "motion/pages.hpp"
#include "motion_design/motion_preview.hpp"
#include "pipeline/pipeline.hpp"

namespace qb::motion_design {

namespace {

// A copy of the member, or null when the entry lacks it.
nlohmann::json member_or_null(const nlohmann::json& entry, const char* key) {
    const auto* value = motion::catalog_entry_member(entry, key);
    return value ? *value : nlohmann::json();
}

}  // namespace

std::optional<pipeline::MotionLibraryCredits> installed_library_credits() {
    // Without an installed library there is nothing to credit, so the caller gets an empty
    // optional and not a struct of blank names.
    if (!motion::find_motion_library()) return std::nullopt;
    return pipeline::MotionLibraryCredits{
        .icon_authors = "Lorc, Delapouite and contributors (game-icons.net)",
        .icon_licence_url = "https://creativecommons.org/licenses/by/3.0/",
        .drawings_author = "Servier Medical Art",
        .place_data_service = "GeoNames",
    };
}

// The keys are views into the entries' own name strings, so neither the entries nor their names
// may change or go away while the map is in use. Entries without a text name are skipped. With a
// repeated name the value pointer moves to the later entry while the key view still points into
// the earlier one, so the map depends on both.
void collect_component_names(CatalogByName& by_name, std::span<const CatalogComponent> entries) {
    for (const auto& entry : entries) {
        const auto* name = motion::catalog_entry_text(entry.get(), "name");
        if (name) by_name.insert_or_assign(std::string_view(*name), &entry.get());
    }
}

CatalogByName catalog_by_name(std::span<const CatalogComponent> entries) {
    CatalogByName by_name;
    collect_component_names(by_name, entries);
    return by_name;
}

std::vector<std::string> catalog_prompt_lines(std::span<const CatalogComponent> entries, const CatalogFilter& filter) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        const nlohmann::json& e = entry.get();
        // The filter sees every entry as it stands, including one that is no object, so it has to
        // cope with any JSON kind. An empty std::function would throw here.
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
        // A line that cannot be written becomes the text "null" instead of being dropped, so the
        // result holds one line for each accepted entry.
        lines.push_back(json::write_compact(line).value_or("null"));
    }
    return lines;
}

std::optional<std::string> catalog_entry_name(const nlohmann::json& entry) {
    const auto* name = motion::catalog_entry_text(entry, "name");
    if (!name) return std::nullopt;
    return *name;
}

std::optional<json::Any> catalog_entry_name_value(const nlohmann::json& entry) {
    const auto* name = motion::catalog_entry_text(entry, "name");
    if (!name) return std::nullopt;
    return json::Any(nlohmann::json(*name));
}

// A linear scan that stops at the first match. For a repeated name this differs from
// catalog_by_name, which keeps the last entry: with two entries of one name, this returns the
// first and the map the second. The pointer borrows from the entry list.
const nlohmann::json* find_catalog_entry(std::span<const CatalogComponent> entries, std::string_view name) {
    for (const auto& entry : entries) {
        const auto* own = motion::catalog_entry_text(entry.get(), "name");
        if (own && *own == name) return &entry.get();
    }
    return nullptr;
}

bool name_in_catalog(std::span<const CatalogComponent> entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const CatalogComponent& entry) {
        const auto* own = motion::catalog_entry_text(entry.get(), "name");
        return own && *own == name;
    });
}

void register_motion_design_commands() {
    // TRY hands a load error straight back as the command's result, so only a loaded catalogue is
    // written out.
    register_command("get_motion_catalog", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return json::write_compact(TRY(load_motion_catalog()));
    });
    register_command("render_motion_preview", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        // The state comes first: if it is not available the command ends with that error before
        // any rendering starts.
        auto* state = TRY(state_of(c));
        auto preview = TRY(render_motion_preview(*state, a.text("name"), a.json("props")));
        // The path is sent as a quoted JSON string. The replace handler matters because a file
        // name may hold bytes that are not valid UTF-8; the default handler would throw on them,
        // while this one puts the replacement character in their place.
        return nlohmann::json(preview.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
}

}  // namespace qb::motion_design
