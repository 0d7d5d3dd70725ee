/*
 * Finds a box and its lettering in a raw RGB picture by counting colours, and reports the contrast
 * between them. measure_text_on_box makes three passes over the clipped region, and their order
 * matters: the first finds the box colour, the second uses that colour to find the extent, and the
 * third looks for letters inside that extent. Bucket collects similar pixels in the first and last
 * pass, and its mean becomes the reported colour. over_colour builds such a picture from RGBA
 * data.
 */
#include "support/text_on_box.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "base/contrast.hpp"

namespace qb::test {

namespace {

// Sums are kept per channel so that the reported colour is the average of the real pixels, not the
// corner of the bucket's 16-level cell. The divisions in mean() round down.
struct Bucket {
    std::size_t count = 0;
    std::uint64_t r = 0, g = 0, b = 0;
    std::uint32_t mean() const {
        if (count == 0) return 0;
        return static_cast<std::uint32_t>((r / count) << 16 | (g / count) << 8 | (b / count));
    }
};

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// The largest difference in a single channel, not a sum: (10, 20, 30) against 0x0A1E1E differs by
// 0, 10 and 0, so the distance is 10.
int distance(const unsigned char* p, std::uint32_t rgb) {
    return std::max(
        {std::abs(p[0] - channel(rgb, 16)), std::abs(p[1] - channel(rgb, 8)), std::abs(p[2] - channel(rgb, 0))});
}

// Colours fall into buckets of 16 levels a channel.
std::uint32_t bucket_key(const unsigned char* p) {
    // The top four bits of each channel, packed into 12 bits: 0x12, 0x34, 0x56 becomes 0x135.
    return static_cast<std::uint32_t>((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4));
}

void add(Bucket& bucket, const unsigned char* p) {
    ++bucket.count;
    bucket.r += p[0];
    bucket.g += p[1];
    bucket.b += p[2];
}

}  // namespace

double TextOnBox::worst_ratio() const {
    double worst = 21;
    for (const auto& colour : text) worst = std::min(worst, base::contrast_ratio(colour.rgb, box));
    return worst;
}

std::string TextOnBox::describe() const {
    std::string out = fmt::format("box {} ({} px, {}..{} x {}..{}), {} letter px:", base::rgb_hex(box), box_pixels,
                                  extent.x0, extent.x1, extent.y0, extent.y1, text_pixels);
    for (const auto& colour : text)
        out += fmt::format(" {} {:.0f}% ratio {:.2f};", base::rgb_hex(colour.rgb), 100 * colour.share,
                           base::contrast_ratio(colour.rgb, box));
    return out;
}

TextOnBox measure_text_on_box(const RgbPicture& frame, std::uint32_t picture, PixelRect region) {
    // Clipping keeps the first two passes inside the frame. A region that ends up empty or
    // inverted runs no loop and returns the default result.
    region.x0 = std::max(region.x0, 0);
    region.y0 = std::max(region.y0, 0);
    region.x1 = std::min(region.x1, frame.width);
    region.y1 = std::min(region.y1, frame.height);
    const auto at = [&](int x, int y) {
        // Does no bounds check, so x and y must lie within the frame. The cast makes the row
        // offset a size_t product instead of an int one.
        return reinterpret_cast<const unsigned char*>(frame.bytes.data()) +
               (static_cast<std::size_t>(y) * frame.width + x) * 3;
    };
    TextOnBox out;
    std::map<std::uint32_t, Bucket> all;
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
            if (distance(at(x, y), picture) > 12) add(all[bucket_key(at(x, y))], at(x, y));
    if (all.empty()) return out;
    // When two buckets hold equally many pixels, max_element keeps the first, which in this
    // ordered map is the one with the lower key.
    const auto most = std::max_element(all.begin(), all.end(),
                                       [](const auto& a, const auto& b) { return a.second.count < b.second.count; });
    out.box = most->second.mean();

    // The box's extent: where its colour lies.
    out.extent = {region.x1, region.y1, region.x0, region.y0};
    // The extent starts inverted, with its low ends at the region's high ends, so the first
    // matching pixel sets all four sides. The + 1 keeps the high ends exclusive: a single pixel at
    // x = 5 gives 5..6.
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
            if (distance(at(x, y), out.box) <= 12) {
                ++out.box_pixels;
                out.extent.x0 = std::min(out.extent.x0, x);
                out.extent.y0 = std::min(out.extent.y0, y);
                out.extent.x1 = std::max(out.extent.x1, x + 1);
                out.extent.y1 = std::max(out.extent.y1, y + 1);
            }

    // The letters: solid pixels inside the extent that are clearly not the box.
    std::map<std::uint32_t, Bucket> letters;
    // The limits of 1 and size - 1 keep the 2 x 2 block below, which reads x + 1 and y + 1, inside
    // the frame even when the box touches its edge.
    for (int y = std::max(out.extent.y0, 1); y < std::min(out.extent.y1, frame.height - 1); ++y)
        for (int x = std::max(out.extent.x0, 1); x < std::min(out.extent.x1, frame.width - 1); ++x) {
            const unsigned char* p = at(x, y);
            // Letters need a distance over 20 from the box although box pixels reach only 12, so
            // slightly tinted pixels between the two count as neither.
            if (distance(p, out.box) <= 20 || distance(p, picture) <= 12) continue;
            const std::uint32_t rgb = static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
            // Solid: the 2 x 2 block from this pixel holds one colour, which neither an
            // antialiased edge nor a blurred shadow, whose levels change across it, does.
            bool solid = true;
            for (int dy = 0; dy <= 1 && solid; ++dy)
                for (int dx = 0; dx <= 1 && solid; ++dx) solid = distance(at(x + dx, y + dy), rgb) <= 2;
            if (!solid) continue;
            add(letters[bucket_key(p)], p);
            ++out.text_pixels;
        }
    for (const auto& [key, bucket] : letters) {
        // Never divides by zero, since a bucket exists only after text_pixels was raised. With 100
        // solid pixels a bucket of 15 is dropped, and the remaining shares still refer to all 100,
        // so they may add up to less than 1.
        const double share = static_cast<double>(bucket.count) / static_cast<double>(out.text_pixels);
        if (share >= 0.2) out.text.push_back({bucket.mean(), share});
    }
    std::sort(out.text.begin(), out.text.end(), [](const auto& a, const auto& b) { return a.share > b.share; });
    return out;
}

RgbPicture over_colour(const std::string& rgba, int width, int height, std::uint32_t colour) {
    // The picture starts black, and pixels that the RGBA data is too short to cover stay so.
    RgbPicture out{width, height, std::string(static_cast<std::size_t>(width) * height * 3, '\0')};
    for (std::size_t k = 0; k < static_cast<std::size_t>(width) * height && 4 * k + 3 < rgba.size(); ++k) {
        const auto* p = reinterpret_cast<const unsigned char*>(rgba.data()) + 4 * k;
        for (int c = 0; c < 3; ++c) {
            const int under = channel(colour, 16 - 8 * c);
            // Adding 127 rounds to the nearest level: 200 at alpha 128 over 100 is (25600 + 12700
            // + 127) / 255 = 150.
            out.bytes[3 * k + c] = static_cast<char>((p[c] * p[3] + under * (255 - p[3]) + 127) / 255);
        }
    }
    return out;
}

}  // namespace qb::test
