// Module motion_design/ (subsystems): the one-off animations of a film: up to three key lines
// designed in single rounds, cached per element in the production folder and placed into the
// motion plan as a full-frame graphic or an overlay over the film shot.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "motion_design/bespoke_round.hpp"
#include "motion_design/motion_plan.hpp"

namespace qb::production {
struct Production;
}

namespace qb::motion_design {

// The AI budget of the one-off animations of one video, in USD.
inline constexpr double bespoke_budget_usd = 0.30;

// What the loop needs beyond the production.
struct BespokeLoopContext {
    BespokeRoundContext round;
    // The most elements to place (the cost module's bespoke_limit).
    std::size_t limit = 0;
    // The production's two-letter language code and its video type's id.
    std::string language;
    std::string video_type;
    // The scene's own AI still: an existing regular file of kind aiImage that lists the scene.
    std::function<std::optional<std::filesystem::path>(std::string_view scene_id)> ai_still;
};

// A throwaway browser profile for the AI-written scripts: a fresh 0700 folder under the user's
// private work folder (never a fixed name in the shared temporary folder). The caller removes it.
Result<std::filesystem::path> make_bespoke_profile_dir();

// Designs, caches and places the one-off animations of `production` into `plan`.
void design_bespoke_animations(const production::Production& production, const nlohmann::json& bible,
                               double graphics_share, std::vector<MotionPlanEntry>& plan,
                               const std::filesystem::path& production_dir, const BespokeLoopContext& context);

}  // namespace qb::motion_design
