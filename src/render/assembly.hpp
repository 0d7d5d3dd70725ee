// The settings of one render and the small pieces of the final assembly: the software H.264
// encoder's arguments, the fonts folder of its burn-in filters and the scenes whose HTML
// component graphics it captures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/timeline.hpp"

namespace qb::render {

// How one render is made; filled by the caller from the export profile and the kind of render,
// read-only while it runs.
struct RenderOptions {
    // The ffmpeg name of the final file's video encoder: "libx264" or a hardware encoder.
    std::string encoder = "libx264";
    // Target video bitrate in kbit/s; none: quality-based rate control.
    std::optional<std::uint32_t> video_kbps;
    // Factor on the timeline's width and height for the output size.
    double scale = 1.0;
    // Integrated loudness target of the audio mix, LUFS.
    double loudness_lufs = -14.0;
    // AAC bitrate in kbit/s.
    std::uint32_t audio_kbps = 192;
    // Draft quality (a preview render): faster presets and lower quality throughout.
    bool fast = false;
};

// The fonts folder of a render as ffmpeg sees it from a render's work folder.
inline constexpr std::string_view fonts_folder_from_work = "../../fonts";

// The libx264 arguments of the final encode: preset, constant quality for a preview or when no
// bitrate is given (else the bitrate with its maximum rate and buffer), profile, pixel format and
// a keyframe at least every two seconds.
std::vector<std::string> x264_encoder_args(const RenderOptions& options, std::uint32_t fps);

// The fonts folder that the assembly's burn-in filters name: always "../../fonts".
std::string fonts_rel_path();

// The indices in [first, last) whose flag is set and whose scene holds at least one component
// graphic, ascending. `flags` covers every index of the range.
std::vector<std::size_t> component_scene_indices(const std::vector<bool>& flags,
                                                 const std::vector<timeline::Scene>& scenes, std::size_t first,
                                                 std::size_t last);

}  // namespace qb::render
