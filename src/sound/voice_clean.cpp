// The clean-up of a user's recorded speech before transcription: one fixed ffmpeg chain into a
// mono 48 kHz track of the same length.
#include "sound/mix.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::sound {

namespace {

// How much of ffmpeg's last error line a failure message carries.
constexpr std::size_t error_line_chars = 300;
// Reading a file's header takes moments; a file system that hangs must not hold the job forever.
constexpr std::chrono::minutes banner_time_limit{2};

std::optional<double> decimal(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The name under which ffmpeg reads or writes a file of the user's: always the file protocol, so
// that a name such as "concat:..." or "http:..." is only ever a name.
std::string file_url(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return "file:" + (ec ? path : absolute).string();
}

}  // namespace

std::optional<double> banner_duration(std::string_view stderr_text) {
    constexpr std::string_view key = "Duration: ";
    const auto at = stderr_text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = stderr_text.substr(at + key.size());
    rest = base::trim(rest.substr(0, rest.find(',')));
    std::vector<std::string_view> parts;
    while (true) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() < 3) return std::nullopt;
    auto hours = decimal(parts[0]);
    auto minutes = decimal(parts[1]);
    auto seconds = decimal(parts[2]);
    if (!hours || !minutes || !seconds) return std::nullopt;
    return *hours * 3600 + *minutes * 60 + *seconds;
}

Status run_ffmpeg_nostdin(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-nostdin", "-y", "-v", "error"});
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto run = TRY(platform::run_process(spec));
    if (run.exit.success()) return {};
    const std::string text = base::utf8_lossy(run.stderr_text);
    // The last line with something on it; ffmpeg often ends with blank ones.
    std::string_view rest = text;
    std::string_view last;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (!base::trim(line).empty()) last = line;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
    return fail(AppError::tool(fmt::format("FFmpeg failed: {}", base::first_scalars(last, error_line_chars))));
}

Result<VoiceCleanResult> clean_voice_audio(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                           const std::filesystem::path& output, const LogLine& log) {
    const auto began = std::chrono::steady_clock::now();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(input, ec))
        return fail(AppError::not_found(fmt::format("Audio missing: {}", input.string())));

    auto banner = ffmpeg::hidden_command(ffmpeg);
    banner.argv.insert(banner.argv.end(), {"-hide_banner", "-nostdin", "-i", file_url(input)});
    // Without an output ffmpeg ends with an error after describing the input, which is all we read.
    auto described = TRY(platform::run_process(banner, banner_time_limit));
    const auto duration = banner_duration(base::utf8_lossy(described.stderr_text));
    if (!duration) return fail(AppError::invalid(fmt::format("Can't read the length of {}", input.string())));

    if (output.has_parent_path()) {
        std::filesystem::create_directories(output.parent_path(), ec);
        if (ec)
            return fail(AppError::io(fmt::format("Can't create {}: {}", output.parent_path().string(), ec.message())));
    }
    TRY(run_ffmpeg_nostdin(ffmpeg, {"-i", file_url(input), "-af", std::string(voice_clean_chain), "-ac", "1", "-ar",
                                    "48000", "-c:a", "pcm_s16le", file_url(output)}));

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (log) log("info", fmt::format("Voice cleaned locally (FFmpeg denoise) in {:.1f}s", elapsed));
    VoiceCleanResult result;
    result.provider = "ffmpeg";
    result.cost = 0.0;
    result.duration_sec = *duration;
    result.elapsed_sec = elapsed;
    return result;
}

Result<VoiceCleanResult> clean_voice_audio(AppState& state, const std::filesystem::path& input,
                                           const std::filesystem::path& output, const LogLine& log) {
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    return clean_voice_audio(ffmpeg, input, output, log);
}

}  // namespace qb::sound
