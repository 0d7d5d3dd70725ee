// The one list of what answers commands: the command layer's own answers here, and one
// registration call per module that owns command bodies.
#include "lib/commands.hpp"

#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "lib/router.hpp"

namespace qb {

namespace {

void register_command_layer() {
    register_command("updater_enabled", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return std::string("true");
    });
    // Developer mode is off in this version: no provider key is ever reported or accepted.
    register_command("list_provider_keys", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        auto list = nlohmann::ordered_json::array();
        for (const char* provider : provider_names) list.push_back({{"provider", provider}, {"hasKey", false}});
        return list.dump();
    });
    register_command("set_provider_key", [](const CommandContext&, const CommandArgs&) -> Result<std::string> {
        return fail(AppError::invalid("Developer mode is not available in this version."));
    });
}

}  // namespace

void register_all_commands() {
    register_command_layer();
    cloud::register_cloud_commands();
}

}  // namespace qb
