// The log target of the assembly (start, setup and the router); not for other modules.
#pragma once

#include <string_view>

namespace qb {

inline constexpr std::string_view lib_log_target = "quillbay_lib";

}  // namespace qb
