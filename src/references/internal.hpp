// What the files of the references module share and nothing outside it uses.
#pragma once

#include <string_view>

#include "references/ytdlp.hpp"

namespace qb::references::detail {

// The module's target in the application log.
inline constexpr std::string_view log_target = "references";

// Hands one line to a caller's logger, if it gave one.
inline void note(const Logger& log, std::string_view line) {
    if (log) log(line);
}

}  // namespace qb::references::detail
