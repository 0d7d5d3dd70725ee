// Pieces shared by the media library's source files. Internal to the media module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb {
struct AppState;
}

namespace qb::media::detail {

// The log target of the whole library.
inline constexpr std::string_view media_log_target = "quillbay_lib::media";

// Every column but ffprobe's report, in the order the row reader expects them.
inline constexpr std::string_view media_columns =
    "id, project_id, path, file_name, size_bytes, status, duration_sec, width, height, fps, video_codec, "
    "audio_codec, audio_streams, video_streams, bit_rate, thumbnail_path, error, created_at";

// Which of the two media tools a job needs.
enum class MediaTool { ffmpeg, ffprobe };

// The path of ffmpeg or ffprobe for this state, looked up anew at every call.
Result<std::filesystem::path> media_tool_path(AppState& state, MediaTool tool);

// Whether a file is there to work on: its metadata can be read (links followed) and describes
// a regular file; a folder does not count.
bool file_present(const std::filesystem::path& path);

// The size the file system reports, or 0 when it cannot be read.
std::int64_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace qb::media::detail
