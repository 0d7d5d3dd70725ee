// Libraries as users bring them after a crash, a bad disk or a faulty copy: a sound file with
// enough rows to span many pages, and the same file with pages in its middle overwritten.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qb::test {

// Writes a library at the newest version at `path` holding `productions` production rows of
// about a kilobyte each, closed, with its journal folded into the file.
void make_library_with_productions(const std::filesystem::path& path, int productions = 300);

// Overwrites `bytes` bytes in the middle of the file with garbage, as a torn write leaves it.
// The header stays intact, so SQLite still opens the file.
void damage_middle_pages(const std::filesystem::path& path, std::uintmax_t bytes = 8192);

}  // namespace qb::test
