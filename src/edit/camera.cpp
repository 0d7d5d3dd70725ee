// Camera moves, clip in-points and the sources of secondary pictures: pure functions every
// picture layer of the edit uses.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "edit/edit.hpp"
#include "production/assets.hpp"

namespace qb::edit {

namespace {

using timeline::Camera;
using timeline::Easing;
using timeline::Motion;
using timeline::MotionKind;

// The two numbers are direction and strength as shares of the spare room around the picture's
// centre; the flag tells a move inwards from one that runs back to the full frame.
struct DriftRow {
    double dx;
    bool push;
    double dy;
};

// Six directions, so that neighbouring drifts never head the same way.
constexpr std::array<DriftRow, 6> drift_rows{{
    {0.7, true, -0.2},
    {-0.7, false, 0.0},
    {0.0, true, -0.7},
    {-0.6, true, 0.4},
    {0.6, false, 0.3},
    {0.4, true, 0.6},
}};

Motion linear_move(Camera from, Camera to) { return Motion{MotionKind::linear, from, to, Easing::inOutSine}; }

// Whether the window starting at `start` is cut too often: the shortest stretch between its
// ends and the cuts inside it lasts under 1.5 s; also the number of cuts inside.
struct InPointScore {
    bool short_stretch = false;
    std::size_t count = 0;
    long long distance = 0;
    // Smaller is better: avoiding a short stretch outranks fewer cuts, which outranks closeness to
    // the preferred point. Distance is in whole hundredths of a second, so tiny differences tie
    // and the earlier candidate stays.
    bool operator<(const InPointScore& o) const {
        if (short_stretch != o.short_stretch) return !short_stretch;
        if (count != o.count) return count < o.count;
        return distance < o.distance;
    }
};

// Cuts within 0.04 s of either end are left out, as they would otherwise count as a very short
// stretch.
std::vector<double> cuts_inside_window(double start, double window, std::span<const double> cuts) {
    std::vector<double> inner;
    for (double t : cuts)
        if (t > start + 0.04 && t < start + window - 0.04) inner.push_back(t);
    return inner;
}

// A 5 s window from 10 s with cuts at 12 and 14 s has stretches of 2, 2 and 1 s, so it is marked
// short. A window under 1.5 s is marked short wherever it starts, and the cut count decides.
InPointScore score_in_point(double start, double window, double preferred, std::span<const double> cuts) {
    auto inner = cuts_inside_window(start, window, cuts);
    std::vector<double> points{start};
    points.insert(points.end(), inner.begin(), inner.end());
    points.push_back(start + window);
    double smallest = INFINITY;
    for (std::size_t k = 1; k < points.size(); ++k) smallest = std::min(smallest, points[k] - points[k - 1]);
    InPointScore score;
    score.short_stretch = smallest < 1.5;
    score.count = inner.size();
    score.distance = static_cast<long long>(std::abs(start - preferred) * 100.0);
    return score;
}

// The first candidate with the best score; a later one must be strictly better.
double best_in_point_candidate(const std::vector<double>& candidates, double window, double preferred,
                               std::span<const double> cuts) {
    // The list must not be empty.
    double best = candidates.front();
    InPointScore best_score = score_in_point(best, window, preferred, cuts);
    for (std::size_t k = 1; k < candidates.size(); ++k) {
        auto score = score_in_point(candidates[k], window, preferred, cuts);
        if (score < best_score) {
            best = candidates[k];
            best_score = score;
        }
    }
    return best;
}

}  // namespace

// A name that matches no case below ends as a drift. The variant picks the direction of pushes,
// pull-outs and drifts, and the same variant gives the same move.
Motion camera_move_motion(std::string_view name, bool strong, double amount, double length, double factor,
                          std::uint64_t variant) {
    const double m = std::clamp(amount, 0.1, 1.0);
    // Scenes under 3 s zoom less, down to 70 % at 2.1 s and below.
    const double q = std::clamp(length / 3.0, 0.7, 1.0);
    const double base = strong ? 0.10 : 0.05;
    const double slope = strong ? 0.06 : 0.03;
    const double floor = strong ? 0.08 : 0.04;
    const double ceiling = strong ? 0.17 : 0.09;
    // A strong move with amount 0.5 over 3 s and factor 1 gives 0.10 + 0.03 = 0.13, a zoom of
    // 1.13. The clamp comes last, so the factor cannot push the zoom out of its range.
    const double r = std::clamp(q * (base + slope * m) * factor, floor, ceiling);
    const double v = 1.0 + r;

    // A pan keeps enough zoom to have room to travel across.
    const double c = 1.0 + std::max(r, 0.06);
    // At zoom c the frame shows 1/c of the picture, so its centre can move 0.5 - 0.5/c before an
    // edge appears. Pans use 85 % of that: a zoom of 1.06 leaves 0.028 and the pan runs from about
    // 0.476 to 0.524.
    const double d = 0.85 * std::max(0.0, 0.5 - 0.5 / c);
    const double high = std::min(1.0, 0.5 + d);
    const double low = std::clamp(0.5 - d, 0.0, 1.0);

    const double w = std::max(0.0, 0.5 - 0.5 / v);
    const DriftRow row = drift_rows[variant % drift_rows.size()];
    const Camera centre{1.0, 0.5, 0.5};

    if (name == "panUp") return linear_move({c, 0.5, high}, {c + 0.2 * r, 0.5, low});
    if (name == "panDown") return linear_move({c, 0.5, low}, {c + 0.2 * r, 0.5, high});
    if (name == "panLeft") return linear_move({c, high, 0.5}, {c + 0.2 * r, low, 0.5});
    if (name == "panRight") return linear_move({c, low, 0.5}, {c + 0.2 * r, high, 0.5});
    // The punch ignores scene length, factor and variant; its zoom depends on the amount alone and
    // stays between 1.126 and 1.18.
    if (name == "punchIn") return Motion{MotionKind::punchIn, centre, {1.12 + 0.06 * m, 0.5, 0.46}, Easing::outCubic};
    const Camera pushed{v, std::clamp(0.5 + 0.6 * w * row.dx, 0.0, 1.0), std::clamp(0.5 + 0.6 * w * row.dy, 0.0, 1.0)};
    if (name == "slowPushIn") return linear_move(centre, pushed);
    // The push played backwards, so it ends on the full frame.
    if (name == "slowPullOut") return linear_move(pushed, centre);

    // A drift; footage travels half as far off centre.
    const double dx = strong ? row.dx : row.dx / 2.0;
    const double dy = strong ? row.dy : row.dy / 2.0;
    const Camera drifted{v, std::clamp(0.5 + w * dx, 0.0, 1.0), std::clamp(0.5 + w * dy, 0.0, 1.0)};
    // Only strong moves honour the outward rows; otherwise the drift goes inwards whatever the row
    // says.
    if (strong && !row.push) return linear_move(drifted, centre);
    return linear_move(centre, drifted);
}

// Returns a start from which the window fits in the source, or 0 when the source is shorter than
// the window.
double choose_footage_in_point(double source_length, double window, double preferred, std::span<const double> cuts) {
    const double latest = std::max(0.0, source_length - window);
    const double first = std::clamp(preferred, 0.0, latest);
    if (cuts.empty() || !(latest > 0.0)) return first;
    // Order matters, since the first of equal candidates wins: the preferred point is tried first,
    // then the two ends of the source.
    std::vector<double> candidates{first, 0.0, latest};
    // Starting 0.12 s after a cut opens the window inside a new shot; the loop below does the
    // reverse and ends it 0.12 s before a cut.
    for (double t : cuts)
        if (t + 0.12 <= latest) candidates.push_back(t + 0.12);
    for (double t : cuts)
        if (t - window - 0.12 >= 0.0) candidates.push_back(t - window - 0.12);
    return best_in_point_candidate(candidates, window, preferred, cuts);
}

timeline::LayerSource asset_layer_source(const production::SceneAsset& asset, double scene_length) {
    if (asset.candidate.kind == "image") return timeline::LayerSourceImage{asset.path};
    // An unknown duration is taken as the scene's own length, which gives a start at 0 and normal
    // speed.
    const double source = asset.candidate.duration_sec.value_or(scene_length);
    // With 10 s of footage for a 5 s scene the preferred start is 1.25 s, and it never exceeds 2
    // s. Footage with no more than 1.5 s to spare prefers its beginning.
    const double preferred = source > scene_length + 1.5 ? std::min((source - scene_length) * 0.25, 2.0) : 0.0;
    static const std::vector<double> no_cuts;
    const auto& cuts = asset.cuts ? *asset.cuts : no_cuts;
    const double in = choose_footage_in_point(source, scene_length, preferred, cuts);
    const double rest = source - in;
    // Footage that runs short is slowed to fill the scene: 4 s left for a 5 s scene plays at 0.8.
    // The speed does not go below half.
    const double speed = scene_length > rest ? std::clamp(rest / scene_length, 0.5, 1.0) : 1.0;
    return timeline::LayerSourceVideo{asset.path, in, speed, true, 0.0};
}

}  // namespace qb::edit
