// The built-in manifest of the motion component library: every file of the release that the
// build installs beside the program, with its SHA-256. The table is generated at build time
// from the built library (cmake/FileManifest.cmake), so this header stays free of the core.
#pragma once

#include <span>
#include <string_view>

namespace qb::motion {

// One file of the library: its path relative to the library folder ("/" separators) and the
// SHA-256 of its bytes as 64 lower-case hex digits.
struct ManifestEntry {
    std::string_view path;
    std::string_view sha256;
};

// The release's files in ascending byte order of their paths.
std::span<const ManifestEntry> motion_library_manifest();

}  // namespace qb::motion
