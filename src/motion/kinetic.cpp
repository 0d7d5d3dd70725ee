// Kinetic text: the words of a short phrase laid out in centred lines that fit the frame, each
// animated from its own start time in one of six styles. Every length is given for a frame 1080
// pixels wide and multiplied by the context's scale s.
#include "motion/motion.hpp"

#include <algorithm>
#include <cmath>

#include "base/contrast.hpp"
#include "base/text.hpp"
#include "motion/drawing.hpp"

namespace qb::motion {

using drawing::clampf;
using drawing::cube;
using drawing::fract;

namespace {

constexpr float kinetic_line_width = 860;  // s
constexpr float kinetic_space = 0.26f;     // of the current size
constexpr float emphasis_factor = 1.25f;
constexpr int max_shrink_steps = 6;

bool is_typewriter(const timeline::GraphicKindKineticText& kinetic) { return kinetic.style == "typewriter"; }

bool listed(const std::vector<std::size_t>& indices, std::size_t k) {
    return std::find(indices.begin(), indices.end(), k) != indices.end();
}

// The words in reading order as drawn, with their emphasis, before they get sizes.
struct LaidWord {
    std::string text;
    bool emphasised = false;
    float size = 0;
    float width = 0;
};

void size_words(const Font& font, std::vector<LaidWord>& words, float current) {
    for (auto& word : words) {
        word.size = word.emphasised ? emphasis_factor * current : current;
        word.width = measure_text(font, word.text, word.size, 0);
    }
}

// The line of every word by greedy filling: a word opens a new line when the line already has
// some width and the word with its space would pass the maximum width.
std::vector<std::size_t> greedy_lines(const std::vector<LaidWord>& words, float space, float max_width) {
    std::vector<std::size_t> line_of(words.size(), 0);
    std::size_t line = 0, on_line = 0;
    float width = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const float w = words[k].width;
        if (on_line == 0) {
            width = w;
        } else if (width > 0 && width + space + w > max_width) {
            ++line;
            width = w;
            on_line = 0;
        } else {
            width += space + w;
        }
        ++on_line;
        line_of[k] = line;
    }
    return line_of;
}

std::size_t line_count(const std::vector<std::size_t>& line_of) { return line_of.empty() ? 0 : line_of.back() + 1; }

// The colour of a word in every style but "highlight".
Color word_color(const MotionContext& ctx, const WordBox& word) { return word.emphasised ? ctx.accent : ctx.text; }

// The ink of a word on its accent box, or the text colour (else black or white) when the ink
// would not read on that accent.
Color ink_on(Color box, const MotionContext& ctx) {
    const auto packed = [](Color c) {
        return (std::uint32_t{red_of(c)} << 16) | (std::uint32_t{green_of(c)} << 8) | blue_of(c);
    };
    const std::uint32_t drawn = base::legible_on(packed(ctx.ink), packed(box), packed(ctx.text));
    return rgb(static_cast<std::uint8_t>(drawn >> 16), static_cast<std::uint8_t>(drawn >> 8),
               static_cast<std::uint8_t>(drawn));
}

// The byte length of the first `count` characters of a text.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) base::next_scalar(text, pos);
    return pos;
}

// The timing every style shares: word k starts at k × stagger, and during the exit the words fade
// and rise.
struct KineticTiming {
    float stagger = 0;
    float fade = 1;  // F = (1 − e)³
    float rise = 0;  // R = −46s × e³, added to the baselines
    float e = 0;
};

void draw_slam(Canvas& canvas, const MotionContext& ctx, const Font& font, const std::vector<WordBox>& words,
               const KineticTiming& timing, float t) {
    const float s = ctx.scale, g = timing.stagger;
    // Each landing word shakes the whole phrase for 0.22 s; the shakes of words landing close
    // together add up.
    float dx = 0, dy = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const float fk = static_cast<float>(k);
        const float u = t - (fk * g + 0.2f);
        if (u < 0 || u >= 0.22f) continue;
        const float a = 9 * s * (1 - u / 0.22f) * (1 - u / 0.22f);
        dx += a * std::sin(97 * u + 1.3f * fk);
        dy += a * std::cos(1.3f * 1.7f * fk + 83 * u);
    }
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& word = words[k];
        const float p = clamp01((t - static_cast<float>(k) * g) / 0.24f);
        if (p <= 0) continue;
        const float scale = (1 + 0.7f * (1 - ease_out_expo(p))) * (1 - 0.08f * cube(timing.e));
        draw_text(canvas, font, word.text, word.size, 0, word.x + dx, word.baseline + dy + timing.rise,
                  TextAnchor::centre, scale, 0, word_color(ctx, word), std::min(5 * p, 1.0f) * timing.fade);
    }
}

void draw_wave(Canvas& canvas, const MotionContext& ctx, const Font& font, const std::vector<WordBox>& words,
               const KineticTiming& timing, float t) {
    const float s = ctx.scale;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& word = words[k];
        const float p = clamp01(2 * (t - static_cast<float>(k) * timing.stagger));
        if (p <= 0) continue;
        const float lowered = (1 - ease_out_back(p, 1.6f)) * 90 * s;
        draw_text(canvas, font, word.text, word.size, 0, word.x, word.baseline + lowered + timing.rise,
                  TextAnchor::centre, 1, -10 * cube(1 - p), word_color(ctx, word),
                  std::min(2.5f * p, 1.0f) * timing.fade);
    }
}

void draw_split(Canvas& canvas, const MotionContext& ctx, const Font& font, const std::vector<WordBox>& words,
                const KineticTiming& timing, float t) {
    const float s = ctx.scale;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& word = words[k];
        const float p = clamp01((t - static_cast<float>(k) * timing.stagger) / 0.45f);
        const float q = ease_out_expo(p);
        if (q <= 0) continue;
        const float lw = word.width + 40 * s, lh = 1.4f * word.size + 40 * s;
        const float layer_baseline = 1.05f * word.size + 20 * s;
        Canvas layer = new_layer(lw, lh);
        draw_text(layer, font, word.text, word.size, 0, lw / 2, layer_baseline, TextAnchor::centre, 1, 0,
                  word_color(ctx, word), 1);
        const float xl = word.x - lw / 2, yt = word.baseline - layer_baseline + timing.rise;
        // The cut runs through the middle of the capitals.
        const float c = layer_baseline - font.cap_height() * word.size / 2;
        const float o = (1 - q) * 160 * s, opacity = std::min(3 * q, 1.0f) * timing.fade;
        draw_image_in_rect(canvas, layer, {xl - o - lw, yt, 3 * lw, c}, xl - o, yt, opacity);
        draw_image_in_rect(canvas, layer, {xl + o - lw, yt + c, 3 * lw, lh - c}, xl + o, yt, opacity);
    }
}

void draw_stack(Canvas& canvas, const MotionContext& ctx, const Font& font, const std::vector<WordBox>& words,
                const KineticTiming& timing, float t) {
    const float s = ctx.scale;
    float left = words.front().x - words.front().width / 2;
    float top = words.front().baseline - 0.9f * words.front().size;
    float bottom = words.front().baseline + 0.12f * words.front().size;
    for (const auto& word : words) {
        left = std::min(left, word.x - word.width / 2);
        top = std::min(top, word.baseline - 0.9f * word.size);
        bottom = std::max(bottom, word.baseline + 0.12f * word.size);
    }
    const Point bar[] = {{left - 34 * s, top}, {left - 34 * s, bottom}};
    stroke_polyline(canvas, bar, 0, ease_out_expo(clamp01(2 * t)), 9 * s, ctx.accent, timing.fade);
    // Words arrive line by line rather than by the shared stagger.
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& word = words[k];
        const float start = 0.08f + 0.2f * static_cast<float>(word.line) + 0.03f * static_cast<float>(k);
        const float q = ease_out_expo(clamp01((t - start) / 0.42f));
        draw_text(canvas, font, word.text, word.size, 0, word.x - (1 - q) * 120 * s, word.baseline + timing.rise,
                  TextAnchor::centre, 1, 0, word_color(ctx, word), std::min(q, 1.0f) * timing.fade);
    }
}

void draw_highlight(Canvas& canvas, const MotionContext& ctx, const Font& font, const std::vector<WordBox>& words,
                    const std::vector<std::size_t>& emphasis, const KineticTiming& timing, float t) {
    const float s = ctx.scale, g = timing.stagger;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto& word = words[k];
        const float fk = static_cast<float>(k);
        const float p = clamp01((t - fk * g) / 0.3f);
        if (p <= 0) continue;
        // With no emphasis listed, every word gets its box.
        const bool marked = emphasis.empty() || listed(emphasis, k);
        const float o = ease_out_cubic(clamp01((t - (fk * g + 0.18f)) / 0.38f));
        if (o > 0 && marked) {
            const float m = 0.14f * word.size, ch = font.cap_height() * word.size;
            const float top = word.baseline - ch - m, height = ch + 2 * m;
            // Slanted about the box's middle line: x' = x − 0.12 (y − yc).
            const float yc = top + height / 2;
            const Transform skew{1, -0.12f, 0, 1, 0.12f * yc, 0};
            fill_path(canvas, rounded_rect(word.x - word.width / 2 - m, top, (word.width + 2 * m) * o, height, 6 * s),
                      ctx.accent, timing.fade, skew);
        }
        const Color color = marked && o > 0.5f ? ink_on(ctx.accent, ctx) : ctx.text;
        draw_text(canvas, font, word.text, word.size, 0, word.x, word.baseline + 26 * s * cube(1 - p) + timing.rise,
                  TextAnchor::centre, 1, 0, color, std::min(2 * p, 1.0f) * timing.fade);
    }
}

void draw_typewriter(Canvas& canvas, const MotionContext& ctx, const Font& font, const std::vector<WordBox>& words,
                     const KineticTiming& timing, float t, float d) {
    const float s = ctx.scale;
    std::size_t total = 0;
    for (const auto& word : words) total += base::scalar_count(word.text);
    const float chars = static_cast<float>(std::max<std::size_t>(total, 1));
    const float typing = std::max(std::min(0.6f * d, 0.055f * chars), 0.2f);
    const auto visible = static_cast<std::size_t>(std::floor(std::min(t / typing, 1.0f) * chars));

    std::size_t budget = visible;
    const WordBox* last = nullptr;
    float last_right = 0;
    for (const auto& word : words) {
        const std::size_t shown = std::min(base::scalar_count(word.text), budget);
        budget -= shown;
        if (shown == 0) continue;
        const std::string_view part = std::string_view(word.text).substr(0, prefix_bytes(word.text, shown));
        const float left = word.x - word.width / 2;
        const float drawn = draw_text(canvas, font, part, word.size, 0, left, word.baseline + timing.rise,
                                      TextAnchor::left, 1, 0, word_color(ctx, word), timing.fade);
        last = &word;
        last_right = left + drawn;
    }
    if (!last) return;
    // Steady while typing, blinking once the phrase is complete.
    if (!(fract(2.2f * t) < 0.6f || visible < total)) return;
    const float ch = font.cap_height() * last->size;
    fill_path(canvas, rounded_rect(last_right + 8 * s, last->baseline - ch, 0.09f * last->size, 1.05f * ch, 2),
              ctx.accent, timing.fade);
}

}  // namespace

std::vector<WordBox> layout_kinetic_words(const Font& font, const MotionContext& ctx,
                                          const timeline::GraphicKindKineticText& kinetic) {
    const float s = ctx.scale, W = ctx.width, H = ctx.height;
    const bool typed = is_typewriter(kinetic);
    std::vector<LaidWord> words;
    words.reserve(kinetic.words.size());
    for (std::size_t k = 0; k < kinetic.words.size(); ++k)
        words.push_back({typed ? kinetic.words[k] : base::to_upper(kinetic.words[k]), listed(kinetic.emphasis, k)});
    if (words.empty()) return {};

    const float requested = kinetic.size ? clampf(static_cast<float>(*kinetic.size), 40, 260) : 150.0f;
    const float base = requested * s * (typed ? 0.8f : 1.0f);
    const float max_width = kinetic_line_width * s;

    // A word wider than a line on its own shrinks the whole phrase until it fits, with a margin.
    size_words(font, words, base);
    float widest = 0;
    for (const auto& word : words) widest = std::max(widest, word.width);
    float current = widest > max_width ? base * (max_width / widest) * 0.97f : base;
    size_words(font, words, current);

    // Then the phrase shrinks step by step until it takes at most three lines; after the last
    // step it is taken as it is.
    for (int step = 0;
         step < max_shrink_steps && line_count(greedy_lines(words, kinetic_space * current, max_width)) >= 4; ++step) {
        current *= 0.86f;
        size_words(font, words, current);
    }
    const float space = kinetic_space * current;
    const auto line_of = greedy_lines(words, space, max_width);
    const std::size_t lines = line_count(line_of);

    std::vector<float> heights(lines, 0), widths(lines, 0);
    std::vector<std::size_t> counts(lines, 0);
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::size_t j = line_of[k];
        heights[j] = std::max(heights[j], 1.04f * words[k].size);
        widths[j] += (counts[j] > 0 ? space : 0.0f) + words[k].width;
        ++counts[j];
    }
    float total = 0;
    for (float h : heights) total += h;
    const float top = std::max(
        std::min(clampf(static_cast<float>(kinetic.y), 0.18f, 0.66f) * H - total / 2, 0.655f * H - total), 0.12f * H);

    std::vector<WordBox> boxes;
    boxes.reserve(words.size());
    std::vector<float> line_tops(lines, top);
    for (std::size_t j = 1; j < lines; ++j) line_tops[j] = line_tops[j - 1] + heights[j - 1];
    std::vector<float> pens(lines);
    for (std::size_t j = 0; j < lines; ++j) pens[j] = W / 2 - widths[j] / 2;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::size_t j = line_of[k];
        auto& word = words[k];
        boxes.push_back({.text = std::move(word.text),
                         .line = j,
                         .size = word.size,
                         .x = pens[j] + word.width / 2,
                         .baseline = line_tops[j] + 0.84f * heights[j],
                         .width = word.width,
                         .emphasised = word.emphasised});
        pens[j] += word.width + space;
    }
    return boxes;
}

Status draw_kinetic_text(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindKineticText& kinetic,
                         float t, float d) {
    if (kinetic.words.empty()) return {};
    auto font = TRY(heading_font(ctx));
    const auto words = layout_kinetic_words(*font, ctx, kinetic);
    KineticTiming timing;
    timing.e = exit_progress(t, d);
    timing.stagger = kinetic_word_stagger(words.size(), d);
    timing.fade = cube(1 - timing.e);
    timing.rise = -46 * ctx.scale * cube(timing.e);

    const std::string& style = kinetic.style;
    if (style == "wave")
        draw_wave(canvas, ctx, *font, words, timing, t);
    else if (style == "split")
        draw_split(canvas, ctx, *font, words, timing, t);
    else if (style == "stack")
        draw_stack(canvas, ctx, *font, words, timing, t);
    else if (style == "highlight")
        draw_highlight(canvas, ctx, *font, words, kinetic.emphasis, timing, t);
    else if (is_typewriter(kinetic))
        draw_typewriter(canvas, ctx, *font, words, timing, t, d);
    else
        draw_slam(canvas, ctx, *font, words, timing, t);
    return {};
}

}  // namespace qb::motion
