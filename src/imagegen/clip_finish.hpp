// The finishing pass of a generated clip: the portrait 1080×1920 clip at 24 fps the edit uses,
// slightly sharpened, without sound, slowed down by motion-compensated interpolation when the
// scene is longer than the clip. Any failure falls back to the raw clip. A draft finish (with
// `ffmpeg::draft_render_side`, as every render of the test suites is a draft) is as long and
// as fast, at the draft size, slowed down by blending frames.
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

// The picture a finish makes.
struct ClipFinishFormat {
    int width = finished_clip_width;
    int height = finished_clip_height;
    // Blended frames in place of motion-compensated interpolation for a slow-down.
    bool blend = false;
};
// The full finish, or the draft one whose long side is the draft side (both sides even).
ClipFinishFormat clip_finish_format();

// The slow-down factor for a raw clip of `src_seconds` filling `target_seconds`: 1 unless the
// clip must be stretched by 5 % or more, never above the model's limit, two decimals.
double clip_stretch_factor(double target_seconds, double src_seconds, double max_stretch);
// The "-vf" chain of the pass for a factor and a sharpening amount.
std::string clip_finish_filter(double stretch, double sharpen, const ClipFinishFormat& format = {});
// "<key>.mp4" beside the raw clip.
std::filesystem::path finished_clip_path(const std::filesystem::path& src_path, std::string_view key);

// Finishes the entry's raw clip into its finished file and updates the entry; true when the
// entry's `path` names a usable clip afterwards. `ffprobe` probes the finished file.
bool finish_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe, ClipEntry& entry,
                 double target_seconds, const VideoModel& model, const std::function<void(std::string)>& log);

}  // namespace qb::imagegen
