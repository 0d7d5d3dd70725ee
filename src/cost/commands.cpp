/*
 * Connects three cost commands to the pricing functions and writes each result as compact JSON
 * text. TRY passes a failure on as the command's own error; the two production commands first need
 * the published state.
 */
#include "cost/cost.hpp"

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "settings/settings.hpp"

namespace qb::cost {

void register_cost_commands() {
    register_command("estimate_video_cost", [](const CommandContext&, const CommandArgs& args) -> Result<std::string> {
        // An absent argument arrives here as JSON null, which the estimate reads as all defaults.
        const auto& given = args.json("settings");
        auto estimate = TRY(estimate_video_cost(&given, settings::load_settings_global()));
        return json::write_compact(estimate);
    });
    register_command("list_production_costs", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        return json::write_compact(TRY(list_production_costs(*TRY(state_of(c)))));
    });
    register_command("get_production_cost", [](const CommandContext& c, const CommandArgs& args) -> Result<std::string> {
        return json::write_compact(TRY(get_production_cost(*TRY(state_of(c)), args.text("id"))));
    });
}

}  // namespace qb::cost
