// The program's entry: cleans the environment, configures logging and runs the studio.
#pragma once

#include <string_view>

namespace qb {

// The product name shown in the window title and in messages.
inline constexpr std::string_view product_name = "ORVANTE";
// The program's version, compared by the updater against offered releases.
inline constexpr std::string_view app_version = QB_VERSION;

// The whole body of main(): returns the process exit code.
int run_app(int argc, char** argv);

}  // namespace qb
