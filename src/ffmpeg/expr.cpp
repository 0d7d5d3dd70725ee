// The number forms of filter texts and the keyed piecewise-linear expression.
#include "ffmpeg/expr.hpp"

#include <charconv>
#include <cmath>

namespace qb::ffmpeg {

namespace {

// Long enough for the largest double in fixed notation (309 digits) and its decimals.
constexpr std::size_t number_buffer = 400;

std::string fixed(double x, int decimals) {
    char buffer[number_buffer];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string fixed_or_zero(double x, int decimals) {
    if (!std::isfinite(x)) x = 0.0;
    return fixed(x, decimals);
}

}  // namespace

std::string format_expr_number(double x) {
    if (!std::isfinite(x)) return "0";
    std::string text = fixed(x, 6);
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty() || text == "-") return "0";
    return text;
}

std::string format_plain_number(double x) {
    if (!std::isfinite(x)) return "0";
    char buffer[number_buffer];
    // Fixed notation without a precision is the shortest text that reads back exactly.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

std::string format_three_decimals(double x) { return fixed_or_zero(x, 3); }
std::string format_four_decimals(double x) { return fixed_or_zero(x, 4); }
std::string format_one_decimal(double x) { return fixed_or_zero(x, 1); }
std::string format_two_decimals(double x) { return fixed_or_zero(x, 2); }
std::string format_five_decimals(double x) { return fixed_or_zero(x, 5); }
std::string format_no_decimals(double x) { return fixed_or_zero(x, 0); }

std::string piecewise_linear_expr(std::string_view variable, const std::vector<LinearKey>& keys) {
    const std::size_t n = keys.size();
    if (n == 0) return "0";
    if (n == 1) return format_expr_number(keys[0].second);
    if (n == 2) {
        auto [t0, y0] = keys[0];
        auto [t1, y1] = keys[1];
        if (std::abs(t1 - t0) < 1e-9) return format_expr_number(y1);
        if (std::abs(y1 - y0) < 1e-9) return format_expr_number(y0);
        return "(" + format_expr_number(y0) + "+(" + format_expr_number(y1) + "-(" + format_expr_number(y0) + "))*(" +
               std::string(variable) + "-" + format_expr_number(t0) + ")/" + format_expr_number(t1 - t0) + ")";
    }
    // The middle key belongs to both halves, so each half is continuous at the split.
    const std::size_t m = n / 2;
    std::vector<LinearKey> left(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(m + 1));
    std::vector<LinearKey> right(keys.begin() + static_cast<std::ptrdiff_t>(m), keys.end());
    return "if(lt(" + std::string(variable) + "," + format_expr_number(keys[m].first) + ")," +
           piecewise_linear_expr(variable, left) + "," + piecewise_linear_expr(variable, right) + ")";
}

}  // namespace qb::ffmpeg
