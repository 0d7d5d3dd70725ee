// Where the subject of a picture sits across it, so that a crop narrower than the picture can
// follow the subject instead of its middle: a few tiny grey frames scored column by column.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qb::render {

// The horizontal centre (0 at the left edge, 1 at the right) of the crop window with the most
// edge, contrast and motion energy in the source at `in_sec` (0 for a still), or nothing when
// the middle serves as well. `window` describes the crop: above 0 its width / height, below 0
// minus its share of the source's width. Reads at most six 96-pixel-wide grey frames from a
// 3-second stretch (one for a still); answers are kept for the life of the process, so each
// source, in-point and window is analysed once. Never fails: every problem answers the middle.
std::optional<double> subject_focus_track(const std::filesystem::path& ffmpeg, std::string_view source, double in_sec,
                                          bool still, double window);

}  // namespace qb::render
