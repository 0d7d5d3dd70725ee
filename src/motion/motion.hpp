// Module motion/ (subsystems): native motion graphics, drawn in code and piped into ffmpeg as a
// transparent clip per scene; the canvas (canvas.hpp), its geometry (path.hpp) and the fonts
// and text layout (font.hpp) are its own headers.
//
// The overlay graphics of a scene (titles, lower thirds, callouts, location pins and the other
// kinds drawn in code) become a QuickTime Animation clip with alpha that the scene's segment
// command lays over the picture: frames drawn three at a time on their own threads, a short
// motion blur while anything animates, one soft drop shadow under all graphics, and a cache of
// finished clips keyed by everything that shapes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "motion/canvas.hpp"
#include "motion/font.hpp"
#include "motion/path.hpp"
#include "timeline/timeline.hpp"

namespace qb::motion {

// ---------------------------------------------------------------------------------------------
// Drawing context and shared curves

// What every element reads while drawing; built once per overlay, shared read-only by the frame
// threads. Element sizes are given for a frame 1080 pixels wide and multiplied by `scale`.
struct MotionContext {
    timeline::GraphicsTheme theme;
    float width = 0;
    float height = 0;
    float scale = 0;              // width / 1080
    Color accent = 0;             // the theme's accent, #F5B83D when it does not read
    Color ink = rgb(12, 12, 14);  // the dark colour of the elements
    Color text = white;           // the theme's text colour, white when it does not read
};

// The context of frames of this size drawn with this theme.
MotionContext make_motion_context(const timeline::GraphicsTheme& theme, std::uint32_t width, std::uint32_t height);

// The heading face of the context's theme, and its body face.
Result<FontHandle> heading_font(const MotionContext& ctx);
Result<FontHandle> body_font(const MotionContext& ctx);

// Easing curves of p in 0 … 1.
float ease_out_expo(float p);
float ease_out_cubic(float p);
float ease_in_out_cubic(float p);
float ease_out_back(float p, float c);
float ease_out_bounce(float p);
float clamp01(float v);

// How far the exit of a graphic of duration d has come at local time t: 0 until the last
// clamp(0.4d, 0.05, 0.35) seconds, then rising to 1.
float exit_progress(float t, float d);

// The lines of a text broken at white space so that each measures at most `max_width`, except
// a word that is wider on its own; a blank text has no lines.
std::vector<std::string> wrap_text_lines(const Font& font, std::string_view text, float size, float max_width,
                                         float tracking);

// N + 1 points around (cx, cy) from angle a0 through `turns` full turns, with radii (rx, ry)
// and a wobble k (0 draws a clean ellipse).
std::vector<Point> arc_points(float a0, float turns, int segments, float wobble, Point centre, float rx, float ry);

// The stagger between the words of kinetic text: n words on screen for d seconds.
float kinetic_word_stagger(std::size_t words, float d);

// ---------------------------------------------------------------------------------------------
// Graphic elements

// The text-and-marker kinds at local time t of a graphic lasting d seconds. They fail only when
// no installed font can be read.
Status draw_title(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindTitle& title, float t, float d);
Status draw_lower_third(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindLowerThird& lower, float t,
                        float d);
Status draw_callout(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindCallout& callout, float t,
                    float d);
Status draw_location_pin(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindLocationPin& pin, float t,
                         float d);

// Kinetic text: a phrase whose words arrive one after another in one of six styles ("slam",
// "wave", "split", "stack", "highlight", "typewriter"; any other style moves as "slam").

// One word of kinetic text as laid out: its text as drawn (upper case except when typed), its
// line, its size in pixels (1.25 times larger when emphasised), its horizontal centre, baseline
// and measured width.
struct WordBox {
    std::string text;
    std::size_t line = 0;
    float size = 0;
    float x = 0;
    float baseline = 0;
    float width = 0;
    bool emphasised = false;
};

// The words in centred lines of at most 860s, their size shrunk until they take at most three
// lines (six shrinking steps at most, so a long phrase may still take more).
std::vector<WordBox> layout_kinetic_words(const Font& font, const MotionContext& ctx,
                                          const timeline::GraphicKindKineticText& kinetic);
// Nothing for an empty word list; fails only when no installed font can be read.
Status draw_kinetic_text(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindKineticText& kinetic,
                         float t, float d);

// Number cards: a big number counting to its value between a prefix and a suffix, with a
// caption under it and either an accent underline or a progress ring around it.

// The most decimals a card shows; larger counts are shown with this many.
inline constexpr std::uint32_t max_card_decimals = 65535;

// What a counter or a statistic card puts on its card.
struct NumberCard {
    double start = 0;
    double end = 0;
    std::uint32_t decimals = 0;
    std::string prefix;
    std::string suffix;
    std::optional<std::string> caption;
    bool ring = false;
    double y = 0.5;
    float base_size = 0;  // pixels of this frame: 190s for counters, 230s for statistic cards
};
NumberCard number_card_of(const MotionContext& ctx, const timeline::GraphicKindCounter& counter);
NumberCard number_card_of(const MotionContext& ctx, const timeline::GraphicKindStatCard& card);

// The number as a card shows it: exactly `decimals` digits after a decimal comma (at most
// max_card_decimals), thousands grouped by spaces, and U+2212 in front of a negative value
// (so that a small negative value rounded to nothing reads −0).
std::string format_card_number(double value, std::uint32_t decimals);
// How long the count of a card lasting d seconds takes: d − 0.65, within 0.5 … 1.6 s.
float card_count_time(float d);
// The value shown at local time t: the start until 0.12 s, then easing out onto the end value,
// which it never passes.
double card_value(double start, double end, float t, float d);
// How much of the ring fills: end / 100 for a percentage within 0 … 100, else 0.78.
float ring_fill_fraction(double end, std::string_view suffix);
// Fails only when no installed font can be read.
Status draw_number_card(Canvas& canvas, const MotionContext& ctx, const NumberCard& card, float t, float d);

// Shapes and frames: hand-drawn annotations that draw themselves on, and full-frame looks.

// 49 points of the quadratic Bézier curve from a to b with control point c.
std::vector<Point> bezier_points(Point a, Point c, Point b);
// 41 points of a hand-drawn underline below the rectangle (x, y, w, h), rising gently to the
// right with a slight wave; `scale` is the context's.
std::vector<Point> underline_points(float x, float y, float w, float h, float scale);
// How long a shape takes to draw itself on: 0.01 s when `draw_on` is 0 or less, else `draw_on`
// (at least 0.15 s) but no longer than d − 0.4 (at least 0.2 s).
float shape_draw_on_time(double draw_on, float d);
// The stroke width in pixels of a shape's `stroke`: 2 … 40 pixels at a frame width of 1080.
float shape_stroke_width(double stroke, float scale);
// The viewfinder's timecode at local time t: "00:" and minutes, seconds and frames (30 a
// second), two digits each at least; the minutes go past 59.
std::string viewfinder_timecode(float t);
// Never fail.
void draw_shape(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindShape& shape, float t, float d);
// Fails only when no installed font can be read (the viewfinder's texts).
Status draw_frame(Canvas& canvas, const MotionContext& ctx, const timeline::GraphicKindFrame& frame, float t, float d);

// Draws one graphic at its local time t (seconds since its start), nothing when t < 0 or t is
// past its duration. Fails only when no installed font can be read.
Status draw_graphic(Canvas& canvas, const MotionContext& ctx, const timeline::Graphic& graphic, float t);
// Whether the graphic's entry or exit animation runs at local time t (frames then get the
// three-sample motion blur).
bool graphic_in_motion(const timeline::Graphic& graphic, float t);
// Whether the overlay draws graphics of this kind at all.
bool is_natively_drawn(const timeline::GraphicKind& kind);

// ---------------------------------------------------------------------------------------------
// The overlay

// The straight RGBA bytes of one frame, width × height × 4.
using FrameBytes = std::vector<std::uint8_t>;
// Answers true once the job has been cancelled.
using CancelTest = std::function<bool()>;

// The graphics of a scene the overlay draws: natively drawn kinds of positive duration, in the
// scene's order (later ones over earlier ones).
std::vector<timeline::Graphic> overlay_graphics(const timeline::Scene& scene);

// What the faces of the theme's heading and body families are drawn from: each face's file with
// its size and change time, and its variation axes ("none" for a family no font can stand for).
std::string motion_faces_text(const timeline::GraphicsTheme& theme);

// The first 24 hexadecimal characters of the SHA-256 over "motion-v2|W x H|fps|frames|", the
// theme's compact JSON, its faces (motion_faces_text) and each graphic's compact JSON: the name
// of the cached clip, which lives on between renders.
std::string motion_overlay_key(const timeline::GraphicsTheme& theme, std::span<const timeline::Graphic> graphics,
                               std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t frames);

// The graphics of the list on screen at t (both ends of their span included), in list order.
std::vector<const timeline::Graphic*> active_graphics_at(std::span<const timeline::Graphic> graphics, float t);

// The time of frame `index`: its start, index / fps, in 32-bit floating point.
float motion_frame_time(std::uint64_t index, std::uint32_t fps);
// The blur radius of the drop shadow, in pixels of the quarter-size plane, and how far the
// shadow lies below the graphics, in frame pixels.
int drop_shadow_radius(float scale);
float drop_shadow_offset(float scale);

// One frame at time t: the active graphics (three samples a quarter frame apart while one is in
// motion) with their drop shadow beneath; nothing when no graphic leaves a visible pixel.
Result<std::optional<Canvas>> render_motion_frame(const MotionContext& ctx, std::span<const timeline::Graphic> graphics,
                                                  float t, std::uint32_t fps);
// Frame `index` (drawn at index / fps) as straight RGBA bytes, nothing when it is empty.
Result<std::optional<FrameBytes>> motion_frame_thread(const MotionContext& ctx,
                                                      std::span<const timeline::Graphic> graphics, std::uint64_t index,
                                                      std::uint32_t fps);
// The frames of `indices`, each drawn on a thread of its own, in the order of the indices.
std::vector<Result<std::optional<FrameBytes>>> render_frame_batch(std::span<const std::uint64_t> indices,
                                                                  const MotionContext& ctx,
                                                                  std::span<const timeline::Graphic> graphics,
                                                                  std::uint32_t fps);

// The transparent clip of a scene's natively drawn graphics: "motion_<key>.mov" (qtrle, argb,
// width × height at fps, exactly `frames` frames) in `output_dir`, drawn only when no non-empty
// file of that name is there. Nothing when the frame is smaller than 16 pixels a side, there are
// no frames or no graphic to draw. Cancellation is tested before every batch of three frames;
// a cancelled or failed run ends ffmpeg and leaves no file behind. A frame that cannot be drawn
// (no installed font can be read) fails the overlay rather than leaving its titles out.
Result<std::optional<std::filesystem::path>> render_motion_overlay(
    const std::filesystem::path& ffmpeg, const timeline::Timeline& timeline, const timeline::Scene& scene,
    std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint64_t frames,
    const std::filesystem::path& output_dir, const CancelTest& cancelled);

}  // namespace qb::motion
