// Files the index tests lay out by hand.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

namespace qb::imagegen::test_files {

// Writes `bytes` to `file`, creating its folders.
inline void put(const std::filesystem::path& file, std::string_view bytes = "x") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace qb::imagegen::test_files
