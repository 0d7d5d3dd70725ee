// The motion plan of a video as the motion design builds it: one entry per scene, keyed by the
// scene id and its visual mode, holding the components placed on that scene. It is the plan the
// pipeline's motion step writes into the storyboard, so it is that step's own entry type.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "pipeline/pipeline.hpp"

namespace qb::motion_design {

// "{scene id}|{visual mode}" and the scene's components.
using MotionPlanEntry = pipeline::DesignEntry;

// The scene id part of a key: the text before the first "|" (the whole key without one).
std::string_view plan_key_scene_id(std::string_view key);

// The visual mode part of a key: the text between the first and the second "|" (or to the end);
// none when the key has no "|".
std::optional<std::string_view> plan_key_mode(std::string_view key);

// The first entry whose key names `scene_id`, or null.
const MotionPlanEntry* find_plan_entry(std::span<const MotionPlanEntry> plan, std::string_view scene_id);

}  // namespace qb::motion_design
