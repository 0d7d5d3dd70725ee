// The atomic copy of a file: others never see a half-written target.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace qb::base {

// Copies `source` to a fresh temporary file beside `target` and renames it over `target`, so
// that a copy cut off half way never lies under the final name.
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace qb::base
