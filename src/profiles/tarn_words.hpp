// Word helpers the profile's script checks and shot clean-up share: trimming by a character
// test and the digit test. Internal to the profile's sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/text.hpp"

namespace qb::profiles::detail {

// `text` without the characters at either end for which `keep` is false.
template <typename Keep>
std::string_view trim_scalars(std::string_view text, Keep keep) {
    std::size_t first = text.size();
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t at = pos;
        if (keep(base::next_scalar(text, pos))) {
            if (first == text.size()) first = at;
            last = pos;
        }
    }
    if (first == text.size()) return {};
    return text.substr(first, last - first);
}

// `text` without the characters at either end that are neither letters nor digits.
inline std::string_view trim_to_alphanumeric(std::string_view text) {
    return trim_scalars(text, [](char32_t c) { return base::is_alphanumeric(c); });
}

// Whether `text` holds one of the ASCII digits 0-9.
inline bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace qb::profiles::detail
