#include "ffmpeg/tool_location.hpp"

#include <cstdlib>
#include <mutex>

#include "base/text.hpp"

namespace qb::ffmpeg {

namespace {

// The most of each output stream a version run keeps; the rest is read and dropped, so that a
// program that floods its pipes neither stalls nor fills the memory.
constexpr std::size_t kept_output_bytes = 1 << 20;

std::string path_text(const std::filesystem::path& p) { return base::utf8_lossy(p.native()); }

const char* process_path() {
    const char* value = std::getenv("PATH");
    return value ? value : "";
}

Result<std::filesystem::path> tool_path(std::string_view tool, std::string_view message,
                                        std::optional<std::string_view> configured_path,
                                        const std::filesystem::path& bin_dir) {
    auto found = locate_tool(tool, configured_path, bin_dir);
    if (!found) return fail(AppError::tool(std::string(message)));
    return *found;
}

}  // namespace

platform::ProcessSpec hidden_command(const std::filesystem::path& program) {
    // Child processes have no console window to hide here; standard input is the null device
    // because ProcessSpec leaves stdin_data empty.
    platform::ProcessSpec spec;
    spec.argv.push_back(program.string());
    return spec;
}

std::vector<std::filesystem::path> tool_search_dirs(std::string_view path_value) {
    std::vector<std::filesystem::path> dirs;
    std::size_t start = 0;
    while (start <= path_value.size()) {
        auto end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        auto entry = path_value.substr(start, end - start);
        // The same rule as the platform's program search: only absolute entries count.
        if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
        start = end + 1;
    }
    return dirs;
}

std::vector<std::filesystem::path> tool_search_dirs() { return tool_search_dirs(process_path()); }

std::string executable_file_name(std::string_view tool) { return std::string(tool); }

bool file_stem_matches(const std::filesystem::path& path, std::string_view tool) {
    // A trailing slash names a folder, whose last component is empty.
    return !tool.empty() && path.filename().native() == executable_file_name(tool);
}

bool configured_path_is_unset(std::optional<std::string_view> configured_path) {
    return !configured_path || base::trim(*configured_path).empty();
}

bool is_tool_file(const std::filesystem::path& path, std::string_view tool) {
    // A relative path would depend on the folder the program happens to be started from.
    return path.is_absolute() && file_stem_matches(path, tool) && platform::is_executable_file(path);
}

std::optional<std::filesystem::path> locate_tool(std::string_view tool, std::optional<std::string_view> configured_path,
                                                 const std::filesystem::path& tool_dir, std::string_view path_value) {
    if (!configured_path_is_unset(configured_path)) {
        std::filesystem::path configured{std::string(*configured_path)};
        if (is_tool_file(configured, tool)) return configured;
        return std::nullopt;
    }
    if (tool_dir.is_absolute()) {
        auto candidate = tool_dir / executable_file_name(tool);
        if (platform::is_executable_file(candidate)) return candidate;
    }
    return platform::find_on_path(executable_file_name(tool), path_value);
}

std::optional<std::filesystem::path> locate_tool(std::string_view tool, std::optional<std::string_view> configured_path,
                                                 const std::filesystem::path& tool_dir) {
    return locate_tool(tool, configured_path, tool_dir, process_path());
}

Result<std::filesystem::path> ffmpeg_path(std::optional<std::string_view> configured_path,
                                          const std::filesystem::path& bin_dir) {
    return tool_path(ffmpeg_tool, ffmpeg_not_found_message, configured_path, bin_dir);
}

Result<std::filesystem::path> ffprobe_path(std::optional<std::string_view> configured_path,
                                           const std::filesystem::path& bin_dir) {
    return tool_path(ffprobe_tool, ffprobe_not_found_message, configured_path, bin_dir);
}

std::optional<std::string> run_with_timeout(const std::filesystem::path& program, std::string_view argument,
                                            std::chrono::milliseconds timeout) {
    auto spec = hidden_command(program);
    spec.argv.emplace_back(argument);

    // The reader threads deliver chunks while the child runs; both pipes are read to their end
    // whatever is kept, so a program never blocks on a full pipe.
    std::mutex kept_mutex;
    std::string out, err;
    auto keeper = [&](std::string& into) {
        return [&kept_mutex, kept = &into](std::string_view chunk) {
            std::lock_guard lock(kept_mutex);
            if (kept->size() < kept_output_bytes) kept->append(chunk.substr(0, kept_output_bytes - kept->size()));
        };
    };
    auto child = platform::Child::start(spec, keeper(out), keeper(err));
    if (!child) return std::nullopt;
    if (!(*child)->wait_for(timeout)) {
        (*child)->kill();
        (*child)->wait();
        return std::nullopt;
    }
    (*child)->wait();  // every pipe drained

    std::lock_guard lock(kept_mutex);
    std::string text = base::utf8_lossy(out.empty() ? err : out);
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim(line);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

ToolStatus probe_tool(const std::optional<std::filesystem::path>& located, std::string_view version_argument,
                      std::chrono::milliseconds timeout) {
    if (!located) return {};
    ToolStatus status;
    status.path = path_text(*located);
    status.version = run_with_timeout(*located, version_argument, timeout);
    status.found = status.version.has_value();
    return status;
}

ToolStatus check_tool(std::string_view path, std::chrono::milliseconds timeout) {
    auto trimmed = base::trim(path);
    std::filesystem::path candidate{std::string(trimmed)};
    if (!is_tool_file(candidate, ffmpeg_tool) && !is_tool_file(candidate, ffprobe_tool))
        return {.found = false, .path = std::string(path), .version = std::nullopt};
    auto status = probe_tool(candidate, "-version", timeout);
    status.path = std::string(trimmed);
    return status;
}

}  // namespace qb::ffmpeg
