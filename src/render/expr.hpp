// The text of numbers and time-varying values inside ffmpeg filter graphs: the one number form
// of filter options and expressions (and the few fixed-decimal forms some filters want),
// keyframed values as piecewise-linear or monotone cubic expressions, the eased camera move of a
// layer for zoompan, a layer's entrance filters, and the small expression pieces the graph
// builders share. Pure functions; nothing depends on the process locale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/layer.hpp"

namespace qb::render {

// The number form of every filter option and expression: fixed notation rounded to six decimals,
// trailing zeros and then a trailing point removed, never an exponent. A negative value keeps its
// "-" even when it rounds to zero ("-0"); NaN and the infinities are "0".
std::string format_expr_number(double x);
// The shortest decimal that reads back as the same double, never with an exponent and without a
// fractional part when whole (1e21 is 1 followed by 21 zeros); "0" for a value that is not finite.
std::string format_plain_number(double x);
// Exactly four decimals (0.3 is "0.3000"); "0.0000" for a value that is not finite.
std::string format_four_decimals(double x);
// Exactly one decimal; "0.0" for a value that is not finite.
std::string format_one_decimal(double x);
// Exactly two decimals (a layer's centre in pixels); "0.00" for a value that is not finite.
std::string format_two_decimals(double x);
// Exactly five decimals (an angle in radians); "0.00000" for a value that is not finite.
std::string format_five_decimals(double x);
// Rounded to a whole number, no point; "0" for a value that is not finite.
std::string format_no_decimals(double x);

// One key of a piecewise-linear value: time and value.
using LinearKey = std::pair<double, double>;

// A keyed value over `variable` as nested halves of straight segments, so that ffmpeg finds the
// segment in about log2(n) comparisons. The lines of the first and last segments continue
// outside the keys. Needs at least two keys, ascending in time.
std::string piecewise_linear_expr(std::string_view variable, const std::vector<LinearKey>& keys);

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
