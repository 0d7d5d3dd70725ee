// What the case-file runners of the motion design share: the words of a case's command line,
// joined output lines and the path of a fixture.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_paths.hpp"

namespace qb::motion_design::cases {

inline std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

inline std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

inline std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(test::fixtures_dir) / "motion_design" / name;
}

}  // namespace qb::motion_design::cases
