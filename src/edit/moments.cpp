// The few moments that break the rhythm of a short video: the turn of the story, one punch-in
// on a strong footage shot and one camera move across a section change.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "edit/phases.hpp"
#include "production/production.hpp"

namespace qb::edit {

namespace {

using production::StoryScene;

// Two moments closer than this blur into one.
constexpr double moment_spacing_sec = 12.0;

// A regular file on disk; a link counts as missing, so that a moment never rests on a file the
// production does not own.
bool asset_file_exists(const StoryScene& scene) {
    if (!scene.asset || scene.asset->path.empty()) return false;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(std::filesystem::path(scene.asset->path), ec);
    return !ec && std::filesystem::is_regular_file(status);
}

bool shows_fullscreen_graphic(const StoryScene& scene, const ComponentCatalogue& catalogue) {
    return std::any_of(scene.components.begin(), scene.components.end(),
                       [&](const auto& c) { return catalogue.is_fullscreen_graphic(c.name); });
}

// A footage scene whose own picture fills the frame.
bool is_plain_footage(const StoryScene& scene, const ComponentCatalogue& catalogue) {
    return asset_file_exists(scene) && scene.visual_mode == "footage" && !shows_fullscreen_graphic(scene, catalogue);
}

struct Candidate {
    SurpriseMoment moment;
    int priority = 0;
};

}  // namespace

void choose_surprise_moments(Scenes scenes, const production::Production& production,
                             const ComponentCatalogue& catalogue, EditPlan& plan) {
    plan.moments.clear();
    const auto& type = *plan.switches.type_profile;
    const std::size_t n = scenes.size();
    double total = 0.0;
    std::vector<double> starts;
    for (double length : plan.lengths) {
        starts.push_back(total);
        total += length;
    }
    if (n < 3 || total < 10.0) return;
    double per_moment = std::max(type.seconds_per_moment, 8.0);
    auto limit = static_cast<std::size_t>(std::clamp(std::floor(total / per_moment), 1.0, 3.0));

    std::vector<Candidate> candidates;
    // The turn needs music to fall silent under it.
    if (production.music_path && !production.music_path->empty() && type.turn_moment) {
        std::optional<std::size_t> best;
        for (std::size_t i = 2; i < n; ++i) {
            if (scenes[i].intensity < 0.75) continue;
            if (!best || scenes[i].intensity > scenes[*best].intensity) best = i;
        }
        if (best) candidates.push_back({{*best, MomentKind::turn}, 0});
    }
    if (type.punch_in_moment) {
        std::vector<std::size_t> qualifying;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& scene = scenes[i];
            if (!is_plain_footage(scene, catalogue) || scene.layout != "full") continue;
            if (catalogue.text_has_number(scene.narration) || scene.intensity >= 0.7) qualifying.push_back(i);
        }
        std::stable_sort(qualifying.begin(), qualifying.end(),
                         [&](std::size_t a, std::size_t b) { return scenes[a].intensity > scenes[b].intensity; });
        if (!qualifying.empty()) candidates.push_back({{qualifying.front(), MomentKind::punchIn}, 1});
    }
    if (type.section_change_moment) {
        for (std::size_t i = 1; i < n; ++i) {
            if (scenes[i].section_id == scenes[i - 1].section_id) continue;
            if (!is_plain_footage(scenes[i], catalogue) || !is_plain_footage(scenes[i - 1], catalogue)) continue;
            if (starts[i] <= 6.0) continue;
            candidates.push_back({{i, MomentKind::sectionChange}, plan.switches.fast_pacing ? 0 : 2});
            break;
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.priority < b.priority; });
    for (const auto& candidate : candidates) {
        if (plan.moments.size() >= limit) break;
        const std::size_t scene = candidate.moment.scene;
        bool crowded = std::any_of(plan.moments.begin(), plan.moments.end(), [&](const SurpriseMoment& chosen) {
            return chosen.scene == scene || std::abs(starts[scene] - starts[chosen.scene]) < moment_spacing_sec;
        });
        if (!crowded) plan.moments.push_back(candidate.moment);
    }
}

}  // namespace qb::edit
