// The AI motion designer of a mixed production: one LLM call that decides each storyboard
// scene's visual mode and motion components, a strict check of every choice against the
// catalogue, the visual language, the repetition and text budgets and what the scene's line
// says, and the second, smaller design of the scenes that still have no footage and no
// full-screen graphic.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/content_mix.hpp"
#include "motion_design/motion_plan.hpp"

namespace qb::agents {
struct AgentContext;
}
namespace qb::production {
struct Production;
struct StoryScene;
}  // namespace qb::production
namespace qb::styles {
struct StylePreset;
}

namespace qb::motion_design {

// One line of the design's log (an info line of the job log).
using DesignLog = std::function<void(const std::string& line)>;

// The scene's line in the designer's prompt: the head with its plan mark, the opening, hybrid
// and break marks, the look, the situations ("MOOD" without any) and the scene's pictures.
std::string motion_scene_line(const production::StoryScene& scene, std::size_t index, std::optional<SceneMix> plan_mark,
                              bool hybrid, bool break_mark, std::string_view look,
                              const production::Production& production);

// The system prompt of the design call: the fixed rules, the decision table, the editing rules
// and the library sorted by name, the cache marker, then the block of this video.
std::string motion_design_system_prompt(const production::Production& production, const styles::StylePreset& style,
                                        std::span<const CatalogComponent> catalogue);

// The motion plan of the production: one entry per storyboard scene. Fails with "Storyboard is
// missing." without a storyboard and with the gateway's error when the call fails; everything
// else is logged and handled.
Result<std::vector<MotionPlanEntry>> design_motion_graphics(const agents::AgentContext& agent,
                                                            const production::Production& production,
                                                            const styles::StylePreset& style,
                                                            std::span<const CatalogComponent> catalogue,
                                                            const DesignLog& log);

// Gives every scene without footage and without a full-screen graphic one full-screen
// component (an AI design when at least three such scenes exist, else or failing that a
// fallback from its line), dresses a historic story and records the video in the motion history.
void design_motion_for_bare_scenes(const agents::AgentContext& agent, const production::Production& production,
                                   const styles::StylePreset& style, std::span<const CatalogComponent> catalogue,
                                   std::vector<MotionPlanEntry>& plan, const DesignLog& log);

}  // namespace qb::motion_design
