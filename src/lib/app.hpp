// Module lib/ (assembly, the top): run_app, the setup step (setup.hpp), the registration of every
// module's commands (commands.hpp) and the router (router.hpp).
//
// The program's entry: cleans the environment, configures logging and runs the studio.
#pragma once

#include "base/product.hpp"

namespace qb {

// The whole body of main(): returns the process exit code.
int run_app(int argc, char** argv);

// Fills every module's slots, commands and setup hooks: what the program does
// before its setup step (`setup_app`). Once per process.
void install_modules();

}  // namespace qb
