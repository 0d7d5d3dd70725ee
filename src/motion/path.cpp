/*
 * Composes affine maps and collects path segments as a list of verbs and a list of the points they
 * use. A drawing call first makes sure a contour is open, then appends its verb together with its
 * points, so a reader can walk both lists in step. finish checks the points, computes their bounds
 * and moves the path out, which ends the builder's use.
 */
#include "motion/path.hpp"

#include <algorithm>
#include <cmath>

namespace qb::motion {

// Scaling by 2 and then translating by 5 takes x = 3 to 11; in the other order it would be 16.
Transform Transform::then(const Transform& after) const {
    // after ∘ this: apply this first, then `after`.
    return {after.sx * sx + after.kx * ky,
            after.sx * kx + after.kx * sy,
            after.ky * sx + after.sy * ky,
            after.ky * kx + after.sy * sy,
            after.sx * tx + after.kx * ty + after.tx,
            after.ky * tx + after.sy * ty + after.ty};
}

void PathBuilder::ensure_started() {
    // A segment after a close starts where the closed contour began; the first one at (0, 0).
    if (closed()) move_to(contour_start_.x, contour_start_.y);
}

void PathBuilder::move_to(float x, float y) {
    contour_start_ = {x, y};
    // Of several moves in a row only the last counts, so its point is overwritten.
    if (!path_.verbs_.empty() && path_.verbs_.back() == PathVerb::move) {
        path_.points_.back() = {x, y};
        return;
    }
    path_.verbs_.push_back(PathVerb::move);
    path_.points_.push_back({x, y});
}

void PathBuilder::line_to(float x, float y) {
    ensure_started();
    path_.verbs_.push_back(PathVerb::line);
    path_.points_.push_back({x, y});
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
    ensure_started();
    path_.verbs_.push_back(PathVerb::quad);
    path_.points_.push_back({x1, y1});
    path_.points_.push_back({x, y});
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    ensure_started();
    path_.verbs_.push_back(PathVerb::cubic);
    path_.points_.push_back({x1, y1});
    path_.points_.push_back({x2, y2});
    path_.points_.push_back({x, y});
}

void PathBuilder::close() {
    // A second close in a row, or one on an empty path, adds nothing.
    if (path_.verbs_.empty() || path_.verbs_.back() == PathVerb::close) return;
    path_.verbs_.push_back(PathVerb::close);
}

bool PathBuilder::closed() const { return path_.verbs_.empty() || path_.verbs_.back() == PathVerb::close; }

std::optional<Path> PathBuilder::finish() && {
    // A lone move draws nothing.
    if (path_.verbs_.size() < 2 || path_.points_.empty()) return std::nullopt;
    float left = path_.points_.front().x, right = left;
    float top = path_.points_.front().y, bottom = top;
    // Control points count too, so the box can be larger than the drawn curve.
    for (const auto& p : path_.points_) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    path_.left_ = left;
    path_.top_ = top;
    path_.right_ = right;
    path_.bottom_ = bottom;
    return std::move(path_);
}

}  // namespace qb::motion
