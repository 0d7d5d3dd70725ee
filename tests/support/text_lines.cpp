#include "support/text_lines.hpp"

namespace qb::test {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t at; (at = text.find('\n', begin)) != std::string::npos; begin = at + 1)
        lines.push_back(text.substr(begin, at - begin));
    lines.push_back(text.substr(begin));
    return lines;
}

}  // namespace qb::test
