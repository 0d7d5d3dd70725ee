// The time-varying values inside the renderer's ffmpeg filter graphs: keyframed values as
// monotone cubic expressions, the eased camera move of a layer for zoompan, a layer's entrance
// filters, and the small expression pieces the graph builders share. The number forms and the
// piecewise-linear expression come from the ffmpeg module (ffmpeg/expr.hpp). Pure functions;
// nothing depends on the process locale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffmpeg/expr.hpp"
#include "timeline/layer.hpp"

namespace qb::render {

// The number forms and the piecewise-linear expression are the ffmpeg module's, shared with the
// audio mix; the renderer's builders name them as their own.
using ffmpeg::format_expr_number;
using ffmpeg::format_five_decimals;
using ffmpeg::format_four_decimals;
using ffmpeg::format_no_decimals;
using ffmpeg::format_one_decimal;
using ffmpeg::format_plain_number;
using ffmpeg::format_two_decimals;
using ffmpeg::LinearKey;
using ffmpeg::piecewise_linear_expr;

// The value of a camera path key that piecewise_expr_terms animates.
using KeySelect = std::function<double(const timeline::CameraKey&)>;

// A keyed value over the time expression `time` as a sum of clamped cubic Hermite segments with
// monotone (PCHIP) slopes: the first key's value plus one term per changing segment, so it holds
// the first and last values outside the keys. Keys closer than 0.0001 s become a step. Needs at
// least one key.
std::string piecewise_expr_terms(const std::vector<timeline::CameraKey>& keys, const KeySelect& select,
                                 std::string_view time);

// The zoompan texts of a layer's camera move, evaluated per output frame ("on").
struct EasedCamera {
    std::string zoom;
    std::string cx;
    std::string cy;
};

// The layer's move from motion.from to motion.to, eased, over `duration_sec` (at least 0.04 s)
// for a linear move, 0.25 s for a punch-in (played with ease-out cubic when its easing is
// linear), not at all for a static one.
// `skip` is how many of the layer's own frames come before the first one the graph makes: the
// zoom's frame counter starts there, so its move stands where it stands in the whole scene.
EasedCamera easing_expr(const timeline::Layer& layer, std::uint32_t fps, double duration_sec, std::uint64_t skip = 0);

// Whole output frames of a scene: from frame `first` up to, not including, frame `end`, at
// `fps`. Every time a scene graph puts a layer, a window or an effect at goes through this, so
// that the delay that moves a stream and the window that shows it name the same frames: a start
// written in seconds with a few decimals lands a tick before or after its frame, and a layer that
// sits a tick early runs out one frame before its window closes.
struct FrameSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 1;
    std::uint32_t fps = 1;

    std::uint64_t count() const { return end - first; }
    double start_sec() const;
    double length_sec() const;
};

// The whole frame nearest to an instant; 0 for an instant before the start or not finite.
std::uint64_t nearest_frame(double seconds, std::uint32_t fps);

// The frames from `start_sec` to `end_sec`, each end on its nearest frame, at least one frame.
// When `limit` (the scene's frames) is not 0 the span ends inside it, and one that starts at or
// past it is the one frame just after it, which no scene frame shows.
FrameSpan frame_span(double start_sec, double end_sec, std::uint32_t fps, std::uint64_t limit);

// "between(t,a,b)" whose ends lie half a frame before the span's first frame and half a frame
// before its end, written as exact fractions: every frame of the span is inside by half a
// frame, every other frame outside by as much.
std::string frame_window_expr(const FrameSpan& span);

// A frame's instant as the exact fraction "frame/fps" for a time expression.
std::string frame_time_expr(std::uint64_t frame, std::uint32_t fps);

// The filter that moves a stream whose clock starts at 0 to begin on frame `first`: its time
// base set to one frame and `first` whole frames added, in integers.
std::string frame_delay_filter(std::uint64_t first, std::uint32_t fps);

// The entrance filters of a layer, in order: the scale of scaleIn and pop; with an alpha channel
// the fade-in of the entrance kinds that have one and the opacity; the move to the layer's first
// frame (`first_frame` at `fps`) last, when it does not start on the scene's first frame.
// A layer stream that starts `skip` frames into the layer carries those frames' own times, so the
// entrance stands where it stands in the whole scene, and the move takes it to first_frame + skip.
std::vector<std::string> layer_entry_expr(const timeline::Layer& layer, std::uint64_t first_frame, std::uint32_t fps,
                                          bool with_alpha, std::uint64_t skip = 0);

// A layer's own frames up to, not including, frame `end`, counted from the frame `skip` it starts
// at, on their own clock: from 0 for a stream that starts with the layer, from `skip` for one that
// starts later in it.
std::string layer_frames_filter(std::uint64_t skip, std::uint64_t end, std::uint32_t fps);
// The times of a stream that starts `skip` frames into its layer moved to its own frames'.
std::string layer_clock_filter(std::uint64_t skip, std::uint32_t fps);

// A value moving from `start` to `end` as `ease` goes from 0 to 1; the start alone when the two
// differ by less than 1e-9.
std::string lerp_expr(double start, double end, std::string_view ease);

// One frame window (frame_window_expr) per window of seconds, in order, each inside the scene's
// `limit` frames; joined with "+" they enable a filter inside any of the windows.
std::vector<std::string> enable_window_exprs(const std::vector<std::pair<double, double>>& windows, std::uint32_t fps,
                                             std::uint64_t limit);

}  // namespace qb::render
