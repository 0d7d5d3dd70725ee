// Measuring drawn text against the box or card it stands on: the box's colour is the most
// frequent colour of a region that is not the picture under it, and the text's colours are the
// solid colours of the letters inside the box's extent (pixels whose right, lower and diagonal
// neighbours share their colour, so that antialiased edges, thin shadows and blurred halos do
// not count).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb::test {

// An 8-bit RGB picture, three bytes a pixel, rows top to bottom.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::string bytes;
};

// Columns x0..x1 and rows y0..y1, the ends exclusive.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One solid colour of the letters, 0xRRGGBB, with its share of the solid letter pixels.
struct TextColour {
    std::uint32_t rgb = 0;
    double share = 0;
};

struct TextOnBox {
    std::uint32_t box = 0;
    std::size_t box_pixels = 0;
    PixelRect extent;
    std::size_t text_pixels = 0;
    std::vector<TextColour> text;  // most frequent first, each at least a fifth of the letters
    // The lowest contrast ratio of a text colour against the box; 21 when there is no text.
    double worst_ratio() const;
    std::string describe() const;
};

// `picture` is the colour the box was drawn over; pixels near it are neither box nor letters.
TextOnBox measure_text_on_box(const RgbPicture& frame, std::uint32_t picture, PixelRect region);

// A straight-alpha RGBA picture laid over a plain colour.
RgbPicture over_colour(const std::string& rgba, int width, int height, std::uint32_t colour);

}  // namespace qb::test
