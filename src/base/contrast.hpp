// Legibility of text drawn on a box or card: the relative luminance of an sRGB colour, the
// contrast ratio of two colours and the choice of a text colour that reads on its box. Colours
// are packed 0xRRGGBB values or "#RRGGBB" texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::base {

// The least contrast ratio at which text reads on its box.
inline constexpr double legible_contrast = 4.5;

// A "#RRGGBB" text (one leading "#", either case) as 0xRRGGBB; none for any other text.
std::optional<std::uint32_t> parse_rgb_hex(std::string_view text);
// 0xRRGGBB as "#RRGGBB" with upper-case digits.
std::string rgb_hex(std::uint32_t rgb);

// The relative luminance of an sRGB colour: 0 for black to 1 for white.
double relative_luminance(std::uint32_t rgb);
// (L1 + 0.05) / (L2 + 0.05) with L1 the lighter of the two: 1 for equal colours, 21 for black
// on white.
double contrast_ratio(std::uint32_t a, std::uint32_t b);

// The colour to draw text on `box`: `wanted` when it reaches the legible contrast, else
// `fallback` (the style's plain text colour) when that does, else black or white, whichever
// contrasts more (one of them always reaches 4.5).
std::uint32_t legible_on(std::uint32_t wanted, std::uint32_t box, std::uint32_t fallback);
// The same for "#RRGGBB" texts. A wanted colour that does not read as one is returned
// unchanged, since nothing can be said about it; an unreadable fallback or box is ignored (the
// box then leaves `wanted` as it is).
std::string legible_on(std::string_view wanted, std::string_view box, std::string_view fallback);

// The contrast a colour keeps over a region of a picture: `rgb` holds the region's pixels, three
// bytes each (red, green, blue). The ratio that nine pixels in ten reach against the colour, so
// that a few stray pixels neither sink nor save the text drawn there; 21 for an empty region.
// The text and caption drawing of the edits judge their colours over the picture with it.
double contrast_over_pixels(std::span<const std::uint8_t> rgb, std::uint32_t colour);

// The same region seen through a plate of `plate` colour laid over it at opacity `alpha`
// (0 to 1), blended per channel as a browser or the renderer blends it.
std::vector<std::uint8_t> under_plate(std::span<const std::uint8_t> rgb, std::uint32_t plate, double alpha);

// The contrast of a colour laid at `opacity` (0 to 1) over each pixel of a region against that
// pixel: the ratio nine pixels in ten reach, as `contrast_over_pixels` counts it. Half-seen
// letters (a word not yet spoken, drawn faint) take the colour of what lies under them.
double contrast_of_veil(std::span<const std::uint8_t> rgb, std::uint32_t colour, double opacity);

// The weakest plate of `plate` colour under which `reads` holds for the region seen through it:
// 0 when it holds as it is, else the first of `least`, `least` + 0.05, ... up to `most` that
// does; none when not even `most` does.
std::optional<double> least_plate(std::span<const std::uint8_t> rgb, std::uint32_t plate, double least, double most,
                                  const std::function<bool(std::span<const std::uint8_t>)>& reads);

}  // namespace qb::base
