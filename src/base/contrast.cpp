// Legibility of text on a box: relative luminance and contrast ratio as the web's accessibility
// guidelines define them, and the text colour that keeps a box readable.
#include "base/contrast.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::base {

namespace {

constexpr std::uint32_t black_rgb = 0x000000;
constexpr std::uint32_t white_rgb = 0xFFFFFF;

// One 8-bit sRGB channel as linear light.
double linear_channel(std::uint32_t value) {
    // The mask lets callers pass a shifted colour as it is: 0x123456 >> 8 is 0x1234, of which
    // 0x34, the green, remains.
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
        // Each digit shifts the value by four bits: "#0010FF" runs through 0, 0, 1, 16 and 271 to
        // 4351, which is 0x0010FF.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Bits above the 24 of the colour are dropped, and zeros pad the text to six digits.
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
    // The two ratios meet at a box luminance of about 0.179, where both are near 4.58, so the
    // larger one cannot fall below 4.5. A tie goes to black.
    return contrast_ratio(black_rgb, box) >= contrast_ratio(white_rgb, box) ? black_rgb : white_rgb;
}

std::string legible_on(std::string_view wanted, std::string_view box, std::string_view fallback) {
    const auto text = parse_rgb_hex(wanted);
    const auto under = parse_rgb_hex(box);
    // The caller's own text comes back here, so its letter case is kept.
    if (!text || !under || legible(*text, *under)) return std::string(wanted);
    if (const auto plain = parse_rgb_hex(fallback); plain && legible(*plain, *under)) return std::string(fallback);
    // The fallback is unreadable or has failed by now, so `wanted` stands in for it; as that has
    // failed too, the call ends in black or white.
    return rgb_hex(legible_on(*text, *under, *text));
}

double contrast_over_pixels(std::span<const std::uint8_t> rgb, std::uint32_t colour) {
    // At opacity 1 the blend is the colour itself, so each pixel is measured against the plain
    // colour.
    return contrast_of_veil(rgb, colour, 1.0);
}

double contrast_of_veil(std::span<const std::uint8_t> rgb, std::uint32_t colour, double opacity) {
    const std::size_t count = rgb.size() / 3;
    // Also keeps the selection below from indexing an empty list. One or two leftover bytes do not
    // count as a pixel.
    if (count == 0) return 21.0;
    // The luminance of every 8-bit channel value, once.
    static const auto linear = [] {
        std::array<double, 256> table{};
        for (std::uint32_t v = 0; v < 256; ++v) table[v] = linear_channel(v);
        return table;
    }();
    const auto luminance = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return 0.2126 * linear[r] + 0.7152 * linear[g] + 0.0722 * linear[b];
    };
    const double a = std::clamp(opacity, 0.0, 1.0);
    const std::array<double, 3> c = {double((colour >> 16) & 0xFF), double((colour >> 8) & 0xFF),
                                     double(colour & 0xFF)};
    // Blends one channel and rounds to a byte: white at opacity 0.5 over 100 gives 50 + 127.5 =
    // 177.5, so 178.
    const auto veiled = [&](std::uint8_t v, int channel) {
        return static_cast<std::uint8_t>(std::lround((1.0 - a) * v + a * c[channel]));
    };
    std::vector<double> ratios(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const double l = luminance(r, g, b);
        const double lc = luminance(veiled(r, 0), veiled(g, 1), veiled(b, 2));
        ratios[i] = (std::max(l, lc) + 0.05) / (std::min(l, lc) + 0.05);
    }
    // With 100 pixels this is index 10: ten ratios lie at or below the result and the other ninety
    // reach it. Under ten pixels it is index 0, the lowest ratio.
    const std::size_t tenth = count / 10;
    // Puts just this one element in its sorted place, which is cheaper than a full sort.
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(tenth), ratios.end());
    return ratios[tenth];
}

std::optional<double> least_plate(std::span<const std::uint8_t> rgb, std::uint32_t plate, double least, double most,
                                  const std::function<bool(std::span<const std::uint8_t>)>& reads) {
    if (reads(rgb)) return 0.0;
    // Steps counted, not summed, so that the last one lands on `most` itself.
    for (int step = 0;; ++step) {
        // Rounding to hundredths removes floating-point noise: from 0.3, step 3 gives 0.45. `most`
        // itself is tried when it lies a whole number of 0.05 steps above `least`.
        const double alpha = std::round((least + 0.05 * step) * 100.0) / 100.0;
        if (alpha > most + 1e-9) return std::nullopt;
        // Each try blends the original pixels, so the plates do not add up from step to step.
        if (reads(under_plate(rgb, plate, alpha))) return alpha;
    }
}

std::vector<std::uint8_t> under_plate(std::span<const std::uint8_t> rgb, std::uint32_t plate, double alpha) {
    const double a = std::clamp(alpha, 0.0, 1.0);
    const std::array<double, 3> p = {double((plate >> 16) & 0xFF), double((plate >> 8) & 0xFF), double(plate & 0xFF)};
    std::vector<std::uint8_t> out(rgb.size());
    // The index modulo 3 picks the plate's channel, so the region must start at a red byte.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::lround((1.0 - a) * rgb[i] + a * p[i % 3]));
    return out;
}

}  // namespace qb::base
