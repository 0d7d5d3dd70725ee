// Module system/ (services): the system check and its commands (system_commands.hpp).
//
// The system check: what the studio finds on this machine (tools, Python, display adapters,
// hardware encoders, processors, memory, the data folder and its free space), and the test of
// a tool path the user picked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ffmpeg/tool_location.hpp"

namespace qb::system {

// One external program as the tool locator reports it.
using ToolStatus = ffmpeg::ToolStatus;

// One display adapter; the memory size only when the system reports a whole number above 0.
struct GpuInfo {
    std::string name;
    std::optional<std::int64_t> vram_bytes;
};

// The answer of system_check.
struct SystemReport {
    std::string os;
    ToolStatus ffmpeg;
    ToolStatus ffprobe;
    ToolStatus python;
    std::vector<GpuInfo> gpus;
    std::vector<std::string> hw_encoders;
    std::uint64_t cpu_threads = 1;
    // The logical processors this process may run on (its affinity), which bound the studio's
    // renders and vision pages; fewer than `cpu_threads` in a container or under taskset.
    std::uint64_t usable_threads = 1;
    std::uint64_t total_memory_bytes = 0;
    std::string app_data_dir;
    std::optional<std::uint64_t> disk_free_bytes;
};

// What the check needs from the modules that own tool location, version runs and the
// hardware-encoder cache. An unset hook counts as "nothing found", so a report is always
// complete.
struct ToolHooks {
    // ffmpeg or ffprobe as the settings and the tool search find them ("ffmpeg", "ffprobe").
    std::function<std::optional<std::filesystem::path>(std::string_view tool)> locate_tool;
    // The Python interpreter on the tool search list.
    std::function<std::optional<std::filesystem::path>()> locate_python;
    // The first line a program prints for its version argument, trimmed, within the time limit.
    std::function<std::optional<std::string>(const std::filesystem::path& program, std::string_view argument)>
        version_line;
    // The working hardware encoders for this ffmpeg, through the process-wide cache.
    std::function<std::vector<std::string>(const std::filesystem::path& ffmpeg)> hw_encoders;
};

// Gathers the whole report. Blocks while the version probes and the encoder detection run, so
// callers run it on a blocking pool, never on the window's thread.
SystemReport system_check(const std::filesystem::path& app_data_dir, const ToolHooks& hooks);

// Runs a located program with its version argument; nothing located gives "not found".
ToolStatus probe_tool(const std::optional<std::filesystem::path>& located, std::string_view argument,
                      const ToolHooks& hooks);

// "Linux " and the distribution's name from os-release.
std::string os_text();
// The same from a given os-release file (the real one lives in /etc or /usr/lib).
std::string os_text_from(const std::filesystem::path& os_release);

// The display adapters the kernel's DRM subsystem lists, card by card; empty when there are
// none (the settings screen shows "not detected").
std::vector<GpuInfo> list_gpus(const std::filesystem::path& drm_root = "/sys/class/drm");

// Free bytes (free blocks, not only those available to this user) of the mounted volume that
// holds `folder`; nothing when no mount point is a prefix of it.
std::optional<std::uint64_t> disk_free_bytes(const std::filesystem::path& folder,
                                             const std::filesystem::path& mountinfo = "/proc/self/mountinfo");
// The mount point that holds `folder`: the longest one that is a prefix of it component by
// component; of two equally long ones the later in the list.
std::optional<std::filesystem::path> pick_mount_point(const std::filesystem::path& folder,
                                                      const std::vector<std::filesystem::path>& mount_points);

// Logical processors online, at least 1.
std::uint64_t cpu_threads();
// Logical processors this process may run on (its CPU affinity), at least 1.
std::uint64_t usable_threads();
// Total physical memory in bytes; 0 when the system cannot say.
std::uint64_t total_memory_bytes();

// The report and its parts as JSON objects with their keys in the order the page expects.
nlohmann::ordered_json to_json(const SystemReport& report);
nlohmann::ordered_json to_json(const ToolStatus& status);
nlohmann::ordered_json to_json(const GpuInfo& gpu);

}  // namespace qb::system
