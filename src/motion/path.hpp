// The vector geometry of native motion drawing: points, affine transforms and paths made of
// move, line, quadratic, cubic and close segments. Paths are plain values, so glyph outlines can
// be cached and shared between frame threads, and are handed to the rasterizer only when drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::motion {

// A point in pixels of a canvas (or in em units for glyph outlines), y growing downwards.
struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

// An affine map (x, y) → (sx·x + kx·y + tx, ky·x + sy·y + ty).
struct Transform {
    float sx = 1;
    float kx = 0;
    float ky = 0;
    float sy = 1;
    float tx = 0;
    float ty = 0;

    static Transform identity() { return {}; }
    static Transform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
    static Transform scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
    // This map followed by `after`.
    Transform then(const Transform& after) const;
    Point apply(Point p) const { return {sx * p.x + kx * p.y + tx, ky * p.x + sy * p.y + ty}; }
    bool operator==(const Transform&) const = default;
};

// The kinds of path segment.
enum class PathVerb : std::uint8_t { move, line, quad, cubic, close };

// A finished path: segments with their points (one for move and line, two for quad, three for
// cubic, none for close), and the bounds of all points.
class Path {
public:
    const std::vector<PathVerb>& verbs() const { return verbs_; }
    const std::vector<Point>& points() const { return points_; }
    // The smallest box holding every point: left, top, right, bottom.
    float left() const { return left_; }
    float top() const { return top_; }
    float right() const { return right_; }
    float bottom() const { return bottom_; }

private:
    friend class PathBuilder;
    std::vector<PathVerb> verbs_;
    std::vector<Point> points_;
    float left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};

// Builds a path segment by segment. A segment other than a move that starts a path begins
// with an implied move to (0, 0), as in every rasterizer.
class PathBuilder {
public:
    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float x1, float y1, float x, float y);
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
    void close();
    // True when the last segment closes its contour (or nothing has been drawn yet).
    bool closed() const;
    // The path, or nothing when it has fewer than two segments or a coordinate that is not finite.
    std::optional<Path> finish() &&;

private:
    void ensure_started();
    Path path_;
    Point contour_start_;
};

}  // namespace qb::motion
