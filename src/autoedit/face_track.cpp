#include "autoedit/face_track.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "autoedit/face_detector.hpp"
#include "autoedit/frame_source.hpp"
#include "autoedit/vision.hpp"
#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "settings/settings.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

QB_JSON_RECORD(FaceBox) {
    static constexpr json::Field fields[] = {
        json::field<&FaceBox::eye_y>("eyeY"), json::field<&FaceBox::h>("h"), json::field<&FaceBox::score>("score"),
        json::field<&FaceBox::w>("w"),        json::field<&FaceBox::x>("x"), json::field<&FaceBox::y>("y"),
    };
    return {"FaceBox", fields};
}

QB_JSON_RECORD(FaceSample) {
    static constexpr json::Field fields[] = {
        json::field<&FaceSample::faces>("faces"),
        json::field<&FaceSample::t>("t"),
    };
    return {"FaceSample", fields};
}

QB_JSON_RECORD(FaceTrack) {
    static constexpr json::Field fields[] = {
        json::field<&FaceTrack::elapsed_sec>("elapsedSec").with_default(),
        json::field<&FaceTrack::height>("height"),
        json::field<&FaceTrack::note>("note"),
        json::field<&FaceTrack::provider>("provider").with_default(),
        json::field<&FaceTrack::samples>("samples"),
        json::field<&FaceTrack::width>("width"),
    };
    return {"FaceTrack", fields};
}

namespace {

// The longest side of the frames the detector gets, and the sampling rates it may get them at.
constexpr double face_frame_long_side = 640.0;
// The short side of the copy the vision page gets: its detector reads 128-pixel squares.
constexpr double page_face_frame_short_side = 128.0;
constexpr double lowest_face_fps = 1.0;
constexpr double highest_face_fps = 15.0;
// The shortest range the decoder is asked for, in seconds.
constexpr double shortest_face_range = 0.1;
// From this score on, a face the whole frame shows on the vision page stands without dlib's
// confirmation; below it BlazeFace's finds are often not faces at all.
constexpr double sure_page_face = 0.6;
// How much two boxes of consecutive samples overlap (over their union) when they are one face.
constexpr double same_face_overlap = 0.5;
// How much of a failure's last line a note or warning carries.
constexpr std::size_t face_reason_chars = 300;

std::uint32_t even_down(std::uint32_t value) { return value - value % 2; }

// The last line of `text` that is not blank, at most 300 characters of it.
std::string last_error_line(std::string_view text) {
    std::string_view found;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        auto line = base::trim(text.substr(begin, end - begin));
        if (!line.empty()) found = line;
        begin = end + 1;
    }
    return std::string(base::first_scalars(found, face_reason_chars));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double face_area(const FaceBox& face) { return face.w * face.h; }

// Whether two RGB thumbnails of the same size show different pictures: more than one pixel in
// fifty differs by more than a tenth of the range in a channel, as after a cut, a pan or where
// someone came in, and unlike a speaker who moves a little or the noise of a recording.
bool picture_changed(std::string_view before, std::string_view after) {
    constexpr int changed_level = 26;
    constexpr double changed_share = 0.02;
    if (before.size() != after.size() || before.size() < 3) return true;
    std::size_t changed = 0;
    for (std::size_t k = 0; k + 2 < before.size(); k += 3)
        for (std::size_t c = k; c < k + 3; ++c)
            if (std::abs(static_cast<int>(static_cast<unsigned char>(before[c])) -
                         static_cast<int>(static_cast<unsigned char>(after[c]))) > changed_level) {
                ++changed;
                break;
            }
    return static_cast<double>(changed) > changed_share * static_cast<double>(before.size() / 3);
}

// The overlap of two boxes over their union, 0 for boxes without area.
double face_overlap(const FaceBox& a, const FaceBox& b) {
    const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    if (!(w > 0 && h > 0)) return 0.0;
    const double both = w * h;
    const double either = face_area(a) + face_area(b) - both;
    return either > 0 ? both / either : 0.0;
}

// W × H scaled by `scale` when it is below 1 (never up), each side at least 2 and even.
std::pair<std::uint32_t, std::uint32_t> scaled_down_even(std::uint32_t width, std::uint32_t height, double scale) {
    std::uint32_t w = std::max<std::uint32_t>(width, 2);
    std::uint32_t h = std::max<std::uint32_t>(height, 2);
    if (scale < 1.0) {
        w = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(width * scale)), 2);
        h = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(height * scale)), 2);
    }
    return {even_down(w), even_down(h)};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> page_face_frame_size(std::uint32_t width, std::uint32_t height) {
    return scaled_down_even(width, height, page_face_frame_short_side / std::max<double>(std::min(width, height), 1.0));
}

namespace {

// The input pixels one output pixel of an area-averaging shrink covers along one axis, and each
// one's share: the covered part of the pixel over the output pixel's whole span.
struct ShrinkTaps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::uint32_t> offset;
    std::vector<float> weight;
};

ShrinkTaps shrink_taps(std::uint32_t from, std::uint32_t to) {
    ShrinkTaps taps;
    const double step = static_cast<double>(from) / to;
    for (std::uint32_t o = 0; o < to; ++o) {
        const double a = o * step;
        const double b = std::min<double>(from, a + step);
        taps.first.push_back(static_cast<std::uint32_t>(a));
        taps.offset.push_back(static_cast<std::uint32_t>(taps.weight.size()));
        double total = 0;
        std::uint32_t n = 0;
        for (auto i = static_cast<std::uint32_t>(a); i < from && i < b; ++i, ++n) {
            const double w = std::min<double>(i + 1, b) - std::max<double>(i, a);
            taps.weight.push_back(static_cast<float>(w));
            total += w;
        }
        for (std::uint32_t k = 0; k < n; ++k)
            taps.weight[taps.offset.back() + k] =
                static_cast<float>(total > 0 ? taps.weight[taps.offset.back() + k] / total : 0.0);
        taps.count.push_back(n);
    }
    return taps;
}

}  // namespace

std::string shrink_rgb(std::string_view rgb, std::uint32_t width, std::uint32_t height, std::uint32_t to_width,
                       std::uint32_t to_height) {
    std::string out(std::size_t{to_width} * to_height * 3, '\0');
    if (rgb.size() < std::size_t{width} * height * 3 || to_width == 0 || to_height == 0 || width == 0 || height == 0)
        return out;
    const auto* in = reinterpret_cast<const unsigned char*>(rgb.data());
    // Each output pixel is the mean of the input pixels its area covers, partly covered ones by
    // their share. The mean over an area is the mean over its rows of the means along them, so
    // every input row is first shrunk along its length and the rows are then weighed together:
    // each pixel is read once or twice instead of once per output pixel that covers it, in about
    // a third of the time.
    const ShrinkTaps across = shrink_taps(width, to_width);
    const ShrinkTaps down = shrink_taps(height, to_height);
    const std::size_t row_values = std::size_t{to_width} * 3;
    std::vector<float> rows(row_values * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* line = in + std::size_t{y} * width * 3;
        float* shrunk = rows.data() + row_values * y;
        for (std::uint32_t ox = 0; ox < to_width; ++ox) {
            float sum[3] = {0, 0, 0};
            const float* w = across.weight.data() + across.offset[ox];
            const auto* p = line + std::size_t{across.first[ox]} * 3;
            for (std::uint32_t k = 0; k < across.count[ox]; ++k, p += 3)
                for (int c = 0; c < 3; ++c) sum[c] += w[k] * p[c];
            for (int c = 0; c < 3; ++c) shrunk[ox * 3 + c] = sum[c];
        }
    }
    std::vector<float> sum(row_values);
    auto* q = reinterpret_cast<unsigned char*>(out.data());
    for (std::uint32_t oy = 0; oy < to_height; ++oy) {
        std::fill(sum.begin(), sum.end(), 0.0F);
        const float* w = down.weight.data() + down.offset[oy];
        for (std::uint32_t k = 0; k < down.count[oy]; ++k) {
            const float* shrunk = rows.data() + row_values * (down.first[oy] + k);
            for (std::size_t i = 0; i < row_values; ++i) sum[i] += w[k] * shrunk[i];
        }
        for (std::size_t i = 0; i < row_values; ++i)
            q[std::size_t{oy} * row_values + i] = static_cast<unsigned char>(std::clamp(std::lround(sum[i]), 0L, 255L));
    }
    return out;
}

double face_score_from_margin(double margin) { return 1.0 / (1.0 + std::exp(-margin)); }

std::pair<std::uint32_t, std::uint32_t> face_frame_size(std::uint32_t width, std::uint32_t height) {
    return scaled_down_even(
        width, height,
        face_frame_long_side / std::max<double>({static_cast<double>(width), static_cast<double>(height), 1.0}));
}

double clamp_face_fps(double fps) {
    if (std::isnan(fps)) return lowest_face_fps;
    return std::clamp(fps, lowest_face_fps, highest_face_fps);
}

std::vector<std::string> face_decoder_args(const fs::path& source, const std::optional<SourceRange>& range, double fps,
                                           std::uint32_t frame_width, std::uint32_t frame_height) {
    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error"};
    if (range) {
        const double start = std::max(range->start, 0.0);
        const double duration = std::max(range->end - range->start, shortest_face_range);
        args.insert(args.end(),
                    {"-ss", ffmpeg::format_three_decimals(start), "-t", ffmpeg::format_three_decimals(duration)});
    }
    args.insert(args.end(), {"-i", ffmpeg::input_file_arg(source), "-map", "0:v:0", "-an", "-vf",
                             fmt::format("fps={},scale={}:{}:flags=bilinear",
                                         ffmpeg::format_plain_number(clamp_face_fps(fps)), frame_width, frame_height),
                             "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    return args;
}

namespace {

// The note of a track whose vision page could not start.
std::string vision_face_note(const VisionStart& start) {
    switch (start.problem) {
        case VisionProblem::no_browser:
            return "Chromium was not found \u2013 face tracking skipped, the camera stays centred.";
        case VisionProblem::browser_start:
            return fmt::format(
                "The browser failed to start ({}) \u2013 face tracking skipped, the camera stays centred.",
                start.detail);
        case VisionProblem::no_files:
            return fmt::format(
                "The face detector is not installed ({}; reinstall ORVANTE) \u2013 face tracking skipped, the camera "
                "stays centred.",
                start.detail);
        case VisionProblem::graph:
        case VisionProblem::none: break;
    }
    return fmt::format("Face tracking failed ({}) \u2013 the camera stays centred.",
                       base::first_scalars(start.detail, face_reason_chars));
}

}  // namespace

Result<FaceTrack> track_faces(const fs::path& ffmpeg, const fs::path& source, const std::optional<SourceRange>& range,
                              double fps, const FaceTrackOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return fail(AppError::not_found(fmt::format("Video missing: {}", source.string())));
    const auto size = TRY(ffmpeg::probe_decoded_video_size(ffmpeg, source));
    const double rate = clamp_face_fps(fps);

    FaceTrack track;
    track.width = size.width;
    track.height = size.height;
    track.provider = std::string(no_face_provider);

    // The detector: the caller's, dlib's, or MediaPipe's on the vision page, which opens before
    // anything is decoded so that a page that cannot run costs no decoding.
    const bool on_page = !options.detect && options.detector == FaceDetectorKind::mediapipe;
    std::unique_ptr<VisionSession> vision;
    if (on_page) {
        VisionOptions vision_options;
        vision_options.pages = options.vision_pages > 0 ? options.vision_pages : vision_page_count();
        vision_options.is_cancelled = options.is_cancelled;
        auto start = TRY(VisionSession::open(VisionKind::faces, vision_options));
        if (!start.session) {
            track.note = vision_face_note(start);
            return track;
        }
        vision = std::move(start.session);
    }

    // Named variables rather than a structured binding: the detector lambda below captures them.
    const auto frame_size = face_frame_size(size.width, size.height);
    const std::uint32_t frame_width = frame_size.first;
    const std::uint32_t frame_height = frame_size.second;
    const double offset = range ? std::max(range->start, 0.0) : 0.0;
    auto decoder = TRY(RawFrameSource::start(ffmpeg, face_decoder_args(source, range, rate, frame_width, frame_height),
                                             frame_width, frame_height));

    std::string detector_error;
    bool finished = false;
    // The page's browser exited or its renderer crashed: that, not what ffmpeg says once it is
    // stopped, is the reason.
    bool page_died = false;
    std::vector<FaceSample> samples;
    auto cancel = [&]() -> Result<FaceTrack> {
        decoder->stop();
        return fail(AppError::cancelled());
    };
    try {
        auto add_sample = [&](std::vector<FaceBox> faces) {
            FaceSample sample;
            sample.t = std::round(static_cast<double>(samples.size()) / rate * 1e4) / 1e4 + offset;
            sample.faces = std::move(faces);
            samples.push_back(std::move(sample));
        };
        if (vision) {
            // Each page detects the next frame as soon as it is free, while the decoder goes on;
            // the samples are kept in frame order.
            struct PageFrame {
                std::size_t index = 0;
                std::string rgb;
                // The frame at an eighth of the page's size, to tell a cut or a pan from the same
                // picture.
                std::string thumb;
                std::vector<FaceBox> faces;
            };
            // What the latest frame found, for the frames less than a second from it that show about
            // the same picture (also one whose thread got the page's turn after a later frame's,
            // which would otherwise look at everything again): the page looks at a square only
            // where one of these faces is not seen again by the whole frame or where it was seen
            // only in a square (and leaves the whole frame alone while those squares hold all of
            // them), and at everything every two seconds, after a cut, and while what the frames
            // around it found is not known yet. Each face keeps the frame where it last stood on
            // its own (a sure score, or dlib's confirmation): a weak sighting in the same place
            // less than a second from that frame is that face.
            struct Known {
                KnownFace seen;
                std::size_t vouched = 0;
            };
            struct Recent {
                std::optional<std::size_t> index;
                std::vector<Known> faces;
                std::string thumb;
                // The latest frame whose squares were all looked at.
                std::optional<std::size_t> scanned;
            };
            std::mutex recent_mutex;
            Recent recent;
            const auto recent_for = static_cast<std::size_t>(std::ceil(rate));
            // How often everything is looked at while the picture stays the same: a small face
            // that comes in is found within two seconds, a cut or a large face coming in at once.
            const std::size_t full_look_for = 2 * recent_for;
            auto apart = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
            auto within = [&](std::size_t a, std::size_t b) { return apart(a, b) < recent_for; };
            std::size_t next_index = 0;
            // What only the frame's squares showed, and a weak find of the whole frame, is a face
            // once dlib, which is seldom fooled where BlazeFace is (lit buildings at night, a
            // harbour, a chessboard), sees it too: one detector per page thread, without
            // landmarks, since the page gives the eye line.
            const auto page_size = page_face_frame_size(frame_width, frame_height);
            const std::uint32_t thumb_width = std::max<std::uint32_t>(page_size.first / 8, 2);
            const std::uint32_t thumb_height = std::max<std::uint32_t>(page_size.second / 8, 2);
            // Twice as many threads as pages: while one waits for its page, the other shrinks its
            // frame or confirms its candidates; the two take turns on the page.
            const unsigned pages = std::max(vision->pages(), 1U);
            const unsigned workers = 2 * pages;
            std::vector<std::mutex> page_turns(pages);
            std::vector<std::unique_ptr<FaceDetector>> confirmers;
            for (unsigned k = 0; k < workers; ++k) confirmers.push_back(std::make_unique<FaceDetector>(fs::path()));
            auto streamed = stream_in_order<PageFrame>(
                workers, 2 * std::size_t{workers},
                [&](PageFrame& frame) -> Result<bool> {
                    if (options.is_cancelled && options.is_cancelled()) return fail(AppError::cancelled());
                    auto next = decoder->next(frame.rgb, options.is_cancelled);
                    if (next == RawFrameSource::Wait::cancelled) return fail(AppError::cancelled());
                    frame.index = next_index++;
                    return next == RawFrameSource::Wait::frame;
                },
                [&](unsigned worker, PageFrame& frame) -> Status {
                    const unsigned page = worker % pages;
                    // The page gets a copy of the size its detector reads; carrying the whole
                    // frame there would only cost time. dlib looks at the whole frame.
                    const std::string small =
                        shrink_rgb(frame.rgb, frame_width, frame_height, page_size.first, page_size.second);
                    frame.thumb = shrink_rgb(small, page_size.first, page_size.second, thumb_width, thumb_height);
                    std::vector<Known> known;
                    auto asked = [&] {
                        std::lock_guard turn(page_turns[page]);
                        // What the frames before found, as late as the page's turn allows.
                        bool scan = true;
                        {
                            std::lock_guard lock(recent_mutex);
                            if (recent.index && within(frame.index, *recent.index) &&
                                !picture_changed(recent.thumb, frame.thumb)) {
                                known = recent.faces;
                                scan = !recent.scanned || apart(frame.index, *recent.scanned) >= full_look_for;
                            }
                        }
                        std::vector<KnownFace> boxes;
                        for (const auto& k : known) boxes.push_back(k.seen);
                        auto answer = vision->faces(page, small, page_size.first, page_size.second, boxes, scan);
                        if (answer && answer->squares) {
                            std::lock_guard lock(recent_mutex);
                            if (!recent.scanned || frame.index > *recent.scanned) recent.scanned = frame.index;
                        }
                        return answer;
                    }();
                    if (!asked) return fail(asked.error());
                    const PageFaces& seen = *asked;
                    std::vector<Known> kept;
                    // A find stands when it is sure, when a face that stood on its own less than a
                    // second ago lies where it is, or when dlib sees it on the frame.
                    auto keep = [&](const FaceBox& face, bool whole, bool sure) {
                        if (sure) {
                            kept.push_back({{face, whole}, frame.index});
                            return;
                        }
                        for (const auto& k : known)
                            if (within(frame.index, k.vouched) &&
                                face_overlap(face, k.seen.face) >= same_face_overlap) {
                                kept.push_back({{face, whole}, k.vouched});
                                return;
                            }
                        if (confirmers[worker]->confirms(frame.rgb, frame_width, frame_height, face))
                            kept.push_back({{face, whole}, frame.index});
                    };
                    for (const auto& face : seen.found) keep(face, true, face.score >= sure_page_face);
                    for (const auto& candidate : seen.candidates) keep(candidate, false, false);
                    for (const auto& k : kept) frame.faces.push_back(k.seen.face);
                    std::lock_guard lock(recent_mutex);
                    if (!recent.index || frame.index > *recent.index) {
                        recent.index = frame.index;
                        recent.faces = std::move(kept);
                        recent.thumb = std::move(frame.thumb);
                    }
                    return {};
                },
                [&](PageFrame& frame) -> Status {
                    add_sample(std::move(frame.faces));
                    return {};
                });
            if (streamed) {
                finished = true;
            } else {
                if (streamed.error().kind() == ErrorKind::Cancelled) return cancel();
                detector_error = streamed.error().message();
                page_died = is_dead_page(streamed.error());
            }
        } else {
            std::optional<FaceDetector> dlib_detector;
            if (!options.detect) dlib_detector.emplace(options.landmark_model);
            for (std::string frame;;) {
                if (options.is_cancelled && options.is_cancelled()) return cancel();
                auto next = decoder->next(frame, options.is_cancelled);
                if (next == RawFrameSource::Wait::cancelled) return cancel();
                if (next == RawFrameSource::Wait::end) break;
                add_sample(options.detect ? options.detect(frame, frame_width, frame_height)
                                          : dlib_detector->detect(frame, frame_width, frame_height));
            }
            finished = true;
        }
    } catch (const std::exception& e) {
        finished = false;
        detector_error = e.what();
        if (detector_error.empty()) detector_error = "the face detector failed";
    }
    if (finished) {
        decoder->finish();
    } else {
        // ffmpeg's last error line, when it wrote one, says more than the detector's; what it
        // writes once it is stopped below is about the stop.
        auto reason = page_died ? detector_error : last_error_line(detector_error + "\n" + decoder->error_text());
        decoder->stop();
        if (samples.empty()) {
            track.note = fmt::format("Face tracking failed ({}) \u2013 the camera stays centred.", reason);
            return track;
        }
        log::warn("quillbay_lib::vision::face", "face track ended early: {}", reason);
        // The samples so far are kept, and the reason says why there are no more.
        track.note = reason;
    }
    track.samples = std::move(samples);
    track.provider = std::string(on_page ? face_provider : dlib_face_provider);
    track.elapsed_sec = seconds_since(started);
    return track;
}

Result<FaceTrack> track_faces(AppState& state, const fs::path& source, const std::optional<SourceRange>& range,
                              double fps, const FaceTrackOptions& options) {
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    return track_faces(ffmpeg, source, range, fps, options);
}

std::optional<FaceBox> pick_main_face(const FaceSample& sample, std::optional<double> reference_x) {
    constexpr double least_score = 0.5;
    constexpr double candidate_share = 0.6;
    auto takes_part = [&](const FaceBox& face) { return face.score >= least_score && !std::isnan(face_area(face)); };
    std::optional<double> largest;
    for (const auto& face : sample.faces)
        if (takes_part(face) && (!largest || face_area(face) > *largest)) largest = face_area(face);
    if (!largest || *largest <= 0) return std::nullopt;
    const double threshold = candidate_share * *largest;

    const FaceBox* best = nullptr;
    double best_distance = 0;
    for (const auto& face : sample.faces) {
        if (!takes_part(face) || face_area(face) < threshold) continue;
        if (!reference_x) {
            if (!best || face_area(face) >= face_area(*best)) best = &face;
            continue;
        }
        const double distance = std::abs(face.x + face.w / 2 - *reference_x);
        if (!best || distance < best_distance) {
            best = &face;
            best_distance = distance;
        }
    }
    return best ? std::optional<FaceBox>(*best) : std::nullopt;
}

}  // namespace qb::autoedit
