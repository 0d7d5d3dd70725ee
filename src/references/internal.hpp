// What the files of the references module share and nothing outside it uses.
#pragma once

#include <string_view>

#include "videoplatform/ytdlp.hpp"

namespace qb::references::detail {

// The module's target in the application log.
inline constexpr std::string_view log_target = "references";

using videoplatform::note;

}  // namespace qb::references::detail
