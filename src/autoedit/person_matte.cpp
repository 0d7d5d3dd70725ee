#include "autoedit/person_matte.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "autoedit/frame_source.hpp"
#include "autoedit/matte_net.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

// The matte's height never exceeds this, whatever the source.
constexpr std::uint32_t matte_max_height = 1080;
constexpr std::uint32_t matte_min_column = 64;
// The shortest range decoded, seconds.
constexpr double matte_min_duration = 0.04;
// Reasons are cut to this many characters.
constexpr std::size_t matte_reason_chars = 300;
// How much of the encoder's standard error is kept.
constexpr std::size_t matte_encoder_log_bytes = 16 * 1024;

struct MatteModelState {
    // Held across obtaining the model: the cache check, the download, the check and the rename.
    std::mutex mutex;
    std::optional<fs::path> verified;
    std::optional<MatteModelPin> pin_override;
    std::optional<fs::path> dir_override;
};

MatteModelState& matte_state() {
    static MatteModelState state;
    return state;
}

// The pin and folder are read under the state's mutex by obtain_matte_model; these take it.
std::mutex& matte_settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::uint32_t matte_even_down(std::uint32_t n) { return n & ~1U; }

// The rate as the encoder is given it: a float's shortest form, with ".0" when whole.
std::string matte_encoder_rate(double fps) {
    std::string text = ffmpeg::format_plain_number(fps);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::vector<std::string> matte_decoder_args(const PersonMatteRequest& request, const MatteLayout& layout) {
    const double start = std::max(request.start, 0.0);
    const double duration = std::max(request.end - request.start, matte_min_duration);
    return {"-hide_banner",
            "-nostdin",
            "-v",
            "error",
            "-ss",
            ffmpeg::format_four_decimals(start),
            "-t",
            ffmpeg::format_four_decimals(duration),
            "-i",
            ffmpeg::input_file_arg(request.source),
            "-map",
            "0:v:0",
            "-an",
            "-vf",
            fmt::format("fps={},scale={}:{}:flags=bicubic,crop={}:{}:{}:0", ffmpeg::format_plain_number(request.fps),
                        layout.full_width, layout.full_height, layout.column_width, layout.full_height, layout.x),
            "-f",
            "rawvideo",
            "-pix_fmt",
            "rgb24",
            "pipe:1"};
}

std::vector<std::string> matte_encoder_argv(const PersonMatteRequest& request, const MatteLayout& layout,
                                            const fs::path& part) {
    return {request.ffmpeg.string(),
            "-hide_banner",
            "-loglevel",
            "error",
            "-y",
            "-f",
            "rawvideo",
            "-pix_fmt",
            "gray",
            "-s",
            fmt::format("{}x{}", layout.full_width, layout.full_height),
            "-r",
            matte_encoder_rate(request.fps),
            "-i",
            "pipe:0",
            "-c:v",
            "libx264",
            "-preset",
            "veryfast",
            "-crf",
            "12",
            "-pix_fmt",
            "yuv420p",
            "-g",
            "12",
            ffmpeg::input_file_arg(part)};
}

std::string cut_matte_reason(std::string reason) {
    reason = std::string(base::first_scalars(reason, matte_reason_chars));
    return reason;
}

// The last line of the encoder's standard error that reads as an error.
std::string last_matte_error_line(std::string_view text) {
    std::string found;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        if (line.find("ERR") != std::string_view::npos || line.find("rror") != std::string_view::npos)
            found = std::string(base::trim(line));
        begin = end + 1;
    }
    return found;
}

void remove_matte_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

MatteModelPin matte_model_pin() {
    std::lock_guard lock(matte_settings_mutex());
    auto& state = matte_state();
    return state.pin_override ? *state.pin_override : pinned_matte_model();
}

fs::path matte_models_dir() {
    {
        std::lock_guard lock(matte_settings_mutex());
        if (matte_state().dir_override) return *matte_state().dir_override;
    }
    if (auto state = global_app_state()) return state->data_dir / "models";
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
        return fs::path(appdata) / std::string(platform::app_identifier) / "models";
    std::error_code ec;
    return fs::temp_directory_path(ec) / "quillbay-models";
}

bool verify_matte_model(const fs::path& path) {
    const MatteModelPin pin = matte_model_pin();
    if (pin.sha256.size() != 64) return false;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(path, ec);
    if (ec || size != pin.size) return false;
    auto digest = base::sha256_file_hex(path);
    return digest && *digest == pin.sha256;
}

std::optional<fs::path> obtain_matte_model(const std::function<void(std::string_view)>& log) {
    auto report = [&](std::string_view text) {
        if (log) log(text);
    };
    auto& state = matte_state();
    std::lock_guard lock(state.mutex);
    std::error_code ec;
    if (state.verified && fs::is_regular_file(fs::symlink_status(*state.verified, ec))) return state.verified;
    state.verified.reset();

    const fs::path folder = matte_models_dir();
    const fs::path model = folder / std::string(matte_model_file_name);
    if (verify_matte_model(model)) {
        state.verified = model;
        return model;
    }
    fs::create_directories(folder, ec);
    const fs::path download = folder / std::string(matte_model_download_name);
    remove_matte_file(download);
    const MatteModelPin pin = matte_model_pin();
    bool fetched = false;
    // Without a pinned digest nothing downloaded could be checked, so nothing is downloaded, and
    // the log says "downloading" only when a download starts.
    if (pin.sha256.size() == 64 && !pin.hub_path.empty()) {
        report(matte_download_note);
        auto url = http::endpoint_url("matte_model_hub", pin.hub_path);
        fetched = url && http::download_file(*url, download, http::DownloadProgress{}, false).has_value();
    }
    if (!fetched || !verify_matte_model(download)) {
        remove_matte_file(download);
        report(matte_download_failed);
        return std::nullopt;
    }
    fs::rename(download, model, ec);
    if (ec) {
        remove_matte_file(download);
        return std::nullopt;
    }
    state.verified = model;
    return model;
}

MatteLayout person_matte_layout(std::uint32_t source_width, std::uint32_t source_height, double left, double right) {
    MatteLayout layout;
    const std::uint32_t h0 = source_height == 0 ? 1 : source_height;
    layout.full_height = std::clamp<std::uint32_t>(matte_even_down(source_height), 2, matte_max_height);
    const double width = std::round(double(layout.full_height) * source_width / h0);
    layout.full_width = matte_even_down(std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(width, 0.0)), 2));
    const std::uint32_t sw = layout.full_width;
    const double a = std::clamp(std::isnan(left) ? 0.0 : left, 0.0, 1.0);
    const double b = std::clamp(std::isnan(right) ? 1.0 : right, 0.0, 1.0);
    std::uint32_t x = matte_even_down(static_cast<std::uint32_t>(std::floor(a * sw)));
    x = std::min(x, sw > matte_min_column ? sw - matte_min_column : 0U);
    std::uint32_t edge = static_cast<std::uint32_t>(std::ceil(b * sw));
    edge += edge & 1U;
    edge = std::clamp(edge, std::min(x + matte_min_column, sw), sw);
    layout.x = x;
    layout.column_width = std::max<std::uint32_t>(edge - x, 2);
    return layout;
}

fs::path person_matte_part_path(const fs::path& output) {
    fs::path part = output;
    part.replace_extension("part.mp4");
    return part;
}

std::string person_matte_failed(std::string_view reason) {
    return fmt::format("Person mask failed ({}) \xE2\x80\x93 text behind the head will not be used.", reason);
}

Result<std::optional<PersonMatte>> segment_person_matte(const PersonMatteRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    auto report = [&](std::string_view text) {
        if (request.log) request.log(text);
    };
    auto cancelled = [&] { return request.is_cancelled && request.is_cancelled(); };
    std::error_code ec;
    if (!fs::is_regular_file(request.source, ec))
        return fail(AppError::not_found(fmt::format("Video missing: {}", request.source.string())));
    const auto size = TRY(ffmpeg::probe_decoded_video_size(request.ffmpeg, request.source));
    auto model = obtain_matte_model(request.log);
    if (!model) return std::optional<PersonMatte>{};

    const MatteLayout layout = person_matte_layout(size.width, size.height, request.left, request.right);
    if (!request.output.parent_path().empty()) {
        fs::create_directories(request.output.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    const fs::path part = person_matte_part_path(request.output);

    auto matter = PersonMatter::open(*model, MatteGeometry{.width = layout.column_width,
                                                           .height = layout.full_height,
                                                           .full_width = layout.full_width,
                                                           .full_height = layout.full_height,
                                                           .x = layout.x});
    if (!matter) {
        report(person_matte_failed(cut_matte_reason(matter.error().message())));
        return std::optional<PersonMatte>{};
    }

    auto decoder = TRY(RawFrameSource::start(request.ffmpeg, matte_decoder_args(request, layout), layout.column_width,
                                             layout.full_height));

    std::mutex encoder_log_mutex;
    std::string encoder_log;
    auto keep_log = [&](std::string_view chunk) {
        std::lock_guard lock(encoder_log_mutex);
        encoder_log.append(chunk);
        if (encoder_log.size() > matte_encoder_log_bytes)
            encoder_log.erase(0, encoder_log.size() - matte_encoder_log_bytes);
    };
    auto encoder = platform::Child::start(
        platform::ProcessSpec{.argv = matte_encoder_argv(request, layout, part), .pipe_stdin = true},
        [](std::string_view) {}, keep_log);
    if (!encoder) {
        decoder->stop();
        report(person_matte_failed(cut_matte_reason("ERR_ENCODER " + encoder.error().message())));
        return std::optional<PersonMatte>{};
    }

    std::string reason;
    std::uint64_t frames = 0;
    std::string frame;
    std::string grey;
    bool finished = false;
    for (;;) {
        auto got = cancelled() ? RawFrameSource::Wait::cancelled : decoder->next(frame, request.is_cancelled);
        if (got == RawFrameSource::Wait::cancelled) {
            decoder->stop();
            (*encoder)->kill();
            (*encoder)->wait();
            remove_matte_file(part);
            return fail(AppError::cancelled());
        }
        if (got == RawFrameSource::Wait::end) break;
        if (auto matted = (*matter)->next(frame, grey); !matted) {
            reason = matted.error().message();
            break;
        }
        if (auto written = (*encoder)->write_stdin(grey); !written) {
            reason = "ERR_ENCODER pipe closed";
            break;
        }
        ++frames;
    }
    if (reason.empty()) {
        (*encoder)->close_stdin();
        const auto exit = (*encoder)->wait();
        if (!exit.success()) {
            reason = fmt::format("ERR_ENCODER exit {}", exit.exit_code);
        } else {
            finished = true;
        }
        decoder->finish();
    } else {
        decoder->stop();
        (*encoder)->kill();
        (*encoder)->wait();
    }

    if (finished && frames > 0 && fs::is_regular_file(part, ec)) {
        fs::rename(part, request.output, ec);
        if (ec) {
            remove_matte_file(part);
            return fail(AppError::io(ec));
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return std::optional<PersonMatte>{PersonMatte{request.output, frames, elapsed}};
    }
    if (reason.empty()) {
        std::lock_guard lock(encoder_log_mutex);
        reason = last_matte_error_line(encoder_log);
    }
    remove_matte_file(part);
    report(person_matte_failed(cut_matte_reason(reason)));
    return std::optional<PersonMatte>{};
}

namespace test_seam {

void set_matte_model_pin(std::optional<MatteModelPin> pin) {
    std::lock_guard lock(matte_settings_mutex());
    matte_state().pin_override = std::move(pin);
}

void set_matte_models_dir(std::optional<fs::path> dir) {
    std::lock_guard lock(matte_settings_mutex());
    matte_state().dir_override = std::move(dir);
}

void forget_matte_model() {
    auto& state = matte_state();
    std::lock_guard lock(state.mutex);
    state.verified.reset();
}

}  // namespace test_seam

}  // namespace qb::autoedit
