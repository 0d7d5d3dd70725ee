// Legibility of text on a box: relative luminance and contrast ratio as the web's accessibility
// guidelines define them, and the text colour that keeps a box readable.
#include "base/contrast.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::base {

namespace {

constexpr std::uint32_t black_rgb = 0x000000;
constexpr std::uint32_t white_rgb = 0xFFFFFF;

// One 8-bit sRGB channel as linear light.
double linear_channel(std::uint32_t value) {
    const double c = static_cast<double>(value & 0xFF) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

bool legible(std::uint32_t text, std::uint32_t box) { return contrast_ratio(text, box) >= legible_contrast; }

}  // namespace

std::optional<std::uint32_t> parse_rgb_hex(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(1)) {
        const int digit = hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::string rgb_hex(std::uint32_t rgb) { return fmt::format("#{:06X}", rgb & 0xFFFFFF); }

double relative_luminance(std::uint32_t rgb) {
    return 0.2126 * linear_channel(rgb >> 16) + 0.7152 * linear_channel(rgb >> 8) + 0.0722 * linear_channel(rgb);
}

double contrast_ratio(std::uint32_t a, std::uint32_t b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::uint32_t legible_on(std::uint32_t wanted, std::uint32_t box, std::uint32_t fallback) {
    if (legible(wanted, box)) return wanted;
    if (legible(fallback, box)) return fallback;
    return contrast_ratio(black_rgb, box) >= contrast_ratio(white_rgb, box) ? black_rgb : white_rgb;
}

std::string legible_on(std::string_view wanted, std::string_view box, std::string_view fallback) {
    const auto text = parse_rgb_hex(wanted);
    const auto under = parse_rgb_hex(box);
    if (!text || !under || legible(*text, *under)) return std::string(wanted);
    if (const auto plain = parse_rgb_hex(fallback); plain && legible(*plain, *under)) return std::string(fallback);
    return rgb_hex(legible_on(*text, *under, *text));
}

}  // namespace qb::base
