// The small file and tool helpers that the yt-dlp downloads and the user's own media share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace qb::videoplatform::files {

// Runs a tool (ffmpeg) to its end with these arguments, both outputs captured; a program that
// cannot be started is an Io error.
Result<platform::ProcessOutput> run_tool(const std::filesystem::path& program, std::vector<std::string> args);

// ffmpeg's arguments that make `output` a small fast-start H.264 file of the input's first
// picture stream alone (no sound, subtitles or data), after the input arguments `input`.
std::vector<std::string> picture_only_h264_args(std::vector<std::string> input, const std::filesystem::path& output);

// The last line of a tool's error output, decoded leniently, cut to `limit` characters.
std::string last_error_line(std::string_view stderr_text, std::size_t limit = 200);

// True for an existing regular file (links followed); never throws.
bool is_regular(const std::filesystem::path& path);

// Removes a file, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

// The ASCII lower-cased text after the last dot of a file name; nothing for a name without a
// dot or whose only dot is its first character.
std::optional<std::string> lower_extension(std::string_view file_name);

// The entries of a folder in listing order; empty when it cannot be listed.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);

}  // namespace qb::videoplatform::files
