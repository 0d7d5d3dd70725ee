// Module motion_design/ (subsystems): the still preview of one motion component with given props,
// as the interface's component browser and timeline editor show it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "timeline/timeline.hpp"

namespace qb {
struct AppState;
}

namespace qb::motion_design {

// The preview's length for a catalogue entry: its "min_duration" clamped to 2.5..6.0 s, or 2.5 s
// when it has no number there.
double motion_preview_length(const nlohmann::json& entry);

// The one-scene portrait timeline that shows `name` with `props` over a dark ground for `length`
// seconds, with twelve placeholder words for components that follow the spoken words.
timeline::Timeline motion_preview_timeline(std::string_view name, const nlohmann::json& props, double length);

// The cache key of a preview: the first 10 bytes of the SHA-256 of "{name}|{props}" (props as
// compact JSON, object keys ascending at every level), as 20 lower-case hex digits.
std::string motion_preview_key(std::string_view name, const nlohmann::json& props);

// The body of render_motion_preview: the path of the preview still of `name` with `props` in
// `data_dir`/motion-previews, rendered once per key and served from that file afterwards.
Result<std::filesystem::path> render_motion_preview(AppState& state, std::string_view name,
                                                    const nlohmann::json& props);

}  // namespace qb::motion_design
