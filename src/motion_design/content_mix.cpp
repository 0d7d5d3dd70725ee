// The three content-mix planners.
#include "motion_design/content_mix.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "motion_design/line_situations.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"

namespace qb::motion_design {

namespace {

// The result runs parallel to the scenes: position i here is scene i, which the planners rely on
// when they index both.
std::vector<double> scene_lengths(std::span<const production::StoryScene> scenes) {
    std::vector<double> seconds;
    seconds.reserve(scenes.size());
    for (const auto& scene : scenes) seconds.push_back(scene_seconds(scene));
    return seconds;
}

// Stable, so scenes the comparison ranks equal stay in storyboard order and the same storyboard
// gives the same plan.
template <class Less>
std::vector<std::size_t> sorted_positions(std::vector<std::size_t> positions, Less less) {
    std::stable_sort(positions.begin(), positions.end(), less);
    return positions;
}

}  // namespace

ShareTargets share_targets(const profiles::VideoTypeProfile& profile) {
    return {profile.footage_share_min, profile.footage_share_max, profile.graphics_share_min};
}

std::vector<SceneMix> plan_content_mix(std::span<const production::StoryScene> scenes, const ShareTargets& targets) {
    const auto d = scene_lengths(scenes);
    // The lower bound keeps the share divisions defined for an empty storyboard or one whose
    // scenes have no length.
    const double total = std::max(std::accumulate(d.begin(), d.end(), 0.0), 0.1);

    std::vector<SceneMix> marks;
    double footage = 0.0, graphic = 0.0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        // The mark depends on having an asset, the footage sum on has_moving_footage. A scene with
        // an asset that does not count as moving is marked footage yet adds nothing to the footage
        // seconds.
        marks.push_back(scenes[i].asset ? SceneMix::footage : SceneMix::graphic);
        if (has_moving_footage(scenes[i])) footage += d[i];
        if (marks[i] == SceneMix::graphic) graphic += d[i];
    }

    if (footage / total > targets.footage_max) {
        std::vector<std::size_t> candidates;
        // Written as i + 1 < size because size() - 1 would wrap around for an empty storyboard.
        for (std::size_t i = 1; i + 1 < scenes.size(); ++i)
            if (has_moving_footage(scenes[i])) candidates.push_back(i);
        candidates = sorted_positions(std::move(candidates), [&](std::size_t a, std::size_t b) {
            return order_demote_candidates(scenes, d, a, b);
        });
        for (auto i : candidates) {
            // A shot whose removal would undercut the minimum plus five points is skipped, not a
            // reason to stop, since a shorter one later may still fit. With 60 s in total, 48 s of
            // footage, a minimum of 0.40 and a maximum of 0.65, a 24 s shot would leave 0.40 and
            // is skipped; two 6 s shots then bring the share to 0.70 and 0.60, which ends the
            // loop.
            if (targets.footage_min + 0.05 > (footage - d[i]) / total) continue;
            marks[i] = SceneMix::graphic;
            footage -= d[i];
            graphic += d[i];
            if (footage / total <= targets.footage_max) break;
        }
    }

    // Runs after the demotions because those already raised the graphic seconds, and their scenes
    // no longer carry the footage mark that makes a candidate.
    if (graphic / total < targets.graphic_target) {
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (marks[i] == SceneMix::footage) candidates.push_back(i);
        candidates = sorted_positions(std::move(candidates), [&](std::size_t a, std::size_t b) {
            return order_overlay_candidates(scenes, d, a, b);
        });
        for (auto i : candidates) {
            if (graphic / total >= targets.graphic_target) break;
            // Candidates come in order of preference, not position, so both sides are checked
            // against the marks set so far.
            const bool neighbour = (i > 0 && marks[i - 1] == SceneMix::footage_graphic) ||
                                   (i + 1 < marks.size() && marks[i + 1] == SceneMix::footage_graphic);
            if (neighbour || d[i] < 2.5) continue;
            marks[i] = SceneMix::footage_graphic;
            // An overlay earns less than its scene's length: a 2.5 s scene adds 1.76 s and a 10 s
            // scene 7.76 s. The footage sum stays as it is, since the shot is kept.
            graphic += std::max(d[i] - 0.3, 0.0) * 0.8;
        }
    }
    return marks;
}

std::vector<bool> pick_hybrid_scenes(std::span<const production::StoryScene> scenes, std::span<const SceneMix> mix) {
    std::vector<bool> marks(scenes.size(), false);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 1; i < scenes.size(); ++i) {
        // A mix shorter than the scene list is accepted; scenes beyond its end count as not
        // graphic.
        const bool graphic = i < mix.size() && mix[i] == SceneMix::graphic;
        if (scenes[i].asset && !graphic && scene_seconds(scenes[i]) >= 3.0) candidates.push_back(i);
    }
    // Seven candidates give 2.45, hence three picks. The neighbour rule cannot prevent reaching
    // the quota, as each pick rules out at most the next candidate and so at least half remain
    // possible.
    const auto quota = static_cast<std::size_t>(std::ceil(static_cast<double>(candidates.size()) * 0.35));
    std::size_t picked = 0;
    for (auto i : candidates) {
        if (picked >= quota) break;
        // Candidates are visited in ascending order, so the scene after i cannot be marked yet and
        // looking back is enough. They start at 1, which keeps i - 1 in range.
        if (marks[i - 1]) continue;
        marks[i] = true;
        ++picked;
    }
    return marks;
}

std::vector<bool> pick_break_scenes(std::span<const production::StoryScene> scenes) {
    std::vector<bool> marks(scenes.size(), false);
    const auto d = scene_lengths(scenes);
    const std::size_t picks = std::accumulate(d.begin(), d.end(), 0.0) >= 45.0 ? 2 : 1;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 1; i < scenes.size(); ++i)
        if (scenes[i].asset && d[i] >= 3.5) candidates.push_back(i);
    candidates = sorted_positions(std::move(candidates),
                                  [&](std::size_t a, std::size_t b) { return order_break_candidates(scenes, a, b); });
    std::size_t picked = 0;
    for (auto i : candidates) {
        if (picked >= picks) break;
        // Unlike in pick_hybrid_scenes, the candidates are sorted by rank, so the following scene
        // may already be marked and both sides need the test. If the suitable scenes are all
        // neighbours, fewer than the wanted number are picked.
        if (marks[i - 1] || (i + 1 < marks.size() && marks[i + 1])) continue;
        marks[i] = true;
        ++picked;
    }
    return marks;
}

}  // namespace qb::motion_design
