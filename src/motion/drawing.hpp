// Small arithmetic that the element drawings share: clamps, cubes, fractional parts and the
// blank-text test, kept in one place so that every element rounds and fades the same way.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace qb::motion::drawing {

inline float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline float cube(float v) { return v * v * v; }
inline float fract(float v) { return v - std::floor(v); }

inline bool is_blank(const std::string& text) { return base::trim(text).empty(); }
inline bool is_blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

}  // namespace qb::motion::drawing
