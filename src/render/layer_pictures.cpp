// The still pictures of placed layers, drawn with Cairo: a soft drop shadow and a border frame,
// both turned with the layer, and the shape mask. Cairo draws premultiplied ARGB; the files hold
// straight-alpha 8-bit RGBA, written with libpng (Cairo's own writer drops the alpha channel of
// an opaque picture, so the mask would come out as RGB).
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>

#include "base/base.hpp"
#include "render/scene_layers.hpp"

namespace qb::render::scene {

namespace {

using timeline::Layer;

// Pictures at least this wide are refused before the rasterizer is asked.
constexpr std::uint64_t max_picture_width = 536'870'912;
// The distance of a cubic's control points from the ends of a quarter circle, per unit radius.
constexpr float kappa = 0.5522848f;

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// A cleared ARGB picture and its drawing context; nothing when Cairo cannot hold the size.
struct Canvas {
    Surface surface;
    Context cr;
    int width = 0;
    int height = 0;
};

std::optional<Canvas> make_canvas(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width >= max_picture_width || height >= max_picture_width) return std::nullopt;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Context cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return Canvas{std::move(surface), std::move(cr), static_cast<int>(width), static_cast<int>(height)};
}

// The canvas as straight-alpha RGBA bytes, row by row.
std::string straight_rgba(Canvas& canvas) {
    cairo_surface_flush(canvas.surface.get());
    const unsigned char* data = cairo_image_surface_get_data(canvas.surface.get());
    const int stride = cairo_image_surface_get_stride(canvas.surface.get());
    std::string rgba(static_cast<std::size_t>(canvas.width) * canvas.height * 4, '\0');
    std::size_t out = 0;
    for (int y = 0; y < canvas.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < canvas.width; ++x) {
            const std::uint32_t argb = row[x];
            const std::uint32_t a = argb >> 24;
            auto unpremultiply = [a](std::uint32_t c) -> char {
                return static_cast<char>(a == 0 ? 0 : (c * 255 + a / 2) / a);
            };
            rgba[out++] = unpremultiply((argb >> 16) & 0xFF);
            rgba[out++] = unpremultiply((argb >> 8) & 0xFF);
            rgba[out++] = unpremultiply(argb & 0xFF);
            rgba[out++] = static_cast<char>(a);
        }
    }
    return rgba;
}

Status write_png(Canvas& canvas, const std::filesystem::path& file) {
    const std::string rgba = straight_rgba(canvas);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.width);
    image.height = static_cast<png_uint_32>(canvas.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return fail(AppError::other(std::string("Layer mask: ") + image.message));
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr))
        return fail(AppError::other(std::string("Layer mask: ") + image.message));
    bytes.resize(size);
    if (auto written = base::write_file_atomic(file, bytes); !written)
        return fail(AppError::other("Layer mask: " + written.error().display()));
    return {};
}

// Rounded half away from zero, at least 2, raised to even.
std::uint64_t even_extent(double value) {
    double r = std::round(value);
    if (!(r >= 2.0)) r = 2.0;
    r = std::min(r, 9.0e15);
    auto size = static_cast<std::uint64_t>(r);
    return size + (size & 1u);
}

// The canvas that holds the layer and its pad on every side once turned by `radians`, with the
// layer's rectangle in its middle.
struct Turned {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double radians = 0.0;
    double left = 0.0;
    double top = 0.0;
};

Turned turned_canvas(const Layer& layer, const LayerFrame& frame) {
    Turned t;
    t.radians = layer.rotation * std::numbers::pi / 180.0;
    const double cw = frame.lw + 2.0 * frame.pad;
    const double ch = frame.lh + 2.0 * frame.pad;
    const double c = std::abs(std::cos(t.radians));
    const double s = std::abs(std::sin(t.radians));
    t.width = even_extent(cw * c + ch * s + 2);
    t.height = even_extent(cw * s + ch * c + 2);
    t.left = (static_cast<double>(t.width) - frame.lw) / 2;
    t.top = (static_cast<double>(t.height) - frame.lh) / 2;
    return t;
}

// Turns what is drawn next clockwise about the canvas centre, as ffmpeg's rotate filter turns
// the layer (y points down, so a positive angle in Cairo is clockwise on screen).
void turn(const Canvas& canvas, double radians) {
    cairo_translate(canvas.cr.get(), canvas.width / 2.0, canvas.height / 2.0);
    cairo_rotate(canvas.cr.get(), radians);
    cairo_translate(canvas.cr.get(), -canvas.width / 2.0, -canvas.height / 2.0);
}

bool finite(float v) { return std::isfinite(v); }

// The ellipse inscribed in a rectangle, as four quarter curves.
std::optional<ShapePath> ellipse_path(float x, float y, float w, float h) {
    if (!finite(x) || !finite(y) || !finite(w) || !finite(h) || w < 0 || h < 0) return std::nullopt;
    const float rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
    const float kx = rx * kappa, ky = ry * kappa;
    using K = PathPiece::Kind;
    ShapePath path;
    path.push_back({K::move, {cx + rx, 0, 0}, {cy, 0, 0}});
    path.push_back({K::curve, {cx + rx, cx + kx, cx}, {cy + ky, cy + ry, cy + ry}});
    path.push_back({K::curve, {cx - kx, cx - rx, cx - rx}, {cy + ry, cy + ky, cy}});
    path.push_back({K::curve, {cx - rx, cx - kx, cx}, {cy - ky, cy - ry, cy - ry}});
    path.push_back({K::curve, {cx + kx, cx + rx, cx + rx}, {cy - ry, cy - ky, cy}});
    path.push_back({K::close, {}, {}});
    return path;
}

// The outline of a rectangle in the layer's mask shape; `radius` serves the rounded shapes
// (the caller's corner radius for a rounded mask, its own for the plain one).
std::optional<ShapePath> mask_shape(const timeline::LayerMask& mask, double x, double y, double w, double h,
                                    double radius) {
    if (std::holds_alternative<timeline::LayerMaskCircle>(mask))
        return ellipse_path(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
    return rounded_rect_path(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                             static_cast<float>(radius));
}

double rounded_radius(const timeline::LayerMask& mask, double scale) {
    if (const auto* rounded = std::get_if<timeline::LayerMaskRounded>(&mask)) return rounded->radius * scale;
    return 0.0;
}

void trace(const Canvas& canvas, const ShapePath& path) {
    cairo_t* cr = canvas.cr.get();
    cairo_new_path(cr);
    for (const PathPiece& piece : path) {
        switch (piece.kind) {
            case PathPiece::Kind::move: cairo_move_to(cr, piece.x[0], piece.y[0]); break;
            case PathPiece::Kind::line: cairo_line_to(cr, piece.x[0], piece.y[0]); break;
            case PathPiece::Kind::curve:
                cairo_curve_to(cr, piece.x[0], piece.y[0], piece.x[1], piece.y[1], piece.x[2], piece.y[2]);
                break;
            case PathPiece::Kind::close: cairo_close_path(cr); break;
        }
    }
}

// A colour text "#RRGGBB" (any number of leading "#", an optional "+", then hexadecimal digits
// only) as red, green and blue from its low 24 bits; white for anything else.
void set_border_colour(cairo_t* cr, std::string_view text) {
    while (text.starts_with('#')) text.remove_prefix(1);
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) value = 0xFFFFFF;
    cairo_set_source_rgba(cr, ((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
                          1.0);
}

}  // namespace

std::optional<ShapePath> rounded_rect_path(float x, float y, float w, float h, float radius) {
    using K = PathPiece::Kind;
    const float r = std::min({radius, w / 2, h / 2});
    ShapePath path;
    if (!(r > 0.01f)) {
        if (!finite(x) || !finite(y) || !finite(w) || !finite(h) || w < 0 || h < 0) return std::nullopt;
        path.push_back({K::move, {x, 0, 0}, {y, 0, 0}});
        path.push_back({K::line, {x + w, 0, 0}, {y, 0, 0}});
        path.push_back({K::line, {x + w, 0, 0}, {y + h, 0, 0}});
        path.push_back({K::line, {x, 0, 0}, {y + h, 0, 0}});
        path.push_back({K::close, {}, {}});
        return path;
    }
    const float k = r * kappa;
    const float right = x + w, bottom = y + h;
    path.push_back({K::move, {x + r, 0, 0}, {y, 0, 0}});
    path.push_back({K::line, {right - r, 0, 0}, {y, 0, 0}});
    path.push_back({K::curve, {right - r + k, right, right}, {y, y + r - k, y + r}});
    path.push_back({K::line, {right, 0, 0}, {bottom - r, 0, 0}});
    path.push_back({K::curve, {right, right - r + k, right - r}, {bottom - r + k, bottom, bottom}});
    path.push_back({K::line, {x + r, 0, 0}, {bottom, 0, 0}});
    path.push_back({K::curve, {x + r - k, x, x}, {bottom, bottom - r + k, bottom - r}});
    path.push_back({K::line, {x, 0, 0}, {y + r, 0, 0}});
    path.push_back({K::curve, {x, x + r - k, x + r}, {y + r - k, y, y}});
    path.push_back({K::close, {}, {}});
    for (const PathPiece& piece : path)
        for (int p = 0; p < 3; ++p)
            if (!finite(piece.x[p]) || !finite(piece.y[p])) return std::nullopt;
    return path;
}

Status write_shadow_picture(const Layer& layer, const LayerFrame& frame, double scale,
                            const std::filesystem::path& file) {
    const Turned t = turned_canvas(layer, frame);
    auto canvas = make_canvas(t.width, t.height);
    if (!canvas) return fail(AppError::other("Shadow: invalid size"));
    const double spread = layer.shadow * 40 * scale;
    const double drop = layer.shadow * 14 * scale;
    const double alpha = std::clamp(std::min(0.085 * layer.shadow, 0.2), 0.0, 1.0);
    const bool rounded = std::holds_alternative<timeline::LayerMaskRounded>(layer.mask);
    const double radius = rounded_radius(layer.mask, scale);
    turn(*canvas, t.radians);
    cairo_set_source_rgba(canvas->cr.get(), 0, 0, 0, alpha);
    cairo_set_fill_rule(canvas->cr.get(), CAIRO_FILL_RULE_WINDING);
    // Fourteen bands from the widest and faintest in: where they overlap the shadow darkens.
    for (int i = 13; i >= 0; --i) {
        const double d = i * spread / 14 - 0.35 * spread;
        const double corner = rounded ? std::max(d + radius, 0.0) : std::max(d, 0.0);
        auto shape = mask_shape(layer.mask, t.left - d, t.top + drop - d, frame.lw + 2 * d, frame.lh + 2 * d, corner);
        if (!shape) continue;
        trace(*canvas, *shape);
        cairo_fill(canvas->cr.get());
    }
    return write_png(*canvas, file);
}

Status write_mask_picture(const Layer& layer, const LayerFrame& frame, double scale,
                          const std::filesystem::path& file) {
    auto canvas = make_canvas(frame.lw, frame.lh);
    if (!canvas) return fail(AppError::other("Mask: invalid size"));
    cairo_t* cr = canvas->cr.get();
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    auto shape = mask_shape(layer.mask, 0, 0, frame.lw, frame.lh, std::max(rounded_radius(layer.mask, scale), 0.0));
    if (shape) {
        trace(*canvas, *shape);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }
    return write_png(*canvas, file);
}

Status write_border_picture(const Layer& layer, const LayerFrame& frame, double scale,
                            const std::filesystem::path& file) {
    const Turned t = turned_canvas(layer, frame);
    auto canvas = make_canvas(t.width, t.height);
    if (!canvas) return fail(AppError::other("Frame: invalid size"));
    cairo_t* cr = canvas->cr.get();
    const double b = layer.border ? layer.border->width * scale : 0.0;
    // The stroke's inner edge lies half a pixel inside the layer, so no seam shows between them.
    const double h = b / 2 - 0.5;
    const bool rounded = std::holds_alternative<timeline::LayerMaskRounded>(layer.mask);
    const double corner = rounded ? std::max(h + rounded_radius(layer.mask, scale), 0.0) : std::max(h, 0.0);
    turn(*canvas, t.radians);
    auto shape = mask_shape(layer.mask, t.left - h, t.top - h, frame.lw + 2 * h, frame.lh + 2 * h, corner);
    if (shape) {
        trace(*canvas, *shape);
        set_border_colour(cr, layer.border ? std::string_view(layer.border->color) : std::string_view());
        cairo_set_line_width(cr, std::max(b, 1.0));
        cairo_set_miter_limit(cr, 4);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    }
    return write_png(*canvas, file);
}

}  // namespace qb::render::scene
