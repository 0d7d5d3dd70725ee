// Flashes and dips to black: the picture decoded tiny, compared frame to frame, and every short
// jump or dark run that no transition, effect or black scene of the timeline explains.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/platform.hpp"
#include "render/qc_steps.hpp"
#include "render/quality_check.hpp"

namespace qb::render {

std::vector<double> frame_mean_luma(const std::vector<std::string_view>& frames) {
    std::vector<double> means;
    means.reserve(frames.size());
    for (auto frame : frames) {
        double sum = 0;
        for (unsigned char b : frame) sum += b;
        means.push_back(frame.empty() ? 0.0 : sum / static_cast<double>(frame.size()));
    }
    return means;
}

std::vector<double> flash_neighbour_values(const std::vector<double>& series, std::size_t n, std::size_t i) {
    std::vector<double> values;
    for (long offset : {-3L, -2L, -1L, 1L, 2L, 3L}) {
        long j = static_cast<long>(i) + offset;
        if (j >= 1 && j < static_cast<long>(n) && static_cast<std::size_t>(j) < series.size())
            values.push_back(series[static_cast<std::size_t>(j)]);
    }
    return values;
}

bool is_flash_frame(const std::vector<double>& series, std::size_t n, std::size_t i) {
    if (i >= series.size()) return false;
    double b = series[i];
    if (b < 5.0) return false;
    auto neighbours = flash_neighbour_values(series, n, i);
    // Without neighbours the limit is 3 x 0.8, which a change of 5 already passes.
    if (neighbours.empty()) return true;
    std::sort(neighbours.begin(), neighbours.end());
    double median = neighbours[neighbours.size() / 2];
    return b >= 3.0 * std::max(median, 0.8);
}

namespace qc {

namespace {

using production::new_qc_issue;

constexpr double contain_slack = 0.000001;

bool is_abrupt_transition(timeline::TransitionKind kind) {
    using K = timeline::TransitionKind;
    switch (kind) {
        case K::fadeBlack:
        case K::fadeWhite:
        case K::whip:
        case K::zoomThrough:
        case K::lightLeak:
        case K::glitch:
        case K::whipBlur:
        case K::flash: return true;
        default: return false;
    }
}

// A scene the timeline makes black throughout: only "#000000" colour layers, or none at all.
bool is_black_scene(const timeline::Scene& scene) {
    for (const auto& layer : scene.layers) {
        const auto* colour = std::get_if<timeline::LayerSourceColor>(&layer.source);
        if (!colour || colour->hex != "#000000") return false;
    }
    return true;
}

// Whether a window holds the span; a dip's start gets `start_room` seconds less room.
bool contained(const std::vector<TimeWindow>& windows, double start, double end, double start_room) {
    for (const auto& w : windows)
        if (start - start_room >= w.start - contain_slack && end <= w.end + contain_slack) return true;
    return false;
}

}  // namespace

std::vector<TimeWindow> expected_change_windows(const timeline::Timeline& timeline) {
    std::vector<TimeWindow> windows;
    auto starts = timeline::scene_start_times(timeline);
    for (std::size_t k = 0; k < timeline.scenes.size(); ++k) {
        const auto& scene = timeline.scenes[k];
        double t = k < starts.size() ? starts[k] : 0.0;
        if (is_abrupt_transition(scene.transition_in.kind))
            windows.push_back({t - 0.15, t + scene.transition_in.duration + 0.15});
        for (const auto& effect : scene.effects)
            if (effect.kind != timeline::EffectKind::desaturate)
                windows.push_back({t + effect.start - 0.15, t + effect.start + effect.duration + 0.15});
        if (is_black_scene(scene)) windows.push_back({t - 0.1, t + scene.duration + 0.1});
    }
    return windows;
}

std::vector<double> frame_differences(const std::vector<std::string_view>& frames, const std::vector<double>& means) {
    std::vector<double> diff(frames.size(), 0.0);
    for (std::size_t i = 1; i < frames.size() && i < means.size(); ++i) {
        // Each frame's own mean is taken off, so an even change of brightness (a fade) counts
        // for little.
        auto a = frames[i - 1];
        auto b = frames[i];
        std::size_t count = std::min(a.size(), b.size());
        double sum = 0;
        for (std::size_t k = 0; k < count; ++k) {
            double now = static_cast<unsigned char>(b[k]) - means[i];
            double before = static_cast<unsigned char>(a[k]) - means[i - 1];
            sum += std::abs(now - before);
        }
        diff[i] = sum / static_cast<double>(std::max<std::size_t>(b.size(), 1));
    }
    return diff;
}

std::vector<FlashCandidate> find_flash_candidates(const std::vector<std::string_view>& frames, std::uint32_t fps,
                                                  const std::vector<TimeWindow>& windows) {
    std::vector<FlashCandidate> candidates;
    const std::size_t n = frames.size();
    if (n < 3) return candidates;
    const double rate = fps == 0 ? 1.0 : static_cast<double>(fps);
    // The longest jump counted as a flash: half a second of frames, halves rounded away from zero.
    const auto longest = static_cast<std::size_t>(std::lround(rate * 0.5));
    const auto means = frame_mean_luma(frames);
    const auto diff = frame_differences(frames, means);

    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < n; ++i)
        if (is_flash_frame(diff, n, i)) cuts.push_back(i);
    for (std::size_t k = 1; k < cuts.size(); ++k) {
        std::size_t a = cuts[k - 1];
        std::size_t b = cuts[k];
        if (b - a > longest) continue;
        double start = static_cast<double>(a) / rate;
        double end = static_cast<double>(b) / rate;
        if (!contained(windows, start, end, 0.0)) candidates.push_back({start, end, b - a, false});
    }

    for (std::size_t i = 1; i + 1 < n;) {
        const double lit = means[i - 1];
        if (!(lit > 6.0 && means[i] < 0.6 * lit)) {
            ++i;
            continue;
        }
        std::optional<std::size_t> recovery;
        for (std::size_t k = i + 1; k < n && k - i < longest; ++k)
            if (means[k] >= 0.6 * lit) {
                recovery = k;
                break;
            }
        bool dip = false;
        if (recovery && means[*recovery] > 6.0) {
            dip = true;
            for (std::size_t k = i; k < *recovery; ++k)
                if (!(means[k] < 0.6 * means[*recovery])) dip = false;
        }
        if (!dip) {
            ++i;
            continue;
        }
        std::size_t j = *recovery;
        double start = static_cast<double>(i) / rate;
        double end = static_cast<double>(j) / rate;
        if (!contained(windows, start, end, 0.05)) candidates.push_back({start, end, j - i, true});
        i = j;
    }

    // Flashes were gathered before dips, and keep that order at equal starts.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FlashCandidate& x, const FlashCandidate& y) { return x.start < y.start; });
    return candidates;
}

void add_flash_findings(const std::vector<FlashCandidate>& candidates, const timeline::Timeline& timeline,
                        QcReport& report) {
    for (const auto& c : candidates) {
        // Black frames that nothing in the timeline asks for, and a single frame of other
        // content, are faults every viewer sees: serious findings, not notes a finished video
        // may carry. A longer jump may be quick cutting in the footage and stays a warning.
        if (c.dip) {
            report.issues.push_back(new_qc_issue(
                "flash_dip", "error", c.start, c.end, scene_at(timeline, c.start),
                fmt::format("Dip to black {:.2f}\u2013{:.2f} s ({} {}).", c.start, c.end, c.frames,
                            c.frames == 1 ? "frame" : "frames"),
                "The following graphic/shot must not start from black \u2013 keep it visible from the first frame."));
        } else {
            report.issues.push_back(new_qc_issue(
                "flash", c.frames == 1 ? "error" : "warning", c.start, c.end, scene_at(timeline, c.start),
                fmt::format("Flash {:.2f}\u2013{:.2f} s: the picture jumps to other content for {:.2f} s and right "
                            "back/on.",
                            c.start, c.end, c.end - c.start),
                "Check the scene's layers and graphics at this time (stray content briefly visible)."));
        }
    }
}

void check_flashes(const QcFfmpeg& ffmpeg, const std::filesystem::path& video, const timeline::Timeline& timeline,
                   QcReport& report, std::chrono::milliseconds limit) {
    auto decoded = ffmpeg::run_ffmpeg_output(
        ffmpeg.path,
        {"-v", "error", "-i", video.string(), "-an", "-vf",
         fmt::format("scale={}:{}:flags=area,format=rgb24", flash_frame_width, flash_frame_height), "-f", "rawvideo",
         "-"},
        limit, ffmpeg.cancelled);
    if (!decoded) {
        log::warn(qc_log_target, "QC flash: {}", decoded.error().display());
        return;
    }
    // The exit status is not looked at: the frames that did decode are judged. A trailing
    // partial frame is dropped.
    std::string_view bytes = *decoded;
    std::vector<std::string_view> frames;
    for (std::size_t at = 0; at + flash_frame_bytes <= bytes.size(); at += flash_frame_bytes)
        frames.push_back(bytes.substr(at, flash_frame_bytes));
    // Fewer than three frames cannot show a flash; the check is then not counted as run, so
    // nobody reads an unmeasured picture as a passed one.
    if (frames.size() < 3) return;
    report.checks_run.emplace_back("flash");
    add_flash_findings(find_flash_candidates(frames, timeline.fps, expected_change_windows(timeline)), timeline,
                       report);
}

}  // namespace qc

}  // namespace qb::render
