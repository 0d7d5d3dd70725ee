// A full disk for SQLite, where a test cannot mount a small file system: a file system layer
// over the default one whose writes fail with SQLITE_FULL while the disk is set full.
#pragma once

#include <filesystem>
#include <string>

namespace qb::test {

// Registers the layer once and returns the URI that opens `path` through it.
std::string full_disk_uri(const std::filesystem::path& path);

// From now on every write through the layer fails as on a full disk (true) or passes (false).
void set_disk_full(bool full);

}  // namespace qb::test
