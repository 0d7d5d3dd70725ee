// Looking up the scenes of a motion plan by their keys.
#include "motion_design/motion_plan.hpp"

namespace qb::motion_design {

// Cuts plan keys at their bars and finds a scene's entry by a linear scan. Without a bar, find
// gives npos and substr keeps the whole key.
std::string_view plan_key_scene_id(std::string_view key) { return key.substr(0, key.find('|')); }

std::optional<std::string_view> plan_key_mode(std::string_view key) {
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const auto rest = key.substr(bar + 1);
    // The key "s1|" gives an empty mode here, not none.
    return rest.substr(0, rest.find('|'));
}

const MotionPlanEntry* find_plan_entry(std::span<const MotionPlanEntry> plan, std::string_view scene_id) {
    for (const auto& entry : plan)
        if (plan_key_scene_id(entry.key) == scene_id) return &entry;
    return nullptr;
}

}  // namespace qb::motion_design
