// Finding ffmpeg and ffprobe, starting external programs, and the short version run that tells
// whether a program answers.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace qb::ffmpeg {

// The two tools every media operation needs.
inline constexpr std::string_view ffmpeg_tool = "ffmpeg";
inline constexpr std::string_view ffprobe_tool = "ffprobe";

// What ffmpeg_path and ffprobe_path answer when the tool cannot be found.
inline constexpr std::string_view ffmpeg_not_found_message = "FFmpeg not found. Set its path in Settings → System.";
inline constexpr std::string_view ffprobe_not_found_message = "FFprobe not found. Set its path in Settings → System.";

// How long run_with_timeout lets a program run before it is killed.
inline constexpr std::chrono::milliseconds version_run_timeout{10'000};

// A child-process description for `program`: no arguments yet, standard input from the null
// device. Callers add arguments, a working folder and environment, then run or start it.
platform::ProcessSpec hidden_command(const std::filesystem::path& program);

// The folders searched for external programs, in order: the entries of PATH that are absolute
// paths. Empty and relative entries are left out, so that no search ever looks in the current
// folder; duplicates are kept. Read anew on every call.
std::vector<std::filesystem::path> tool_search_dirs();
// The same list built from a given PATH value.
std::vector<std::filesystem::path> tool_search_dirs(std::string_view path_value);

// The name a tool's executable file has: the tool name itself, without any extension.
std::string executable_file_name(std::string_view tool);

// Whether the last component of `path` is the tool's executable name, compared exactly: a file
// named ffmpeg matches "ffmpeg", while FFMPEG, ffmpeg.exe and ffmpeg-7 do not. Settings checks,
// the locator and check_tool all decide with this one rule.
bool file_stem_matches(const std::filesystem::path& path, std::string_view tool);

// Whether a configured tool path counts as unset: absent, or nothing but (Unicode) white space.
bool configured_path_is_unset(std::optional<std::string_view> configured_path);

// Whether `path` may be used as the tool: an absolute path whose name passes file_stem_matches
// and which names a regular file (links followed) that the user may execute.
bool is_tool_file(const std::filesystem::path& path, std::string_view tool);

// Finds a tool. A configured path that is set decides alone, used exactly as given (not
// trimmed): it is the answer when is_tool_file holds for it and nothing otherwise, even when
// the tool could be found elsewhere. Otherwise `tool_dir`/<tool> when it is an executable file
// (an empty or relative `tool_dir` is skipped), then the first executable <tool> in the
// folders of `path_value` (see tool_search_dirs).
std::optional<std::filesystem::path> locate_tool(std::string_view tool, std::optional<std::string_view> configured_path,
                                                 const std::filesystem::path& tool_dir, std::string_view path_value);
// The same, searching the process's PATH.
std::optional<std::filesystem::path> locate_tool(std::string_view tool, std::optional<std::string_view> configured_path,
                                                 const std::filesystem::path& tool_dir);

// The path of ffmpeg from the configured path and the application's bin folder, or a Tool
// error with ffmpeg_not_found_message. Looked up anew on every call.
Result<std::filesystem::path> ffmpeg_path(std::optional<std::string_view> configured_path,
                                          const std::filesystem::path& bin_dir);
// The path of ffprobe, like ffmpeg_path, or a Tool error with ffprobe_not_found_message.
Result<std::filesystem::path> ffprobe_path(std::optional<std::string_view> configured_path,
                                           const std::filesystem::path& bin_dir);

// Runs `program` with one argument and answers the first line of what it printed (standard
// output, or standard error when standard output is empty), trimmed, with invalid UTF-8
// replaced by U+FFFD. Both pipes are drained while it runs, so a chatty program cannot stall.
// Nothing when the program cannot start, outlives `timeout` (it is then killed) or prints an
// empty first line. Its exit status does not matter.
std::optional<std::string> run_with_timeout(const std::filesystem::path& program, std::string_view argument,
                                            std::chrono::milliseconds timeout = version_run_timeout);

// The state of one external program as the system page shows it.
struct ToolStatus {
    bool found = false;                  // true exactly when `version` is present
    std::optional<std::string> path;     // the program's path; absent when none was located
    std::optional<std::string> version;  // the first line of its version answer

    bool operator==(const ToolStatus&) const = default;
};

// Runs a located program (nothing located: no process, nothing found) with its version
// argument ("-version" for ffmpeg and ffprobe, "--version" for Python) through run_with_timeout.
ToolStatus probe_tool(const std::optional<std::filesystem::path>& located, std::string_view version_argument,
                      std::chrono::milliseconds timeout = version_run_timeout);

// Tests a path the user picked for ffmpeg or ffprobe. The path, trimmed of white space, must
// pass is_tool_file for "ffmpeg" or "ffprobe"; then it is probed with "-version" and reported
// trimmed. Any other path starts nothing and is reported exactly as given, not found. Blocks
// for up to the version run's time-out: call it off the window's thread.
ToolStatus check_tool(std::string_view path, std::chrono::milliseconds timeout = version_run_timeout);

}  // namespace qb::ffmpeg
