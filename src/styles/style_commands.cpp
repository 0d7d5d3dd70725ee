// The command bodies of the style store and the export list, and the reader of a style argument.
#include "styles/styles.hpp"

#include <any>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "state/app_state.hpp"

namespace qb::styles {

void register_style_commands() {
    // A bad style is refused by the router with the reader's text before save_style runs.
    register_record_decoder("StylePreset", [](const nlohmann::json& value) -> tl::expected<std::any, std::string> {
        auto style = styles::parse_style_preset_value(value);
        if (!style) return tl::unexpected(style.error().text());
        return std::any(std::move(*style));
    });
    register_command("list_styles", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return styles_list_text(TRY(list_all_styles(*state)));
    });
    register_command("save_style", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return styles::serialize_style_preset(TRY(store_user_style(*state, a.record<StylePreset>("style"))));
    });
    register_command("duplicate_style", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return styles::serialize_style_preset(TRY(copy_style(*state, a.text("id"), a.text("name"))));
    });
    register_command("delete_style", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        TRY(remove_user_style(*state, a.text("id")));
        return std::string("null");
    });
    register_command("list_export_profiles", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return json::write_compact(export_profile_list());
    });
}

}  // namespace qb::styles
