// Shapes and frames: hand-drawn annotations that draw themselves on and are erased from their
// start as they leave, and full-frame looks (letterbox bars, film-strip edges, a camera
// viewfinder). Lengths are for a frame 1080 pixels wide.
#include "motion/motion.hpp"

#include <cmath>

#include <fmt/format.h>

#include "motion/drawing.hpp"

namespace qb::motion {

using drawing::clampf;
using drawing::cube;
using drawing::fract;

namespace {

// The vector v turned by `radians` (clockwise on screen, y growing downwards).
Point turned(Point v, float radians) {
    const float c = std::cos(radians), sn = std::sin(radians);
    return {v.x * c - v.y * sn, v.x * sn + v.y * c};
}

// The arrow: a shaft curving away from the straight line, and a head that pops open once the
// shaft is nearly drawn and shrinks away as the shaft is erased.
void draw_arrow(Canvas& canvas, const MotionContext& ctx, Point A, Point B, float from, float L, float dd, float t,
                float e, float width, Color color) {
    const Point D{B.x - A.x, B.y - A.y};
    const Point C{(A.x + B.x) / 2 - 0.14f * D.y, (A.y + B.y) / 2 + 0.14f * D.x};
    const auto shaft = bezier_points(A, C, B);
    stroke_polyline(canvas, shaft, from, std::min(1.12f * L, 1.0f), width, color, 1);

    const float hp = clamp01((t - 0.82f * dd) / 0.22f);
    const float k = cube(1 - e) * ease_out_back(hp, 2);
    if (k <= 0) return;
    const float hl = std::min(44 * ctx.scale, 0.4f * std::max(std::hypot(D.x, D.y), 1.0f)) * k;
    const Point BC{B.x - C.x, B.y - C.y};
    const float length = std::max(std::hypot(BC.x, BC.y), 1.0f);
    const Point v{BC.x / length, BC.y / length};
    for (float angle : {-0.5f, 0.5f}) {
        const Point r = turned(v, angle);
        const Point barb[] = {B, {B.x - hl * r.x, B.y - hl * r.y}};
        stroke_polyline(canvas, barb, 0, 1, width, color, 1);
    }
}

// A film-strip edge: a dark strip with rounded sprocket holes cut out of it.
Canvas film_strip(const MotionContext& ctx, float strip_width, float scroll) {
    const float s = ctx.scale, H = ctx.height;
    Canvas strip = new_layer(strip_width, H);
    fill_path(strip, rounded_rect(0, 0, strip_width, H, 0), rgb(0x0C, 0x0C, 0x0E), 0.9f);
    const float pitch = 96 * s;
    if (!(pitch > 0)) return strip;
    for (float y = scroll; y < H; y += pitch)
        clear_path(strip, rounded_rect(0.27f * strip_width, y, 0.46f * strip_width, 44 * s, 7 * s));
    return strip;
}

Status draw_viewfinder(Canvas& canvas, const MotionContext& ctx, bool rec, float t, float alpha) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const float m = 58 * s;
    const float XL = m, XR = W - m, YT = 1.6f * m, YB = H - 3.4f * m;
    const float ka = (rec ? 60 : 96) * s;
    // The corners settle inwards from 8 % further out.
    const float z = 1 + 0.08f * (1 - ease_out_expo(clamp01(2 * t)));
    const Point c{W / 2, H / 2};
    auto zoomed = [&](float x, float y) { return Point{c.x + z * (x - c.x), c.y + z * (y - c.y)}; };
    const Point corners[4][3] = {
        {zoomed(XL, YT + ka), zoomed(XL, YT), zoomed(XL + ka, YT)},
        {zoomed(XR - ka, YT), zoomed(XR, YT), zoomed(XR, YT + ka)},
        {zoomed(XR, YB - ka), zoomed(XR, YB), zoomed(XR - ka, YB)},
        {zoomed(XL + ka, YB), zoomed(XL, YB), zoomed(XL, YB - ka)},
    };
    for (const auto& corner : corners) stroke_polyline(canvas, corner, 0, 1, 6 * s, white, 0.92f * alpha);
    if (!rec) {
        const Point across[] = {{W / 2 - 22 * s, H / 2}, {W / 2 + 22 * s, H / 2}};
        const Point down[] = {{W / 2, H / 2 - 22 * s}, {W / 2, H / 2 + 22 * s}};
        stroke_polyline(canvas, across, 0, 1, 3 * s, white, 0.55f * alpha);
        stroke_polyline(canvas, down, 0, 1, 3 * s, white, 0.55f * alpha);
    }
    const float x0 = m + 34 * s, yr = 1.6f * m + 62 * s;
    if (fract(1.6f * t) < 0.62f) fill_circle(canvas, x0, yr - 13 * s, 13 * s, rgb(0xEB, 0x28, 0x28), alpha);
    auto body = TRY(body_font(ctx));
    draw_text(canvas, *body, "REC", 40 * s, 0.08f, x0 + 26 * s, yr, TextAnchor::left, 1, 0, white, alpha);
    draw_text(canvas, *body, viewfinder_timecode(t), 34 * s, 0.04f, x0 - 8 * s, yr + 50 * s, TextAnchor::left, 1, 0,
              white, 0.85f * alpha);
    return {};
}

}  // namespace

std::vector<Point> bezier_points(Point a, Point c, Point b) {
    std::vector<Point> points;
    points.reserve(49);
    for (int i = 0; i <= 48; ++i) {
        const float u = static_cast<float>(i) / 48.0f, v = 1 - u;
        points.push_back({v * v * a.x + 2 * v * u * c.x + u * u * b.x, v * v * a.y + 2 * v * u * c.y + u * u * b.y});
    }
    return points;
}

std::vector<Point> underline_points(float x, float y, float w, float h, float scale) {
    std::vector<Point> points;
    points.reserve(41);
    for (int i = 0; i <= 40; ++i) {
        const float l = static_cast<float>(i) / 40.0f;
        points.push_back({x + w * l, y + h + 10 * scale * (1 - l) + 3 * scale * std::sin(9 * l)});
    }
    return points;
}

float shape_draw_on_time(double draw_on, float d) {
    if (!(draw_on > 0)) return 0.01f;
    return std::min(std::max(d - 0.4f, 0.2f), std::max(static_cast<float>(draw_on), 0.15f));
}

float shape_stroke_width(double stroke, float scale) { return clampf(static_cast<float>(stroke), 2, 40) * scale; }

std::string viewfinder_timecode(float t) {
    const auto whole = static_cast<std::uint64_t>(std::max(std::floor(t), 0.0f));
    const auto frames = static_cast<std::uint64_t>(std::max(std::floor(30 * t), 0.0f)) % 30;
    return fmt::format("00:{:02}:{:02}:{:02}", whole / 60, whole % 60, frames);
}

void draw_shape(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindShape& shape, float t, float d) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const Color color = shape.color ? parse_hex_color(*shape.color, ctx.accent) : ctx.accent;
    const float sw = shape_stroke_width(shape.stroke, s);
    const float dd = shape_draw_on_time(shape.draw_on, d);
    const float L = ease_in_out_cubic(clamp01(t / dd));
    const float e = exit_progress(t, d);
    // Drawn on from its start; during the exit erased from its start towards its end.
    const float a = 1 - cube(1 - e);
    const float X = static_cast<float>(shape.x) * W, Y = static_cast<float>(shape.y) * H;
    const float Wp = static_cast<float>(shape.w) * W, Hp = static_cast<float>(shape.h) * H;
    const Point end{static_cast<float>(shape.x2) * W, static_cast<float>(shape.y2) * H};
    auto stroke = [&](std::span<const Point> points, float from, float to) {
        stroke_polyline(canvas, points, from, to, sw, color, 1);
    };

    if (shape.shape == "box") {
        const float o = 14 * s;
        const Point box[] = {
            {X - o, Y - o}, {X + Wp + o, Y - o}, {X + Wp + o, Y + Hp + o}, {X - o, Y + Hp + o}, {X - o, Y - o}};
        stroke(box, a, L);
    } else if (shape.shape == "circle") {
        // A little more than one turn, so the end overlaps the start as a quick hand draws it.
        const auto loop = arc_points(-1.9f, 1.08f, 96, 0.035f, {X + Wp / 2, Y + Hp / 2}, 1.14f * Wp / 2 + 12 * s,
                                     1.2f * Hp / 2 + 12 * s);
        stroke(loop, a, L);
    } else if (shape.shape == "arrow") {
        draw_arrow(canvas, ctx, {X, Y}, end, a, L, dd, t, e, sw, color);
    } else if (shape.shape == "cross") {
        // The second diagonal starts once the first is complete.
        const Point first[] = {{X, Y}, {X + Wp, Y + Hp}};
        const Point second[] = {{X + Wp, Y}, {X, Y + Hp}};
        stroke(first, a, std::min(2 * L, 1.0f));
        stroke(second, a, std::max(2 * L - 1, 0.0f));
    } else if (shape.shape == "bracket") {
        const float margin = 22 * s;
        const float L0 = X - margin, R0 = X + Wp + margin, T0 = Y - margin, B0 = Y + Hp + margin;
        const float k = clampf(0.18f * Wp, 20 * s, 70 * s);
        const Point left[] = {{L0 + k, T0}, {L0, T0}, {L0, B0}, {L0 + k, B0}};
        const Point right[] = {{R0 - k, T0}, {R0, T0}, {R0, B0}, {R0 - k, B0}};
        stroke(left, a, L);
        stroke(right, a, L);
    } else if (shape.shape == "underline") {
        stroke(underline_points(X, Y, Wp, Hp, s), a, L);
    } else {
        const Point line[] = {{X, Y}, end};
        stroke(line, a, L);
    }
}

Status draw_frame(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindFrame& frame, float t, float d) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const float e = exit_progress(t, d);
    const float alpha = ease_out_cubic(clamp01(t / 0.4f)) * cube(1 - e);
    if (frame.style == "letterbox") {
        // The bars slide in from the edges and retract at the end.
        const float bh = 0.115f * H * ease_out_cubic(clamp01(t / 0.6f)) * (1 - cube(e));
        if (bh <= 0.5f) return {};
        fill_path(canvas, rounded_rect(0, 0, W, bh, 0), rgb(0, 0, 0), 1);
        fill_path(canvas, rounded_rect(0, H - bh, W, bh, 0), rgb(0, 0, 0), 1);
        return {};
    }
    if (frame.style == "film") {
        // The strips slide in from outside the frame and out again during the exit, while the
        // holes run downwards at 140s pixels a second.
        const float sw = 66 * s;
        const float off = 66 * s * ((1 - ease_out_expo(clamp01(2 * t))) + cube(e));
        const float pitch = 96 * s;
        const float scroll = std::fmod(140 * s * t, pitch) - pitch;
        const Canvas strip = film_strip(ctx, sw, scroll);
        draw_image(canvas, strip, -off, 0, 1);
        draw_image(canvas, strip, W - sw + off, 0, 1);
        return {};
    }
    return draw_viewfinder(canvas, ctx, frame.style == "rec", t, alpha);
}

}  // namespace qb::motion
