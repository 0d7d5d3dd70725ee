// The decoded picture size of a video, probed once per file version.
#include <charconv>
#include <chrono>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"

namespace qb::ffmpeg {

namespace {

std::mutex size_cache_mutex;
std::map<std::string, PictureSize> size_cache;

// The path joined to a stamp of the file's size and whole-second modification time, so that a
// replaced or edited file gets a new key; the stamp is empty when the file cannot be examined.
std::string size_cache_key(const std::filesystem::path& file) {
    std::string key = file.string() + "|";
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return key;
    auto modified = std::filesystem::last_write_time(file, ec);
    if (ec) return key;
    auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
    return key + fmt::format("{}:{}", size, seconds);
}

// A decimal of digits only, with an optional leading "+", that fits 32 bits and is not zero.
std::optional<std::uint32_t> dimension(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

Result<PictureSize> probe_with(const std::function<Result<std::filesystem::path>()>& find_ffmpeg,
                               const std::filesystem::path& file) {
    const std::string key = size_cache_key(file);
    {
        std::lock_guard lock(size_cache_mutex);
        if (auto it = size_cache.find(key); it != size_cache.end()) return it->second;
    }
    const std::filesystem::path ffmpeg = TRY(find_ffmpeg());
    auto spec = hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-nostdin", "-i", input_file_arg(file), "-map", "0:v:0",
                                       "-frames:v", "1", "-f", "null", "-"});
    std::string stderr_bytes;
    // Only standard error is read; the exit status says nothing the output does not.
    auto child = TRY(platform::Child::start(spec, {}, [&](std::string_view b) { stderr_bytes.append(b); }));
    child->wait();
    auto size = read_decoded_video_size(base::utf8_lossy(stderr_bytes));
    if (!size) {
        // A file gone since it was chosen (moved or deleted during a render) is named as such,
        // not as a picture that cannot be read.
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return fail(AppError::not_found(fmt::format("Video missing: {}", file.string())));
        return fail(AppError::invalid(fmt::format("Can't read the picture size of {}", file.string())));
    }
    // The lock is not held while ffmpeg runs; two first callers both probe and store alike.
    std::lock_guard lock(size_cache_mutex);
    size_cache[key] = *size;
    return *size;
}

}  // namespace

std::optional<PictureSize> read_decoded_video_size(std::string_view stderr_text) {
    auto output = stderr_text.find("Output #0");
    if (output == std::string_view::npos) return std::nullopt;
    for (std::string_view line : text::split_lines(stderr_text.substr(output))) {
        if (line.find("Video:") == std::string_view::npos) continue;
        // Only the first "Video:" line counts; tokens are split at every comma and space.
        std::size_t start = 0;
        while (start <= line.size()) {
            std::size_t end = line.find_first_of(", ", start);
            if (end == std::string_view::npos) end = line.size();
            std::string_view token = line.substr(start, end - start);
            if (auto x = token.find('x'); x != std::string_view::npos) {
                auto width = dimension(token.substr(0, x));
                auto height = dimension(token.substr(x + 1));
                if (width && height) return PictureSize{*width, *height};
            }
            start = end + 1;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

Result<PictureSize> probe_decoded_video_size(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    return probe_with([&]() -> Result<std::filesystem::path> { return ffmpeg; }, file);
}

}  // namespace qb::ffmpeg
