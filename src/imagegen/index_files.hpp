// The file handling the image index, the clip index and the vision-check cache share: a file
// that cannot be read counts as no file, and a save goes through a fixed temporary name.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/base.hpp"
#include "base/error.hpp"

namespace qb::imagegen {

inline constexpr std::string_view index_file_name = "index.json";

// The record `parse` reads from the whole file at `path`; none when the file is missing, cannot
// be read or does not parse. The reason is dropped: a damaged file is replaced by the next save.
template <class Parse>
auto load_index_file(const std::filesystem::path& path, Parse parse)
    -> std::optional<typename decltype(parse(std::string_view{}))::value_type> {
    auto text = base::read_file(path);
    if (!text) return std::nullopt;
    auto record = parse(std::string_view(*text));
    if (!record) return std::nullopt;
    return std::move(*record);
}

// Creates `folder` with its parents and writes `text` to "<name>.tmp" in it, which is then renamed
// over `name`. On an error the previous file stays as it was.
Status save_index_file(const std::filesystem::path& folder, std::string_view name, std::string_view text);

}  // namespace qb::imagegen
