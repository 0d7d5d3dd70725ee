// The motion canvas on Cairo: colours, layers, fills, strokes, text placement, the box blur and
// the straight-alpha bytes that ffmpeg receives.
#include "motion/canvas.hpp"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "font_fixture.hpp"
#include "motion/font.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion {
namespace {

// The box of pixels whose alpha is above zero: left, top, right, bottom (inclusive); all -1
// when nothing is painted.
std::array<int, 4> painted_box(const Canvas& canvas) {
    // Scans every pixel and widens the box around the painted ones. Most callers test only the
    // first value: -1 there means that the canvas is empty.
    std::array<int, 4> box{-1, -1, -1, -1};
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            // A pixel is one 32-bit word with alpha in its top byte, so the shift reads it
            // whatever the machine's byte order.
            if ((canvas.row(y)[x] >> 24) == 0) continue;
            // The first painted pixel sets all four sides at once. Without this the minimum with
            // -1 would hold left and top at -1 for good.
            if (box[0] < 0) box = {x, y, x, y};
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
        }
    return box;
}

int alpha_at(const Canvas& canvas, int x, int y) { return static_cast<int>(canvas.row(y)[x] >> 24); }

// Gives an optional because that is what finish returns and what fill_path accepts. finish
// consumes the builder, hence the move.
std::optional<Path> square(float x, float y, float side) {
    PathBuilder b;
    b.move_to(x, y);
    b.line_to(x + side, y);
    b.line_to(x + side, y + side);
    b.line_to(x, y + side);
    b.close();
    return std::move(b).finish();
}

TEST(MotionCanvas, HexColoursAndTheirFallbacks) {
    // No valid row below expects this colour, so a fallback cannot pass for a parsed value.
    const Color fallback = rgb(1, 2, 3);
    struct Case {
        const char* text;
        Color expected;
    };
    // The rows fix the rule: any leading # signs are dropped, and exactly six hex digits must
    // remain. The row with \xC3\xA9 has six characters after the sign but seven bytes, because the
    // last character takes two bytes in UTF-8.
    const Case cases[] = {
        {"#F5B83D", rgb(245, 184, 61)},
        {"##ffffff", white},
        {"#0c0c0e", rgb(12, 12, 14)},
        {"0C0C0E", rgb(12, 12, 14)},
        {"#FFF", fallback},
        {"red", fallback},
        {"12345", fallback},
        {"#GG0000", fallback},
        {"", fallback},
        {"#12345\xC3\xA9", fallback},
        {"#1234567", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text, fallback), c.expected) << c.text;
    // Red sits in the lowest byte of a Color, then green, then blue. Canvas pixels are ordered
    // differently, with red in bits 16 to 23, so the two cannot be exchanged.
    EXPECT_EQ(rgb(245, 184, 61), 245u + 256u * 184u + 65536u * 61u);
}

TEST(MotionCanvas, LayerSidesAreRoundedUpAndKeptWithinLimits) {
    // 0.2 rounds up to 1, and 5000 is cut to the largest side, 4096.
    auto thin = new_layer(0.2f, 5000);
    EXPECT_EQ(thin.width(), 1);
    EXPECT_EQ(thin.height(), 4096);
    auto small = new_layer(10.1f, 10);
    EXPECT_EQ(small.width(), 11);
    EXPECT_EQ(small.height(), 10);
    // A negative side and a NaN both become 1. NaN needs care because every ordered comparison
    // with it is false, so a plain limit check can let it through.
    auto broken = new_layer(-3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(broken.width(), 1);
    EXPECT_EQ(broken.height(), 1);
    EXPECT_EQ(painted_box(small)[0], -1);
}

TEST(MotionCanvas, FillOpacityBecomesOneAlphaByte) {
    Canvas canvas(8, 8);
    // 0.003 is less than one alpha step (1/255 is about 0.0039), and such a fill leaves the canvas
    // untouched, which is why the same canvas can serve the next check.
    fill_path(canvas, square(0, 0, 4), white, 0.003f);
    EXPECT_EQ(painted_box(canvas)[0], -1);
    // An opacity above 1 is limited to 1 and gives alpha 255.
    fill_path(canvas, square(0, 0, 4), white, 2.0f);
    EXPECT_EQ(alpha_at(canvas, 1, 1), 255);
    Canvas half(8, 8);
    fill_path(half, square(0, 0, 4), rgb(255, 0, 0), 0.5f);
    // 0.5 times 255 is 127.5, rounded up to 128.
    EXPECT_EQ(alpha_at(half, 1, 1), 128);
    EXPECT_EQ(alpha_at(half, 5, 5), 0);
    // The canvas stores the red already multiplied by alpha; dividing it out again brings back the
    // full 255.
    EXPECT_EQ(straight_pixel(half, 1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
    fill_path(half, std::nullopt, white, 1);  // no path: nothing
    EXPECT_EQ(alpha_at(half, 5, 5), 0);
}

TEST(MotionCanvas, FillFollowsTheTransformAndClearErases) {
    Canvas canvas(16, 16);
    // The scale comes first: the square 0 to 2 becomes 0 to 4, then moves to 8 to 12, which covers
    // pixels 8 to 11. In the other order it would land at 16 to 20, outside the canvas.
    fill_path(canvas, square(0, 0, 2), white, 1, Transform::scale(2, 2).then(Transform::translate(8, 8)));
    EXPECT_EQ(painted_box(canvas), (std::array<int, 4>{8, 8, 11, 11}));
    // Erases pixels 8 and 9 in both directions, so (9, 9) becomes clear while (11, 11) keeps its
    // paint.
    clear_path(canvas, square(8, 8, 2));
    EXPECT_EQ(alpha_at(canvas, 9, 9), 0);
    EXPECT_EQ(alpha_at(canvas, 11, 11), 255);
}

TEST(MotionCanvas, CirclesBelowAThirdOfAPixelAreNotDrawn) {
    Canvas none(4, 4);
    fill_circle(none, 2.5f, 2.5f, 0.3f, white, 1);
    EXPECT_EQ(painted_box(none)[0], -1);
    Canvas tiny(4, 4);
    // The limit lies between 0.3 and 0.31. The circle is centred on the middle of pixel (2, 2) and
    // covers about 0.3 of it, enough for a visible alpha.
    fill_circle(tiny, 2.5f, 2.5f, 0.31f, white, 1);
    EXPECT_GT(alpha_at(tiny, 2, 2), 0);
}

TEST(MotionCanvas, RoundedRectanglesLimitTheirRadius) {
    // One side that is too short is enough to give no path, whichever of the two it is.
    EXPECT_FALSE(rounded_rect(0, 0, 0.5f, 10, 2));
    EXPECT_FALSE(rounded_rect(0, 0, 10, 0.4f, 2));
    auto path = rounded_rect(0, 0, 10, 4, 5);
    ASSERT_TRUE(path);
    // The radius is limited to half the height: the outline starts 2 pixels in from the corner.
    EXPECT_EQ(path->points().front(), (Point{2, 0}));
    EXPECT_EQ(path->left(), 0);
    EXPECT_EQ(path->right(), 10);
    EXPECT_EQ(path->bottom(), 4);
    EXPECT_EQ(path->verbs().back(), PathVerb::close);
    // A zero radius keeps its (degenerate) corner curves.
    auto square_corners = rounded_rect(1, 1, 5, 5, 0);
    ASSERT_TRUE(square_corners);
    // One cubic per corner, so the outline has the same sequence of verbs with and without a
    // radius.
    EXPECT_EQ(std::count(square_corners->verbs().begin(), square_corners->verbs().end(), PathVerb::cubic), 4);
}

TEST(MotionCanvas, PolylinesAreStrokedBetweenFractionsOfTheirLength) {
    const Point corner[] = {{10, 10}, {110, 10}, {110, 110}};
    Canvas first_half(130, 130);
    // The line is 200 long, so 0.5 ends it after 100, exactly at the corner. Pixel 110 begins
    // where that length stops, so the stroke's end has to reach a little past it; (110, 30), at
    // length 120, stays clear.
    stroke_polyline(first_half, corner, 0, 0.5f, 4, white, 1);
    EXPECT_GT(alpha_at(first_half, 60, 10), 0);
    EXPECT_GT(alpha_at(first_half, 110, 10), 0);
    EXPECT_EQ(alpha_at(first_half, 110, 30), 0);
    Canvas middle(130, 130);
    // This is the stretch from length 50 to 150. The four points lie at lengths 30, 75, 125 and
    // 175, so only the middle two are painted.
    stroke_polyline(middle, corner, 0.25f, 0.75f, 4, white, 1);
    EXPECT_EQ(alpha_at(middle, 40, 10), 0);
    EXPECT_GT(alpha_at(middle, 85, 10), 0);
    EXPECT_GT(alpha_at(middle, 110, 35), 0);
    EXPECT_EQ(alpha_at(middle, 110, 85), 0);
    // Nothing for fewer than two points, an empty range or a faint opacity.
    Canvas untouched(130, 130);
    // A span of one point: no segment, so nothing to stroke.
    stroke_polyline(untouched, std::span(corner, 1), 0, 1, 4, white, 1);
    stroke_polyline(untouched, corner, 0.5f, 0.5f, 4, white, 1);
    stroke_polyline(untouched, corner, 0, 1, 4, white, 0.003f);
    EXPECT_EQ(painted_box(untouched)[0], -1);
}

TEST(MotionCanvas, PointsAtLengthsAlongAPolyline) {
    const Point points[] = {{0, 0}, {100, 0}, {100, 100}};
    // The length of the line up to each point, one entry per point. The two arrays have to match
    // in size and order.
    const float cumulative[] = {0, 100, 200};
    EXPECT_EQ(point_at_length(cumulative, points, 50), (Point{50, 0}));
    EXPECT_EQ(point_at_length(cumulative, points, 100), (Point{100, 0}));
    // 50 past the second point, which is half of the last segment.
    EXPECT_EQ(point_at_length(cumulative, points, 150), (Point{100, 50}));
    EXPECT_EQ(point_at_length(cumulative, points, 0), (Point{0, 0}));
    // The last segment goes on in its direction: (250 - 100) / 100 is 1.5 times its length, so y
    // is 150.
    EXPECT_EQ(point_at_length(cumulative, points, 250), (Point{100, 150}));  // past the end: extrapolated
}

TEST(MotionCanvas, BoxBlurSpreadsOneSampleOverItsWindow) {
    std::vector<std::uint8_t> row(11, 0);
    row[5] = 255;
    // Radius 2 gives a window of 5 samples, and 255 / 5 is 51 in each of the five places that can
    // see the centre. With a height of 1 the vertical pass averages equal samples and changes
    // nothing.
    box_blur_alpha(row, 11, 1, 2);
    EXPECT_EQ(row, (std::vector<std::uint8_t>{0, 0, 0, 51, 51, 51, 51, 51, 0, 0, 0}));
    // Edge samples repeat: a full plane stays full, a lone edge sample counts several times.
    std::vector<std::uint8_t> full(6 * 4, 200);
    box_blur_alpha(full, 6, 4, 3);
    EXPECT_TRUE(std::all_of(full.begin(), full.end(), [](auto v) { return v == 200; }));
    std::vector<std::uint8_t> edge(5, 0);
    edge[0] = 250;
    box_blur_alpha(edge, 5, 1, 1);
    // At index 0 the window holds the edge twice: (250 + 250 + 0) / 3 is 166.7, stored as 166. At
    // index 1 it is 250 / 3, stored as 83. The mean is rounded down.
    EXPECT_EQ(edge, (std::vector<std::uint8_t>{166, 83, 0, 0, 0}));
    // Both passes: a centre sample of a 5 × 5 plane with radius 1 fills a 3 × 3 block.
    std::vector<std::uint8_t> plane(25, 0);
    plane[12] = 255;
    box_blur_alpha(plane, 5, 5, 1);
    // The first pass leaves 255 / 3 = 85, the second 85 / 3 = 28. Index 6 is a corner of the 3 × 3
    // block, 12 its centre, and 0 lies outside.
    EXPECT_EQ(plane[6], 28);
    EXPECT_EQ(plane[12], 28);
    EXPECT_EQ(plane[0], 0);
}

TEST(MotionCanvas, StraightAlphaRoundsAsFfmpegExpects) {
    EXPECT_EQ(unpremultiply_channel(128, 128), 255);
    EXPECT_EQ(unpremultiply_channel(0, 128), 0);
    // 255 × 1 / 2 is 127.5 and rounds up, unlike the blur, which rounds down.
    EXPECT_EQ(unpremultiply_channel(1, 2), 128);
    // Alpha 0 gives 0 for any channel value, so there is no division by zero.
    EXPECT_EQ(unpremultiply_channel(7, 0), 0);
    EXPECT_EQ(unpremultiply_channel(200, 255), 200);
    EXPECT_EQ(unpremultiply_channel(255, 254), 255);  // never past 255
    Canvas canvas(2, 1);
    canvas.row(0)[0] = (128u << 24) | (128u << 16);  // premultiplied (128, 0, 0, 128)
    canvas.row(0)[1] = (2u << 24) | (1u << 16) | (1u << 8) | 1u;
    // The words were written directly into Cairo's memory; Cairo has to be told before it uses the
    // surface again.
    canvas.mark_dirty();
    // Bytes come out as red, green, blue, alpha. The second pixel holds 1 in each colour at alpha
    // 2, which becomes 128.
    EXPECT_EQ(straight_rgba(canvas), (std::vector<std::uint8_t>{255, 0, 0, 128, 128, 128, 128, 2}));
}

TEST(MotionCanvas, ImagesInRectanglesExtendTheirEdges) {
    Canvas layer(4, 4);
    fill_path(layer, square(0, 0, 4), rgb(0, 255, 0), 1);
    Canvas canvas(20, 20);
    // The rectangle reaches past the 4 × 4 layer: its edge pixels fill the rest.
    draw_image_in_rect(canvas, layer, {2, 2, 10, 10}, 2, 2, 1);
    EXPECT_EQ(painted_box(canvas), (std::array<int, 4>{2, 2, 11, 11}));
    EXPECT_EQ(straight_pixel(canvas, 10, 10), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    Canvas untouched(20, 20);
    // A negative width, a position that is not finite and a faint opacity each draw nothing.
    draw_image_in_rect(untouched, layer, {2, 2, -1, 10}, 2, 2, 1);
    draw_image_in_rect(untouched, layer, {std::numeric_limits<float>::infinity(), 2, 4, 4}, 2, 2, 1);
    draw_image_in_rect(untouched, layer, {2, 2, 4, 4}, 2, 2, 0.003f);
    EXPECT_EQ(painted_box(untouched)[0], -1);
}

TEST(MotionCanvas, ImagesAreMovedThenTransformed) {
    Canvas layer(2, 2);
    fill_path(layer, square(0, 0, 2), white, 1);
    Canvas canvas(20, 20);
    // Moved to 1 to 3 first, then scaled to 4 to 12. Scaling before the move would give 1 to 9
    // instead.
    draw_image(canvas, layer, 1, 1, 1, Transform::scale(4, 4));
    EXPECT_EQ(painted_box(canvas)[0], 2);  // bilinear edges reach half a source pixel (2 here) outwards
    EXPECT_EQ(alpha_at(canvas, 8, 8), 255);
    EXPECT_EQ(alpha_at(canvas, 14, 14), 0);
}

using MotionText = WithSegoeUi;

TEST_F(MotionText, CentredTextCentresItsAdvanceWidth) {
    Canvas left(200, 80), centred(200, 80);
    // The returned advance width places the second text: centred on 30 + w / 2, it starts at 30
    // again, so both canvases must agree byte for byte.
    const float w = draw_text(left, *font_, "Hi", 40, 0, 30, 60, TextAnchor::left, 1, 0, white, 1);
    const float w2 = draw_text(centred, *font_, "Hi", 40, 0, 30 + w / 2, 60, TextAnchor::centre, 1, 0, white, 1);
    EXPECT_EQ(w, w2);
    EXPECT_GT(w, 0);
    EXPECT_TRUE(std::equal(left.bytes().begin(), left.bytes().end(), centred.bytes().begin()));
}

TEST_F(MotionText, ScaleAndRotationTurnAboutTheCapHeightCentre) {
    Canvas plain(300, 300), doubled(300, 300), turned(300, 300);
    // H fills the cap height exactly and has nothing below the baseline, so the painted box is
    // centred on the point that the text turns about.
    const float w = draw_text(plain, *font_, "HHHH", 40, 0, 150, 150, TextAnchor::centre, 1, 0, white, 1);
    // The returned width is the unscaled one: doubling or turning the text does not change it.
    EXPECT_EQ(draw_text(doubled, *font_, "HHHH", 40, 0, 150, 150, TextAnchor::centre, 2, 0, white, 1), w);
    EXPECT_EQ(draw_text(turned, *font_, "HHHH", 40, 0, 150, 150, TextAnchor::centre, 1, 90, white, 1), w);
    auto p = painted_box(plain), d = painted_box(doubled), r = painted_box(turned);
    // The box is inclusive, so these differences are one less than the pixel counts; the
    // tolerances below absorb that and the soft edges.
    const int pw = p[2] - p[0], ph = p[3] - p[1];
    EXPECT_GT(pw, ph);
    EXPECT_NEAR(d[2] - d[0], 2 * pw, 4);
    EXPECT_NEAR(d[3] - d[1], 2 * ph, 4);
    // Turned a quarter clockwise, the line stands upright about the same centre.
    EXPECT_NEAR(r[2] - r[0], ph, 3);
    EXPECT_NEAR(r[3] - r[1], pw, 3);
    EXPECT_NEAR((p[0] + p[2]) / 2.0, (r[0] + r[2]) / 2.0, 3);
    EXPECT_NEAR((p[1] + p[3]) / 2.0, (r[1] + r[3]) / 2.0, 3);
    EXPECT_NEAR((p[1] + p[3]) / 2.0, (d[1] + d[3]) / 2.0, 3);
    // A faint text draws nothing but still has its width.
    Canvas faint(300, 300);
    // Callers can therefore lay out text by its width even while it is still faded out.
    EXPECT_EQ(draw_text(faint, *font_, "HHHH", 40, 0, 150, 150, TextAnchor::centre, 1, 0, white, 0.003f), w);
    EXPECT_EQ(painted_box(faint)[0], -1);
}

TEST(MotionCanvasPng, WrittenPicturesReadBack) {
    test::TempDir dir;
    Canvas canvas(6, 4);
    fill_path(canvas, square(0, 0, 3), rgb(10, 20, 30), 1);
    auto file = dir.path() / "frame.png";
    ASSERT_TRUE(write_png(canvas, file));
    auto back = read_png(file);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->width(), 6);
    EXPECT_EQ(back->height(), 4);
    // The pixel is opaque, so multiplying by alpha loses nothing and the colour returns exactly.
    EXPECT_EQ(straight_pixel(*back, 1, 1), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
    EXPECT_EQ(alpha_at(*back, 5, 3), 0);
    // Exactly one entry in the folder: writing leaves no temporary file beside the picture.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_FALSE(read_png(dir.path() / "missing.png"));
}

}  // namespace
}  // namespace qb::motion
