// The cost commands of the runner: the cost module's estimate and measured costs over what the
// modules above it know (the voice catalogue, the cloud sign-in, the AI clips' prices).
#pragma once

#include <vector>

#include "cost/cost.hpp"

namespace qb::runner {

// The voice catalogue in its order, as the cost module reads it.
std::vector<cost::VoiceInfo> priced_voices();
// What the price estimate is told: `voices`, whether the user is `signed_in`, and the AI clips
// priced by the video models (the model kind read from the environment) for that sign-in.
cost::EstimateInputs estimate_inputs(std::vector<cost::VoiceInfo> voices, bool signed_in);
// Installs estimate_video_cost, list_production_costs and get_production_cost in the router,
// over the voice catalogue and the cloud session at each call.
void register_cost_commands();

}  // namespace qb::runner
