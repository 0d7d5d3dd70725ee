// The props of the small illustrated worlds of the catalogue (silhouette figures acting in a
// setting, an isometric city or factory, a horizon at a time of day, a person's name card), read
// from the words of a storyboard line by fixed Czech and English keyword rules; the component
// that shows a line's first situation; the full-screen fallback of a scene without footage; and
// the period dress of a story set before 1950.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "motion_design/catalog.hpp"
#include "motion_design/line_situations.hpp"
#include "motion_design/motion_plan.hpp"
#include "production/assets.hpp"

namespace qb::production {
struct Production;
struct StoryScene;
}  // namespace qb::production

namespace qb::motion_design {

// {"action", "setting", "time"} of an illustrated scene: what the figures do, where, day or night.
nlohmann::json detect_scene_staging(const production::StoryScene& scene);

// A "portraitTitle" card of `person` for a scene of `seconds`.
production::ComponentSpec portrait_title_component(std::string_view person, double seconds);

// How often a component is already used in the video.
using UseCounter = std::function<std::size_t(std::string_view name)>;

// The count stored for `name` in `counts` plus the components of `current` with that name.
std::size_t component_use_count(const std::map<std::string, std::size_t, std::less<>>& counts,
                                std::span<const production::ComponentSpec> current, std::string_view name);

// The full-scene component that shows the first of `situations`: a portrait card for a named
// person, an isometric scene for a place, an illustrated scene for a character; none for other
// situations or when the component is missing from `catalogue` or already used too often.
std::optional<production::ComponentSpec> situation_component(const production::StoryScene& scene,
                                                             std::span<const LineSituation> situations,
                                                             std::span<const CatalogComponent> catalogue,
                                                             const UseCounter& uses);

// The full-screen component of a scene without footage that nothing else filled: its situation
// component, else an illustrated scene in a flat language, else a horizon scene whose preset,
// time and effect follow the line (by `position` among the bare scenes when it names no setting).
std::optional<production::ComponentSpec> bare_scene_fallback_component(const production::StoryScene& scene,
                                                                       std::span<const CatalogComponent> catalogue,
                                                                       std::size_t position, std::string_view language);

// For a story set before 1950: illustrated and comic components get the era "historic", and
// modern 3-D people become illustrated scenes with period silhouettes (one log line each).
void apply_historic_era(const production::Production& production, std::span<const CatalogComponent> catalogue,
                        std::span<MotionPlanEntry> plan, const std::function<void(const std::string&)>& log);

}  // namespace qb::motion_design
