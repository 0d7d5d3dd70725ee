// Flashes and dips: the picture decoded tiny, compared frame to frame, and every short jump or
// dark run that no transition, effect or black scene of the timeline explains, judged against
// the source pictures the timeline names there: what the user's footage does itself, and the
// studio's own blends and camera moves, are no fault of the render.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base/contrast.hpp"
#include "base/log.hpp"
#include "ffmpeg/ffmpeg.hpp"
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
        if (!contained(windows, start, end, 0.0)) {
            FlashCandidate flash{start, end, b - a, false};
            flash.first_frame = a;
            flash.end_frame = b;
            candidates.push_back(flash);
        }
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
        if (!contained(windows, start, end, 0.05)) {
            FlashCandidate dip{start, end, j - i, true};
            dip.darkest = *std::min_element(means.begin() + static_cast<std::ptrdiff_t>(i),
                                            means.begin() + static_cast<std::ptrdiff_t>(j));
            dip.dimmed_to = dip.darkest / lit;
            dip.first_frame = i;
            dip.end_frame = j;
            candidates.push_back(dip);
        }
        i = j;
    }

    // Flashes were gathered before dips, and keep that order at equal starts.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FlashCandidate& x, const FlashCandidate& y) { return x.start < y.start; });
    return candidates;
}

// ---------------------------------------------------------------------------------------------
// What the timeline names on screen, and where a change comes from

namespace {

// A layer hides what lies under it when it fills the frame, unmasked and opaque.
bool covers_frame(const timeline::Layer& layer) {
    if (layer.opacity < 0.99 || !std::holds_alternative<timeline::LayerMaskNone>(layer.mask)) return false;
    if (!layer.rect) return true;
    const auto& r = *layer.rect;
    return r.x <= 0.001 && r.y <= 0.001 && r.x + r.w >= 0.999 && r.y + r.h >= 0.999;
}

double layer_end(const timeline::Layer& layer, const timeline::Scene& scene) {
    return layer.duration ? layer.start + *layer.duration : scene.duration;
}

bool layer_on_screen(const timeline::Layer& layer, const timeline::Scene& scene, double local) {
    return local >= layer.start - contain_slack && local < layer_end(layer, scene) - contain_slack;
}

// The picture layer a frame shows: the topmost one that fills the frame at that instant.
struct NamedLayer {
    std::size_t scene = 0;
    std::size_t layer = 0;
    double local = 0;  // seconds into the scene
};

std::optional<NamedLayer> named_layer_at(const timeline::Timeline& timeline, const std::vector<double>& starts,
                                         double t) {
    auto scene = scene_index_at(timeline, t);
    if (!scene) return std::nullopt;
    const auto& s = timeline.scenes[*scene];
    const double local = t - (*scene < starts.size() ? starts[*scene] : 0.0);
    for (std::size_t k = s.layers.size(); k-- > 0;)
        if (layer_on_screen(s.layers[k], s, local) && covers_frame(s.layers[k])) return NamedLayer{*scene, k, local};
    return std::nullopt;
}

// A colour as the check's frame: every pixel the colour's RGB bytes; black for a colour that
// does not read.
std::string colour_frame(std::string_view hex) {
    const std::uint32_t rgb = base::parse_rgb_hex(hex).value_or(0);
    std::string frame(flash_frame_bytes, '\0');
    for (std::size_t px = 0; px + 2 < frame.size(); px += 3) {
        frame[px] = static_cast<char>((rgb >> 16) & 0xff);
        frame[px + 1] = static_cast<char>((rgb >> 8) & 0xff);
        frame[px + 2] = static_cast<char>(rgb & 0xff);
    }
    return frame;
}

// The decoded frames of one ffmpeg run cut into whole frames.
std::vector<std::string> whole_frames(std::string_view bytes) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + flash_frame_bytes <= bytes.size(); at += flash_frame_bytes)
        frames.emplace_back(bytes.substr(at, flash_frame_bytes));
    return frames;
}

std::string thumbnail_filter() {
    return fmt::format("scale={}:{}:flags=area,format=rgb24", flash_frame_width, flash_frame_height);
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// `count` frames of a video from `from_sec` on the source's clock, one per output frame at
// `speed`: each the source frame on screen at its instant, as the renderer picks it (the read
// starts at the key frame before, and the frame rate filter keeps the frame on screen at each
// instant; a frame a sixteenth of an output frame late still counts as on time).
std::vector<std::string> video_frames(const QcFfmpeg& ffmpeg, const std::string& path, double from_sec, double speed,
                                      std::uint32_t fps, std::size_t count) {
    const double rate = speed > 0 && std::isfinite(speed) ? speed : 1.0;
    auto decoded =
        ffmpeg::run_ffmpeg_output(ffmpeg.path,
                                  {"-v", "error", "-ss", fmt::format("{:.6f}", std::max(from_sec, 0.0)),
                                   "-noaccurate_seek", "-i", ffmpeg::input_file_arg(path), "-an", "-vf",
                                   fmt::format("setpts=PTS/{:.6f}-round({:.6f}/TB),fps={}:start_time=0:round=up,{}",
                                               rate, 1.0 / (16.0 * fps), fps, thumbnail_filter()),
                                   "-frames:v", std::to_string(count), "-f", "rawvideo", "-"},
                                  ffmpeg::short_run_limit, ffmpeg.cancelled);
    if (!decoded) {
        log::warn(qc_log_target, "QC flash: {}: {}", path, decoded.error().display());
        return {};
    }
    return whole_frames(*decoded);
}

std::optional<std::string> image_frame(const QcFfmpeg& ffmpeg, const std::string& path) {
    auto decoded = ffmpeg::run_ffmpeg_output(ffmpeg.path,
                                             {"-v", "error", "-i", ffmpeg::input_file_arg(path), "-frames:v", "1",
                                              "-vf", thumbnail_filter(), "-f", "rawvideo", "-"},
                                             ffmpeg::short_run_limit, ffmpeg.cancelled);
    if (!decoded) {
        log::warn(qc_log_target, "QC flash: {}: {}", path, decoded.error().display());
        return std::nullopt;
    }
    auto frames = whole_frames(*decoded);
    if (frames.empty()) return std::nullopt;
    return std::move(frames.front());
}

double mean_of(std::string_view frame) { return frame_mean_luma({frame}).front(); }

// The mean absolute change from one frame to the next with each frame's own mean taken off, as
// the flash search measures it.
double change_between(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> pair{a, b};
    return frame_differences(pair, frame_mean_luma(pair))[1];
}

// The frames around a candidate that its judgement looks at: two before its start, one past its
// end, inside the video.
std::pair<std::size_t, std::size_t> judged_span(const FlashCandidate& c, std::size_t n) {
    const std::size_t from = c.first_frame >= 2 ? c.first_frame - 2 : 0;
    const std::size_t to = std::min(c.end_frame + 1, n - 1);
    return {from, to};
}

FlashOrigin judge_dip(const FlashCandidate& c, const std::vector<NamedPicture>& named, std::size_t from) {
    // A source frame a frame early or late still shows its own dark moment: the darkest named
    // picture from the frame before the dip to the frame it recovers on, against the brightest
    // of the whole stretch.
    double darkest = 1e9;
    double brightest = 0;
    for (std::size_t k = from; k < from + named.size(); ++k) {
        const auto& pixels = named[k - from].pixels;
        if (!pixels) return FlashOrigin::unknown;
        const double mean = mean_of(*pixels);
        brightest = std::max(brightest, mean);
        if (k + 1 >= c.first_frame && k <= c.end_frame) darkest = std::min(darkest, mean);
    }
    if (darkest < near_black_mean || darkest < 0.6 * brightest) return FlashOrigin::source;
    return FlashOrigin::studio;
}

FlashOrigin judge_flash(const FlashCandidate& c, const std::vector<NamedPicture>& named, std::size_t from,
                        const std::vector<double>& diff) {
    for (const auto& picture : named)
        if (!picture.pixels) return FlashOrigin::unknown;
    const std::string& before = named[c.first_frame - 1 - from].layer;
    for (std::size_t k = c.first_frame; k <= c.end_frame; ++k)
        if (named[k - from].layer != before) return FlashOrigin::edit;
    // The source's own change near each end of the jump, a frame's slack either way, against the
    // output's change there.
    auto source_change_near = [&](std::size_t at) {
        double most = 0;
        for (std::size_t k = std::max(at, from + 2) - 1; k <= at + 1 && k < from + named.size(); ++k)
            most = std::max(most, change_between(*named[k - 1 - from].pixels, *named[k - from].pixels));
        return most;
    };
    const bool source_jumps = source_change_near(c.first_frame) >= 0.5 * diff[c.first_frame] &&
                              source_change_near(c.end_frame) >= 0.5 * diff[c.end_frame];
    return source_jumps ? FlashOrigin::source : FlashOrigin::studio;
}

// The largest share of a change that may lie off the way between its neighbours for a frame to
// count as in between: a zoom's in-between frame samples the picture at other places, so it is
// never an exact blend.
constexpr double in_between_share = 0.5;

// The most candidates of one video judged against their source pictures.
constexpr std::size_t most_judged_candidates = 64;

}  // namespace

double off_the_way_share(std::string_view before, std::string_view now, std::string_view after) {
    const std::size_t count = std::min({before.size(), now.size(), after.size()});
    double travelled = 0;
    double off = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double b = static_cast<unsigned char>(before[k]);
        const double c = static_cast<unsigned char>(now[k]);
        const double a = static_cast<unsigned char>(after[k]);
        const double path = std::abs(c - b) + std::abs(a - c);
        travelled += path;
        off += path - std::abs(a - b);
    }
    return travelled > 0 ? off / travelled : 0.0;
}

bool timeline_animates(const timeline::Timeline& timeline, double start, double end) {
    const auto starts = timeline::scene_start_times(timeline);
    for (std::size_t k = 0; k < timeline.scenes.size() && k < starts.size(); ++k) {
        const auto& scene = timeline.scenes[k];
        const double t0 = starts[k];
        if (t0 > end + contain_slack || t0 + scene.duration < start - contain_slack) continue;
        const double from = start - t0;
        const double to = end - t0;
        const auto& in = scene.transition_in;
        if (k > 0 && in.kind != timeline::TransitionKind::cut && from <= in.duration + contain_slack) return true;
        for (const auto& layer : scene.layers) {
            if (to < layer.start - contain_slack || from > layer_end(layer, scene) + contain_slack) continue;
            if (layer.enter != timeline::LayerEnter::none && from <= layer.start + layer.enter_duration) return true;
            if (layer.camera_path && layer.camera_path->size() >= 2) {
                auto a = timeline::sample_camera_path(*layer.camera_path, from - layer.start);
                auto b = timeline::sample_camera_path(*layer.camera_path, to - layer.start);
                if (a && b &&
                    (std::abs(a->zoom - b->zoom) > 0.001 || std::abs(a->cx - b->cx) > 0.001 ||
                     std::abs(a->cy - b->cy) > 0.001))
                    return true;
            } else if (layer.motion.kind != timeline::MotionKind::static_ && layer.motion.from != layer.motion.to) {
                // A punch-in moves over its first quarter second; a linear move all the time.
                if (layer.motion.kind == timeline::MotionKind::linear || from <= layer.start + 0.25) return true;
            }
        }
        for (const auto& graphic : scene.graphics)
            if (to >= graphic.start - contain_slack && from <= graphic.start + graphic.duration + contain_slack &&
                graphic.duration > end - start)
                return true;
    }
    return false;
}

void judge_flash_candidates(std::vector<FlashCandidate>& candidates, const std::vector<std::string_view>& frames,
                            const timeline::Timeline& timeline, const NamedPictures& pictures) {
    const std::size_t n = frames.size();
    const double rate = timeline.fps == 0 ? 1.0 : static_cast<double>(timeline.fps);
    const auto diff = frame_differences(frames, frame_mean_luma(frames));
    std::size_t judged = 0;
    for (auto& c : candidates) {
        if (c.first_frame == 0 || c.end_frame >= n || c.end_frame <= c.first_frame) continue;
        if (!c.dip && timeline_animates(timeline, static_cast<double>(c.first_frame - 1) / rate,
                                        static_cast<double>(c.end_frame) / rate)) {
            bool in_between = true;
            for (std::size_t k = c.first_frame; k < c.end_frame; ++k)
                if (off_the_way_share(frames[c.first_frame - 1], frames[k], frames[c.end_frame]) > in_between_share)
                    in_between = false;
            if (in_between) {
                c.origin = FlashOrigin::design;
                continue;
            }
        }
        // Each judgement decodes a few source frames; past the cap the output's frames alone
        // judge, so that footage full of flicker cannot hold the check for minutes.
        if (!pictures || judged == most_judged_candidates) continue;
        ++judged;
        const auto [from, to] = judged_span(c, n);
        const auto named = pictures(from, to - from + 1);
        if (named.size() != to - from + 1) continue;
        c.origin = c.dip ? judge_dip(c, named, from) : judge_flash(c, named, from, diff);
    }
}

NamedPictures timeline_pictures(const QcFfmpeg& ffmpeg, const timeline::Timeline& timeline) {
    auto images = std::make_shared<std::map<std::string, std::optional<std::string>>>();
    // A flash and a dip at the same frames ask for the same pictures.
    auto known = std::make_shared<std::map<std::size_t, NamedPicture>>();
    return [&ffmpeg, &timeline, images, known](std::size_t first, std::size_t count) {
        std::vector<NamedPicture> named(count);
        bool all_known = true;
        for (std::size_t k = 0; k < count && all_known; ++k) {
            auto at = known->find(first + k);
            if (at == known->end())
                all_known = false;
            else
                named[k] = at->second;
        }
        if (all_known) return named;
        const double rate = timeline.fps == 0 ? 1.0 : static_cast<double>(timeline.fps);
        std::vector<std::optional<NamedLayer>> layers(count);
        const auto starts = timeline::scene_start_times(timeline);
        for (std::size_t k = 0; k < count; ++k) {
            layers[k] = named_layer_at(timeline, starts, static_cast<double>(first + k) / rate);
            // Without a layer that fills it nothing tells what the frame should show: a gap
            // between layers is no dark moment of a source.
            named[k].layer = layers[k] ? fmt::format("{}/{}", layers[k]->scene, layers[k]->layer) : "";
        }
        for (std::size_t k = 0; k < count;) {
            if (!layers[k]) {
                ++k;
                continue;
            }
            const auto& layer = timeline.scenes[layers[k]->scene].layers[layers[k]->layer];
            std::size_t run = 1;
            while (k + run < count && named[k + run].layer == named[k].layer) ++run;
            if (const auto* colour = std::get_if<timeline::LayerSourceColor>(&layer.source)) {
                for (std::size_t j = k; j < k + run; ++j) named[j].pixels = colour_frame(colour->hex);
            } else if (const auto* image = std::get_if<timeline::LayerSourceImage>(&layer.source)) {
                auto [at, fresh] = images->try_emplace(image->path);
                if (fresh && is_file(image->path)) at->second = image_frame(ffmpeg, image->path);
                for (std::size_t j = k; j < k + run; ++j) named[j].pixels = at->second;
            } else if (const auto* video = std::get_if<timeline::LayerSourceVideo>(&layer.source)) {
                if (is_file(video->path)) {
                    const double from_sec =
                        std::max(video->in_sec, 0.0) + (layers[k]->local - layer.start) * video->speed;
                    auto decoded = video_frames(ffmpeg, video->path, from_sec, video->speed,
                                                std::max<std::uint32_t>(timeline.fps, 1), run);
                    for (std::size_t j = 0; j < run && j < decoded.size(); ++j)
                        named[k + j].pixels = std::move(decoded[j]);
                }
            }
            k += run;
        }
        for (std::size_t k = 0; k < count; ++k) (*known)[first + k] = named[k];
        return named;
    };
}

void add_flash_findings(const std::vector<FlashCandidate>& candidates, const timeline::Timeline& timeline,
                        QcReport& report) {
    for (const auto& c : candidates) {
        // What the studio's own design or the user's own footage does is no fault of the render.
        if (c.origin == FlashOrigin::design || c.origin == FlashOrigin::source) continue;
        if (c.dip) {
            // Black frames where the timeline names a lit picture are faults every viewer sees;
            // a dimming that stays short of black is worth a look, no more.
            const bool black = c.darkest < near_black_mean;
            if (black) {
                report.issues.push_back(new_qc_issue(
                    "flash_dip", "error", c.start, c.end, scene_at(timeline, c.start),
                    fmt::format("Dip to black {:.2f}\u2013{:.2f} s ({} {}).", c.start, c.end, c.frames,
                                c.frames == 1 ? "frame" : "frames"),
                    "The following graphic/shot must not start from black \u2013 keep it visible from the first "
                    "frame."));
            } else {
                report.issues.push_back(new_qc_issue(
                    "flash_dip", "warning", c.start, c.end, scene_at(timeline, c.start),
                    fmt::format("Dip {:.2f}\u2013{:.2f} s: the picture dims to {:.0f} % of its brightness for {} {}.",
                                c.start, c.end, 100.0 * std::clamp(c.dimmed_to, 0.0, 1.0), c.frames,
                                c.frames == 1 ? "frame" : "frames"),
                    "Check the scene's layers and graphics at this time (the picture briefly darker)."));
            }
        } else {
            // A single frame of other content where the source goes on steadily is a fault every
            // viewer sees. A longer jump may be quick cutting in the footage, and a change of
            // picture the timeline itself names there is the edit's own content: warnings.
            const bool serious = c.frames == 1 && c.origin != FlashOrigin::edit;
            report.issues.push_back(new_qc_issue(
                "flash", serious ? "error" : "warning", c.start, c.end, scene_at(timeline, c.start),
                fmt::format("Flash {:.2f}\u2013{:.2f} s: the picture jumps to other content for {:.2f} s and right "
                            "back/on.",
                            c.start, c.end, c.end - c.start),
                "Check the scene's layers and graphics at this time (stray content briefly visible)."));
        }
    }
}

std::string flash_decode_filter() {
    return fmt::format("scale={}:{}:flags=area,format=rgb24", flash_frame_width, flash_frame_height);
}

void check_flashes(const QcFfmpeg& ffmpeg, const std::filesystem::path& video, const timeline::Timeline& timeline,
                   QcReport& report, std::chrono::milliseconds limit) {
    auto decoded = ffmpeg::run_ffmpeg_output(
        ffmpeg.path, {"-v", "error", "-i", video.string(), "-an", "-vf", flash_decode_filter(), "-f", "rawvideo", "-"},
        limit, ffmpeg.cancelled);
    if (!decoded) {
        log::warn(qc_log_target, "QC flash: {}", decoded.error().display());
        return;
    }
    // The exit status is not looked at: the frames that did decode are judged.
    check_flash_frames(ffmpeg, *decoded, timeline, report);
}

void check_flash_frames(const QcFfmpeg& ffmpeg, std::string_view bytes, const timeline::Timeline& timeline,
                        QcReport& report) {
    // A trailing partial frame is dropped.
    std::vector<std::string_view> frames;
    for (std::size_t at = 0; at + flash_frame_bytes <= bytes.size(); at += flash_frame_bytes)
        frames.push_back(bytes.substr(at, flash_frame_bytes));
    // Fewer than three frames cannot show a flash; the check is then not counted as run, so
    // nobody reads an unmeasured picture as a passed one.
    if (frames.size() < 3) return;
    report.checks_run.emplace_back("flash");
    auto candidates = find_flash_candidates(frames, timeline.fps, expected_change_windows(timeline));
    judge_flash_candidates(candidates, frames, timeline, timeline_pictures(ffmpeg, timeline));
    add_flash_findings(candidates, timeline, report);
}

}  // namespace qc

}  // namespace qb::render
