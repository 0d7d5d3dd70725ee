// The query text of GET requests whose parameters are an ordered list of pairs.
#include "http/http.hpp"

#include <fmt/format.h>

namespace qb::http {

namespace {

void append_form_component(std::string& out, std::string_view text) {
    // Reading bytes as unsigned keeps values from 0x80 up positive, so each byte of a UTF-8
    // character becomes two hex digits: "é" gives "%C3%A9".
    for (unsigned char c : text) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (kept)
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", c);
    }
}

}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // A non-empty out marks every pair after the first, because even an empty key and value
        // leave "=" behind.
        if (!out.empty()) out += '&';
        append_form_component(out, key);
        out += '=';
        append_form_component(out, value);
    }
    return out;
}

}  // namespace qb::http
