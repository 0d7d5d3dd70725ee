// The check of a project's name: Unicode white space and invisible characters trimmed, 1 to
// 120 code points.
#include "projects/projects.hpp"

#include <unicode/uchar.h>

#include <cstdint>

namespace qb::projects {

namespace {

// One decoded code point and the bytes it took. An invalid byte counts as one code point of
// its own, so that a stray byte neither vanishes nor swallows its neighbours.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint decode_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t min_value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, min_value = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, min_value = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, min_value = 0x10000;
    } else {
        return {0xFFFD, 1};
    }
    if (at + length > text.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < min_value || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
    return {value, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// What a list cannot show at a name's ends: white space, and the characters that render as
// nothing (zero-width space and joiners, the byte-order mark, direction marks, fillers), which
// Unicode names Default_Ignorable_Code_Point. A name of only these would look blank.
bool is_invisible(char32_t c) {
    return is_white_space(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

}  // namespace

Result<std::string> validate_project_name(std::string_view name) {
    // Walk the code points once: where the first and after the last visible one lie, and
    // how many code points lie between them.
    std::size_t begin = name.size();
    std::size_t end = 0;
    std::size_t at = 0;
    while (at < name.size()) {
        auto cp = decode_at(name, at);
        if (!is_invisible(cp.value)) {
            if (begin == name.size()) begin = at;
            end = at + cp.length;
        }
        at += cp.length;
    }
    if (begin >= end) return fail(AppError::invalid("Project name must not be empty."));

    auto trimmed = name.substr(begin, end - begin);
    std::size_t count = 0;
    for (std::size_t i = 0; i < trimmed.size(); i += decode_at(trimmed, i).length) ++count;
    if (count > max_project_name_chars)
        return fail(AppError::invalid("Project name is too long (max 120 characters)."));
    return std::string(trimmed);
}

}  // namespace qb::projects
