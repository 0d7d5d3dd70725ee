// What the files of the videoplatform module share and nothing outside it uses.
#pragma once

#include <string_view>

namespace qb::videoplatform::detail {

// The module's target in the application log.
inline constexpr std::string_view log_target = "videoplatform";

}  // namespace qb::videoplatform::detail
