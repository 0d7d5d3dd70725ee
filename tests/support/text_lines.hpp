// Splitting a text block into its lines, for tests that compare prompt blocks line by line, and
// reading a request's query back into its pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::test {

// The lines between line feeds; a text ending in a line feed has an empty last line.
std::vector<std::string> lines_of(const std::string& text);

// The lines of `text` that are not empty (a case's input, one item per line).
std::vector<std::string> nonblank_lines(const std::string& text);

// The lines joined by line feeds, or "(none)" for no line (a case's expected output).
std::string joined_or_none(const std::vector<std::string>& lines);

// A query string as its ordered pairs, each side form-decoded ('+' a blank, %XX a byte).
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

}  // namespace qb::test
