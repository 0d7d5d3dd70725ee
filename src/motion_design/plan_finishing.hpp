// The last, deterministic pass over a video's motion plan: the surprise moment, graphics worked
// into chosen shots, variety of settings and overlay heights from scene to scene, and the
// palette and visual language tags the page runtime re-skins every component with.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "motion_design/catalog.hpp"
#include "motion_design/motion_designer.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/motion_plan.hpp"
#include "production/assets.hpp"

namespace qb::production {
struct Production;
}
namespace qb::styles {
struct StylePreset;
}

namespace qb::motion_design {

// The family a component's graphic belongs to ("time", "data", "place", ..., "other").
std::string_view component_family(const LayoutHintMap& hints, std::string_view name);

// The shotShatter that shows the text of a short glitchText or kineticHeadline, or the number
// of a statCounter (decimal comma, never an exponent); none for anything else.
std::optional<production::ComponentSpec> shot_shatter_from_component(const production::ComponentSpec& component);

// The number of graphics worked into shots a video may hold: 30 % of its scenes with footage,
// halves rounded away from zero.
std::size_t hybrid_budget(std::size_t footage_scenes);

// Finishes `plan` in place over the production's storyboard: never removes an entry or a
// component and never changes a key. Writes its notes through `log`.
void finish_motion_plan(const production::Production& production, const styles::StylePreset& style,
                        std::span<const CatalogComponent> catalogue, std::vector<MotionPlanEntry>& plan,
                        const DesignLog& log);
// The same against a given motion history (newest first) instead of the stored one.
void finish_motion_plan(const production::Production& production, const styles::StylePreset& style,
                        std::span<const CatalogComponent> catalogue, std::span<const HistEntry> history,
                        std::vector<MotionPlanEntry>& plan, const DesignLog& log);

}  // namespace qb::motion_design
