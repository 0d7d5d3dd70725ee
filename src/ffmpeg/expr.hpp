// The text of numbers and keyed values inside ffmpeg filter graphs: the one number form of
// filter options and expressions, the few fixed-decimal forms some filters want, and a keyed
// value as a balanced piecewise-linear expression. Every module that writes filter text (the
// renderer's video graphs, the final audio mix) uses these, so one value is always written the
// same way. Pure functions; nothing depends on the process locale.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::ffmpeg {

// The number form of every filter option and expression: fixed notation rounded to six decimals,
// trailing zeros and then a trailing point removed, never an exponent. A negative value keeps its
// "-" even when it rounds to zero ("-0"); NaN and the infinities are "0".
std::string format_expr_number(double x);
// The shortest decimal that reads back as the same double, never with an exponent and without a
// fractional part when whole (1e21 is 1 followed by 21 zeros); "0" for a value that is not finite.
std::string format_plain_number(double x);
// Exactly three decimals (a timed command's value); "0.000" for a value that is not finite.
std::string format_three_decimals(double x);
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

}  // namespace qb::ffmpeg
