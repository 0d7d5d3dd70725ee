// The built-in manifest of the vision page: every file of the folder "vision" beside the program
// that the page and its solutions load, with its size and SHA-256. The table is generated at
// build time from the installed page (cmake/FileManifest.cmake), so this header stays free of
// the core.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qb::autoedit {

// One file: its path relative to the vision folder ("/" separators), its size in bytes and the
// SHA-256 of its bytes as 64 lower-case hex digits.
struct VisionFile {
    std::string_view path;
    std::uint64_t size = 0;
    std::string_view sha256;
};

// The page's files in ascending byte order of their paths.
std::span<const VisionFile> vision_page_manifest();

}  // namespace qb::autoedit
