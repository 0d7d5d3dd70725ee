// The colour grade as filter text.
#include <algorithm>
#include <cmath>

#include "render/expr.hpp"
#include "render/filters.hpp"

namespace qb::render {

namespace {

std::string y_table(const timeline::ColorGrade& grade) {
    const double kb = std::min(std::max(grade.brightness, -1.0), 1.0) * 0.35;
    const double kc = std::min(std::max(2.0 * (std::min(std::max(grade.contrast, 0.0), 2.0) - 1.0), -0.8), 1.0);
    if (std::abs(kb) < 0.001 && std::abs(kc) < 0.002) return {};
    // Limited-range luma as 0 to 1.
    const std::string X = "clip((val-16)/219,0,1)";
    // Contrast blends toward the smoothstep S-curve.
    const std::string X1 = std::abs(kc) >= 0.002 ? "(" + X + "+(" + format_expr_number(kc) + ")*(" + X + "*" + X +
                                                       "*(3-2*" + X + ")-" + X + "))"
                                                 : X;
    std::string X2 = X1;
    // Brightening lifts the mid-tones; darkening scales the whole range down.
    if (kb > 0.001) X2 = "(" + X1 + "+" + format_expr_number(4.0 * kb) + "*" + X1 + "*(1-" + X1 + "))";
    if (kb < -0.001) X2 = "(" + X1 + "*" + format_expr_number(1.0 + 1.5 * kb) + ")";
    return "clip(16+219*" + X2 + ",16,235)";
}

}  // namespace

std::vector<std::string> grade_filters(const timeline::ColorGrade& grade) {
    std::vector<std::string> filters;

    const double s = std::min(std::max(grade.saturation, 0.0), 2.0);
    const double T = std::min(std::max(grade.temperature, -1.0), 1.0);
    const bool saturation_neutral = std::abs(s - 1.0) < 0.001;
    // A warm temperature lowers the blue difference and raises the red one; a negative offset is
    // written after the "+" as it comes ("+-6"), which ffmpeg reads as a subtraction.
    std::string u, v;
    if (!(saturation_neutral && std::abs(12.0 * T) < 0.05))
        u = "clip(128+(val-128)*" + format_expr_number(s) + "+" + format_expr_number(-12.0 * T) + ",16,240)";
    if (!(saturation_neutral && std::abs(10.0 * T) < 0.05))
        v = "clip(128+(val-128)*" + format_expr_number(s) + "+" + format_expr_number(10.0 * T) + ",16,240)";
    const std::string y = y_table(grade);
    if (!y.empty() || !u.empty() || !v.empty()) {
        std::vector<std::string> tables;
        if (!y.empty()) tables.push_back("y='" + y + "'");
        if (!u.empty()) tables.push_back("u='" + u + "'");
        if (!v.empty()) tables.push_back("v='" + v + "'");
        std::string lut = "format=yuv420p,lutyuv=";
        for (std::size_t k = 0; k < tables.size(); ++k) lut += (k ? ":" : "") + tables[k];
        filters.push_back(std::move(lut));
    }

    if (grade.vignette > 0.001) {
        // A black mask whose alpha grows as 1 - cos^4 toward the corners, computed once on the
        // first frame and looped for the whole stream.
        const std::string a = format_four_decimals(std::min(grade.vignette, 1.0) * 0.5 + 0.15);
        const std::string c = "cos(" + a + "*sqrt((X-W/2)*(X-W/2)+(Y-H/2)*(Y-H/2))/sqrt(W*W/4+H*H/4))";
        filters.push_back(
            "split=2[gvA][gvB];[gvB]trim=end_frame=1,format=yuva420p,geq=lum=16:cb=128:cr=128:a='255*(1-" + c + "*" +
            c + "*" + c + "*" + c +
            ")',loop=loop=-1:size=1:start=0[gvM];[gvA][gvM]overlay=0:0:shortest=1:format=yuv420");
    }

    if (grade.grain > 0.001)
        filters.push_back("noise=alls=" + format_no_decimals(std::max(std::min(grade.grain, 1.0) * 22.0, 1.0)) +
                          ":allf=t");
    return filters;
}

}  // namespace qb::render
