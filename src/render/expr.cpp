// Number forms and expression builders of the filter text.
#include "render/expr.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "timeline/motion.hpp"

namespace qb::render {

// The text starts at the first key's value, and each segment adds a cubic that runs from 0 to that
// segment's change d. Terms before the current time hold at d and later ones at 0, so the sum is
// the curve's value; before the first key it is the first value, after the last key the last.
std::string piecewise_expr_terms(const std::vector<timeline::CameraKey>& keys, const KeySelect& select,
                                 std::string_view time) {
    if (keys.empty()) return "0";
    std::vector<double> times, values;
    for (const auto& key : keys) {
        times.push_back(key.t);
        values.push_back(select(key));
    }
    // Slopes are per unit of key time, and the loop reads one for each key; multiplying by h turns
    // them into slopes over u.
    const std::vector<double> slopes = timeline::reframe_path_slopes(times, values);
    const std::string T(time);

    std::string text = format_expr_number(values[0]);
    for (std::size_t i = 1; i < keys.size(); ++i) {
        double a = times[i - 1];
        double h = times[i] - times[i - 1];
        double d = values[i] - values[i - 1];
        if (h < 1e-4) {
            // Coincident or backward keys: a step at the later key.
            if (std::abs(d) >= 1e-7)
                text += "+" + format_expr_number(d) + "*gte(" + T + "," + format_expr_number(times[i]) + ")";
            continue;
        }
        double f = slopes[i - 1] * h;
        double g = slopes[i] * h;
        // Equal values alone are not enough to skip a segment: with a non-zero slope at either end
        // the curve still leaves the value and comes back.
        if (std::abs(d) < 1e-7 && std::abs(f) < 1e-7 && std::abs(g) < 1e-7) continue;
        // u runs 0 to 1 over the segment and holds outside it, so a finished segment adds d.
        std::string u = "clip((" + T + "-" + format_expr_number(a) + ")/" + format_expr_number(h) + ",0,1)";
        // Cubic with value 0 and slope f at u = 0, value d and slope g at u = 1. With d = 10 and f
        // = g = 0, c2 is 30 and c3 is -20, so u = 0.5 gives 7.5 - 2.5 = 5.
        double c2 = 3.0 * d - 2.0 * f - g;
        double c3 = f + g - 2.0 * d;
        text += "+" + u + "*(" + format_expr_number(f) + "+" + u + "*(" + format_expr_number(c2) + "+" + u + "*" +
                format_expr_number(c3) + "))";
    }
    std::string out;
    out.reserve(text.size());
    // Drops a plus that stands before a minus, so "3+-2" becomes "3-2"; the value is unchanged.
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '+' && k + 1 < text.size() && text[k + 1] == '-') continue;
        out += text[k];
    }
    return out;
}

// Zoom and centre share one ease text that runs from 0 to 1. A static motion keeps "0", which
// holds all three at their start values. `skip` is added to the frame counter, so a stream that
// begins 30 frames in at 30 fps starts its motion at 1 s.
EasedCamera easing_expr(const timeline::Layer& layer, std::uint32_t fps, double duration_sec, std::uint64_t skip) {
    using timeline::Easing;
    using timeline::MotionKind;
    const timeline::Motion& motion = layer.motion;
    std::string ease = "0";
    if (motion.kind != MotionKind::static_) {
        const std::string frame = skip > 0 ? "(on+" + std::to_string(skip) + ")" : "on";
        const std::string q = "(" + frame + "/" + std::to_string(fps) + ")";
        // Linear motion spans the whole duration; the other moving kinds finish in 0.25 s. At 30
        // fps frame 3 is 0.1 s, so p is 0.4 there, and ease-out cubic gives 1 - 0.6^3 = 0.784.
        std::string p = motion.kind == MotionKind::linear
                            ? "clip(" + q + "/" + format_expr_number(std::max(duration_sec, 0.04)) + ",0,1)"
                            : "clip(" + q + "/0.25,0,1)";
        Easing easing = motion.easing;
        // A punch-in always settles: a linear one is played as ease-out cubic.
        if (motion.kind == MotionKind::punchIn && easing == Easing::linear) easing = Easing::outCubic;
        switch (easing) {
            case Easing::linear: ease = "(" + p + ")"; break;
            case Easing::inOutSine: ease = "(0.5-0.5*cos(PI*(" + p + ")))"; break;
            case Easing::outCubic: ease = "(1-pow(1-(" + p + "),3))"; break;
            case Easing::inOutCubic:
                ease = "if(lt(" + p + ",0.5),4*pow(" + p + ",3),1-pow(-2*(" + p + ")+2,3)/2)";
                break;
        }
    }
    return EasedCamera{
        lerp_expr(motion.from.zoom, motion.to.zoom, ease),
        lerp_expr(motion.from.cx, motion.to.cx, ease),
        lerp_expr(motion.from.cy, motion.to.cy, ease),
    };
}

double FrameSpan::start_sec() const { return static_cast<double>(first) / std::max(fps, 1u); }

double FrameSpan::length_sec() const { return static_cast<double>(count()) / std::max(fps, 1u); }

std::uint64_t nearest_frame(double seconds, std::uint32_t fps) {
    const double r = std::round(seconds * std::max(fps, 1u));
    // Written as a negated test so that NaN also ends at 0 and never reaches the integer cast.
    if (!(r > 0.0)) return 0;
    // Far beyond any scene; kept well inside the integer's range.
    constexpr double most = 1e15;
    return static_cast<std::uint64_t>(std::min(r, most));
}

// The span runs from `first` up to but not including `end`, and a `limit` of 0 means no limit. It
// holds at least one frame: 1.0 to 1.01 s at 30 fps rounds to 30 and 30, and becomes 30 to 31.
FrameSpan frame_span(double start_sec, double end_sec, std::uint32_t fps, std::uint64_t limit) {
    FrameSpan span;
    span.fps = std::max(fps, 1u);
    span.first = nearest_frame(start_sec, span.fps);
    span.end = nearest_frame(end_sec, span.fps);
    if (limit > 0) {
        // A start at or past the scene's end keeps its one frame there, outside the scene.
        span.first = std::min(span.first, limit);
        span.end = std::min(span.end, limit);
    }
    span.end = std::max(span.end, span.first + 1);
    return span;
}

// Bounds between frames keep rounding of t from moving a frame in or out, and adjoining windows
// share no frame. Frames 30 to 60 at 30 fps give 59/60 to 119/60: frame 59 at 118/60 is in, frame
// 60 at 120/60 is out.
std::string frame_window_expr(const FrameSpan& span) {
    // Half a frame before frame k is (2k - 1) / (2 fps).
    const auto half_before = [&](std::uint64_t frame) {
        // Signed, because frame 0 gives -1.
        const auto twice = 2 * static_cast<std::int64_t>(frame) - 1;
        return std::to_string(twice) + "/" + std::to_string(2 * std::uint64_t{span.fps});
    };
    return "between(t," + half_before(span.first) + "," + half_before(span.end) + ")";
}

std::string frame_time_expr(std::uint64_t frame, std::uint32_t fps) {
    return std::to_string(frame) + "/" + std::to_string(std::max(fps, 1u));
}

// With a time base of one frame per tick, adding `first` to the timestamps delays by that many
// frames; 45 at 30 fps is 1.5 s.
std::string frame_delay_filter(std::uint64_t first, std::uint32_t fps) {
    return "settb=1/" + std::to_string(std::max(fps, 1u)) + ",setpts=PTS-STARTPTS+" + std::to_string(first);
}

// The filters must run in this order: scale and fade read the layer's own clock, which the closing
// delay replaces with scene time.
std::vector<std::string> layer_entry_expr(const timeline::Layer& layer, std::uint64_t first_frame, std::uint32_t fps,
                                          bool with_alpha, std::uint64_t skip) {
    using timeline::LayerEnter;
    std::vector<std::string> filters;
    const double D = std::max(layer.enter_duration, 0.04);
    // The layer stream's own clock starts at 0: the start delay is applied last.
    const std::string u = "clip((t-" + format_four_decimals(0.0) + ")/" + format_four_decimals(D) + ",0,1)";

    std::string s;
    if (layer.enter == LayerEnter::scaleIn) s = "(0.62+0.38*(1-pow(1-" + u + ",3)))";
    // Pop starts at 0.45, passes full size and settles at 1; at u = 0.6 it is about 1.055.
    if (layer.enter == LayerEnter::pop) s = "(0.45+0.55*(1+2.70158*pow(" + u + "-1,3)+1.70158*pow(" + u + "-1,2)))";
    if (!s.empty())
        filters.push_back("scale=w='max(2,trunc(iw*" + s + "/2)*2)':h='max(2,trunc(ih*" + s +
                          "/2)*2)':eval=frame:flags=bicubic");

    if (with_alpha) {
        std::optional<double> fade;
        switch (layer.enter) {
            case LayerEnter::fade: fade = D; break;
            case LayerEnter::slideUp:
            case LayerEnter::slideLeft:
            case LayerEnter::slideRight:
            case LayerEnter::scaleIn:
            // The fade takes half the entrance, within 0.04 to 0.2 s: an entrance of 0.3 s fades
            // for 0.15 s, one of 1 s for 0.2 s.
            case LayerEnter::pop: fade = std::max(std::min(layer.enter_duration * 0.5, 0.2), 0.04); break;
            case LayerEnter::none:
            case LayerEnter::maskReveal: break;
        }
        if (fade) filters.push_back("fade=in:st=0:d=" + format_expr_number(*fade) + ":alpha=1");
        if (layer.opacity < 0.999)
            filters.push_back("colorchannelmixer=aa=" + format_expr_number(std::max(layer.opacity, 0.0)));
    }
    // The stream's first time is `skip` frames: taken off and put back with the layer's start.
    if (first_frame + skip > 0) filters.push_back(frame_delay_filter(first_frame + skip, fps));
    return filters;
}

std::string layer_frames_filter(std::uint64_t skip, std::uint64_t end, std::uint32_t fps) {
    // `end` counts from the layer's start but trim counts from the stream's, so skip 30 and end 90
    // keep 60 frames. An end at or before `skip` still keeps one.
    const std::uint64_t count = end > skip ? end - skip : 1;
    if (skip == 0) return "trim=end_frame=" + std::to_string(count) + ",setpts=PTS-STARTPTS";
    return "trim=end_frame=" + std::to_string(count) + "," + layer_clock_filter(skip, fps);
}

// Starts the stream's clock at `skip` frames, so time-based entrance filters continue where the
// skipped part would have left them.
std::string layer_clock_filter(std::uint64_t skip, std::uint32_t fps) {
    return "settb=1/" + std::to_string(std::max(fps, 1u)) + ",setpts=PTS-STARTPTS+" + std::to_string(skip);
}

// `ease` is multiplied without added brackets, so it must be a single factor: a number, a
// bracketed term or a function call.
std::string lerp_expr(double start, double end, std::string_view ease) {
    if (std::abs(start - end) < 1e-9) return format_expr_number(start);
    return "(" + format_expr_number(start) + "+(" + format_expr_number(end - start) + ")*" + std::string(ease) + ")";
}

std::vector<std::string> enable_window_exprs(const std::vector<std::pair<double, double>>& windows, std::uint32_t fps,
                                             std::uint64_t limit) {
    std::vector<std::string> out;
    out.reserve(windows.size());
    for (auto [start, end] : windows) out.push_back(frame_window_expr(frame_span(start, end, fps, limit)));
    return out;
}

}  // namespace qb::render
