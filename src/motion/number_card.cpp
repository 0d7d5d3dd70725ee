// Number cards: the counter and the statistic card. A big number counts to its value and pops
// into place between its prefix and suffix; a caption rises in under it with an accent
// underline, or a ring around it fills to the value. Lengths are for a frame 1080 pixels wide.
#include "motion/motion.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

#include "base/text.hpp"
#include "motion/drawing.hpp"

namespace qb::motion {

using drawing::clampf;
using drawing::cube;
using drawing::is_blank;

namespace {

constexpr std::string_view minus_sign = "\u2212";

// The digits grouped in threes from the right, one space between groups.
std::string grouped_digits(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

}  // namespace

NumberCard number_card_of(const MotionContext& ctx, const timeline::GraphicKindCounter& counter) {
    return {.start = counter.from,
            .end = counter.to,
            .decimals = counter.decimals,
            .prefix = counter.prefix,
            .suffix = counter.suffix,
            .caption = counter.label,
            .ring = false,
            .y = counter.y,
            .base_size = 190 * ctx.scale};
}

NumberCard number_card_of(const MotionContext& ctx, const timeline::GraphicKindStatCard& card) {
    return {.start = 0,
            .end = card.value,
            .decimals = card.decimals,
            .prefix = card.prefix,
            .suffix = card.suffix,
            .caption = card.label,
            .ring = card.ring,
            .y = card.y,
            .base_size = 230 * ctx.scale};
}

std::string format_card_number(double value, std::uint32_t decimals) {
    // The fixed-point formatter takes no precision beyond this; nobody reads that many digits.
    const int precision = static_cast<int>(std::min(decimals, max_card_decimals));
    // The integer digits of a double are at most 309.
    std::string fixed(static_cast<std::size_t>(precision) + 320, '\0');
    auto [end, ec] =
        std::to_chars(fixed.data(), fixed.data() + fixed.size(), std::fabs(value), std::chars_format::fixed, precision);
    if (ec != std::errc{}) return {};
    fixed.resize(static_cast<std::size_t>(end - fixed.data()));

    const auto point = fixed.find('.');
    std::string out = value < 0 ? std::string(minus_sign) : std::string();
    out += grouped_digits(std::string_view(fixed).substr(0, point));
    if (point != std::string::npos && point + 1 < fixed.size()) {
        out += ',';
        out.append(fixed, point + 1);
    }
    return out;
}

float card_count_time(float d) { return clampf(d - 0.65f, 0.5f, 1.6f); }

double card_value(double start, double end, float t, float d) {
    const float pc = clamp01((t - 0.12f) / card_count_time(d));
    // std::lerp gives exactly the end value at the end and never passes it on the way.
    return std::lerp(start, end, static_cast<double>(ease_out_expo(pc)));
}

float ring_fill_fraction(double end, std::string_view suffix) {
    const bool percent = suffix.find('%') != std::string_view::npos;
    return percent && end >= 0 && end <= 100 ? static_cast<float>(end / 100) : 0.78f;
}

Status draw_number_card(Canvas& canvas, const MotionContext& ctx, const NumberCard& card, float t, float d) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const float e = exit_progress(t, d);
    const float N = card.base_size, half = N / 2;
    const float count_time = card_count_time(d);
    // The texts pop from 0.9 to full size with an overshoot and shrink a little as they leave.
    const float S = (0.9f + 0.1f * ease_out_back(clamp01(t / 0.45f), 1.7f)) * (1 - 0.06f * cube(e));
    const float V = cube(1 - e) * ease_out_cubic(clamp01(t / 0.3f));

    auto heading = TRY(heading_font(ctx));
    const float cap = heading->cap_height();
    const std::string number = format_card_number(card_value(card.start, card.end, t, d), card.decimals);
    const std::string_view suffix = base::trim(card.suffix);
    const float wn = measure_text(*heading, number, N, 0);
    const float wp = card.prefix.empty() ? 0.0f : 10 * s + measure_text(*heading, card.prefix, half, 0);
    const float ws = card.suffix.empty() ? 0.0f : 12 * s + measure_text(*heading, suffix, half, 0);
    const float tw = wn + wp + ws;
    const float xl = W / 2 - tw / 2;
    const float yc = clampf(static_cast<float>(card.y), 0.22f, 0.68f) * H;
    const float yb = yc + cap * N / 2;  // the capitals are centred on yc

    if (card.ring) {
        const float R = std::min(90 * s + std::max(tw, 1.4f * N) / 2, 0.42f * W);
        const float fill = ring_fill_fraction(card.end, card.suffix);
        // From the top, clockwise on screen.
        const auto ring = arc_points(-std::numbers::pi_v<float> / 2, 1, 96, 0, {W / 2, yc}, R, R);
        stroke_polyline(canvas, ring, 0, 1, 16 * s, white, 0.16f * V);
        stroke_polyline(canvas, ring, 0, fill * ease_out_expo(clamp01((t - 0.15f) / (count_time + 0.2f))), 16 * s,
                        ctx.accent, V);
    }
    if (!card.prefix.empty())
        draw_text(canvas, *heading, card.prefix, half, 0, xl, yb - cap * N / 2, TextAnchor::left, S, 0, ctx.accent, V);
    draw_text(canvas, *heading, number, N, 0, xl + wp, yb, TextAnchor::left, S, 0, ctx.text, V);
    if (!card.suffix.empty())
        draw_text(canvas, *heading, suffix, half, 0, xl + wp + wn + 12 * s, yb, TextAnchor::left, S, 0, ctx.accent, V);

    if (is_blank(card.caption)) return {};
    auto body = TRY(body_font(ctx));
    const float q = ease_out_cubic(clamp01((t - 0.3f) / 0.4f));
    const float yl = yb + 76 * s + (1 - q) * 18 * s;
    draw_text(canvas, *body, base::to_upper(*card.caption), 42 * s, 0.12f, W / 2, yl, TextAnchor::centre, 1, 0,
              ctx.text, 0.9f * V * q);
    if (!card.ring) {
        const float length = 200 * s * ease_out_expo(clamp01((t - 0.35f) / 0.6f));
        const Point line[] = {{W / 2 - length / 2, yl + 34 * s}, {W / 2 + length / 2, yl + 34 * s}};
        stroke_polyline(canvas, line, 0, 1, 8 * s, ctx.accent, V);
    }
    return {};
}

}  // namespace qb::motion
