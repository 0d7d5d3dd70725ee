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
using ffmpeg::format_two_decimals;
using ffmpeg::format_plain_number;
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
EasedCamera easing_expr(const timeline::Layer& layer, std::uint32_t fps, double duration_sec);

// The entrance filters of a layer, in order: the scale of scaleIn and pop; with an alpha channel
// the fade-in of the entrance kinds that have one and the opacity; the start delay last.
std::vector<std::string> layer_entry_expr(const timeline::Layer& layer, double delay_sec, bool with_alpha);

// A value moving from `start` to `end` as `ease` goes from 0 to 1; the start alone when the two
// differ by less than 1e-9.
std::string lerp_expr(double start, double end, std::string_view ease);

// One "between(t,start,end)" per window, in order; joined with "+" they enable a filter inside
// any of the windows.
std::vector<std::string> enable_window_exprs(const std::vector<std::pair<double, double>>& windows);

}  // namespace qb::render
