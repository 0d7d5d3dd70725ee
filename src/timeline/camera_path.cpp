// Evaluation of keyed camera paths: monotone cubic Hermite interpolation per channel, shared by
// the renderer's camera moves and the reframing of recordings.
#include "timeline/motion.hpp"

#include <algorithm>
#include <cmath>

namespace qb::timeline {

namespace {

// Equal or backward key times would divide by zero; the step counts as at least this long.
constexpr double min_time_step = 0.000001;
// Keys closer than this are one instant: the segment between them jumps to the later value.
constexpr double coincident_keys = 0.0001;

// The slope at an end key from the two nearest steps and secants (h0, d0 next to the key).
double end_slope(double h0, double h1, double d0, double d1) {
    double s = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    if (d0 * s <= 0.0) return 0.0;
    if (d0 * d1 <= 0.0 && std::abs(s) > 3.0 * std::abs(d0)) return 3.0 * d0;
    return s;
}

std::vector<double> channel(const std::vector<CameraKey>& keys, double CameraKey::*member) {
    std::vector<double> out;
    out.reserve(keys.size());
    for (const CameraKey& key : keys) out.push_back(key.*member);
    return out;
}

}  // namespace

std::vector<double> secant_slopes(const std::vector<double>& values, const std::vector<double>& steps,
                                  std::size_t first, std::size_t last) {
    std::vector<double> out;
    for (std::size_t k = first; k < last; ++k) out.push_back((values[k + 1] - values[k]) / steps[k]);
    return out;
}

std::vector<double> reframe_path_slopes(const std::vector<double>& times, const std::vector<double>& values) {
    const std::size_t n = std::min(times.size(), values.size());
    if (n <= 1) return std::vector<double>(n, 0.0);
    std::vector<double> h(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) h[k] = std::max(times[k + 1] - times[k], min_time_step);
    const std::vector<double> d = secant_slopes(values, h, 0, n - 1);
    if (n == 2) return {d[0], d[0]};

    std::vector<double> m(n, 0.0);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (d[k - 1] * d[k] > 0.0) {
            double w1 = 2.0 * h[k] + h[k - 1];
            double w2 = h[k] + 2.0 * h[k - 1];
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
        }
    }
    m[0] = end_slope(h[0], h[1], d[0], d[1]);
    m[n - 1] = end_slope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    return m;
}

double interpolate_channel(const std::vector<double>& times, const std::vector<double>& values, double t) {
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0) return 0.0;
    if (n == 1) return values[0];
    const std::vector<double> m = reframe_path_slopes(times, values);
    // The number of keys at or before t picks the segment that ends after t.
    auto after = std::upper_bound(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n), t);
    std::size_t i = static_cast<std::size_t>(after - times.begin());
    i = std::clamp<std::size_t>(i, 1, n - 1);
    double h = times[i] - times[i - 1];
    if (h < coincident_keys) return values[i];
    double s = std::clamp((t - times[i - 1]) / h, 0.0, 1.0);
    double s2 = s * s;
    double s3 = s2 * s;
    return values[i - 1] + (3.0 * s2 - 2.0 * s3) * (values[i] - values[i - 1]) + (s - 2.0 * s2 + s3) * h * m[i - 1] +
           (s3 - s2) * h * m[i];
}

std::optional<Camera> sample_camera_path(const std::vector<CameraKey>& keys, double t) {
    if (keys.empty()) return std::nullopt;
    const CameraKey& first = keys.front();
    const CameraKey& last = keys.back();
    if (keys.size() == 1 || t <= first.t) return Camera{first.zoom, first.cx, first.cy};
    if (t >= last.t) return Camera{last.zoom, last.cx, last.cy};
    const std::vector<double> times = channel(keys, &CameraKey::t);
    return Camera{
        interpolate_channel(times, channel(keys, &CameraKey::zoom), t),
        interpolate_channel(times, channel(keys, &CameraKey::cx), t),
        interpolate_channel(times, channel(keys, &CameraKey::cy), t),
    };
}

}  // namespace qb::timeline
