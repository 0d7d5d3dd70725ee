// Splitting a text block into its lines, for tests that compare prompt blocks line by line.
#pragma once

#include <string>
#include <vector>

namespace qb::test {

// The lines between line feeds; a text ending in a line feed has an empty last line.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qb::test
