// The motion canvas: the small drawing vocabulary of native motion graphics on Cairo. Colours,
// transparent layers, filled and cleared paths, circles, rounded rectangles, layers drawn onto
// other layers, partly drawn polylines, single lines of text and the box blur of the drop
// shadow. Every operation draws straight into a canvas and never fails: what cannot be drawn
// (no path, an invalid rectangle, an opacity at or below the threshold) draws nothing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "motion/font.hpp"
#include "motion/path.hpp"

struct _cairo_surface;

namespace qb::motion {

// Packed 24-bit RGB with red in the low byte: R + 256 × G + 65536 × B.
using Color = std::uint32_t;
constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(r) | (Color(g) << 8) | (Color(b) << 16);
}
constexpr std::uint8_t red_of(Color c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t green_of(Color c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t blue_of(Color c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }
inline constexpr Color white = rgb(255, 255, 255);

// Opacities at or below this draw nothing.
inline constexpr float opacity_threshold = 0.003f;
// The largest side of a layer an element may ask for.
inline constexpr int max_layer_side = 4096;

// A "#RRGGBB" text (any number of leading "#") as a colour; `fallback` for anything else.
Color parse_hex_color(std::string_view text, Color fallback);

// A raster of premultiplied 8-bit RGBA, as Cairo holds it: one native-endian 32-bit word per
// pixel with alpha in the top byte (B, G, R, A bytes on x86), rows top to bottom.
class Canvas {
public:
    // A transparent canvas; sides below 1 become 1.
    Canvas(int width, int height);
    ~Canvas();
    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes from one row to the next.
    int stride() const;
    // The pixel words of row `y`; changes must be followed by mark_dirty().
    std::uint32_t* row(int y);
    const std::uint32_t* row(int y) const;
    // The raw bytes, stride() × height() of them.
    std::span<std::uint8_t> bytes();
    std::span<const std::uint8_t> bytes() const;
    // Tells the rasterizer that the pixels were changed directly.
    void mark_dirty();
    // False only when the rasterizer could not allocate the pixels; such a canvas draws nothing.
    bool valid() const;

    _cairo_surface* surface() const { return surface_; }

private:
    _cairo_surface* surface_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// A premultiplied pixel's straight form: alpha 0 gives all zero, alpha 255 is unchanged, other
// channels become min(255, ⌊(c × 255 + ⌊alpha / 2⌋) / alpha⌋).
std::uint8_t unpremultiply_channel(std::uint8_t channel, std::uint8_t alpha);
// The canvas as straight RGBA bytes, width × height × 4, rows without gaps: what ffmpeg reads.
std::vector<std::uint8_t> straight_rgba(const Canvas& canvas);
// The pixel at (x, y) as straight R, G, B, A.
std::array<std::uint8_t, 4> straight_pixel(const Canvas& canvas, int x, int y);

// A transparent layer of ceil(width) × ceil(height) pixels, each side clamped to 1 … 4096.
Canvas new_layer(float width, float height);

// Fills the path mapped by the transform (non-zero winding, anti-aliased, source-over).
void fill_path(Canvas& canvas, const std::optional<Path>& path, Color color, float opacity,
               const Transform& transform = Transform::identity());
// Erases the canvas under the path in proportion to the anti-aliased coverage.
void clear_path(Canvas& canvas, const std::optional<Path>& path);
// Fills a circle when its radius exceeds 0.3 pixels.
void fill_circle(Canvas& canvas, float cx, float cy, float radius, Color color, float opacity);
// A rectangle with quarter-circle corners of `radius` (limited to half of either side); nothing
// when a side is 0.5 pixels or less.
std::optional<Path> rounded_rect(float x, float y, float width, float height, float radius);
// An ellipse inscribed in a box, drawn in the same turning sense as a clockwise-on-screen circle.
std::optional<Path> ellipse_path(float left, float top, float right, float bottom);
// Appends a circle to a builder, turning the way `clockwise` says on screen (y down).
void add_circle(PathBuilder& builder, float cx, float cy, float radius, bool clockwise);

// Draws a layer with its top-left corner at (x, y), then mapped by the transform; bilinear,
// source-over, opacity clamped to 0 … 1 with no threshold.
void draw_image(Canvas& canvas, const Canvas& layer, float x, float y, float opacity,
                const Transform& transform = Transform::identity());

// A rectangle: top-left corner and extent.
struct Rect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};
// Fills `rect` with the layer as a pattern whose pixel (0, 0) lies at (x0, y0), its edge pixels
// extended beyond it: how elements clip a drawn layer for wipes and reveals. Nothing when the
// rectangle is not finite or has a negative side, or at an opacity of 0.003 or less.
void draw_image_in_rect(Canvas& canvas, const Canvas& layer, Rect rect, float x0, float y0, float opacity);

// Where the x of draw_text lies on the line.
enum class TextAnchor { left, centre };
// Draws one line of text with its baseline at y, scaled and turned (degrees, clockwise) about
// the centre of its cap-height box; returns its advance width before scaling.
float draw_text(Canvas& canvas, const Font& font, std::string_view text, float size, float tracking, float x, float y,
                TextAnchor anchor, float scale, float rotation_deg, Color color, float opacity);

// Strokes the part of a polyline between the fractions `from` and `to` of its length with round
// caps and joins.
void stroke_polyline(Canvas& canvas, std::span<const Point> points, float from, float to, float width, Color color,
                     float opacity);
// The point at arc length s along a polyline with these cumulative lengths (at least 2 points).
Point point_at_length(std::span<const float> cumulative, std::span<const Point> points, float s);

// A separable box blur of radius r (window 2r + 1) in place, edge samples repeated; its cost per
// pixel does not depend on the radius.
void box_blur_alpha(std::span<std::uint8_t> plane, int width, int height, int radius);

// Writes the canvas as a PNG (straight alpha) under a temporary name, then renames it.
Status write_png(const Canvas& canvas, const std::filesystem::path& path);
// Reads a PNG into a canvas.
Result<Canvas> read_png(const std::filesystem::path& path);

}  // namespace qb::motion
