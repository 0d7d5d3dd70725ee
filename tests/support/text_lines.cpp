/*
 * Splits text blocks at line feeds and puts lists of lines back together, and breaks a query
 * string into decoded pairs. nonblank_lines filters what lines_of returns. query_pairs looks for
 * '&' and '=' first and runs form_decoded on each side afterwards, so an escaped separator stays
 * inside its name or value.
 */
#include "support/text_lines.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qb::test {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t at; (at = text.find('\n', begin)) != std::string::npos; begin = at + 1)
        lines.push_back(text.substr(begin, at - begin));
    lines.push_back(text.substr(begin));
    return lines;
}

std::vector<std::string> nonblank_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (auto& line : lines_of(text))
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string joined_or_none(const std::vector<std::string>& lines) {
    if (lines.empty()) return "(none)";
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

namespace {
std::string form_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            // For "%2B" the digits 2 and 11 give 2 * 16 + 11 = 43, a plus sign. An escape cut
            // short at the end, as in "a%4", fails the length test above and is copied as it
            // stands.
            out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // Using <= lets a trailing '&' yield one more, empty pair: "a=1&" gives ("a", "1") and ("",
    // ""). An empty query gives no pair.
    while (!query.empty() && start <= query.size()) {
        auto end = std::min(query.find('&', start), query.size());
        auto piece = query.substr(start, end - start);
        auto eq = piece.find('=');
        pairs.emplace_back(form_decoded(piece.substr(0, eq)),
                           eq == std::string_view::npos ? "" : form_decoded(piece.substr(eq + 1)));
        start = end + 1;
    }
    return pairs;
}

}  // namespace qb::test
