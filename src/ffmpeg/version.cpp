#include "ffmpeg/ffmpeg.hpp"

#include <map>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/text.hpp"
#include "platform/platform.hpp"

namespace qb::ffmpeg {

namespace {

constexpr std::chrono::seconds version_run_limit{10};
// The release that reads option values from files with "-/option"; older ones refuse it.
constexpr int slash_option_release = 7;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    return n;
}

// What makes one executable file: its path and the state of the file, so that a tool replaced
// in place (an update) is asked again.
struct ExecutableKey {
    std::string path;
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    bool operator<(const ExecutableKey& o) const {
        return std::tie(path, modified, size) < std::tie(o.path, o.modified, o.size);
    }
};

std::mutex version_cache_mutex;
std::map<ExecutableKey, FfmpegVersion> version_cache;

}  // namespace

bool FfmpegVersion::at_least(int major_wanted) const {
    if (development) return true;
    return major && *major >= major_wanted;
}

FfmpegVersion parse_ffmpeg_version(std::string_view first_line) {
    FfmpegVersion v;
    v.line = std::string(first_line);
    constexpr std::string_view marker = "version ";
    auto at = first_line.find(marker);
    if (at == std::string_view::npos) return v;
    auto rest = first_line.substr(at + marker.size());
    // Release tags from ffmpeg's own repository read "n7.1".
    if (rest.size() > 1 && rest[0] == 'n' && is_digit(rest[1])) rest.remove_prefix(1);
    // Builds from the main branch: "N-113406-g..." or date-stamped "2024-03-04-git-...".
    if (rest.starts_with("N-") || rest.starts_with("git-") ||
        (count_digits(rest) == 4 && rest.size() > 4 && rest[4] == '-')) {
        v.development = true;
        return v;
    }
    auto major_len = count_digits(rest);
    if (major_len == 0 || major_len > 3) return v;
    v.major = static_cast<int>(*text::parse_integer(rest.substr(0, major_len)));
    rest.remove_prefix(major_len);
    if (rest.size() > 1 && rest[0] == '.' && is_digit(rest[1])) {
        auto minor_len = std::min<std::size_t>(count_digits(rest.substr(1)), 3);
        v.minor = static_cast<int>(*text::parse_integer(rest.substr(1, minor_len)));
    }
    return v;
}

Result<FfmpegVersion> ffmpeg_version(const std::filesystem::path& ffmpeg) {
    std::error_code ec;
    ExecutableKey key{ffmpeg.string(), std::filesystem::last_write_time(ffmpeg, ec), 0};
    if (!ec) key.size = std::filesystem::file_size(ffmpeg, ec);
    bool cacheable = !ec;
    if (cacheable) {
        std::lock_guard lock(version_cache_mutex);
        if (auto it = version_cache.find(key); it != version_cache.end()) return it->second;
    }

    auto out = platform::run_process({.argv = {ffmpeg.string(), "-version"}}, version_run_limit);
    if (!out) return fail(AppError::tool(fmt::format("Can't start FFmpeg: {}", out.error().message())));
    if (out->exit.timed_out) return fail(AppError::tool("FFmpeg did not answer when asked for its version."));
    const auto& bytes = out->stdout_text.empty() ? out->stderr_text : out->stdout_text;
    auto decoded = base::utf8_lossy(bytes);
    std::string_view all = decoded;
    auto first = text::trim(all.substr(0, all.find('\n')));
    if (first.empty()) return fail(AppError::tool("FFmpeg did not tell its version."));
    auto version = parse_ffmpeg_version(first);
    log::info("quillbay_lib::ffmpeg", "{}: {}", ffmpeg.string(), version.line);

    // The lock is not held while the tool runs; two first callers both ask and store alike.
    if (cacheable) {
        std::lock_guard lock(version_cache_mutex);
        version_cache[key] = version;
    }
    return version;
}

std::vector<std::string> filter_complex_file_args(const FfmpegVersion& version, const std::filesystem::path& graph_file) {
    // A build we cannot place gets the older option: it works on every release up to 7.x.
    if (version.at_least(slash_option_release)) return {"-/filter_complex", graph_file.string()};
    return {"-filter_complex_script", graph_file.string()};
}

Result<std::vector<std::string>> filter_complex_file_args(const std::filesystem::path& ffmpeg,
                                                          const std::filesystem::path& graph_file) {
    auto version = TRY(ffmpeg_version(ffmpeg));
    return filter_complex_file_args(version, graph_file);
}

std::string input_file_arg(const std::filesystem::path& file) { return "file:" + file.string(); }

}  // namespace qb::ffmpeg
