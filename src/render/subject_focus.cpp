// The subject focus of a source: column energies of a few tiny grey frames and the crop window
// that holds the most of it.
#include "render/subject_focus.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/guarded.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "platform/platform.hpp"
#include "render/scene_graph.hpp"

namespace qb::render {

namespace {

// Frames are analysed this many pixels wide.
constexpr int analysis_width = 96;
constexpr double middle = 0.5;
// A window must beat the best so far by more than this factor to replace it, so ties keep the
// centre or the leftmost window.
constexpr double better_factor = 1.0001;
// The centred window is good enough when it holds this share of the best window's energy.
constexpr double centre_good_enough = 0.72;
// Windows within this share of the best widen the answer to the middle of their range.
constexpr double near_best = 0.97;

Guarded<std::unordered_map<std::string, double>>& focus_cache() {
    static Guarded<std::unordered_map<std::string, double>> cache;
    return cache;
}

std::optional<double> as_answer(double centre) {
    if (std::abs(centre - middle) <= 1e-6) return std::nullopt;
    return centre;
}

// The height of the scaled frames: the digits after the first "96x" that follows "Output #0".
std::optional<int> analysis_height(std::string_view stderr_text) {
    const auto output = stderr_text.find("Output #0");
    if (output == std::string_view::npos) return std::nullopt;
    const std::string marker = std::to_string(analysis_width) + "x";
    const auto at = stderr_text.find(marker, output);
    if (at == std::string_view::npos) return std::nullopt;
    const char* first = stderr_text.data() + at + marker.size();
    const char* last = stderr_text.data() + stderr_text.size();
    int height = 0;
    auto [end, ec] = std::from_chars(first, last, height);
    if (ec != std::errc{} || end == first) return std::nullopt;
    return height;
}

// The centre of the best window over the grey frames in `bytes`, each 96 x h.
double best_window_centre(std::string_view bytes, int h, double window_aspect) {
    const std::size_t frame_size = static_cast<std::size_t>(analysis_width) * h;
    const std::size_t frame_count = bytes.size() / frame_size;
    std::vector<double> s(analysis_width, 0.0);
    auto pixel = [&](std::size_t frame, int x, int y) -> int {
        return static_cast<unsigned char>(bytes[frame * frame_size + static_cast<std::size_t>(y) * analysis_width + x]);
    };
    for (std::size_t f = 0; f < frame_count; ++f) {
        double sum = 0;
        for (std::size_t k = 0; k < frame_size; ++k) sum += static_cast<unsigned char>(bytes[f * frame_size + k]);
        const double mean = sum / frame_size;
        for (int y = 0; y + 1 < h; ++y) {
            for (int x = 0; x + 1 < analysis_width; ++x) {
                const int p = pixel(f, x, y);
                double e =
                    std::abs(pixel(f, x + 1, y) - p) + std::abs(pixel(f, x, y + 1) - p) + 0.5 * std::abs(p - mean);
                if (f > 0) e += 0.8 * std::abs(p - pixel(f - 1, x, y));
                s[x] += e;
            }
        }
    }

    const int ww = static_cast<int>(std::clamp(std::round(window_aspect * h), 2.0, double{analysis_width}));
    double total = 0;
    for (double v : s) total += v;
    if (ww > analysis_width - 2 || total <= 1e-6) return middle;

    auto window_sum = [&](int start) {
        double sum = 0;
        for (int x = start; x < start + ww; ++x) sum += s[x];
        return sum;
    };
    const int last_start = analysis_width - ww;
    const int c0 = last_start / 2;
    const double centred = window_sum(c0);
    double best = centred;
    int best_start = c0;
    for (int start = 0; start <= last_start; ++start) {
        const double sum = window_sum(start);
        if (sum > better_factor * best) {
            best = sum;
            best_start = start;
        }
    }
    if (centred >= centre_good_enough * best) return middle;
    const double threshold = near_best * best;
    int L = best_start;
    while (L > 0 && window_sum(L - 1) >= threshold) --L;
    int R = best_start;
    while (R < last_start && window_sum(R + 1) >= threshold) ++R;
    return (ww / 2.0 + (L + R) / 2.0) / analysis_width;
}

double analyse(const std::filesystem::path& ffmpeg, std::string_view source, double in_sec, bool still, double window) {
    if (!std::isfinite(window) || !std::isfinite(in_sec)) return middle;
    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), {"-hide_banner", "-nostdin", "-loglevel", "info"});
    if (!still)
        spec.argv.insert(spec.argv.end(), {"-ss", fmt::format("{:.3f}", std::max(in_sec, 0.0) + 0.15), "-t", "3"});
    const std::string scale = fmt::format("scale={}:-2:flags=area,format=gray", analysis_width);
    spec.argv.insert(spec.argv.end(),
                     {"-i", ffmpeg::input_file_arg(std::filesystem::path(source)), "-vf",
                      still ? scale : "fps=2," + scale, "-frames:v", still ? "1" : "6", "-f", "rawvideo", "pipe:1"});
    std::string frames;
    std::string errors;
    auto child = platform::Child::start(
        spec, [&](std::string_view b) { frames.append(b); }, [&](std::string_view b) { errors.append(b); });
    if (!child) return middle;
    if (!(*child)->wait().success()) return middle;

    const auto h = analysis_height(errors);
    if (!h || *h < 4) return middle;
    const double window_aspect = window > 0 ? window : (double{analysis_width} / *h) * -window;
    const bool wider_than_window = double{analysis_width} / *h >= 1.15 * window_aspect;
    if (frames.size() < static_cast<std::size_t>(analysis_width) * *h || !wider_than_window) return middle;
    return best_window_centre(frames, *h, window_aspect);
}

}  // namespace

std::optional<double> subject_focus_track(const std::filesystem::path& ffmpeg, std::string_view source, double in_sec,
                                          bool still, double window) {
    const std::string key = focus_key(source, in_sec) + fmt::format("|{:.3f}", window);
    {
        auto cache = focus_cache().lock();
        if (auto it = cache->find(key); it != cache->end()) return as_answer(it->second);
    }
    // The lock is not held while ffmpeg runs: two callers that miss the same key both analyse it
    // and store the same answer.
    const double centre = analyse(ffmpeg, source, in_sec, still, window);
    focus_cache().lock()->insert_or_assign(key, centre);
    return as_answer(centre);
}

}  // namespace qb::render
