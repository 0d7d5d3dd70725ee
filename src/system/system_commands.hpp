// Installs the system page's commands (system_check, check_tool) into the router.
#pragma once

namespace qb::system {

// Registers system_check and check_tool.
void register_system_commands();

}  // namespace qb::system
