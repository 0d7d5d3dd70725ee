/*
 * Draws on premultiplied 32-bit ARGB pixel surfaces through cairo: paths, images, text, partial
 * polylines and blurs, plus PNG reading and writing. A Canvas owns its surface, and a drawing
 * function opens a short-lived Context on it, so no matrix, clip or source carries over to the
 * next call. Shapes are built as paths, replayed into cairo and then filled, cleared or stroked.
 * Opacity, transform and size are tested before a context is opened, since cairo keeps an error
 * state once it has one. Code that works on raw pixels goes through row() or bytes(), which flush
 * cairo first, and calls mark_dirty() after writing.
 */
#include "motion/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

#include <cairo.h>

#include "base/base.hpp"
#include "base/text.hpp"

namespace qb::motion {

namespace {

// One drawing context on a canvas for the length of one operation.
class Context {
public:
    // An invalid canvas leaves cr_ null. The bool test covers both that and a context cairo put in
    // an error state, so callers need a single check before they draw.
    explicit Context(Canvas& canvas) : cr_(canvas.valid() ? cairo_create(canvas.surface()) : nullptr) {}
    ~Context() {
        if (cr_) cairo_destroy(cr_);
    }
    // A copy would destroy the same cairo_t twice.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    explicit operator bool() const { return cr_ && cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }
    cairo_t* get() const { return cr_; }

private:
    cairo_t* cr_;
};

// cairo_matrix_init takes xx, yx, xy, yy, so ky comes before kx: x' = sx·x + kx·y + tx and y' =
// ky·x + sy·y + ty. Swapping the two would mirror the skew.
cairo_matrix_t to_cairo(const Transform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
    return m;
}

// Setting a singular matrix puts a cairo context into a lasting error, so callers skip the drawing
// instead. Scales 2 and 3 without skew give 6 and pass; a zero scale without skew gives 0 and
// fails. A NaN or infinite factor makes the determinant non-finite, so only the translation needs
// tests of its own.
bool invertible(const Transform& t) {
    double det = double(t.sx) * t.sy - double(t.kx) * t.ky;
    return std::isfinite(det) && det != 0 && std::isfinite(t.tx) && std::isfinite(t.ty);
}

// The path in the context's current user space; quadratic segments become the equal cubics.
void append_path(cairo_t* cr, const Path& path) {
    const auto& points = path.points();
    // Index of the next unread point. Move and line use one point, quad two, cubic three and close
    // none; nothing checks the bounds, so the verbs and points must agree.
    std::size_t p = 0;
    Point current{0, 0};
    for (auto verb : path.verbs()) {
        switch (verb) {
            case PathVerb::move:
                current = points[p++];
                cairo_move_to(cr, current.x, current.y);
                break;
            case PathVerb::line:
                current = points[p++];
                cairo_line_to(cr, current.x, current.y);
                break;
            case PathVerb::quad: {
                Point c = points[p], end = points[p + 1];
                p += 2;
                // Each cubic control point lies two thirds of the way from its end to the
                // quadratic control point. With x values 0, 3 and 6 for start, control and end,
                // they fall at 2 and 4.
                double c1x = current.x + 2.0 / 3.0 * (c.x - current.x), c1y = current.y + 2.0 / 3.0 * (c.y - current.y);
                double c2x = end.x + 2.0 / 3.0 * (c.x - end.x), c2y = end.y + 2.0 / 3.0 * (c.y - end.y);
                cairo_curve_to(cr, c1x, c1y, c2x, c2y, end.x, end.y);
                current = end;
                break;
            }
            case PathVerb::cubic:
                cairo_curve_to(cr, points[p].x, points[p].y, points[p + 1].x, points[p + 1].y, points[p + 2].x,
                               points[p + 2].y);
                current = points[p + 2];
                p += 3;
                break;
            case PathVerb::close: cairo_close_path(cr); break;
        }
    }
}

// Rounds opacity to one of 256 steps: 0.5 becomes 127.5 and then 128. The drawing functions test
// opacity against the threshold first, which also stops NaN from reaching the cast.
std::uint8_t alpha_byte(float opacity) {
    float a = std::round(std::min(opacity, 1.0f) * 255.0f);
    return static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f));
}

// Only the red, green and blue of the colour are used; the alpha comes from opacity alone. Cairo
// expects straight components here and premultiplies them itself.
void set_solid_source(cairo_t* cr, Color color, float opacity) {
    cairo_set_source_rgba(cr, red_of(color) / 255.0, green_of(color) / 255.0, blue_of(color) / 255.0,
                          alpha_byte(opacity) / 255.0);
}

// NaN needs its own case because std::clamp would pass it through.
float clamp_opacity(float opacity) { return std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f); }

int clamp_side(float side) {
    if (!(side > 0)) return 1;  // NaN and non-positive sides
    float up = std::ceil(side);
    // Compared as a float before the cast, since converting a float too large for int is
    // undefined.
    if (up >= static_cast<float>(max_layer_side)) return max_layer_side;
    return std::max(1, static_cast<int>(up));
}

// The running mean of one line of `length` samples `stride` bytes apart, edges repeated.
void blur_line(const std::uint8_t* in, std::uint8_t* out, int length, std::ptrdiff_t stride, int radius) {
    // Keeps a running sum, so the cost per sample does not grow with the radius. For samples 9, 0,
    // 0 and radius 1 the first window is 9 + 9 + 0 = 18, giving 6; the next sums are 9 and 0,
    // giving 3 and 0. Input and output must not overlap, because samples already passed are read
    // again when they leave the window.
    if (length <= 0) return;
    auto at = [&](int i) -> std::uint32_t { return in[std::clamp(i, 0, length - 1) * stride]; };
    const std::uint32_t window = 2u * static_cast<std::uint32_t>(radius) + 1u;
    std::uint32_t sum = 0;
    for (int j = -radius; j <= radius; ++j) sum += at(j);
    for (int x = 0; x < length; ++x) {
        out[x * stride] = static_cast<std::uint8_t>(sum / window);
        sum += at(x + radius + 1);
        sum -= at(x - radius);
    }
}

}  // namespace

Color parse_hex_color(std::string_view text, Color fallback) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // After the leading # signs are dropped, exactly six digits are accepted; a three-digit short
    // form or one with alpha yields the fallback. "#ff8000" gives 255, 128, 0.
    if (text.size() != 6) return fallback;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        int hi = base::hex_digit_value(text[2 * i]);
        int lo = base::hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return fallback;
        parts[i] = hi * 16 + lo;
    }
    return rgb(static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
               static_cast<std::uint8_t>(parts[2]));
}

// Sides below 1 become 1. Cairo reports a failed creation through the surface's status, so the
// constructor does not fail; valid() tells.
Canvas::Canvas(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    // Image surfaces start fully transparent.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
}

Canvas::~Canvas() {
    if (surface_) cairo_surface_destroy(surface_);
}

// The moved-from canvas keeps its sizes but has no surface, so valid() is false, bytes() is empty
// and its destructor frees nothing.
Canvas::Canvas(Canvas&& other) noexcept : surface_(other.surface_), width_(other.width_), height_(other.height_) {
    other.surface_ = nullptr;
}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
    // Without this test a self-move would destroy the surface and then keep a pointer to it.
    if (this != &other) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = other.surface_;
        width_ = other.width_;
        height_ = other.height_;
        other.surface_ = nullptr;
    }
    return *this;
}

bool Canvas::valid() const { return surface_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

// Bytes from one row to the next, as chosen by cairo. Step between rows with this value rather
// than with width times 4.
int Canvas::stride() const { return valid() ? cairo_image_surface_get_stride(surface_) : 0; }

// The flush makes cairo finish pending drawing before the memory is touched. The canvas must be
// valid and y within its height, as neither is checked; after writing, call mark_dirty().
std::uint32_t* Canvas::row(int y) {
    cairo_surface_flush(surface_);
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_) + std::ptrdiff_t(y) * stride());
}

const std::uint32_t* Canvas::row(int y) const {
    cairo_surface_flush(surface_);
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_) +
                                                  std::ptrdiff_t(y) * stride());
}

std::span<std::uint8_t> Canvas::bytes() {
    if (!valid()) return {};
    cairo_surface_flush(surface_);
    // Covers stride times height bytes, so any row padding is included.
    return {cairo_image_surface_get_data(surface_), std::size_t(stride()) * std::size_t(height_)};
}

std::span<const std::uint8_t> Canvas::bytes() const {
    if (!valid()) return {};
    cairo_surface_flush(surface_);
    return {cairo_image_surface_get_data(surface_), std::size_t(stride()) * std::size_t(height_)};
}

void Canvas::mark_dirty() {
    // Tells cairo that pixels changed behind its back, so it does not go on using what it cached
    // about the surface.
    if (valid()) cairo_surface_mark_dirty(surface_);
}

std::uint8_t unpremultiply_channel(std::uint8_t channel, std::uint8_t alpha) {
    if (alpha == 0) return 0;
    if (alpha == 255) return channel;
    // Adding half the alpha rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 =
    // 128. A channel larger than its alpha would pass 255, hence the cap.
    unsigned v = (unsigned(channel) * 255u + unsigned(alpha) / 2u) / unsigned(alpha);
    return static_cast<std::uint8_t>(std::min(v, 255u));
}

std::array<std::uint8_t, 4> straight_pixel(const Canvas& canvas, int x, int y) {
    // An ARGB32 pixel is a native-endian word with alpha in the top byte, so shifts work on either
    // byte order. The result is ordered red, green, blue, alpha; x and y must lie inside a valid
    // canvas.
    std::uint32_t p = canvas.row(y)[x];
    auto a = static_cast<std::uint8_t>(p >> 24);
    return {unpremultiply_channel(static_cast<std::uint8_t>(p >> 16), a),
            unpremultiply_channel(static_cast<std::uint8_t>(p >> 8), a),
            unpremultiply_channel(static_cast<std::uint8_t>(p), a), a};
}

std::vector<std::uint8_t> straight_rgba(const Canvas& canvas) {
    // Rows are packed at width times 4 bytes without stride padding. An invalid canvas yields the
    // full size in zeros.
    std::vector<std::uint8_t> out(std::size_t(canvas.width()) * std::size_t(canvas.height()) * 4u, 0);
    if (!canvas.valid()) return out;
    std::uint8_t* o = out.data();
    for (int y = 0; y < canvas.height(); ++y) {
        const std::uint32_t* row = canvas.row(y);
        for (int x = 0; x < canvas.width(); ++x, o += 4) {
            std::uint32_t p = row[x];
            auto a = static_cast<std::uint8_t>(p >> 24);
            // The buffer is already zero, and the loop header still moves the output on by one
            // pixel.
            if (a == 0) continue;
            o[0] = unpremultiply_channel(static_cast<std::uint8_t>(p >> 16), a);
            o[1] = unpremultiply_channel(static_cast<std::uint8_t>(p >> 8), a);
            o[2] = unpremultiply_channel(static_cast<std::uint8_t>(p), a);
            o[3] = a;
        }
    }
    return out;
}

// Sides round up so that fractional content fits: 100.2 by 0 becomes 101 by 1.
Canvas new_layer(float width, float height) { return Canvas(clamp_side(width), clamp_side(height)); }

void fill_path(Canvas& canvas, const std::optional<Path>& path, Color color, float opacity,
               const Transform& transform) {
    // Written as a negated comparison so that a NaN opacity is turned away too.
    if (!path || !(opacity > opacity_threshold) || !invertible(transform)) return;
    Context cr(canvas);
    if (!cr) return;
    auto m = to_cairo(transform);
    cairo_set_matrix(cr.get(), &m);
    append_path(cr.get(), *path);
    // Cairo mapped the points to device space as they were appended, so resetting the matrix does
    // not move the shape.
    cairo_identity_matrix(cr.get());
    set_solid_source(cr.get(), color, opacity);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr.get());
}

// The CLEAR operator makes the covered pixels transparent whatever the source is, so no colour is
// set. The path is taken in canvas pixels.
void clear_path(Canvas& canvas, const std::optional<Path>& path) {
    if (!path) return;
    Context cr(canvas);
    if (!cr) return;
    append_path(cr.get(), *path);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr.get());
}

void add_circle(PathBuilder& builder, float cx, float cy, float radius, bool clockwise) {
    // Length of a control handle as a share of the radius, with which four cubics come very close
    // to a circle; radius 100 gives handles of about 55.2.
    constexpr float k = 0.5522848f;
    float r = radius, c = k * radius;
    // Clockwise on screen (y down): right, bottom, left, top.
    float dir = clockwise ? 1.0f : -1.0f;
    builder.move_to(cx + r, cy);
    builder.cubic_to(cx + r, cy + dir * c, cx + c, cy + dir * r, cx, cy + dir * r);
    builder.cubic_to(cx - c, cy + dir * r, cx - r, cy + dir * c, cx - r, cy);
    builder.cubic_to(cx - r, cy - dir * c, cx - c, cy - dir * r, cx, cy - dir * r);
    builder.cubic_to(cx + c, cy - dir * r, cx + r, cy - dir * c, cx + r, cy);
    builder.close();
}

void fill_circle(Canvas& canvas, float cx, float cy, float radius, Color color, float opacity) {
    if (!(radius > 0.3f)) return;
    PathBuilder b;
    add_circle(b, cx, cy, radius, true);
    fill_path(canvas, std::move(b).finish(), color, opacity);
}

std::optional<Path> rounded_rect(float x, float y, float width, float height, float radius) {
    if (!(width > 0.5f) || !(height > 0.5f)) return std::nullopt;
    // The radius is held to half the shorter side so that corners cannot overlap: 100 by 40 with
    // radius 50 gets 20, which makes the short ends half circles. A negative radius becomes 0.
    float r = std::max(0.0f, std::min({radius, width / 2, height / 2}));
    constexpr float k = 0.5522848f;
    float right = x + width, bottom = y + height;
    PathBuilder b;
    b.move_to(x + r, y);
    b.line_to(right - r, y);
    b.cubic_to(right - r + k * r, y, right, y + r - k * r, right, y + r);
    b.line_to(right, bottom - r);
    b.cubic_to(right, bottom - r + k * r, right - r + k * r, bottom, right - r, bottom);
    b.line_to(x + r, bottom);
    b.cubic_to(x + r - k * r, bottom, x, bottom - r + k * r, x, bottom - r);
    b.line_to(x, y + r);
    b.cubic_to(x, y + r - k * r, x + r - k * r, y, x + r, y);
    b.close();
    return std::move(b).finish();
}

std::optional<Path> ellipse_path(float left, float top, float right, float bottom) {
    // The comparisons turn away empty, reversed and NaN bounds; infinities can pass them, hence
    // the finite tests.
    if (!(right > left) || !(bottom > top) || !std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) ||
        !std::isfinite(bottom))
        return std::nullopt;
    constexpr float k = 0.5522848f;
    float cx = (left + right) / 2, cy = (top + bottom) / 2;
    float rx = (right - left) / 2, ry = (bottom - top) / 2;
    PathBuilder b;
    b.move_to(cx + rx, cy);
    b.cubic_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    b.cubic_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    b.cubic_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    b.cubic_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    b.close();
    return std::move(b).finish();
}

void draw_image(Canvas& canvas, const Canvas& layer, float x, float y, float opacity, const Transform& transform) {
    if (!layer.valid() || !invertible(transform) || !std::isfinite(x) || !std::isfinite(y)) return;
    Context cr(canvas);
    if (!cr) return;
    auto m = to_cairo(transform);
    cairo_set_matrix(cr.get(), &m);
    // Cairo ties a source to the matrix in force when it is set, so the transform must come first.
    // That places x and y in the transform's coordinates, and the layer scales and turns with it.
    cairo_set_source_surface(cr.get(), layer.surface(), x, y);
    // The filter belongs to the pattern made by the line above, so it has to be set after the
    // source.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr.get(), clamp_opacity(opacity));
}

void draw_image_in_rect(Canvas& canvas, const Canvas& layer, Rect rect, float x0, float y0, float opacity) {
    bool finite = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.w) && std::isfinite(rect.h) &&
                  std::isfinite(x0) && std::isfinite(y0);
    if (!finite || rect.w < 0 || rect.h < 0 || !(opacity > opacity_threshold) || !layer.valid()) return;
    Context cr(canvas);
    if (!cr) return;
    cairo_set_source_surface(cr.get(), layer.surface(), x0, y0);
    // Where the rectangle reaches past the layer, its edge pixels are repeated instead of leaving
    // transparency. The clip below then limits the paint, which would otherwise cover the whole
    // canvas.
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr.get(), rect.x, rect.y, rect.w, rect.h);
    cairo_clip(cr.get());
    cairo_paint_with_alpha(cr.get(), clamp_opacity(opacity));
}

float draw_text(Canvas& canvas, const Font& font, std::string_view text, float size, float tracking, float x, float y,
                TextAnchor anchor, float scale, float rotation_deg, Color color, float opacity) {
    // Layout runs before the visibility tests so that the width is returned even when nothing is
    // drawn.
    TextRun run = layout_text_run(font, text, size, tracking);
    const float w = run.width;
    if (!(opacity > opacity_threshold)) return w;
    // A zero or broken factor would leave nothing visible (and the rasterizer's state broken).
    if (!std::isfinite(scale) || scale == 0 || !std::isfinite(size) || size == 0 || !std::isfinite(rotation_deg) ||
        !std::isfinite(x) || !std::isfinite(y))
        return w;
    Context cr(canvas);
    if (!cr) return w;
    // Scaling and rotation turn about the middle of the run, half a cap height above the baseline.
    // A width of 200, cap height 0.7 and size 100 put the pivot at (100, -35).
    const double pivot_x = w / 2.0, pivot_y = -font.cap_height() * size / 2.0;
    // Any anchor but left centres the run on x: x 500 and width 200 start it at 400.
    const double origin_x = anchor == TextAnchor::left ? x : x - w / 2.0;
    const double radians = rotation_deg * std::numbers::pi / 180.0;
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    set_solid_source(cr.get(), color, opacity);
    for (const auto& glyph : run.glyphs) {
        if (!glyph.outline) continue;
        // Device = origin + pivot + rotate(scale(−pivot + pen + size × outline)).
        cairo_identity_matrix(cr.get());
        // Cairo applies the last call to the points first, so these read in reverse: size the
        // outline, move it to its pen position, then scale and rotate about the pivot.
        cairo_translate(cr.get(), origin_x, y);
        cairo_translate(cr.get(), pivot_x, pivot_y);
        cairo_rotate(cr.get(), radians);
        cairo_scale(cr.get(), scale, scale);
        cairo_translate(cr.get(), -pivot_x, -pivot_y);
        cairo_translate(cr.get(), glyph.pen_x, 0);
        cairo_scale(cr.get(), size, size);
        append_path(cr.get(), *glyph.outline);
        cairo_identity_matrix(cr.get());
        // Filling also empties the current path, so the next glyph starts fresh.
        cairo_fill(cr.get());
    }
    return w;
}

// Needs at least two points and a non-decreasing length for each. With lengths 0, 10, 30 and s =
// 15, the search gives i = 2 and f = 5 / 20 = 0.25, a quarter of the way along the second segment.
Point point_at_length(std::span<const float> cumulative, std::span<const Point> points, float s) {
    const std::size_t n = points.size();
    std::size_t i =
        static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), s) - cumulative.begin());
    // An s of 0 finds index 0 and one past the end finds n; the clamp keeps both i - 1 and i
    // valid.
    i = std::clamp<std::size_t>(i, 1, n - 1);
    // Repeated points make a segment of zero length, where the division would be 0 / 0.
    float f = cumulative[i - 1] < cumulative[i] ? (s - cumulative[i - 1]) / (cumulative[i] - cumulative[i - 1]) : 0.0f;
    return {points[i - 1].x + f * (points[i].x - points[i - 1].x),
            points[i - 1].y + f * (points[i].y - points[i - 1].y)};
}

void stroke_polyline(Canvas& canvas, std::span<const Point> points, float from, float to, float width, Color color,
                     float opacity) {
    if (points.size() < 2 || !(from < to) || !(opacity > opacity_threshold)) return;
    std::vector<float> cumulative(points.size(), 0.0f);
    for (std::size_t i = 1; i < points.size(); ++i)
        cumulative[i] = cumulative[i - 1] + std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    const float total = cumulative.back();
    if (!(total > 0)) return;
    // from and to are fractions of the total length: 0.25 to 0.75 of 200 draws from 50 to 150. A
    // range wholly outside 0 to 1 collapses onto one end.
    const float s0 = std::clamp(from, 0.0f, 1.0f) * total;
    const float s1 = std::clamp(to, 0.0f, 1.0f) * total;
    PathBuilder b;
    Point start = point_at_length(cumulative, points, s0);
    b.move_to(start.x, start.y);
    // Only corners strictly inside the range are added, since the interpolated start and end
    // points already cover its limits.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (s0 < cumulative[i] && cumulative[i] < s1) b.line_to(points[i].x, points[i].y);
    // The nudge keeps a zero-length piece visible as a round dot.
    Point end = point_at_length(cumulative, points, s1);
    b.line_to(end.x + 0.01f, end.y);
    auto path = std::move(b).finish();
    if (!path) return;
    Context cr(canvas);
    if (!cr) return;
    append_path(cr.get(), *path);
    cairo_set_line_width(cr.get(), std::max(width, 0.5f));
    cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr.get(), 4.0);
    set_solid_source(cr.get(), color, opacity);
    cairo_stroke(cr.get());
}

// Blurs rows into the scratch plane, then columns back into the original, because blur_line cannot
// work in place. The plane holds one byte per pixel and exactly width bytes per row; a radius of 0
// or a plane that is too small leaves it unchanged.
void box_blur_alpha(std::span<std::uint8_t> plane, int width, int height, int radius) {
    if (width <= 0 || height <= 0 || radius <= 0 || plane.size() < std::size_t(width) * std::size_t(height)) return;
    std::vector<std::uint8_t> scratch(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        blur_line(plane.data() + std::ptrdiff_t(y) * width, scratch.data() + std::ptrdiff_t(y) * width, width, 1,
                  radius);
    for (int x = 0; x < width; ++x) blur_line(scratch.data() + x, plane.data() + x, height, width, radius);
}

Status write_png(const Canvas& canvas, const std::filesystem::path& path) {
    if (!canvas.valid()) return fail(AppError::io("The picture could not be drawn"));
    // Written beside the target so that the rename stays on one file system and replaces the old
    // picture in one step; a reader does not meet a half-written file.
    auto temp = base::unique_temp_beside(path, "png.tmp");
    cairo_surface_flush(canvas.surface());
    auto status = cairo_surface_write_to_png(canvas.surface(), temp.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        // A separate code, so that a failed removal does not replace cairo's status in the
        // message.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail(AppError::io(fmt::format("{}: {}", path.string(), cairo_status_to_string(status))));
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return fail(AppError::io(ec));
    }
    return {};
}

Result<Canvas> read_png(const std::filesystem::path& path) {
    // Cairo returns an error surface rather than null on failure, so the status is tested and the
    // surface is destroyed on that path too.
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    auto status = cairo_surface_status(image);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return fail(AppError::io(fmt::format("{}: {}", path.string(), cairo_status_to_string(status))));
    }
    // The loaded surface may have another pixel format, such as one without alpha; painting it
    // onto a new canvas gives the ARGB32 layout that the pixel functions rely on.
    Canvas canvas(cairo_image_surface_get_width(image), cairo_image_surface_get_height(image));
    {
        Context cr(canvas);
        if (cr) {
            cairo_set_source_surface(cr.get(), image, 0, 0);
            // SOURCE copies colour and alpha as they are instead of blending them over the canvas.
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr.get());
        }
    }
    cairo_surface_destroy(image);
    return canvas;
}

}  // namespace qb::motion
