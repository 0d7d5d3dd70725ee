#include "profiles/tarn.hpp"

#include <algorithm>
#include <cmath>

namespace qb::profiles {

namespace {

using timeline::TransitionKind;

// Scenes starting before this belong to the hook.
constexpr double hook_end_sec = 4.999999999;
// The burst before the climax covers the scenes starting this long before it.
constexpr double burst_window_sec = 8.0;
// Shortest and latest start of a montage scene, and its longest length.
constexpr double montage_start_sec = 5.0;
constexpr double montage_max_length_sec = 2.0;
constexpr std::size_t montage_min_scenes = 4;
constexpr double strong_intensity = 0.7;

// Start of every scene: the sum of the lengths before it, negative lengths counting as 0.
std::vector<double> scene_starts(const std::vector<double>& lengths) {
    std::vector<double> starts;
    starts.reserve(lengths.size());
    double at = 0.0;
    for (double length : lengths) {
        starts.push_back(at);
        at += std::max(length, 0.0);
    }
    return starts;
}

}  // namespace

std::optional<std::size_t> climax_scene(const std::vector<double>& lengths, const std::vector<double>& intensities) {
    double total = 0.0;
    for (double length : lengths) total += length;
    const double half = 0.5 * total;
    const std::size_t considered = std::min(lengths.size(), intensities.size());
    if (considered < 2) return std::nullopt;
    auto starts = scene_starts(lengths);
    std::optional<std::size_t> climax;
    // The opening scene is never the climax, however strong.
    for (std::size_t i = 1; i < considered; ++i) {
        if (starts[i] < half || intensities[i] < strong_intensity) continue;
        if (!climax || intensities[i] >= intensities[*climax]) climax = i;
    }
    return climax;
}

std::vector<bool> fast_scene_flags(const std::vector<double>& lengths, const std::vector<double>& intensities) {
    auto starts = scene_starts(lengths);
    auto climax = climax_scene(lengths, intensities);
    std::vector<bool> fast(lengths.size(), false);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        bool hook = starts[i] < hook_end_sec;
        bool burst = climax && i < *climax && starts[i] >= starts[*climax] - burst_window_sec - 1e-9;
        fast[i] = hook || burst;
    }
    return fast;
}

std::vector<std::size_t> climax_burst_scenes(const std::vector<double>& lengths,
                                             const std::vector<double>& intensities) {
    auto climax = climax_scene(lengths, intensities);
    if (!climax) return {};
    auto starts = scene_starts(lengths);
    auto fast = fast_scene_flags(lengths, intensities);
    std::vector<std::size_t> longest;
    std::vector<std::size_t> run;
    for (std::size_t i = 0; i < *climax; ++i) {
        if (fast[i] && lengths[i] <= montage_max_length_sec && starts[i] >= montage_start_sec) {
            run.push_back(i);
            if (run.size() > longest.size()) longest = run;
        } else {
            run.clear();
        }
    }
    if (longest.size() < montage_min_scenes) return {};
    return longest;
}

TransitionKind profile_transition_limit(std::string_view video_type, TransitionKind proposed, bool fast_scene,
                                        bool touches_blackout, std::uint32_t transition_count,
                                        TransitionCounts& counts) {
    // A blackout scene is entered and left through black whatever the limits say; it still uses
    // up the story's one fade and counts towards the cap.
    if (touches_blackout) {
        ++counts.fades_to_black;
        ++counts.non_cuts;
        return proposed;
    }
    if (!is_tarn_video_type(video_type)) return proposed;
    if (fast_scene || proposed == TransitionKind::cut) return TransitionKind::cut;
    TransitionKind candidate = proposed;
    if (video_type == "story") {
        switch (proposed) {
        case TransitionKind::dissolve:
        case TransitionKind::bloom:
            if (counts.dissolves > 0) return TransitionKind::cut;
            candidate = TransitionKind::dissolve;
            break;
        case TransitionKind::fadeBlack:
            if (counts.fades_to_black > 0) return TransitionKind::cut;
            break;
        case TransitionKind::zoomThrough:
            if (counts.zoom_throughs >= 2) return TransitionKind::cut;
            break;
        default:
            return TransitionKind::cut;
        }
    }
    auto cap = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(0.15 * transition_count)));
    if (counts.non_cuts >= cap) return TransitionKind::cut;
    ++counts.non_cuts;
    switch (candidate) {
    case TransitionKind::dissolve: ++counts.dissolves; break;
    case TransitionKind::fadeBlack: ++counts.fades_to_black; break;
    case TransitionKind::zoomThrough: ++counts.zoom_throughs; break;
    default: break;
    }
    return candidate;
}

}  // namespace qb::profiles
