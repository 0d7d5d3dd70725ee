// A layer's keyed camera path as crop, moving box and per-frame perspective filters.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "render/expr.hpp"
#include "render/filters.hpp"
#include "settings/settings.hpp"

namespace qb::render {

namespace {

// The camera never zooms out past the base window nor in beyond a quarter of it.
constexpr double min_zoom = 1.0;
constexpr double max_zoom = 4.0;
// Key values closer than this are the same framing: such a path does not move.
constexpr double still_tolerance = 1e-6;
// Pixels added around the union of a moving path's windows, so cubic sampling has neighbours.
constexpr double moving_margin = 2.0;
// The picture the perspective transform resamples is never larger than this factor of the target.
constexpr double max_upscale = 1.75;
// Samples per pair of neighbouring keys (both ends included).
constexpr int samples_per_segment = 8;

// A double as an unsigned 32-bit integer: truncated, negative values and NaN to 0, large ones to
// the maximum.
std::uint32_t saturating_u32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// One axis of the union crop: its start and its size, both even.
struct CropAxis {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
};

CropAxis union_axis(double p_min, double p_max, std::uint32_t source, double margin) {
    std::uint32_t x0 = saturating_u32(std::floor(p_min - margin)) & ~1u;
    x0 = std::min(x0, source < 2 ? 0u : source - 2);
    std::uint32_t x1 = saturating_u32(std::max(std::ceil(p_max + margin), 2.0));
    if (x1 & 1u) ++x1;
    x1 = std::min(x1, source & ~1u);
    x1 = std::max(x1, x0 + 2);
    return {x0, x1 - x0};
}

// The intermediate size along one axis: enough for the smallest window to reach the target's
// resolution, at most max_upscale times the target, even.
std::uint32_t upscaled(std::uint32_t target, std::uint32_t crop, double smallest_window) {
    double size = std::min(
        std::max(target * static_cast<double>(crop) / std::max(smallest_window, 1.0), static_cast<double>(target)),
        max_upscale * target);
    std::uint32_t out = saturating_u32(std::max(std::ceil(size), 2.0));
    if (out & 1u) ++out;
    return out;
}

// A key as the camera plays it: zoom within its limits and the centre inside the picture; a value
// that is not a number plays as the whole picture's zoom or the middle. The union of the windows and
// the per-frame expressions are both taken from these keys, so the crop holds what is played.
timeline::CameraKey playable(timeline::CameraKey key) {
    key.zoom = std::isnan(key.zoom) ? min_zoom : std::clamp(key.zoom, min_zoom, max_zoom);
    key.cx = std::isnan(key.cx) ? 0.5 : std::clamp(key.cx, 0.0, 1.0);
    key.cy = std::isnan(key.cy) ? 0.5 : std::clamp(key.cy, 0.0, 1.0);
    return key;
}

// The size along one axis of the box that follows the path inside the union crop: the largest
// window with the margin on both sides and room for the box's even start, at most the crop.
std::uint32_t box_size(double largest_window, CropAxis crop, double margin) {
    std::uint32_t size =
        saturating_u32(std::ceil(std::min(largest_window, static_cast<double>(crop.size)) + 2 * margin)) + 2;
    if (size & 1u) ++size;
    return std::min(size, crop.size);
}

// The size along one axis at which the box is resampled: the box's own pixels, enlarged by as
// much as the path zooms in, so that the transform never magnifies a window (its bilinear samples
// would blur a window it stretched to several times its size; the bicubic scales do the
// enlarging), but never beyond what the smallest window needs to reach the target's resolution
// and at most max_upscale times the target (a source much larger than the target gets fewer
// pixels than its box), even.
std::uint32_t working_size(std::uint32_t target, std::uint32_t box, double smallest_window, double largest_window) {
    const double ratio = largest_window / std::max(smallest_window, 1.0);
    std::uint32_t zoomed = saturating_u32(std::ceil(box * std::max(ratio, 1.0)));
    if (zoomed & 1u) ++zoomed;
    return std::min(zoomed, upscaled(target, box, smallest_window));
}

// One axis of the per-frame window, as the text of the box's start in the union crop (for the
// moving crop, with the frame time `box_time`) and of the window's start and end in the box as
// resampled (for the perspective transform, with the frame time `window_time`). The window (base
// size over the zoom) is never larger than the crop and its start is clamped so that it lies
// inside the crop, which lies inside the source: the expressions never clip to an empty range
// (ffmpeg's clip gives NaN then, and perspective fails the frame) and never leave the crop by a
// fraction of a pixel through rounding. The box starts on an even pixel at least the margin before
// the window, so it holds the window on every frame; both filters compute it from the same
// numbers, so they agree on it. The scale to the working size is the exact ratio of two integers.
struct WindowAxis {
    std::string box_start;
    std::string start;
    std::string end;
};

WindowAxis window_axis(const std::string& zoom, const std::string& centre, double base, std::uint32_t source,
                       CropAxis crop, std::uint32_t box, double margin, std::uint32_t working_size) {
    const std::string size = "min(" + format_plain_number(base) + "/clip(" + zoom + "," + format_expr_number(min_zoom) +
                             "," + format_expr_number(max_zoom) + ")," + std::to_string(crop.size) + ")";
    const std::string in_crop = "clip((" + centre + ")*" + std::to_string(source) + "-" + size + "/2-" +
                                std::to_string(crop.start) + ",0," + std::to_string(crop.size) + "-" + size + ")";
    const std::string box_start = box < crop.size ? "clip(2*floor((" + in_crop + "-" + format_expr_number(margin) +
                                                        ")/2),0," + std::to_string(crop.size - box) + ")"
                                                  : "0";
    const std::string in_box = box < crop.size ? "(" + in_crop + "-" + box_start + ")" : "(" + in_crop + ")";
    const std::string scale = "*" + std::to_string(working_size) + "/" + std::to_string(box);
    return {box_start, in_box + scale,
            "min((" + in_box + "+" + size + ")" + scale + "," + std::to_string(working_size) + ")"};
}

bool path_moves(const std::vector<timeline::CameraKey>& keys) {
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const auto& a = keys[k - 1];
        const auto& b = keys[k];
        if (std::abs(a.zoom - b.zoom) > still_tolerance || std::abs(a.cx - b.cx) > still_tolerance ||
            std::abs(a.cy - b.cy) > still_tolerance)
            return true;
    }
    return false;
}

std::vector<double> sample_times(const std::vector<timeline::CameraKey>& keys) {
    if (keys.empty()) return {0.0};
    if (keys.size() == 1) return {keys[0].t};
    std::vector<double> times;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        double a = keys[k - 1].t;
        double b = keys[k].t;
        for (int s = 0; s <= samples_per_segment; ++s) times.push_back(a + (b - a) * s / samples_per_segment);
    }
    return times;
}

}  // namespace

Result<std::string> camera_path_filter(std::string_view in, std::string_view out,
                                       const std::filesystem::path& source_file,
                                       const std::vector<timeline::CameraKey>& keys, std::uint32_t W, std::uint32_t H,
                                       std::uint32_t fps, std::uint64_t frames, std::uint64_t skip) {
    // The ffmpeg the user's settings name, found once per process.
    auto ffmpeg = settings::cached_ffmpeg_path();
    if (!ffmpeg) return fail(AppError::tool(std::string(ffmpeg::ffmpeg_not_found_message)));
    auto size = TRY(ffmpeg::probe_decoded_video_size(*ffmpeg, source_file));
    return camera_path_filter_for_size(in, out, size.width, size.height, keys, W, H, fps, frames, skip);
}

Result<std::string> camera_path_filter_for_size(std::string_view in, std::string_view out, std::uint32_t source_w,
                                                std::uint32_t source_h, const std::vector<timeline::CameraKey>& keys,
                                                std::uint32_t W, std::uint32_t H, std::uint32_t fps,
                                                std::uint64_t frames, std::uint64_t skip) {
    const double w = source_w;
    const double h = source_h;
    // The base window: the largest window of the target's shape that fits the source.
    const double cw = std::min(w, h * W / H);
    const double ch = cw * H / W;

    std::vector<timeline::CameraKey> played;
    played.reserve(keys.size());
    for (const auto& key : keys) played.push_back(playable(key));

    constexpr double inf = std::numeric_limits<double>::infinity();
    std::array<double, 2> p_min{inf, inf}, p_max{-inf, -inf}, k_min{inf, inf}, k_max{0.0, 0.0};
    for (double s : sample_times(played)) {
        auto camera = timeline::sample_camera_path(played, s);
        if (!camera) continue;
        double z = std::min(std::max(camera->zoom, min_zoom), max_zoom);
        std::array<double, 2> k{cw / z, ch / z};
        std::array<double, 2> centre{std::min(std::max(camera->cx, 0.0), 1.0) * w,
                                     std::min(std::max(camera->cy, 0.0), 1.0) * h};
        std::array<double, 2> extent{w, h};
        for (int axis = 0; axis < 2; ++axis) {
            double p = std::min(std::max(centre[axis] - k[axis] / 2, 0.0), std::max(extent[axis] - k[axis], 0.0));
            p_min[axis] = std::min(p_min[axis], p);
            p_max[axis] = std::max(p_max[axis], p + k[axis]);
            k_min[axis] = std::min(k_min[axis], k[axis]);
            k_max[axis] = std::max(k_max[axis], k[axis]);
        }
    }
    if (!(p_max[0] > p_min[0] && p_max[1] > p_min[1]))
        return fail(AppError::invalid(std::string(camera_path_empty_message)));

    const bool moves = path_moves(keys);
    const double margin = moves ? moving_margin : 0.0;
    const CropAxis x = union_axis(p_min[0], p_max[0], source_w, margin);
    const CropAxis y = union_axis(p_min[1], p_max[1], source_h, margin);
    const std::string crop = "[" + std::string(in) + "]crop=" + std::to_string(x.size) + ":" + std::to_string(y.size) +
                             ":" + std::to_string(x.start) + ":" + std::to_string(y.start);
    const std::string tail = ",setsar=1," + layer_frames_filter(skip, frames, fps) + "[" + std::string(out) + "]";
    const std::string target = std::to_string(W) + ":" + std::to_string(H);
    if (!moves) return crop + ",scale=" + target + ":flags=lanczos" + tail;

    // The perspective transform resamples every pixel it puts out, and its output is as large as
    // its input, so it runs on a box just larger than the largest window that follows the path
    // inside the union crop (the crop moves it by whole even pixels, which costs nothing), at the
    // source's own resolution enlarged only by the path's own zoom. Its work per frame thus
    // follows the window's source pixels, not an upscaled picture of the whole union; one bicubic
    // scale brings the result to the target's size. Against the chain that upscaled the whole
    // crop before the transform, the picture of a photograph stays within a fraction of a grey
    // level (PSNR 48 dB and more on a pan, a slow drift and pushes to zoom 1.3 and 2), while the
    // filters take a third to a half of the time per frame on such moves.
    const std::uint32_t BW = box_size(k_max[0], x, margin);
    const std::uint32_t BH = box_size(k_max[1], y, margin);
    const std::uint32_t PW = working_size(W, BW, k_min[0], k_max[0]);
    const std::uint32_t PH = working_size(H, BH, k_min[1], k_max[1]);
    // The crop counts its frames from n = 0 and the perspective filter from on = 1, so the time
    // of a frame is n, or on - 1, over the rate, or the whole path would play one frame early. A
    // chain that starts `skip` frames into the layer counts from there. Both texts give the same
    // number for the same frame, so the box and the window in it agree.
    const auto frame_time = [&](const std::string& count) {
        return skip > 0 ? "((" + count + "+" + std::to_string(skip) + ")/" + std::to_string(fps) + ")"
                        : "((" + count + ")/" + std::to_string(fps) + ")";
    };
    const auto window = [&](const std::string& T) {
        const std::string Z = piecewise_expr_terms(
            played, [](const timeline::CameraKey& k) { return k.zoom; }, T);
        const std::string CX = piecewise_expr_terms(
            played, [](const timeline::CameraKey& k) { return k.cx; }, T);
        const std::string CY = piecewise_expr_terms(
            played, [](const timeline::CameraKey& k) { return k.cy; }, T);
        return std::array<WindowAxis, 2>{window_axis(Z, CX, cw, source_w, x, BW, margin, PW),
                                         window_axis(Z, CY, ch, source_h, y, BH, margin, PH)};
    };
    std::string chain = crop;
    if (BW < x.size || BH < y.size) {
        const auto box = window(frame_time("n"));
        chain += ",crop=" + std::to_string(BW) + ":" + std::to_string(BH) + ":x='" + box[0].box_start + "':y='" +
                 box[1].box_start + "'";
    }
    if (PW != BW || PH != BH) chain += ",scale=" + std::to_string(PW) + ":" + std::to_string(PH) + ":flags=bicubic";
    // With sense=source these four corners of the window are stretched over the whole output. The
    // transform samples bilinearly: a cubic kernel there costs about twice as much, and on the
    // window's own pixels the bicubic scale after it does the rest of the enlargement.
    const auto in_box = window(frame_time("on-1"));
    const WindowAxis& wx = in_box[0];
    const WindowAxis& wy = in_box[1];
    return chain + ",perspective=x0='" + wx.start + "':y0='" + wy.start + "':x1='" + wx.end + "':y1='" + wy.start +
           "':x2='" + wx.start + "':y2='" + wy.end + "':x3='" + wx.end + "':y3='" + wy.end +
           "':sense=source:eval=frame:interpolation=linear,scale=" + target + ":flags=bicubic" + tail;
}

}  // namespace qb::render
