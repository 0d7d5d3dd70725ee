// The finishing pass of a generated clip: the portrait 1080×1920 clip at 24 fps the edit uses,
// slightly sharpened, without sound, slowed down by motion-compensated interpolation when the
// scene is longer than the clip. Any failure falls back to the raw clip.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qb::imagegen {

struct ClipEntry;
struct VideoModel;

inline constexpr int finished_clip_width = 1080;
inline constexpr int finished_clip_height = 1920;

// The slow-down factor for a raw clip of `src_seconds` filling `target_seconds`: 1 unless the
// clip must be stretched by 5 % or more, never above the model's limit, two decimals.
double clip_stretch_factor(double target_seconds, double src_seconds, double max_stretch);
// The "-vf" chain of the pass for a factor and a sharpening amount.
std::string clip_finish_filter(double stretch, double sharpen);
// "<key>.mp4" beside the raw clip.
std::filesystem::path finished_clip_path(const std::filesystem::path& src_path, std::string_view key);

// Finishes the entry's raw clip into its finished file and updates the entry; true when the
// entry's `path` names a usable clip afterwards. `ffprobe` probes the finished file.
bool finish_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe, ClipEntry& entry,
                 double target_seconds, const VideoModel& model, const std::function<void(std::string)>& log);

}  // namespace qb::imagegen
