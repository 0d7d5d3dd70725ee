// The product's name and version, as the window title, messages, the network clients' agent
// texts and the updater show them.
#pragma once

#include <string_view>

namespace qb {

// The product name shown in the window title and in messages.
inline constexpr std::string_view product_name = "ORVANTE";
// The program's version, compared by the updater against offered releases.
inline constexpr std::string_view app_version = QB_VERSION;

}  // namespace qb
