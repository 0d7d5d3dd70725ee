#include "autoedit/build/build.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>

namespace qb::autoedit::build {
namespace {

double cam_clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// Rounds to whole 1/`per_unit` steps with halves away from zero (the division by a whole number
// gives the nearest double of the decimal, so 0.5 stays 0.5).
double camera_round(double v, double per_unit) { return std::round(v * per_unit) / per_unit; }

// The seven values one sample's main face contributes to a window's medians.
struct FaceRecord {
    double cx, eye, top, bottom, half, w, h;
};

std::vector<FaceRecord> face_records(std::span<const FaceSample> samples, double from, double to) {
    std::vector<FaceRecord> records;
    std::optional<double> previous_cx;
    for (const FaceSample& sample : samples) {
        if (sample.t < from || sample.t > to) continue;
        const std::optional<FaceBox> face = pick_main_face(sample, previous_cx);
        if (!face) continue;
        FaceRecord r{};
        r.cx = face->x + 0.5 * face->w;
        r.eye = face->eye_y ? *face->eye_y : face->y + 0.4 * face->h;
        r.top = face->y - 0.85 * face->h;
        r.bottom = face->y + 1.14 * face->h;
        r.half = 0.88 * face->w;
        r.w = face->w;
        r.h = face->h;
        previous_cx = r.cx;
        records.push_back(r);
    }
    return records;
}

// The upper-middle value of one field over the records.
double window_median(const std::vector<FaceRecord>& records, double FaceRecord::*field) {
    std::vector<double> values;
    values.reserve(records.size());
    for (const FaceRecord& r : records) values.push_back(r.*field);
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    return values[values.size() / 2];
}

// Maps a box given by its corners in source fractions into the window of one key.
timeline::Rect box_through_key(double left, double top, double right, double bottom, const timeline::CameraKey& key,
                               std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h) {
    const auto [cw, ch] = crop_window_size(cam_clamp(key.zoom, 1.0, 4.0), src_w, src_h, out_w, out_h);
    const double win_left = key.cx - cw / 2;
    const double win_top = key.cy - ch / 2;
    const double x0 = cam_clamp((left - win_left) / cw, 0.0, 1.0);
    const double y0 = cam_clamp((top - win_top) / ch, 0.0, 1.0);
    const double x1 = cam_clamp((right - win_left) / cw, 0.0, 1.0);
    const double y1 = cam_clamp((bottom - win_top) / ch, 0.0, 1.0);
    return {x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)};
}

}  // namespace

std::pair<double, double> crop_window_size(double zoom, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                           std::uint32_t out_h) {
    const double sw = src_w == 0 ? 1.0 : src_w;
    const double sh = src_h == 0 ? 1.0 : src_h;
    const double oh = out_h == 0 ? 1.0 : out_h;
    const double a = sh * static_cast<double>(out_w) / oh;
    const double z = std::min(zoom, 4.0);
    return {std::min(a / sw, 1.0) / z, std::min(sw / a, 1.0) / z};
}

std::optional<FaceWindow> median_face_in_window(std::span<const FaceSample> samples, double from, double to) {
    std::vector<FaceRecord> records = face_records(samples, from, to);
    if (records.size() < 2) records = face_records(samples, from - 1, to + 1);
    if (records.empty()) return std::nullopt;
    const double cx = window_median(records, &FaceRecord::cx);
    const double w = window_median(records, &FaceRecord::w);
    const double h = window_median(records, &FaceRecord::h);
    const double bottom = window_median(records, &FaceRecord::bottom);
    FaceWindow face;
    face.x = cx - 0.5 * w;
    face.y = bottom - 1.14 * h;  // from the bottom median before its clamp
    face.w = w;
    face.h = h;
    face.cx = cx;
    face.eye_y = window_median(records, &FaceRecord::eye);
    face.top = std::max(window_median(records, &FaceRecord::top), 0.0);
    face.bottom = std::min(bottom, 1.0);
    face.half_width = window_median(records, &FaceRecord::half);
    return face;
}

std::optional<timeline::Rect> face_at_time(std::span<const FaceSample> samples, double time) {
    const auto later =
        std::partition_point(samples.begin(), samples.end(), [time](const FaceSample& s) { return s.t < time; });
    const std::size_t p = static_cast<std::size_t>(later - samples.begin());
    const bool earlier_counts = p > 0 && std::abs(samples[p - 1].t - time) <= 0.4;
    const bool later_counts = p < samples.size() && std::abs(samples[p].t - time) <= 0.4;
    const FaceSample* taken = nullptr;
    if (earlier_counts && later_counts) {
        const bool later_closer = std::abs(samples[p].t - time) < std::abs(samples[p - 1].t - time);
        taken = later_closer ? &samples[p] : &samples[p - 1];
    } else if (earlier_counts) {
        taken = &samples[p - 1];
    } else if (later_counts) {
        taken = &samples[p];
    }
    if (!taken) return std::nullopt;
    const std::optional<FaceBox> face = pick_main_face(*taken);
    if (!face) return std::nullopt;
    return timeline::Rect{face->x, face->y, face->w, face->h};
}

double shot_zoom_at(const ShotCamera& shot, double t) {
    const double d = std::max(shot.duration, 0.1);
    t = cam_clamp(t, 0.0, d);
    double f = 1.0;
    if (shot.opening != OpeningMove::none) {
        const double u = cam_clamp(t / std::max(shot.opening_duration, 0.2), 0.0, 1.0);
        const double e = 0.5 + 0.5 * std::cos(std::numbers::pi * u);
        f = shot.opening == OpeningMove::pushIn ? 1 - shot.opening_amount * e : 1 + shot.opening_amount * e;
    }
    double z = shot.base_zoom * f * (1 + shot.push_rate * t);
    if (shot.punch) {
        const double s = shot.punch->at - 0.14;
        const double k = std::max(shot.punch->zoom / std::max(shot.base_zoom, 0.5) - 1, 0.06);
        const double g = s + 0.3 + 0.45;
        double weight = 0.0;
        if (t > s) {
            if (t < g || g + 0.6 > d) {
                const double x = cam_clamp((t - s) / 0.3, 0.0, 1.0);
                weight = 1 - std::pow(1 - x, 3);
            } else {
                const double x = cam_clamp((t - g) / std::min(d - g, 1.0), 0.0, 1.0);
                const double q = x < 0.5 ? 2 * x * x : 1 - 0.5 * std::pow(2 - 2 * x, 2);
                weight = 1 - q;
            }
        }
        z *= 1 + k * weight;
    }
    return z;
}

std::pair<double, double> shot_crop_center(const std::optional<FaceWindow>& face, double cw, double ch, double eye_line,
                                           double chin_limit) {
    if (!face) return {0.5, 0.5};
    const double cx = cam_clamp(face->cx, cw / 2, 1 - cw / 2);
    if (ch >= 0.999) return {cx, 0.5};
    double cy = face->eye_y - ch * eye_line + ch / 2;
    if (face->h > 0) {
        // A large face on the eye line would have its chin low and its hair cut off: the window
        // comes down until the chin is on its limit, and goes up again as far as the headroom
        // needs, which wins when the two cannot both be had.
        cy = std::max(cy, face->y + face->h - chin_limit * ch + ch / 2);
        cy = std::min(cy, face->y - headroom_share * face->h + ch / 2);
    }
    return {cx, cam_clamp(cy, ch / 2, 1 - ch / 2)};
}

double head_fit_zoom(const std::optional<FaceWindow>& face, double chin_limit, std::uint32_t src_w, std::uint32_t src_h,
                     std::uint32_t out_w, std::uint32_t out_h) {
    constexpr double unlimited = std::numeric_limits<double>::infinity();
    if (!face || face->h <= 0) return unlimited;
    const auto [cw, ch] = crop_window_size(1.0, src_w, src_h, out_w, out_h);
    // From the headroom above the face box to the chin on its limit; across, the head with its
    // ears and a little room for the face's sway within the shot.
    const double wanted_h = (headroom_share + 1.0) * face->h / std::max(chin_limit, 0.05);
    const double wanted_w = (1.0 + 2.0 * head_side_share) * face->w * 1.15;
    const double by_height = ch / wanted_h;
    const double by_width = wanted_w > 0 ? cw / wanted_w : unlimited;
    return std::max(std::min(by_height, by_width), 1.0);
}

std::vector<timeline::CameraKey> shot_camera_keys(const ShotCamera& shot, const std::optional<FaceWindow>& face,
                                                  std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                                  std::uint32_t out_h, double max_zoom) {
    const double d = std::max(shot.duration, 0.1);
    std::vector<double> times{0.0, d};
    if (shot.opening != OpeningMove::none) {
        const double od = std::max(shot.opening_duration, 0.2);
        for (double share : {0.06, 0.14, 0.24, 0.36, 0.5, 0.66, 0.82, 1.0}) times.push_back(share * od);
    }
    if (shot.punch) {
        const double s = shot.punch->at - 0.14;
        for (double offset : {0.0, 0.054, 0.114, 0.18, 0.24, 0.3}) times.push_back(s + offset);
        const double g = s + 0.75;
        if (d >= g + 0.6) {
            const double r = std::min(d - g, 1.0);
            for (double share : {0.0, 0.15, 0.32, 0.5, 0.68, 0.85, 1.0}) times.push_back(g + share * r);
        }
    }
    for (int n = 1; 0.6 * n < d; ++n) times.push_back(0.6 * n);
    std::erase_if(times, [d](double t) { return t < 0 || t > d; });
    std::sort(times.begin(), times.end());
    std::vector<double> kept;
    for (double t : times) {
        if (kept.empty() || t - kept.back() >= 0.035) kept.push_back(t);
    }
    kept.back() = d;

    std::vector<timeline::CameraKey> keys;
    const double zoom_ceiling = std::max(max_zoom, 1.0);
    // The shot's own framing keeps the whole head; only a punch-in's move goes tighter than that.
    const double head_ceiling =
        std::min(zoom_ceiling, head_fit_zoom(face, shot.chin_limit, src_w, src_h, out_w, out_h));
    ShotCamera unpunched = shot;
    unpunched.punch = std::nullopt;
    for (double t : kept) {
        if (keys.size() == max_camera_keys) break;
        const double steady = shot_zoom_at(unpunched, t);
        const double punch_factor = shot.punch && steady > 0 ? shot_zoom_at(shot, t) / steady : 1.0;
        const double z = cam_clamp(cam_clamp(steady, 1.0, head_ceiling) * punch_factor, 1.0, zoom_ceiling);
        const auto [cw, ch] = crop_window_size(z, src_w, src_h, out_w, out_h);
        const auto [cx0, cy] = shot_crop_center(face, cw, ch, shot.eye_line, shot.chin_limit);
        const double cx = cam_clamp(cx0 + (t / d - 0.5) * cw * shot.drift, cw / 2, 1 - cw / 2);
        keys.push_back({camera_round(t, 1e3), camera_round(z, 1e4), camera_round(cx, 1e5), camera_round(cy, 1e5)});
    }
    return keys;
}

std::optional<timeline::Rect> face_box_in_frame(const std::optional<FaceWindow>& face, const timeline::CameraKey& key,
                                                std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                                std::uint32_t out_h) {
    if (!face) return std::nullopt;
    return box_through_key(face->x, face->y, face->x + face->w, face->y + face->h, key, src_w, src_h, out_w, out_h);
}

std::optional<timeline::Rect> head_box_in_frame(const std::optional<FaceWindow>& face, const timeline::CameraKey& key,
                                                std::uint32_t src_w, std::uint32_t src_h, std::uint32_t out_w,
                                                std::uint32_t out_h) {
    if (!face) return std::nullopt;
    return box_through_key(face->x - head_side_share * face->w, face->y - head_hair_share * face->h,
                           face->x + (1 + head_side_share) * face->w, face->y + (1 + head_chin_share) * face->h, key,
                           src_w, src_h, out_w, out_h);
}

std::optional<timeline::Rect> subject_box_in_frame(const std::optional<FaceWindow>& face,
                                                   const timeline::CameraKey& key, std::uint32_t src_w,
                                                   std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h) {
    if (!face) return std::nullopt;
    return box_through_key(face->cx - face->half_width, face->top, face->cx + face->half_width, face->bottom, key,
                           src_w, src_h, out_w, out_h);
}

std::optional<timeline::Rect> shot_subject_bounds(std::span<const timeline::CameraKey> keys,
                                                  const std::optional<FaceWindow>& face, std::uint32_t src_w,
                                                  std::uint32_t src_h, std::uint32_t out_w, std::uint32_t out_h) {
    if (!face || keys.empty()) return std::nullopt;
    double min_x = 1.0;
    double min_y = 1.0;
    double max_right = 0.0;
    double max_bottom = 0.0;
    for (const timeline::CameraKey& key : keys) {
        const timeline::Rect box = *subject_box_in_frame(face, key, src_w, src_h, out_w, out_h);
        min_x = std::min(min_x, box.x);
        min_y = std::min(min_y, box.y);
        max_right = std::max(max_right, box.x + box.w);
        max_bottom = std::max(max_bottom, box.y + box.h);
    }
    const double left = std::max(min_x - 0.03, 0.0);
    const double top = std::max(min_y - 0.03, 0.0);
    const double right = std::min(max_right + 0.03, 1.0);
    const double bottom = std::min(max_bottom + 0.03, 1.0);
    return timeline::Rect{left, top, right - left, bottom - top};
}

}  // namespace qb::autoedit::build
