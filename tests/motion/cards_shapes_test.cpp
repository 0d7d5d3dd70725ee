// Number cards, shapes and frames: what each leaves out, where its parts appear and when.
#include "motion/motion.hpp"

#include <gtest/gtest.h>

#include "drawing_fixture.hpp"

namespace qb::motion {
namespace {

using namespace fixture;
using timeline::GraphicKindCounter;
using timeline::GraphicKindFrame;
using timeline::GraphicKindShape;
using timeline::GraphicKindStatCard;

// Fully covered pixels of one colour (within a little rounding) in a box.
int pixels_of_color(const Canvas& canvas, Color color, float left, float top, float right, float bottom) {
    int count = 0;
    for (int y = std::max(0, int(top)); y < std::min(canvas.height(), int(bottom)); ++y)
        for (int x = std::max(0, int(left)); x < std::min(canvas.width(), int(right)); ++x) {
            auto p = straight_pixel(canvas, x, y);
            if (p[3] > 200 && std::abs(p[0] - red_of(color)) < 10 && std::abs(p[1] - green_of(color)) < 10 &&
                std::abs(p[2] - blue_of(color)) < 10)
                ++count;
        }
    return count;
}

// The leftmost painted column, -1 for none.
int first_painted_column(const Canvas& canvas) {
    for (int x = 0; x < canvas.width(); ++x)
        for (int y = 0; y < canvas.height(); ++y)
            if (canvas.row(y)[x] >> 24) return x;
    return -1;
}

GraphicKindCounter counter_of(double from, double to, std::string suffix = "",
                              std::optional<std::string> label = std::nullopt) {
    return {from, to, 0, "", std::move(suffix), std::move(label), 0.5};
}

TEST(NumberCards, TheCountShowsItsStartUntilTheFirstMomentAndItsEndAfter) {
    // Compared with cards that never count: the same number drawn the same way.
    EXPECT_TRUE(same_pixels(drawn(graphic_of(counter_of(0, 1250)), 0.12f), drawn(graphic_of(counter_of(0, 0)), 0.12f)));
    EXPECT_TRUE(
        same_pixels(drawn(graphic_of(counter_of(0, 1250)), 2.5f), drawn(graphic_of(counter_of(1250, 1250)), 2.5f)));
    EXPECT_FALSE(same_pixels(drawn(graphic_of(counter_of(0, 1250)), 0.5f), drawn(graphic_of(counter_of(0, 0)), 0.5f)));
    // Half a second of counting on a one-second card, 1.6 s on a five-second one.
    EXPECT_EQ(card_value(0, 100, 0.63f, 1), 100);
    EXPECT_LT(card_value(0, 100, 0.6f, 1), 100);
    EXPECT_EQ(card_value(0, 100, 1.73f, 5), 100);
    EXPECT_LT(card_value(0, 100, 1.7f, 5), 100);
    // Never past the end on the way, in either direction.
    for (float t = 0; t <= 3; t += 0.01f) {
        EXPECT_LE(card_value(0.1, 0.3, t, 3), 0.3);
        EXPECT_GE(card_value(10, -3, t, 3), -3);
    }
}

TEST(NumberCards, ASuffixOfSpacesReservesRoomButDrawsNothing) {
    const float s = context().scale;
    auto plain = drawn(graphic_of(counter_of(7, 7)), 1.5f);
    auto spaced = drawn(graphic_of(counter_of(7, 7, "   ")), 1.5f);
    // The card is 12s wider, so its number starts 6s further left.
    EXPECT_NEAR(first_painted_column(plain) - first_painted_column(spaced), 6 * s, 1.0f);
    EXPECT_EQ(pixels_of_color(spaced, context().accent, 0, 0, frame_w, frame_h), 0);
    EXPECT_NEAR(painted(plain), painted(spaced), painted(plain) / 50);
}

TEST(NumberCards, CaptionsAndUnderlinesOnlyWhereTheyBelong) {
    const auto ctx = context();
    const float s = ctx.scale;
    // Below the number: the caption's rows and the underline 34s under them.
    const float below = 0.5f * frame_h + 120 * s;
    auto bare = drawn(graphic_of(counter_of(5, 5)), 1.5f);
    EXPECT_EQ(painted_in(bare, 0, below, frame_w, frame_h), 0);
    auto blank = drawn(graphic_of(counter_of(5, 5, "", "   ")), 1.5f);
    EXPECT_TRUE(same_pixels(bare, blank));
    auto labelled = drawn(graphic_of(counter_of(5, 5, "", "per day")), 1.5f);
    EXPECT_GT(painted_in(labelled, 0, below, frame_w, frame_h), 0);
    // The underline is an accent stroke 200s long centred under the caption.
    const float middle = frame_w / 2.0f;
    EXPECT_GT(pixels_of_color(labelled, ctx.accent, middle - 90 * s, below, middle + 90 * s, frame_h), 0);
    // A card with a ring has no underline; the ring passes the sides, not the middle.
    auto ringed = drawn(graphic_of(GraphicKindStatCard{5, 0, "", "", "per day", true, 0.5}), 1.5f);
    auto unringed = drawn(graphic_of(GraphicKindStatCard{5, 0, "", "", "per day", false, 0.5}), 1.5f);
    const float under = 0.5f * frame_h + 180 * s;
    EXPECT_EQ(pixels_of_color(ringed, ctx.accent, middle - 90 * s, under, middle + 90 * s, under + 30 * s), 0);
    EXPECT_GT(pixels_of_color(unringed, ctx.accent, middle - 90 * s, under, middle + 90 * s, under + 30 * s), 0);
}

TEST(NumberCards, TheRingFillsToThePercentageClockwiseFromTheTop) {
    const Color accent = context().accent;
    auto left_half_accent = [&](double value, const char* suffix) {
        auto canvas = drawn(graphic_of(GraphicKindStatCard{value, 0, "", suffix, "", true, 0.5}), 2.9f - 0.35f);
        return pixels_of_color(canvas, accent, 0, 0, frame_w / 2.0f - 2, frame_h);
    };
    // 42 % runs from twelve to about five o'clock: nothing on the left; 78 % reaches round it.
    EXPECT_EQ(left_half_accent(42, "%"), 0);
    EXPECT_GT(left_half_accent(140, "%"), 100);
    EXPECT_GT(left_half_accent(42, " pts"), 100);
}

TEST(Shapes, TheCrossDrawsItsSecondStrokeAfterTheFirst) {
    const float X = 0.2f * frame_w, Y = 0.3f * frame_h, X1 = 0.8f * frame_w, Y1 = 0.6f * frame_h;
    const auto cross = graphic_of(GraphicKindShape{"cross", 0.2, 0.3, 0.6, 0.3, 0, 0, std::nullopt, 8, 1});
    auto half = drawn(cross, 0.45f);  // the first diagonal is three quarters drawn
    EXPECT_GT(painted_in(half, X - 5, Y - 5, X + 15, Y + 15), 0);
    EXPECT_EQ(painted_in(half, X1 - 15, Y - 5, X1 + 5, Y + 15), 0);
    EXPECT_EQ(painted_in(half, X1 - 15, Y1 - 15, X1 + 5, Y1 + 5), 0);
    auto whole = drawn(cross, 1.5f);
    EXPECT_GT(painted_in(whole, X1 - 15, Y - 5, X1 + 5, Y + 15), 0);
    EXPECT_GT(painted_in(whole, X - 5, Y1 - 15, X + 15, Y1 + 5), 0);
    // Leaving, it is erased from the start of each stroke.
    auto leaving = drawn(cross, 2.9f);
    EXPECT_EQ(painted_in(leaving, X - 5, Y - 5, X + 15, Y + 15), 0);
    EXPECT_GT(painted_in(leaving, X1 - 15, Y1 - 15, X1 + 5, Y1 + 5), 0);
}

TEST(Shapes, TheArrowHeadOpensOnlyAfterMostOfTheDrawOn) {
    const auto arrow = graphic_of(GraphicKindShape{"arrow", 0.2, 0.3, 0, 0, 0.8, 0.5, std::nullopt, 8, 1});
    // At 0.81 s the shaft is complete (it finishes early) and the head has not started.
    EXPECT_TRUE(same_pixels(drawn(arrow, 0.81f), drawn(arrow, 0.815f)));
    auto headed = drawn(arrow, 1.2f);
    EXPECT_GT(painted(headed), painted(drawn(arrow, 0.815f)) + 20);
    // The head's strokes stand behind the tip.
    const float bx = 0.8f * frame_w, by = 0.5f * frame_h;
    EXPECT_GT(painted_in(headed, bx - 20, by - 20, bx + 3, by + 20),
              painted_in(drawn(arrow, 0.815f), bx - 20, by - 20, bx + 3, by + 20));
}

TEST(Shapes, ColoursThatDoNotReadFallBackToTheAccent) {
    const auto ctx = context();
    auto line = [&](std::optional<std::string> color) {
        return drawn(graphic_of(GraphicKindShape{"line", 0.2, 0.5, 0, 0, 0.8, 0.5, std::move(color), 12, 0.3}), 1.5f);
    };
    const float mx = frame_w / 2.0f, my = frame_h / 2.0f;
    EXPECT_GT(pixels_of_color(line(std::nullopt), ctx.accent, mx - 3, my - 2, mx + 3, my + 2), 0);
    EXPECT_GT(pixels_of_color(line("#12345"), ctx.accent, mx - 3, my - 2, mx + 3, my + 2), 0);
    EXPECT_GT(pixels_of_color(line("##3DD6F5"), rgb(0x3D, 0xD6, 0xF5), mx - 3, my - 2, mx + 3, my + 2), 0);
    // Any unlisted figure is the same straight line.
    EXPECT_TRUE(
        same_pixels(line("#3DD6F5"),
                    drawn(graphic_of(GraphicKindShape{"zigzag", 0.2, 0.5, 0, 0, 0.8, 0.5, "#3DD6F5", 12, 0.3}), 1.5f)));
}

TEST(Frames, EveryFrameStartsInvisible) {
    for (const char* style : {"letterbox", "film", "rec", "viewfinder"}) {
        SCOPED_TRACE(style);
        auto g = graphic_of(GraphicKindFrame{style});
        EXPECT_TRUE(empty(drawn(g, 0)));
        EXPECT_FALSE(empty(drawn(g, 1.0f)));
    }
}

TEST(Frames, TheLetterboxBarsCoverTopAndBottomAtRest) {
    auto bars = drawn(graphic_of(GraphicKindFrame{"letterbox"}), 1.5f);
    const int bh = int(0.115f * frame_h);
    EXPECT_EQ(painted_in(bars, 0, 0, frame_w, bh - 1), int(frame_w) * (bh - 1));
    EXPECT_EQ(painted_in(bars, 0, frame_h - bh + 1, frame_w, frame_h), int(frame_w) * (bh - 1));
    EXPECT_EQ(painted_in(bars, 0, bh + 1, frame_w, frame_h - bh - 1), 0);
}

// Where the first sprocket hole of the left strip begins, scanning down its middle.
int first_hole_top(const Canvas& canvas, float strip_middle) {
    bool in_strip = false;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto alpha = canvas.row(y)[int(strip_middle)] >> 24;
        if (alpha > 128) in_strip = true;
        if (in_strip && alpha < 64) return y;
    }
    return -1;
}

TEST(Frames, FilmHolesRunDownAt140sPixelsASecond) {
    const float s = context().scale;
    const auto film = graphic_of(GraphicKindFrame{"film"}, 0, 10);
    const float middle = 33 * s;
    const int at_1 = first_hole_top(drawn(film, 1.0f), middle);
    const int at_1_1 = first_hole_top(drawn(film, 1.1f), middle);
    ASSERT_GT(at_1, 0);
    EXPECT_NEAR(at_1_1 - at_1, 14 * s, 1.5f);
    // The right strip mirrors the left.
    auto frame = drawn(film, 1.0f);
    EXPECT_EQ(frame.row(at_1 + 2)[int(frame_w - middle)] >> 24, frame.row(at_1 + 2)[int(middle)] >> 24);
}

TEST(Frames, TheViewfinderBlinksItsRecordingDotAndOnlyRecLacksTheCross) {
    const float s = context().scale, m = 58 * s;
    const float x0 = m + 34 * s, dot_y = 1.6f * m + 62 * s - 13 * s;
    const Color red = rgb(0xEB, 0x28, 0x28);
    auto finder = graphic_of(GraphicKindFrame{"viewfinder"}, 0, 10);
    EXPECT_GT(pixels_of_color(drawn(finder, 1.0f), red, x0 - 3, dot_y - 3, x0 + 3, dot_y + 3), 0);  // 1.6 t = 1.6
    EXPECT_EQ(pixels_of_color(drawn(finder, 1.2f), red, x0 - 3, dot_y - 3, x0 + 3, dot_y + 3), 0);  // 1.6 t = 1.92
    const float cx = frame_w / 2.0f, cy = frame_h / 2.0f;
    EXPECT_GT(painted_in(drawn(finder, 1.0f), cx - 2, cy - 2, cx + 2, cy + 2), 0);
    EXPECT_EQ(painted_in(drawn(graphic_of(GraphicKindFrame{"rec"}, 0, 10), 1.0f), cx - 2, cy - 2, cx + 2, cy + 2), 0);
}

}  // namespace
}  // namespace qb::motion
