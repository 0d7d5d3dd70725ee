// The drawing context, the curves every element shares, and the text-and-marker kinds: title,
// lower third, callout and location pin. Each kind has a fixed layout for a frame 1080 pixels
// wide (every length below is multiplied by the context's scale s), its own entry animation and
// its own exit during the last moments of the graphic.
#include "motion/motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/text.hpp"

namespace qb::motion {

namespace {

// The upper bound is applied last, so hi wins if lo should ever exceed it.
float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float cube(float v) { return v * v * v; }
// Taking the floor keeps negative input in range too: -0.25 gives 0.75, not -0.25.
float fract(float v) { return v - std::floor(v); }

bool is_blank(const std::optional<std::string>& text) { return !text || base::trim(*text).empty(); }

// Where callouts and pins may stand: pulled inside the frame's safe part.
Point anchor_point(const MotionContext& ctx, double x, double y) {
    // The clamp works on fractions of the frame, before scaling: x = 0.95 in a frame 1080 wide
    // becomes 0.86 and lands at 928.8. The right and lower limits are tighter than the left and
    // upper ones.
    return {clampf(static_cast<float>(x), 0.08f, 0.86f) * ctx.width,
            clampf(static_cast<float>(y), 0.15f, 0.78f) * ctx.height};
}

}  // namespace

MotionContext make_motion_context(const timeline::GraphicsTheme& theme, std::uint32_t width, std::uint32_t height) {
    MotionContext ctx;
    ctx.theme = theme;
    ctx.width = static_cast<float>(width);
    ctx.height = static_cast<float>(height);
    // Scale follows the width alone, so a 2160-wide frame doubles every length whatever its
    // height. Vertical positions are taken from ctx.height separately. The ink colour is not set
    // from the theme here and keeps its initial value.
    ctx.scale = ctx.width / 1080.0f;
    ctx.accent = parse_hex_color(theme.accent, rgb(0xF5, 0xB8, 0x3D));
    ctx.text = parse_hex_color(theme.text, white);
    return ctx;
}

// The flag is part of the font cache key. It changes the face's settings for the variable family,
// where headings are bolder and narrower than body text; for other families both flags lead to the
// same candidates.
Result<FontHandle> heading_font(const MotionContext& ctx) { return load_system_font(ctx.theme.heading_font, false); }
Result<FontHandle> body_font(const MotionContext& ctx) { return load_system_font(ctx.theme.body_font, true); }

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// The formula reaches just 1 - 2^-10, about 0.999, at p = 1, so the end is returned outright to
// let moving parts land exactly. Negative p would swing far below zero, which is why callers clamp
// first.
float ease_out_expo(float p) { return p >= 1.0f ? 1.0f : 1.0f - std::pow(2.0f, -10.0f * p); }

float ease_out_cubic(float p) { return 1.0f - cube(1.0f - p); }

// Both halves give 0.5 at p = 0.5, so the curve has no jump where the branches meet.
float ease_in_out_cubic(float p) { return p < 0.5f ? 4.0f * cube(p) : 1.0f - cube(2.0f - 2.0f * p) / 2.0f; }

// Starts at 0 and ends at 1 but overshoots on the way, more with a larger c. With c = 2.2 the peak
// is about 1.15, near p = 0.54.
float ease_out_back(float p, float c) { return 1.0f + (c + 1.0f) * cube(p - 1.0f) + c * (p - 1.0f) * (p - 1.0f); }

// Four parabolas joined where each reaches 1, at p = 1/2.75, 2/2.75, 2.5/2.75 and 1. The added
// constants are the low points between contacts (0.75, 0.9375, 0.984375), so they must change
// together with the offsets or the curve jumps.
float ease_out_bounce(float p) {
    constexpr float n = 7.5625f, d = 2.75f;
    if (p < 1.0f / d) return n * p * p;
    if (p < 2.0f / d) {
        p -= 1.5f / d;
        return n * p * p + 0.75f;
    }
    if (p < 2.5f / d) {
        p -= 2.25f / d;
        return n * p * p + 0.9375f;
    }
    p -= 2.625f / d;
    return n * p * p + 0.984375f;
}

float exit_progress(float t, float d) {
    // The exit takes 40% of the duration, held between 0.05 and 0.35. For d = 5 it starts at 4.65
    // and is half done at 4.825; for d = 0.5 it shrinks to 0.2 and starts at 0.3.
    const float w = clampf(0.4f * d, 0.05f, 0.35f);
    return clamp01((t - (d - w)) / w);
}

std::vector<std::string> wrap_text_lines(const Font& font, std::string_view text, float size, float max_width,
                                         float tracking) {
    std::vector<std::string> lines;
    std::string line;
    for (auto word : base::split_white(text)) {
        if (line.empty()) {
            // The first word of a line is taken unmeasured, so a word wider than max_width gets a
            // line of its own and overflows instead of being split. Text without words yields no
            // lines.
            line = word;
            continue;
        }
        std::string candidate = line + " " + std::string(word);
        if (measure_text(font, candidate, size, tracking) > max_width) {
            lines.push_back(std::move(line));
            line = word;
        } else {
            line = std::move(candidate);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<Point> arc_points(float a0, float turns, int segments, float wobble, Point centre, float rx, float ry) {
    std::vector<Point> points;
    // At least one segment, since n is a divisor below. Both ends are included, giving n + 1
    // points, so one full turn comes back to its start and the ring closes.
    const int n = std::max(segments, 1);
    points.reserve(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const float theta =
            a0 + static_cast<float>(i) * turns * 2.0f * std::numbers::pi_v<float> / static_cast<float>(n);
        // Whole multiples of theta bring the radius back to its starting value after a full turn,
        // so a wobbly ring still closes. A wobble of 0 leaves a plain ellipse.
        const float g = 1.0f + wobble * std::sin(3.0f * theta + 1.0f) + (wobble / 2.0f) * std::cos(5.0f * theta);
        points.push_back({centre.x + rx * g * std::cos(theta), centre.y + ry * g * std::sin(theta)});
    }
    return points;
}

float kinetic_word_stagger(std::size_t words, float d) {
    const float n = static_cast<float>(words);
    // The words share a window that grows with their number but takes at most 55% of the duration,
    // with a floor of 0.3 below. Ten words in d = 2 get a window of 1.1 and a stagger of 0.82 / 9,
    // about 0.09. The divisor's floor of 1 covers zero or one word.
    const float window = std::min(0.55f * d, 0.17f * n + 0.3f);
    return clampf((std::max(window, 0.3f) - 0.28f) / std::max(n - 1.0f, 1.0f), 0.05f, 0.2f);
}

// ---------------------------------------------------------------------------------------------
// Title: upper-case lines that rise into their windows one after another under a growing
// accent bar, and a subtitle that fades up below them.

Status draw_title(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindTitle& title, float t, float d) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const float e = exit_progress(t, d);
    auto heading = TRY(heading_font(ctx));
    const std::string text = base::to_upper(title.text);
    const float size = 120 * s, tracking = 0.01f;
    const auto lines = wrap_text_lines(*heading, text, size, 880 * s, tracking);
    const float n = static_cast<float>(lines.size());
    const float L = 1.02f * size;
    const float yc = clampf(static_cast<float>(title.y), 0.2f, 0.68f) * H;
    // Centres the block of lines on yc. At scale 1, two lines of 122.4 centred on 960 start at
    // 837.6; the bar and the subtitle are placed from T and move with it.
    const float T = yc - n * L / 2;

    const float bar = 130 * s * ease_out_expo(clamp01(2 * t)) * (1 - cube(e));
    const Point bar_points[] = {{W / 2 - bar / 2, T - 34 * s}, {W / 2 + bar / 2, T - 34 * s}};
    stroke_polyline(canvas, bar_points, 0, 1, 8 * s, ctx.accent, 1);

    // p is the padding around a line in its layer, and m the distance it travels. Padding plus one
    // line height is enough to carry the capitals out of the window, below it on entry and above
    // it on exit.
    const float p = 24 * s, m = p + L;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float fi = static_cast<float>(i);
        const float wi = measure_text(*heading, lines[i], size, tracking);
        // 48 * s is twice the padding p; rounding up keeps the last fraction of a pixel of the
        // glyphs.
        Canvas layer = new_layer(std::ceil(wi + 48 * s), std::ceil(L + 48 * s));
        draw_text(layer, *heading, lines[i], size, tracking, p, 0.9f * size + p, TextAnchor::left, 1, 0, ctx.text, 1);
        const float Yi = T + fi * L - p + 6 * s;
        // Each line starts 0.09 after the one above and takes 0.55, so the third runs from 0.24 to
        // 0.79.
        const float ai = clamp01((t - 0.06f - 0.09f * fi) / 0.55f);
        // Lines leave 0.04 apart, timed from a fixed 0.35 before the end. That matches the window
        // of exit_progress once d is 0.875 or more; shorter titles have a shorter window there.
        const float bi = clamp01((t - (d - 0.35f) - 0.04f * fi) / 0.28f);
        const float left = W / 2 - wi / 2 - p;
        draw_image_in_rect(canvas, layer, {left, Yi, wi + 2 * p, L + 1.4f * p}, left,
                           Yi + (1 - ease_out_expo(ai)) * m - cube(bi) * m, 1);
    }

    if (!is_blank(title.subtitle)) {
        // The body font is loaded just when a subtitle needs it. A failure here returns after the
        // bar and the title lines are already on the canvas.
        auto body = TRY(body_font(ctx));
        const float sub_size = 44 * s;
        const auto sub_lines = wrap_text_lines(*body, *title.subtitle, sub_size, 820 * s, 0);
        // One factor drives both opacity and offset, so the subtitle rises 14 * s while fading in
        // and sinks back while fading out.
        const float f = cube(1 - e) * ease_out_cubic(clamp01((t - 0.35f) / 0.45f));
        for (std::size_t j = 0; j < sub_lines.size(); ++j) {
            const float baseline = T + n * L + 50 * s + static_cast<float>(j) * 1.3f * sub_size + (1 - f) * 14 * s;
            draw_text(canvas, *body, sub_lines[j], sub_size, 0, W / 2, baseline, TextAnchor::centre, 1, 0, ctx.text,
                      0.88f * f);
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Lower third: an accent bar grows down, the name slides out from behind it, the subtitle
// drifts in beside it.

Status draw_lower_third(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindLowerThird& lower, float t,
                        float d) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const float e = exit_progress(t, d);
    auto heading = TRY(heading_font(ctx));
    const std::string title = base::to_upper(lower.title);
    const float title_size = 74 * s, sub_size = 40 * s, tracking = 0.02f;
    const bool subtitle = !is_blank(lower.subtitle);
    const float wt = measure_text(*heading, title, title_size, tracking);

    const float bar_top = 0.64f * H - title_size;
    const float full = 1.1f * title_size + (subtitle ? 1.5f * sub_size : 0.0f);
    // The bar retracts in the last 0.175, half the time given to the name, so it is still standing
    // while most of the name slides back.
    const float q = clamp01((t - (d - 0.175f)) / 0.175f);
    const float bar_height = full * ease_out_expo(clamp01(t / 0.35f)) * (1 - cube(q));
    fill_path(canvas, rounded_rect(0.075f * W, bar_top, 10 * s, bar_height, 3 * s), ctx.accent, 1);

    const float box_height = 1.5f * title_size;
    Canvas box = new_layer(std::ceil(wt + 32 * s), std::ceil(box_height));
    draw_text(box, *heading, title, title_size, tracking, 16 * s, 1.05f * title_size, TextAnchor::left, 1, 0, ctx.text,
              1);
    // The window starts 16 * s right of the bar's left edge, clear of its 10 * s width. The 1.05
    // matches the baseline inside the box, which puts the title's baseline exactly at 0.64 of the
    // height.
    const float xb = 0.075f * W + 16 * s, yb = 0.64f * H - 1.05f * title_size, bw = wt + 32 * s;
    const float r = clamp01((t - (d - 0.35f)) / 0.28f);
    // The window stays put while the image moves: one full box width to the left hides the name
    // completely. It slides in from 0.15 to 0.65 and goes back the same way at the end.
    const float origin = xb - (1 - ease_out_expo(clamp01(2 * (t - 0.15f)))) * bw - cube(r) * bw;
    draw_image_in_rect(canvas, box, {xb, yb, bw, box_height}, origin, yb, 1);

    if (subtitle) {
        auto body = TRY(body_font(ctx));
        const float f = cube(1 - e) * ease_out_cubic(clamp01((t - 0.35f) / 0.4f));
        // Settles at the same left edge as the title text, 16 * s of window offset plus 16 * s
        // inside the box, after drifting in from 20 * s further right.
        draw_text(canvas, *body, *lower.subtitle, sub_size, tracking, 0.075f * W + 32 * s + (1 - f) * 20 * s,
                  0.64f * H + 1.45f * sub_size, TextAnchor::left, 1, 0, ctx.text, 0.85f * f);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Callout: a dot pops at the point with a pulsing ring, a leader draws out from it and a white
// label box wipes open at its end.

Status draw_callout(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindCallout& callout, float t,
                    float d) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const float e = exit_progress(t, d);
    const float fade = cube(1 - e);
    const Point P = anchor_point(ctx, callout.x, callout.y);
    // The leader heads for the roomier side: rightwards from points left of 0.55 of the width, and
    // upwards unless the point lies in the top 30%.
    const float dx = P.x < 0.55f * W ? 1.0f : -1.0f;
    const float dy = P.y > 0.3f * H ? -1.0f : 1.0f;

    const float k = ease_out_back(clamp01(t / 0.3f), 2.2f);
    fill_circle(canvas, P.x, P.y, 13 * s * k, ctx.accent, fade);
    fill_circle(canvas, P.x, P.y, 6 * s * k, white, fade);

    // The pulse depends on t alone, so any frame can be drawn by itself. The ring grows from 14 *
    // s to 48 * s and reaches zero opacity as the phase wraps, which hides the restart.
    const float phi = fract(0.9f * t);
    const float ring = 14 * s + 34 * s * ease_out_cubic(phi);
    const auto ring_points = arc_points(0, 1, 96, 0, P, ring, ring);
    stroke_polyline(canvas, ring_points, 0, 1, 3 * s, ctx.accent, (1 - phi) * 0.7f * fade);

    const Point E{P.x + 70 * s * dx, P.y + 70 * s * dy};
    const Point F{E.x + 90 * s * dx, E.y};
    const Point leader[] = {P, E, F};
    // The two fractions are the start and end of the visible stretch. The end runs out to the
    // label from 0.15 to 0.55; on exit the start follows it, erasing the line from the dot onwards
    // at constant opacity.
    stroke_polyline(canvas, leader, 1 - cube(1 - e), ease_in_out_cubic(clamp01((t - 0.15f) / 0.4f)), 5 * s, white,
                    0.95f);

    const float lab = ease_out_expo(clamp01((t - 0.45f) / 0.45f));
    // Until 0.45 there is no label, so the font loading and layout are skipped.
    if (lab <= 0) return {};
    auto body = TRY(body_font(ctx));
    const float size = 44 * s, pad = 22 * s;
    const auto lines = wrap_text_lines(*body, callout.text, size, 520 * s, 0);
    float widest = 0;
    for (const auto& line : lines) widest = std::max(widest, measure_text(*body, line, size, 0));
    const float bw = 2 * pad + widest;
    // At scale 1 a single line gives 26.4 + 57.2 = 83.6. The line step of 1.3 * size must match
    // the baselines below, or the text drifts out of the box.
    const float bh = 1.2f * pad + static_cast<float>(lines.size()) * 1.3f * size;
    Canvas box = new_layer(std::ceil(bw + 4), std::ceil(bh + 4));
    fill_path(box, rounded_rect(0, 0, bw, bh, 10 * s), white, 0.96f);
    for (std::size_t j = 0; j < lines.size(); ++j)
        draw_text(box, *body, lines[j], size, 0, pad, 0.6f * pad + size + static_cast<float>(j) * 1.3f * size,
                  TextAnchor::left, 1, 0, ctx.ink, 1);
    const float bx = dx > 0 ? F.x + 8 * s : F.x - 8 * s - bw;
    const float by = F.y - bh / 2;
    // Only the window widens; the box is drawn at bx throughout, so its text stays still. A box
    // left of the leader keeps its right edge fixed: with bw = 300 and lab = 0.5 the window starts
    // at bx + 150.
    const float window_x = dx > 0 ? bx : bx + bw - lab * bw;
    draw_image_in_rect(canvas, box, {window_x, by, lab * bw, bh + 2}, bx, by, fade);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Location pin: the pin drops in with a bounce onto its shadow, rings spread on the ground and
// a dark label box wipes open beside it; at the end it lifts away.

Status draw_location_pin(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindLocationPin& pin, float t,
                         float d) {
    const float s = ctx.scale, W = ctx.width;
    const float e = exit_progress(t, d);
    const float fade = cube(1 - e);
    const Point P = anchor_point(ctx, pin.x, pin.y);
    const float a = clamp01(t / 0.7f);
    // The pin falls from 280 * s above its point by 0.7, and rises 120 * s during the exit. Head,
    // shadow and label all follow from tip_y.
    const float tip_y = P.y - 280 * s * (1 - ease_out_bounce(a)) - 120 * s * cube(e);
    const float fi = std::min(t / 0.12f, 1.0f) * fade;

    // The shadow narrows and pales with height: 1/3 at the start of the drop, 1 on the ground.
    // Drop and lift together stay within 400 * s, so the divisor of 420 * s keeps k positive even
    // if a short graphic overlaps them.
    const float k = 1 - (P.y - tip_y) / (420 * s);
    auto shadow = ellipse_path(P.x - 26 * s * k, P.y - 8 * s, P.x + 26 * s * k, P.y + 8 * s);
    if (!shadow) shadow = ellipse_path(P.x, P.y, P.x + 1, P.y + 1);
    fill_path(canvas, shadow, ctx.ink, std::max(k, 0.0f) * 0.4f * fi);

    if (t > 0.6f) {
        const float phi0 = (t - 0.6f) / 1.4f;
        // Two rings half a cycle of 1.4 apart, so one is well spread while the other is starting.
        for (float phase : {fract(phi0), fract(phi0 + 0.5f)}) {
            const float rx = 18 * s + 120 * s * ease_out_cubic(phase);
            const auto ring = arc_points(0, 1, 96, 0, P, rx, 0.42f * rx);
            stroke_polyline(canvas, ring, 0, 1, 4 * s, ctx.accent, (1 - phase) * 0.8f * fade);
        }
    }

    const float r = 34 * s;
    const float hy = tip_y - 66 * s;
    // Head and point as one shape: both contours turn the same way, so the non-zero rule joins
    // them where they overlap instead of cutting a hole there.
    PathBuilder body_path;
    add_circle(body_path, P.x, hy, r, false);
    // The upper corners lie about 0.987 * r from the head's centre, just inside the circle, so
    // they do not stick out of the outline.
    body_path.move_to(P.x - 0.82f * r, hy + 0.55f * r);
    body_path.line_to(P.x, tip_y);
    body_path.line_to(P.x + 0.82f * r, hy + 0.55f * r);
    body_path.close();
    fill_path(canvas, std::move(body_path).finish(), ctx.accent, fi);
    fill_circle(canvas, P.x, hy, 0.36f * r, white, fi);

    const float lp = ease_out_expo(clamp01((t - 0.65f) / 0.45f));
    // Trimming serves the test alone; the label is measured and drawn with its own spaces.
    if (lp <= 0 || base::trim(pin.label).empty()) return {};
    auto font = TRY(body_font(ctx));
    const float size = 42 * s, tracking = 0.02f;
    const float tw = measure_text(*font, pin.label, size, tracking);
    // The width holds the 10 * s accent stripe and 22 * s of padding on each side of the text,
    // hence the text start of 32 * s below.
    const float bw = 2 * 22 * s + tw + 10 * s, bh = 1.55f * size;
    Canvas box = new_layer(std::ceil(bw + 4), std::ceil(bh + 4));
    fill_path(box, rounded_rect(0, 0, bw, bh, 10 * s), ctx.ink, 0.88f);
    fill_path(box, rounded_rect(0, 0, 10 * s, bh, 4 * s), ctx.accent, 1);
    // Adding half the cap height to the middle centres the capitals rather than the em square: at
    // scale 1 with a cap height of 0.7, the baseline is 32.55 + 14.7 = 47.25.
    draw_text(box, *font, pin.label, size, tracking, 32 * s, bh / 2 + font->cap_height() * size / 2, TextAnchor::left,
              1, 0, white, 1);
    const bool right_of_pin = P.x < 0.55f * W;
    const float bx = right_of_pin ? P.x + 54 * s : P.x - 54 * s - bw;
    // Centred on the head, so the label lifts away with the pin.
    const float by = hy - bh / 2;
    const float window_x = right_of_pin ? bx : bx + bw - lp * bw;
    draw_image_in_rect(canvas, box, {window_x, by, lp * bw, bh + 2}, bx, by, fade);
    return {};
}

}  // namespace qb::motion
