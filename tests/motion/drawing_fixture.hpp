// What the element tests share: a small tall frame, graphics made from a kind, one graphic drawn
// on a fresh canvas, and counts of the painted pixels in parts of it.
#pragma once

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "motion/motion.hpp"

namespace qb::motion::fixture {

inline constexpr int frame_w = 360, frame_h = 640;

inline MotionContext context() { return make_motion_context(timeline::GraphicsTheme{}, frame_w, frame_h); }

inline timeline::Graphic graphic_of(timeline::GraphicKind kind, double start = 0, double duration = 3) {
    timeline::Graphic g;
    g.start = start;
    g.duration = duration;
    g.kind = std::move(kind);
    return g;
}

// The graphic drawn alone at local time t on a transparent frame.
inline Canvas drawn(const timeline::Graphic& graphic, float t) {
    Canvas canvas(frame_w, frame_h);
    auto ctx = context();
    auto status = draw_graphic(canvas, ctx, graphic, t);
    EXPECT_TRUE(status) << status.error().display();
    return canvas;
}

inline bool same_pixels(const Canvas& a, const Canvas& b) {
    return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end());
}

// Painted pixels inside a box (left, top, right, bottom, exclusive ends).
inline int painted_in(const Canvas& canvas, float left, float top, float right, float bottom) {
    int count = 0;
    for (int y = std::max(0, int(top)); y < std::min(canvas.height(), int(bottom)); ++y)
        for (int x = std::max(0, int(left)); x < std::min(canvas.width(), int(right)); ++x)
            if (canvas.row(y)[x] >> 24) ++count;
    return count;
}

inline int painted(const Canvas& canvas) {
    return painted_in(canvas, 0, 0, float(canvas.width()), float(canvas.height()));
}

inline bool empty(const Canvas& canvas) { return painted(canvas) == 0; }

// The rows that hold any painted pixel: first and last (-1 when there are none).
inline std::pair<int, int> painted_rows(const Canvas& canvas) {
    int first = -1, last = -1;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.row(y)[x] >> 24) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

}  // namespace qb::motion::fixture
