// The still frame of a stored production's timeline, as the editor asks for it while the user
// scrubs: the command body that renders it from the segment cache and the registration of the
// renderer's commands.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb {
struct AppState;
}

namespace qb::render {

// Renders the still at `t_sec` (clamped into the timeline) of the production's timeline into
// "frames/<milliseconds>.jpg" of its folder, opens the file to the page and answers its path.
Result<std::string> render_timeline_frame(AppState& state, std::string_view id, double t_sec);

// Installs the renderer's command bodies in the router ("render_timeline_frame").
void register_render_commands();

}  // namespace qb::render
