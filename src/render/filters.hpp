// Filter chains of the scene graph and the final assembly: a layer's keyed camera path, the
// colour grade, the timed scene effects and the light leak, and the small graph-text steps the
// builders share (the fit of a picture into a box, which the motion graphics use as well, is
// in filtergraph/fit.hpp). Chain builders take stream labels without brackets
// and write them as "[label]"; inner labels come from a prefix the caller gives, except the
// grade's vignette, whose inner labels are fixed (one vignette per graph). Every filter and
// option written here exists in ffmpeg 5.1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "timeline/grade.hpp"
#include "timeline/layer.hpp"
#include "timeline/motion.hpp"

namespace qb::render {

// The message of a camera path that frames nothing (no keys, or a source of zero size).
inline constexpr std::string_view camera_path_empty_message = "camera path is empty";

// A layer's camera path over `source_file` as the chain "[in]...[out]" of `frames` frames of
// W x H at `fps`: a fixed crop when the path does not move, else the union of its windows
// cropped, a box just larger than the largest window that follows the path inside it, enlarged
// by as much as the path zooms in (or reduced where the source is much larger than the target
// needs), a per-frame perspective transform whose window stays inside the box on every frame,
// also where the path touches or leaves the picture's edges, and one scale to the target. Fails
// with the picture-size probe's error, or Invalid camera_path_empty_message. With `skip`, the
// chain's input starts that many frames into the layer and the chain makes its frames from there
// up to `frames`, each as the whole path has it.
Result<std::string> camera_path_filter(std::string_view in, std::string_view out,
                                       const std::filesystem::path& source_file,
                                       const std::vector<timeline::CameraKey>& keys, std::uint32_t W, std::uint32_t H,
                                       std::uint32_t fps, std::uint64_t frames, std::uint64_t skip = 0);
// The same for a source whose decoded picture is `source_w` x `source_h`.
Result<std::string> camera_path_filter_for_size(std::string_view in, std::string_view out, std::uint32_t source_w,
                                                std::uint32_t source_h, const std::vector<timeline::CameraKey>& keys,
                                                std::uint32_t W, std::uint32_t H, std::uint32_t fps,
                                                std::uint64_t frames, std::uint64_t skip = 0);

// The grade as up to three filters, in order: the colour table (lutyuv), the vignette sub-graph
// and the grain; empty for a neutral grade. The caller joins them with "," between its labels.
std::vector<std::string> grade_filters(const timeline::ColorGrade& grade);

// Appends one chain per effect to `chains`, each effect limited to its window inside a scene of
// `scene_sec` seconds and reading the picture the previous one left (the first reads `in`);
// effect i writes "fx<i>". Returns the last label written, or `in` when there are no effects.
std::string scene_effect_filters(const std::vector<timeline::Effect>& effects, std::string_view in, std::uint32_t W,
                                 std::uint32_t H, std::uint32_t fps, double scene_sec,
                                 std::vector<std::string>& chains);

// A W x H light-leak source of `length_sec` seconds with an alpha channel taken from its own
// brightness, faded in and out, at `strength` 0 to 1; `seed` moves the gradient and names its
// inner labels. No input or output label: the caller adds both.
std::string light_leak_filter(std::uint32_t W, std::uint32_t H, std::uint32_t fps, double length_sec, double strength,
                              std::uint32_t seed);

// Where and when a layer's part is laid over the picture; the texts are borrowed.
struct OverlayPlacement {
    std::string_view label;   // the layer's label prefix
    std::string_view x;       // x expression
    std::string_view y;       // y expression
    std::string_view enable;  // enable expression
};

// Appends "[current][input]overlay=..." of the placement and makes its output, the placement's
// label followed by `suffix` and "o", the current label.
void overlay_step(const OverlayPlacement& placement, std::vector<std::string>& chains, std::string& current,
                  std::string_view input, std::string_view suffix);

// The paths as UTF-8 texts for a child's arguments, bytes that are not UTF-8 replaced by U+FFFD.
std::vector<std::string> paths_to_text(const std::vector<std::filesystem::path>& paths);

}  // namespace qb::render
