#include "ffmpeg/tool_location.hpp"

#include <cstdlib>
#include <mutex>

#include "lib/app_state.hpp"
#include "settings/settings.hpp"

namespace qb::ffmpeg {

namespace {

// The most of each output stream a version run keeps; the rest is read and dropped, so that a
// program that floods its pipes neither stalls nor fills the memory.
constexpr std::size_t kept_output_bytes = 1 << 20;

// One code point decoded from UTF-8, or nothing for an invalid sequence; `length` is how many
// bytes it took, or for an invalid sequence how many to replace by one U+FFFD (the lead byte
// and the continuation bytes that were still possible).
struct Decoded {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};

Decoded decode_one(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {std::nullopt, 1};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= text.size()) return {std::nullopt, k};
        unsigned char b = byte(at + k);
        unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return {std::nullopt, k};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1};
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        auto d = decode_one(bytes, at);
        if (d.code_point)
            out.append(bytes.substr(at, d.length));
        else
            out.append("\xEF\xBF\xBD");
        at += d.length;
    }
    return out;
}

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without white space at either end. Bytes that are not valid UTF-8 are kept as they are.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_one(text, begin);
        if (!d.code_point || !is_white_space(*d.code_point)) break;
        begin += d.length;
    }
    // Scanning forward remembers where the last non-space code point ended.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        auto d = decode_one(text, at);
        at += d.length;
        if (!d.code_point || !is_white_space(*d.code_point)) end = at;
    }
    return text.substr(begin, end - begin);
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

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
    return !configured_path || trim_white_space(*configured_path).empty();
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

namespace {
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}
}  // namespace

Result<std::filesystem::path> ffmpeg_path(AppState& state) {
    auto settings = settings::load_settings_pinned(state);
    return ffmpeg_path(view_of(settings.ffmpeg_path), state.bin_dir);
}

Result<std::filesystem::path> ffprobe_path(AppState& state) {
    auto settings = settings::load_settings_pinned(state);
    return ffprobe_path(view_of(settings.ffprobe_path), state.bin_dir);
}

std::optional<std::filesystem::path> cached_ffmpeg_path() {
    // A function-local static is initialised once; concurrent first callers wait for it.
    static const std::optional<std::filesystem::path> cached = []() -> std::optional<std::filesystem::path> {
        if (auto state = global_app_state()) {
            auto found = ffmpeg_path(*state);
            if (!found) return std::nullopt;
            return *found;
        }
        return locate_tool(ffmpeg_tool, std::nullopt, std::filesystem::path());
    }();
    return cached;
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
    std::string text = utf8_lossy(out.empty() ? err : out);
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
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
    auto trimmed = trim_white_space(path);
    std::filesystem::path candidate{std::string(trimmed)};
    if (!is_tool_file(candidate, ffmpeg_tool) && !is_tool_file(candidate, ffprobe_tool))
        return {.found = false, .path = std::string(path), .version = std::nullopt};
    auto status = probe_tool(candidate, "-version", timeout);
    status.path = std::string(trimmed);
    return status;
}

}  // namespace qb::ffmpeg
