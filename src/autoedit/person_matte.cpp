#include "autoedit/person_matte.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "autoedit/frame_source.hpp"
#include "autoedit/matte_net.hpp"
#include "autoedit/vision_manifest.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"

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
// The segmenter sees at least this many frames a second of source.
constexpr double matte_keys_per_second = 10.0;
// Two keys differ when more than this share of the person's pixels changed by more than a
// quarter of the probability: a speaker's sway stays well under it, a turn or a cut does not.
constexpr double matte_moved_share = 0.05;
constexpr int matte_moved_step = 64;
// The refining threads, whatever the cores.
constexpr std::size_t matte_most_threads = 8;

// The two segmentation models, as the vision page's manifest names them.
constexpr std::string_view matte_model_files[] = {matte_model_square_file, matte_model_landscape_file};

// The model files checked so far; the lock is held only to look up and to store.
struct MatteModelCache {
    std::mutex mutex;
    std::vector<fs::path> verified;
};

MatteModelCache& matte_cache() {
    static MatteModelCache cache;
    return cache;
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
            "ultrafast",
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

std::span<const MatteModelPin> matte_model_pins() {
    // The sizes and digests are the manifest's, which the build makes from the page's own files:
    // one list serves the page's check and the model's.
    static const std::vector<MatteModelPin> pins = [] {
        std::vector<MatteModelPin> found;
        for (const auto file : matte_model_files)
            for (const auto& entry : vision_page_manifest())
                if (entry.path == file)
                    found.push_back({entry.path.substr(entry.path.rfind('/') + 1), entry.size, entry.sha256});
        return found;
    }();
    return pins;
}

std::size_t matte_key_interval(double fps) {
    if (!(fps > matte_keys_per_second)) return 1;
    return static_cast<std::size_t>(std::floor(fps / matte_keys_per_second));
}

bool matte_keys_differ(std::string_view first, std::string_view second) {
    if (first.size() != second.size()) return true;
    std::size_t person = 0;
    std::size_t changed = 0;
    for (std::size_t k = 0; k < first.size(); ++k) {
        const int a = static_cast<unsigned char>(first[k]);
        const int b = static_cast<unsigned char>(second[k]);
        person += std::max(a, b) > 127;
        changed += std::abs(a - b) > matte_moved_step;
    }
    return double(changed) > matte_moved_share * double(std::max<std::size_t>(person, 1));
}

std::string blend_matte_keys(std::string_view first, std::string_view second, double share) {
    std::string out(first.size(), '\0');
    const double t = std::clamp(std::isnan(share) ? 0.0 : share, 0.0, 1.0);
    for (std::size_t k = 0; k < first.size(); ++k) {
        const double a = static_cast<unsigned char>(first[k]);
        const double b = k < second.size() ? static_cast<unsigned char>(second[k]) : a;
        out[k] = static_cast<char>(static_cast<unsigned char>(std::lround(a + (b - a) * t)));
    }
    return out;
}

bool verify_matte_model(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto pins = matte_model_pins();
    const auto pin =
        std::find_if(pins.begin(), pins.end(), [&](const MatteModelPin& p) { return p.file_name == name; });
    if (pin == pins.end()) return false;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto size = fs::file_size(path, ec);
    if (ec || size != pin->size) return false;
    auto digest = base::sha256_file_hex(path);
    return digest && *digest == pin->sha256;
}

bool matte_column_is_landscape(std::uint32_t width, std::uint32_t height) { return width > height; }

std::optional<fs::path> obtain_matte_model(const fs::path& dir, bool landscape) {
    const fs::path model =
        dir / fs::path(std::string(landscape ? matte_model_landscape_file : matte_model_square_file));
    auto& cache = matte_cache();
    std::error_code ec;
    {
        std::lock_guard lock(cache.mutex);
        if (std::find(cache.verified.begin(), cache.verified.end(), model) != cache.verified.end() &&
            fs::is_regular_file(fs::symlink_status(model, ec)))
            return model;
    }
    if (!verify_matte_model(model)) return std::nullopt;
    std::lock_guard lock(cache.mutex);
    if (std::find(cache.verified.begin(), cache.verified.end(), model) == cache.verified.end())
        cache.verified.push_back(model);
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

std::string person_matte_no_start(std::string_view reason) {
    return fmt::format(
        "Person mask: the browser did not start ({}) \xE2\x80\x93 text behind the head will not be used.", reason);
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
    const MatteLayout layout = person_matte_layout(size.width, size.height, request.left, request.right);
    const bool landscape = matte_column_is_landscape(layout.column_width, layout.full_height);

    // The segmenter: the session the caller keeps when it fits this column's shape, else one
    // opened here (and kept for the caller's next matte).
    MatteVision own;
    MatteVision& vision = request.vision ? *request.vision : own;
    if (vision.session && vision.landscape != landscape) vision.session.reset();
    if (!vision.session) {
        const auto dir = find_vision_dir();
        if (!dir || !obtain_matte_model(*dir, landscape)) {
            report(matte_model_missing);
            return std::optional<PersonMatte>{};
        }
        VisionOptions options;
        options.dir = *dir;
        options.landscape = landscape;
        options.pages = request.vision_pages > 0 ? request.vision_pages : vision_page_count();
        options.is_cancelled = request.is_cancelled;
        auto start = TRY(VisionSession::open(VisionKind::matte, options));
        if (!start.session) {
            switch (start.problem) {
                case VisionProblem::no_browser: report(matte_no_browser); break;
                case VisionProblem::no_files: report(matte_model_missing); break;
                case VisionProblem::browser_start: report(person_matte_no_start(cut_matte_reason(start.detail))); break;
                case VisionProblem::graph:
                case VisionProblem::none: report(person_matte_failed(cut_matte_reason(start.detail))); break;
            }
            return std::optional<PersonMatte>{};
        }
        vision.session = std::move(start.session);
        vision.landscape = landscape;
    }
    VisionSession& segmenter = *vision.session;

    if (!request.output.parent_path().empty()) {
        fs::create_directories(request.output.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    const fs::path part = person_matte_part_path(request.output);

    auto matter = TRY(PersonMatter::open(MatteGeometry{.width = layout.column_width,
                                                       .height = layout.full_height,
                                                       .full_width = layout.full_width,
                                                       .full_height = layout.full_height,
                                                       .x = layout.x},
                                         landscape));
    const std::uint32_t model_width = matter->model_size().first;
    const std::uint32_t model_height = matter->model_size().second;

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
    auto cancel = [&]() -> Result<std::optional<PersonMatte>> {
        decoder->stop();
        (*encoder)->kill();
        (*encoder)->wait();
        remove_matte_file(part);
        // A page given up on mid-call may still be busy: the next matte opens a fresh one.
        vision.session.reset();
        return fail(AppError::cancelled());
    };

    std::string reason;
    std::uint64_t frames = 0;
    bool finished = false;
    // The segmenter is the costly part, and a speaker moves little in a tenth of a second: only
    // every few frames (matte_key_interval) is segmented, and the frames between two such keys
    // get the probability blended from both, which the guided filter then fits to each frame's
    // own colours. Where the two keys differ by more than a small move (a turn, a step, a cut),
    // the frames between are segmented too. A group of frames runs from one key to the frame
    // before the next; each group segments the key that ends it (the first group its first key
    // too) and takes its first key from the group before, so every key is segmented once. The
    // groups are refined on as many threads as there are cores, the pages' calls taking turns
    // on each page; only the smoothing, which runs from frame to frame, waits for the order.
    const std::size_t interval = matte_key_interval(request.fps);
    using KeyFuture = std::shared_future<Result<std::string>>;
    struct MatteGroup {
        std::vector<std::string> columns;
        // The first frame of the next group, when there is one; else the group's own last frame
        // is its closing key.
        std::string next_key;
        bool has_next = false;
        // The probability of the group's first frame, from the group before; none for the first.
        std::optional<KeyFuture> first_key;
        std::shared_ptr<std::promise<Result<std::string>>> closing_key;
        std::vector<std::vector<float>> alphas;
    };
    const unsigned pages = std::max(segmenter.pages(), 1U);
    const unsigned workers = std::max<unsigned>(
        pages, static_cast<unsigned>(std::clamp<std::size_t>(render::usable_cores(), 1, matte_most_threads)));
    std::vector<std::mutex> page_turns(pages);
    std::atomic<bool> page_failed{false};
    auto segment = [&](unsigned worker, const std::string& column) -> Result<std::string> {
        auto input = TRY(matter->model_input(column));
        const unsigned page = worker % pages;
        std::lock_guard turn(page_turns[page]);
        auto mask = segmenter.matte(page, input, model_width, model_height);
        if (!mask && mask.error().kind() != ErrorKind::Cancelled) page_failed = true;
        return mask;
    };
    std::optional<KeyFuture> carried;
    std::string carry;
    bool carrying = false;
    std::string grey;
    auto streamed = stream_in_order<MatteGroup>(
        workers, 2 * std::size_t{workers},
        [&](MatteGroup& group) -> Result<bool> {
            auto read = [&](std::string& column) -> Result<bool> {
                if (cancelled()) return fail(AppError::cancelled());
                auto next = decoder->next(column, request.is_cancelled);
                if (next == RawFrameSource::Wait::cancelled) return fail(AppError::cancelled());
                return next == RawFrameSource::Wait::frame;
            };
            if (carrying) {
                group.columns.push_back(std::move(carry));
                carrying = false;
            } else {
                std::string first;
                if (!TRY(read(first))) return false;
                group.columns.push_back(std::move(first));
            }
            while (group.columns.size() < interval) {
                std::string column;
                if (!TRY(read(column))) break;
                group.columns.push_back(std::move(column));
            }
            if (group.columns.size() == interval) {
                std::string column;
                if (TRY(read(column))) {
                    group.next_key = column;
                    group.has_next = true;
                    carry = std::move(column);
                    carrying = true;
                }
            }
            group.first_key = carried;
            group.closing_key = std::make_shared<std::promise<Result<std::string>>>();
            carried = group.closing_key->get_future().share();
            return true;
        },
        [&](unsigned worker, MatteGroup& group) -> Status {
            // The closing key is segmented first and its promise always kept, so that the next
            // group, which may wait for it on another thread, never waits in vain.
            const bool alone = !group.has_next && group.columns.size() == 1 && group.first_key;
            Result<std::string> closing = alone
                                              ? Result<std::string>(std::string())
                                              : segment(worker, group.has_next ? group.next_key : group.columns.back());
            group.closing_key->set_value(closing);
            if (!closing) return fail(closing.error());
            std::string first;
            if (group.first_key) {
                auto got = group.first_key->get();
                if (!got) return fail(got.error());
                first = std::move(*got);
            } else if (group.columns.size() == 1 && !group.has_next) {
                first = *closing;
            } else {
                first = TRY(segment(worker, group.columns.front()));
            }
            if (alone) closing = first;
            // Without a next group the closing key is the group's own last frame.
            const std::size_t span = group.has_next ? group.columns.size() : group.columns.size() - 1;
            const bool moved = matte_keys_differ(first, *closing);
            for (std::size_t k = 0; k < group.columns.size(); ++k) {
                std::string own;
                if (k == 0) {
                    own = first;
                } else if (!group.has_next && k + 1 == group.columns.size()) {
                    own = *closing;
                } else if (moved) {
                    own = TRY(segment(worker, group.columns[k]));
                } else {
                    own = blend_matte_keys(first, *closing, double(k) / double(std::max<std::size_t>(span, 1)));
                }
                group.alphas.push_back(TRY(matter->refine(group.columns[k], own)));
            }
            return {};
        },
        [&](MatteGroup& group) -> Status {
            for (const auto& alpha : group.alphas) {
                TRY(matter->next(alpha, grey));
                if (!(*encoder)->write_stdin(grey)) return fail(AppError::tool("ERR_ENCODER pipe closed"));
                ++frames;
            }
            return {};
        });
    if (!streamed) {
        if (streamed.error().kind() == ErrorKind::Cancelled) return cancel();
        reason = streamed.error().message();
        // A page that failed mid-run is not trusted with the next matte.
        if (page_failed) vision.session.reset();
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

void forget_matte_model() {
    auto& cache = matte_cache();
    std::lock_guard lock(cache.mutex);
    cache.verified.clear();
}

}  // namespace test_seam

}  // namespace qb::autoedit
