// Word helpers the profile's script checks and shot clean-up share: trimming by a character
// test (the text module's) and the digit test. Internal to the profile's sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/text.hpp"

namespace qb::profiles::detail {

// `text` without the characters at either end for which `keep` is false.
using base::trim_scalars;

// `text` without the characters at either end that are neither letters nor digits.
inline std::string_view trim_to_alphanumeric(std::string_view text) {
    return trim_scalars(text, [](char32_t c) { return base::is_alphanumeric(c); });
}

// Whether `text` holds one of the ASCII digits 0-9.
inline bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace qb::profiles::detail
