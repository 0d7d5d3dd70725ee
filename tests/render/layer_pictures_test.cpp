// The outline of rounded layer rectangles: corner limits, the plain rectangle and shapes that
// cannot be built.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "render/scene_layers.hpp"

namespace qb::render::scene {
namespace {

using K = PathPiece::Kind;

// With radius 8 the path starts at x 10 + 8 = 18 on the top edge, y 20. Ten pieces are the move,
// four edges with a curve each, and the close.
TEST(RoundedRectPath, CornersAreQuarterCurvesStartingOnTheTopEdge) {
    auto path = rounded_rect_path(10, 20, 100, 40, 8);
    ASSERT_TRUE(path);
    ASSERT_EQ(path->size(), 10u);
    EXPECT_EQ((*path)[0].kind, K::move);
    EXPECT_FLOAT_EQ((*path)[0].x[0], 18);
    EXPECT_FLOAT_EQ((*path)[0].y[0], 20);
    // The top-right corner: control points 0.5522848 r from its ends, towards the corner.
    const PathPiece& corner = (*path)[2];
    // The curve runs from (102, 20) to (110, 28) around the corner (110, 20). Its control points
    // are 8 * 0.5522848 = 4.418 from those ends, at (106.418, 20) and (110, 23.582).
    EXPECT_EQ(corner.kind, K::curve);
    EXPECT_NEAR(corner.x[0], 102 + 8 * 0.5522848, 1e-4);
    EXPECT_FLOAT_EQ(corner.y[0], 20);
    EXPECT_FLOAT_EQ(corner.x[1], 110);
    EXPECT_NEAR(corner.y[1], 28 - 8 * 0.5522848, 1e-4);
    EXPECT_FLOAT_EQ(corner.x[2], 110);
    EXPECT_FLOAT_EQ(corner.y[2], 28);
    EXPECT_EQ(path->back().kind, K::close);
}

// The shorter side is 40, so 500 becomes 20: the top edge runs from x 20 to 100 - 20 = 80.
TEST(RoundedRectPath, TheRadiusIsLimitedToHalfTheShorterSide) {
    auto path = rounded_rect_path(0, 0, 100, 40, 500);
    ASSERT_TRUE(path);
    EXPECT_FLOAT_EQ((*path)[0].x[0], 20);
    EXPECT_FLOAT_EQ((*path)[1].x[0], 80);
}

// A radius of 0.01 or below zero is no error but drops the curves, leaving five pieces. The third
// reaches the corner opposite the origin, (1 + 3, 2 + 4).
TEST(RoundedRectPath, ASmallRadiusIsThePlainRectangle) {
    for (float radius : {0.0f, 0.01f, -5.0f}) {
        auto path = rounded_rect_path(1, 2, 3, 4, radius);
        ASSERT_TRUE(path) << radius;
        ASSERT_EQ(path->size(), 5u) << radius;
        EXPECT_FLOAT_EQ((*path)[2].x[0], 4);
        EXPECT_FLOAT_EQ((*path)[2].y[0], 6);
    }
}

// A negative side or a coordinate that is not finite gives no path. The infinite x is tried with
// radius 0 and 3, so the plain and the rounded form both refuse it.
TEST(RoundedRectPath, ShapesThatCannotBeBuilt) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(rounded_rect_path(0, 0, -1, 10, 0));
    EXPECT_FALSE(rounded_rect_path(0, 0, 10, -1, 4));
    EXPECT_FALSE(rounded_rect_path(inf, 0, 10, 10, 0));
    EXPECT_FALSE(rounded_rect_path(inf, 0, 10, 10, 3));
    EXPECT_FALSE(rounded_rect_path(0, std::nanf(""), 10, 10, 3));
}

}  // namespace
}  // namespace qb::render::scene
