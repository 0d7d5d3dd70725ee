// The JSON form of file paths: a string on read; on write a path that is not valid UTF-8 fails
// the write instead of producing a text that cannot be read back.
#pragma once

#include <filesystem>

#include "json/json.hpp"

namespace qb::json {

template <>
struct Codec<std::filesystem::path> {
    static bool read(Reader& r, const Node& n, std::filesystem::path& out);
    // Fails the write with "path contains invalid UTF-8 characters".
    static void write(Writer& w, const std::filesystem::path& v);
};

}  // namespace qb::json
