// The reply the motion designers ask the LLM for, and the turning of one returned component into
// a `ComponentSpec` that can be rendered: the strict reply schema, the parser that enforces the
// timing rules in code (a component keeps its minimum life, never starts too late for it and
// never runs past the scene's end), and the normalisers of timing props and picture props.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "production/assets.hpp"

namespace qb::motion_design {

// The reply schema: {"scenes": [{"id", "visualMode", "components": [{"name", "atWord", "start",
// "duration", "propsJson"}]}]}, every property required, no other keys; the modes and names are
// the enums in the order given.
nlohmann::json motion_reply_schema(std::span<const std::string> component_names,
                                   std::span<const std::string_view> visual_modes);

// One component of a reply against its catalogue entry, for a scene of `scene_sec` seconds with
// `word_count` voice words (0 without a voice). With `fill` the component runs to 0.05 s before
// the scene's end. The error is "props are not valid JSON" or the first schema violation.
tl::expected<production::ComponentSpec, std::string> parse_component_choice(const nlohmann::json& entry,
                                                                            const nlohmann::json& component,
                                                                            double scene_sec, std::size_t word_count,
                                                                            bool fill);

// Fits the timing props of a component (fill time, flow speed, clock run, map event lengths) to
// the `seconds` it stays on screen; other components are left alone.
void normalize_timing_props(std::string_view name, nlohmann::json& props, double seconds);

// The members that hold a picture, at any depth of a props value; "cutout" is the cut-out of the
// "image" beside it. The one list of the picture filters below and of the filter of props the
// model wrote (cinematic/).
inline constexpr std::array<std::string_view, 5> picture_prop_keys = {"image", "photo", "src", "cutout", "scan"};

// Whether `text` is an image data address (it begins with "data:image/").
bool is_image_data_text(std::string_view text);

// Removes every picture reference (the picture members above at any depth; "cutout" goes with
// an "image" that goes, and otherwise stays with it) that
// is neither a regular file inside `data_dir` (links resolved) nor an image data address, so that
// an invented link or a file elsewhere on the machine never reaches a video.
void normalize_picture_props(nlohmann::json& props, const std::filesystem::path& data_dir);
// The same inside the application's data folder (every file reference goes when it is unknown).
void normalize_picture_props(nlohmann::json& props);

}  // namespace qb::motion_design
