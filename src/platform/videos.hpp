// The user's Videos folder, the default place for saved videos.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace qb::platform {

// The user's Videos folder: XDG_VIDEOS_DIR of `user-dirs.dirs` in `config_home` ("$HOME/..." or
// an absolute path; anything else is ignored), else `home`/Videos.
std::filesystem::path videos_dir_in(const std::filesystem::path& config_home, const std::filesystem::path& home);
// videos_dir_in for this user: $XDG_CONFIG_HOME (or ~/.config) and $HOME.
Result<std::filesystem::path> videos_dir();

}  // namespace qb::platform
