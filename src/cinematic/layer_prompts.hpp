// The picture layers of a layered graphic shot: one background plate and a few cut-out objects,
// described in words either in the component's props (`layers` of its props text) or in the
// shot's own `layers`, turned into at most four layer prompts with a known role, a bounded
// picture prompt and a bounded movement word. Their pictures are made later from these prompts.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "production/shots.hpp"

namespace qb::cinematic {

// The most layers one graphic gets.
inline constexpr std::size_t max_layer_prompts = 4;

// The layers of a shot: those of the props' `layers` array when any element is usable (a text of
// at least 6 bytes, the role taken untrimmed, `extra` the element without its "image"), else
// those of the shot's own layers (a prompt of more than 8 bytes, the role trimmed, `extra`
// null). Only the first "bg" layer is kept and it comes first; at most four layers. Never fails:
// anything malformed only gives fewer layers. `shot_layers` may be null.
std::vector<production::LayerPrompt> make_layer_prompts(std::string_view props_json, const nlohmann::json* shot_layers);

}  // namespace qb::cinematic
