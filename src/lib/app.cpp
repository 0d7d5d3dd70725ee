#include "lib/app.hpp"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "platform/platform.hpp"

namespace qb {

int run_app(int argc, char** argv) {
    // Before anything else: no inherited variable may steer the web view.
    platform::remove_webview_overrides();
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--version") {
            fmt::print("{} {}\n", product_name, app_version);
            return 0;
        }
    }
    if (auto dir = platform::app_log_dir()) log::init(*dir);
    // FIXME: the window shell and the loopback transport start here once they exist.
    fmt::print(stderr, "error while running {}: no window shell in this build\n", product_name);
    return 1;
}

}  // namespace qb
