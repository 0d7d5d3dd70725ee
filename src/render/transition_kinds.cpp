// The chains of the mask, push, zoom, paper-tear, blur, light-leak and glitch transitions. Every
// value that changes per frame is either an expression of the frame number inside a filter or a
// line of a command script computed here once, so ffmpeg never evaluates blur radii per pixel.
#include "render/transition_kinds.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ffmpeg/expr.hpp"
#include "render/filters.hpp"

namespace qb::render {

namespace {

using ffmpeg::format_expr_number;

// The index of the clip's last frame, the divisor that turns a frame number into progress.
double clip_last_frame(std::uint64_t n) { return static_cast<double>(std::max<std::uint64_t>(n, 2) - 1); }

// A rate of 0 counts as 1 here and in the other divisions by fps in this file, so no time text
// ever becomes infinite.
double clip_seconds(std::uint64_t n, std::uint32_t fps) {
    return static_cast<double>(n) / std::max<std::uint32_t>(fps, 1);
}

// The last frame in the plain form the zoom expressions use (11, not 11.000000).
std::string clip_last_text(std::uint64_t n) { return ffmpeg::format_plain_number(clip_last_frame(n)); }

// The argument is pasted in three times, so it should be cheap and free of side effects, such as
// ld(0). An argument of 0.25 gives 4*0.25^3 = 0.0625 and 0.75 gives 1-0.5^3/2 = 0.9375.
std::string ease_cubic_text(std::string_view arg) {
    return fmt::format("if(lt({0},0.5),4*pow({0},3),1-pow(-2*({0})+2,3)/2)", arg);
}

std::string ease_quintic_text(std::string_view arg) {
    return fmt::format("if(lt({0},0.5),16*pow({0},5),1-pow(-2*({0})+2,5)/2)", arg);
}

// Numeric twin of ease_cubic_text, as eased_quintic is of ease_quintic_text. The push blur is
// computed from these and the push offsets from the texts, so a change to one must be made to the
// other or blur and motion drift apart.
double eased_cubic(double v) { return v < 0.5 ? 4 * v * v * v : 1 - std::pow(2 - 2 * v, 3) / 2; }

double eased_quintic(double v) { return v < 0.5 ? 16 * std::pow(v, 5) : 1 - std::pow(2 - 2 * v, 5) / 2; }

// The time of a command meant for output frame i: half a frame early, so that it is in force
// when the frame is filtered; frame 0's command is there from the start.
std::string command_time_text(std::uint64_t i, std::uint32_t fps) {
    // The general formula would give frame 0 a negative time. Frame 3 at 30 fps gets 2.5/30, about
    // 0.083 s.
    if (i == 0) return "0";
    return format_expr_number((static_cast<double>(i) - 0.5) / std::max<std::uint32_t>(fps, 1));
}

// Clears the lowest bit, so 135 becomes 134 and 1 becomes 0.
std::uint32_t even_side(std::uint32_t v) { return v & ~std::uint32_t{1}; }

// A side derived from a share of the frame: `fallback` when it is below `at_least`, then even.
std::uint32_t even_side_at_least(double value, std::uint32_t at_least, std::uint32_t fallback) {
    // The value is floored and held at 0 before the cast, because converting a negative double to
    // an unsigned type is undefined. With a minimum of 9 and a fallback of 8, 6.48 becomes 8 and
    // 71.3 becomes 70.
    auto v = static_cast<std::uint32_t>(std::max(std::floor(value), 0.0));
    if (v < at_least) v = fallback;
    return even_side(v);
}

// The centred close-up that settles (or grows) over the clip, as zoompan writes it.
std::string centred_zoompan(std::string_view zoom, std::uint32_t W, std::uint32_t H, std::uint32_t fps) {
    // d=1 puts out one frame per input frame, so `on` in the zoom text counts clip frames. The
    // quotes keep the commas inside that text from ending the filter.
    return fmt::format("zoompan=z='{}':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s={}x{}:fps={},setsar=1", zoom, W, H,
                       fps);
}

// A still colour source that outlasts the clip a little.
std::string still_colour_source(std::string_view colour, std::uint32_t w, std::uint32_t h, std::uint32_t fps,
                                double dur) {
    return fmt::format("color=c={}:s={}x{}:r={}:d={}", colour, w, h, fps, format_expr_number(dur + 0.1));
}

// The positive-means-revealed shape texts of the mask family.
std::string reveal_shape_text(int shape) {
    // ld(1) must already hold the eased progress. The result is a signed distance in shares of the
    // frame, with 0 on the edge. The factors above 1 carry the edge past the far corner: the
    // diagonal starts at -0.13 in the top left corner, so nothing shows, and ends near +0.13 in
    // the bottom right one, so everything does.
    switch (shape) {
        case 0: return "ld(1)*0.66-pow(pow(abs((X/W)-0.5),4)+pow(abs((Y/H)-0.5)*H/W*0.62,4),0.25)";
        case 1: return "ld(1)*1.04-hypot((X/W)-0.5,((Y/H)-0.5)*H/W)";
        case 2: return "ld(1)*1.26-0.13-((X/W)*0.6+(Y/H)*0.4)";
        case 3: return "(X/W)-(1-ld(1)*1.04)+0.02";
        default: return "(Y/H)-(1-ld(1)*1.04)+0.02";
    }
}

}  // namespace

// 1080 gives 270, while 60 gives 15 and is raised to 16.
std::uint32_t quarter_side(std::uint32_t side) {
    std::uint32_t s = side / 4;
    if (s < 17) s = 16;
    return even_side(s);
}

// The incoming picture becomes [bq], the mask is drawn once and split into [mk] for its alpha and
// [mr] for the rim, and the two pictures meet in [xm]. Both branches of each condition must end in
// the same label, since the next chain reads it whichever one ran.
void transition_mask_filters(std::vector<std::string>& chains, const MaskTransitionParams& params, std::uint32_t W,
                             std::uint32_t H, std::uint32_t fps, std::uint64_t n) {
    const double dur = clip_seconds(n, fps);
    const std::string last = clip_last_text(n);
    // The zoom runs from 1+push on frame 0 down to exactly 1 on the last frame. With a push near 0
    // zoompan is left out, but the alpha format is still needed for the alphamerge below.
    if (params.push > 0.001)
        chains.push_back(fmt::format(
            "[b]{},format=yuva420p[bq]",
            centred_zoompan(fmt::format("1+{}*pow(1-on/{},3)", format_expr_number(params.push), last), W, H, fps)));
    else
        chains.push_back("[b]format=yuva420p[bq]");

    // Used as a divisor in the mask, so the softness must be above 0.
    const std::string soft = format_expr_number(params.softness);
    std::string mask;
    // ld(0) is the linear progress. Stripe k starts at 0.07*k and takes 0.65 of the clip, so the
    // last one (k = 5) runs from 0.35 to exactly 1. The factor 1.03 pushes the soft edge beyond
    // the far side, so that each stripe ends fully open.
    if (params.shape == 5) {
        // Six vertical stripes, each starting a little after its left neighbour; odd ones grow
        // from the bottom, even ones from the top.
        mask = fmt::format(
            "st(2,clip((ld(0)-0.07*floor(6*X/W))/0.65,0,1));st(3,{});clip((ld(3)*1.03-if(mod(floor(6*"
            "X/W),2),1-(Y/H),(Y/H)))/{}+0.5,0,1)",
            ease_cubic_text("ld(2)"), soft);
    } else {
        // The edge itself maps to 0.5 and the ramp spans one softness: with 0.012, a distance of
        // -0.006 gives 0 and +0.006 gives 1.
        mask = fmt::format("clip(({})/{}+0.5,0,1)", reveal_shape_text(params.shape), soft);
    }
    // geq evaluates its expression for every pixel, so the mask is drawn at quarter size and
    // scaled up. The two st() calls must come before the mask text, which reads ld(0) and ld(1).
    // The split is needed because a link label can be read only once.
    chains.push_back(fmt::format(
        "{},format=gray,geq=lum='st(0,min(N/{},1));st(1,{});255*({})',scale={}:{}:flags=bicubic,split=2[mk][mr]",
        still_colour_source("black", quarter_side(W), quarter_side(H), fps, dur), last, ease_cubic_text("ld(0)"), mask,
        W, H));
    chains.push_back("[bq][mk]alphamerge[bm];[a][bm]overlay=0:0:format=auto[xm]");
    // The product 4*val*(255-val)/255 is 0 at both ends of the mask and about 255 at its middle,
    // so only the soft edge lights up; a glow of 0.5 halves that. Without a glow, [mr] still has
    // to be consumed, hence the nullsink, and [xm] is merely renamed.
    if (params.glow > 0.001)
        chains.push_back(fmt::format(
            "[mr]lut=c0='clip(4*val*(255-val)/255*{},0,255)'[rm];{},format=yuva420p[rc];[rc][rm]alphamerge[rl];[xm]["
            "rl]overlay=0:0:format=auto[x]",
            format_expr_number(params.glow), still_colour_source("0xFFF2DA", W, H, fps, dur)));
    else
        chains.push_back("[mr]nullsink;[xm]null[x]");
}

// The motion exists twice: as overlay expressions that ffmpeg evaluates per frame, and as numbers
// here from which each frame's blur radius is scripted. Both use the same easing, snap and last
// frame, and must be changed together.
void push_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                             std::uint32_t H, std::uint32_t fps, std::uint64_t n, bool vertical, double sigma_1080,
                             double snap, double travel, std::string_view stem) {
    const double dur = clip_seconds(n, fps);
    const double last = clip_last_frame(n);
    const std::uint32_t dist = vertical ? H : W;
    const double moved = std::min(travel, 1.0);
    const bool together = moved >= 0.999;

    // The offsets as expressions of the overlay's frame number.
    const std::string progress = fmt::format("min(n/{},1)", clip_last_text(n));
    // The weights add up to 1, so the mix still runs from 0 to 1 whatever the snap.
    const std::string eased = fmt::format("(({})*(1-{})+({})*{})", ease_cubic_text(progress), format_expr_number(snap),
                                          ease_quintic_text(progress), format_expr_number(snap));
    // Starts at the full distance, just outside the frame, and ends at 0. With a distance of 1080
    // and an eased progress of 0.25 it is 810.
    const std::string incoming = fmt::format("floor({}*(1-{}))", dist, eased);
    // When both pictures move as one, the outgoing offset is taken from the already floored
    // incoming one (810-1080 = -270), so rounding can't open a gap or overlap at the seam.
    // Otherwise it moves on its own: a travel of 0.3 gives -81 at the same moment.
    const std::string outgoing = together ? fmt::format("({}-{})", incoming, dist)
                                          : fmt::format("floor(-{}*{}*{})", dist, format_expr_number(travel), eased);
    const std::string ax = vertical ? "0" : outgoing, ay = vertical ? outgoing : "0";
    const std::string bx = vertical ? "0" : incoming, by = vertical ? incoming : "0";

    // The same motion in numbers, for the blur each frame gets along the direction of motion.
    const auto ease = [snap](double v) { return eased_cubic(v) * (1 - snap) + eased_quintic(v) * snap; };
    // The blur scales with the width for vertical pushes too. A sigma of 15 at width 1080 caps the
    // radius at (sqrt(2701)-1)/2, about 25.5.
    const double s = sigma_1080 * W / 1080.0;
    // The box radius whose variance matches a Gaussian of sigma s.
    const double r_max = (std::sqrt(12 * s * s + 1) - 1) / 2;
    // Only the size along the motion is commanded; the other one keeps the 1 set in the chain.
    const std::string_view size_param = vertical ? "sizeY" : "sizeX";
    std::string pba, pbb, pdim;
    // avgblur accepts no radius below 1, so a radius that rounds to 0 switches the filter off
    // through planes 0 instead. Settings persist between commands, which is why the other branch
    // turns all four planes on again every time.
    const auto blur_lines = [&](std::string& out, const std::string& time, std::string_view filter, double radius) {
        const long long r = std::llround(radius);
        if (r > 0)
            out += fmt::format("{0} {1} {2} {3};\n{0} {1} planes 15;\n", time, filter, size_param, r);
        else
            out += fmt::format("{} {} planes 0;\n", time, filter);
    };
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string time = command_time_text(i, fps);
        const double fi = static_cast<double>(i);
        // The blur covers the way travelled from half a frame before to half a frame after this
        // one. The clamp halves that span on the first and last frames, where the motion begins
        // and ends.
        const double a0 = std::clamp((fi - 0.5) / last, 0.0, 1.0);
        const double a1 = std::clamp((fi + 0.5) / last, 0.0, 1.0);
        const double px = dist * std::abs(ease(a1) - ease(a0));
        // A quarter of the distance moved is the radius, up to the cap. For 13 frames, a distance
        // of 1080, snap 0.25 and travel 0.3, frame 6 moves about 281 pixels: the incoming radius
        // of 70 is capped at about 25.5, while the outgoing picture, which moves less, gets 21.
        blur_lines(pba, time, "avgblur@pba", std::min(0.25 * px * moved, r_max));
        blur_lines(pbb, time, "avgblur@pbb", std::min(0.25 * px, r_max));
        // The outgoing picture darkens as the eased motion advances; a travel of 0.3 ends at
        // -0.22*0.7 = -0.154.
        pdim += fmt::format("{} eq@pdim brightness {};\n", time,
                            ffmpeg::format_four_decimals(-0.22 * ease(std::clamp(fi / last, 0.0, 1.0)) * (1 - moved)));
    }
    // These names must match the sendcmd=f= texts below, and the targets inside the scripts must
    // match the @ instance names there.
    files.emplace_back(fmt::format("{}_pba.cmd", stem), std::move(pba));
    files.emplace_back(fmt::format("{}_pbb.cmd", stem), std::move(pbb));
    if (!together) files.emplace_back(fmt::format("{}_pdim.cmd", stem), std::move(pdim));

    const std::string base = still_colour_source("black", W, H, fps, dur) + ",format=yuv420p[pbase]";
    if (together) {
        // Both blurs start with planes=0, so they do nothing until the script's first command.
        chains.push_back(fmt::format(
            "[a]sendcmd=f={0}_pba.cmd,avgblur@pba=sizeX=1:sizeY=1:planes=0[pa];[b]sendcmd=f={0}_pbb.cmd,avgblur@pbb="
            "sizeX=1:sizeY=1:planes=0[pb];{1};[pbase][pa]overlay=x='{2}':y='{3}':eval=frame[p1];[p1][pb]overlay=x='{4}"
            "':y='{5}':eval=frame[x]",
            stem, base, ax, ay, bx, by));
        return;
    }
    // A shadow band along the incoming picture's leading edge, darkest next to it.
    const std::uint32_t band = even_side_at_least(W * 70.0 / 1080.0, 9, 8);
    const std::uint32_t band_w = vertical ? W : band, band_h = vertical ? band : H;
    // The band sits directly ahead of the incoming picture and moves with the same floored offset,
    // so it stays attached to the edge.
    const std::string band_x = vertical ? "0" : fmt::format("{}-{}", incoming, band);
    const std::string band_y = vertical ? fmt::format("{}-{}", incoming, band) : "0";
    // The alpha rises with the square of the position, from 0 at the far side through 37.5 halfway
    // to nearly 150 of 255 beside the incoming picture.
    const std::string ramp = vertical ? "150*pow(Y/H,2)" : "150*pow(X/W,2)";
    // The stacking order matters: outgoing picture, shadow, then incoming picture, so the shadow
    // falls on the outgoing one only.
    chains.push_back(fmt::format(
        "[a]sendcmd=f={0}_pba.cmd,avgblur@pba=sizeX=1:sizeY=1:planes=0,sendcmd=f={0}_pdim.cmd,eq@pdim=brightness=0[pa];"
        "[b]sendcmd=f={0}_pbb.cmd,avgblur@pbb=sizeX=1:sizeY=1:planes=0[pb];{1};[pbase][pa]overlay=x='{2}':y='{3}':"
        "eval=frame[p1];{4},format=yuva420p,geq=lum='16':cb='128':cr='128':a='{5}'[psh];[p1][psh]overlay=x='{6}':y='{"
        "7}':eval=frame[p2];[p2][pb]overlay=x='{8}':y='{9}':eval=frame[x]",
        stem, base, ax, ay, still_colour_source("black", band_w, band_h, fps, dur), ramp, band_x, band_y, bx, by));
}

// The two zoomed pictures are crossfaded first, and that result is split into the sharp base [zsh]
// and the source of the blur stack [zlo], so the blur always holds the same mix as the picture
// under it.
void zoom_transition_filters(std::vector<std::string>& chains, std::uint32_t W, std::uint32_t H, std::uint32_t fps,
                             std::uint64_t n, const ZoomTransitionParams& p) {
    const double dur = clip_seconds(n, fps);
    const double frame = 1.0 / std::max<std::uint32_t>(fps, 1);
    const std::string last = clip_last_text(n);
    chains.push_back(
        fmt::format("[a]{}[az]", centred_zoompan(fmt::format("1+{}*pow(on/{},{})", format_expr_number(p.out_zoom), last,
                                                             format_expr_number(p.out_power)),
                                                 W, H, fps)));
    // The fade is centred on the middle of the clip and lasts at least two frames. For a clip of 1
    // s and a share of 0.24 it runs from 0.38 to 0.62 s.
    const double fade = std::max(p.in_fade * dur, 2 * frame);
    // The clip() keeps the base of the power from going negative past the last frame, where a
    // fractional power would have no real value.
    chains.push_back(
        fmt::format("[b]{},format=yuva420p,fade=in:st={}:d={}:alpha=1[bz]",
                    centred_zoompan(fmt::format("1+{}*pow(clip(1-on/{},0,1),{})", format_expr_number(p.in_zoom), last,
                                                format_expr_number(p.in_power)),
                                    W, H, fps),
                    format_expr_number(std::max(dur / 2 - fade / 2, 0.0)), format_expr_number(fade)));
    chains.push_back("[az][bz]overlay=0:0:format=auto,format=yuv420p,split=2[zsh][zlo]");

    // Copies of the picture at quarter size, each enlarged a little more and cropped back to the
    // centre, mixed into a radial zoom blur.
    const int copies = std::max(p.copies, 2);
    // At least two copies, because the scale step below divides by copies-1.
    const std::uint32_t mw = quarter_side(W), mh = quarter_side(H);
    std::string stack = fmt::format("[zlo]scale={}:{}:flags=area,split={}", mw, mh, copies);
    std::string inputs = "[zl0]";
    for (int j = 0; j < copies; ++j) stack += fmt::format("[zl{}]", j);
    // Copy 0 goes into the mix unscaled. With six copies and a spread of 0.07 the others are
    // enlarged by 1.014 up to 1.07.
    for (int j = 1; j < copies; ++j) {
        const double scale = 1 + j * p.spread / (copies - 1);
        // Rounded to even sizes: a width of 270 at 1.014 becomes 274. As long as the spread is not
        // negative, the result is never smaller than the quarter size, so the crop always fits;
        // with no position given, it takes the centre.
        const long long zw = 2 * std::llround(scale * mw / 2), zh = 2 * std::llround(scale * mh / 2);
        stack += fmt::format(";[zl{0}]scale={1}:{2}:flags=bilinear,crop={3}:{4}[zm{0}]", j, zw, zh, mw, mh);
        inputs += fmt::format("[zm{}]", j);
    }
    chains.push_back(std::move(stack));
    // Keeps the start before the middle of the clip and the end after it, so both fades of the
    // blur have a positive length.
    const double blur_in = std::clamp(p.blur_in, 0.0, 0.49);
    const double blur_out = std::clamp(p.blur_out, 0.51, 1.0);
    // The mix is laid over the sharp picture with its alpha scaled first and then faded, so it is
    // strongest at the middle, at blur_alpha. For shares 0.22 and 0.8 of a 1 s clip it fades in
    // from 0.22 to 0.5 s and out from 0.5 to 0.8 s.
    chains.push_back(fmt::format(
        "{}mix=inputs={},gblur=sigma=1.2,scale={}:{}:flags=bicubic,format=yuva420p,lut=a='val*{}',fade=in:st={}:d={}:"
        "alpha=1,fade=out:st={}:d={}:alpha=1[zbl];[zsh][zbl]overlay=0:0:format=auto[x]",
        inputs, copies, W, H, format_expr_number(std::clamp(p.blur_alpha, 0.0, 1.0)), format_expr_number(blur_in * dur),
        format_expr_number(std::max((0.5 - blur_in) * dur, frame)), format_expr_number(dur / 2),
        format_expr_number(std::max((blur_out - 0.5) * dur, frame))));
}

// One grey field gives all three alphas: values well above 128 are the outgoing picture, values
// just around it the paper rim, and values below it the shadow on the incoming picture. The
// thresholds in the lut filters belong together and to the slope of 600 levels per frame width.
void paper_tear_filters(std::vector<std::string>& chains, std::uint32_t W, std::uint32_t H, std::uint32_t fps,
                        std::uint64_t n) {
    const double dur = clip_seconds(n, fps);
    const std::string last = clip_last_text(n);
    // The tear lies where the mask crosses 128; it sweeps from 1.2 to -0.2 of the width.
    constexpr std::string_view edge_noise =
        "(0.022*sin(Y/H*31+1.7)+0.012*sin(Y/H*83+0.4)+0.007*sin(Y/H*197+2.9)+0.004*sin(Y/H*431+5.1))";
    // Tilts the tear by 0.16 of the width, so it is further right at the top than at the bottom.
    constexpr std::string_view slant = "(X/W+0.16*(Y/H-0.5))";
    chains.push_back(
        fmt::format("{},format=gray,geq=lum='st(0,min(N/{},1));st(1,{});clip(128+600*((1.2-1.4*ld(1))+{}-"
                    "{}),0,255)',scale={}:{}:flags=bicubic,split=3[tm][tr][ts]",
                    still_colour_source("black", quarter_side(W), quarter_side(H), fps, dur), last,
                    ease_cubic_text("ld(0)"), edge_noise, slant, W, H));
    chains.push_back(fmt::format("[b]{},format=yuv420p[tb]",
                                 centred_zoompan(fmt::format("1+0.06*pow(1-on/{},3)", last), W, H, fps)));
    // The shadow fades over the 48 levels below 128, which at 600 levels per width is 8% of the
    // width, and is at most 150 of 255 opaque.
    chains.push_back(
        fmt::format("[ts]lut=c0='if(lt(val,128),clip((val-80)/48,0,1)*150,0)'[tsa];{},format=yuva420p["
                    "tsc];[tsc][tsa]alphamerge[tsl];[tb][tsl]overlay=0:0:format=auto[tbs]",
                    still_colour_source("0x1a120a", W, H, fps, dur)));
    // The outgoing picture goes from clear to opaque within 8 levels above 128, which gives a
    // crisp but smoothed edge.
    chains.push_back("[tm]lut=c0='clip((val-128)*32,0,255)'[tma];[a]format=yuva420p[ta];[ta][tma]alphamerge[tam]");
    // The rim is laid over the shadowed incoming picture and under the outgoing one, which hides
    // the part of the rim it covers.
    chains.push_back(fmt::format(
        "[tr]lut=c0='if(gte(val,126),clip((141-val)*40,0,255),clip((val-118)*32,0,255))'[tra];{},format=yuva420p[trc];"
        "[trc][tra]alphamerge[trl];[tbs][trl]overlay=0:0:format=auto[tbr];[tbr][tam]overlay=0:0:format=auto[x]",
        still_colour_source("0xF6F0E3", W, H, fps, dur)));
}

std::string sendcmd_lines(std::string_view filter, std::string_view parameter, std::uint64_t n, std::uint32_t fps,
                          double peak) {
    std::string out;
    if (n == 0) return out;
    const double last = clip_last_frame(n);
    out += fmt::format("0 {} {} {};\n", filter, parameter, ffmpeg::format_three_decimals(0.0));
    for (std::uint64_t i = 1; i < n; ++i) {
        // A triangle raised to the power 0.8, which lifts the slopes. With 11 frames and a peak of
        // 20, frame 5 gets 20 and frame 2 gets 20*0.4^0.8, about 9.6. The base never goes below 0,
        // since i stops at the last frame. With an even number of frames none falls on the exact
        // middle, so the peak is not quite reached.
        const double value = peak * std::pow(1 - std::abs(2 * static_cast<double>(i) / last - 1), 0.8);
        out += fmt::format("{} {} {} {};\n", command_time_text(i, fps), filter, parameter,
                           ffmpeg::format_three_decimals(value));
    }
    return out;
}

// The same inputs always give the same number, so a rendered clip can be repeated. The salt
// separates several values drawn from one seed, and it also keeps seed 0 from yielding 0 each
// time. Results come in steps of 1/10000, up to 0.9999.
double glitch_random(std::uint64_t seed, std::uint64_t salt) {
    std::uint64_t x = seed ^ salt;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 32;
    return static_cast<double>(x % 10000) / 10000.0;
}

void blur_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                             std::uint32_t H, std::uint32_t fps, std::uint64_t n, std::string_view stem) {
    const double dur = clip_seconds(n, fps);
    files.emplace_back(fmt::format("{}_rf.cmd", stem), sendcmd_lines("gblur@rf", "sigma", n, fps, W * 20.0 / 1080.0));
    chains.push_back(fmt::format("[b]{},settb=AVTB[bz]",
                                 centred_zoompan(fmt::format("1+0.05*pow(1-on/{},2)", clip_last_text(n)), W, H, fps)));
    // The crossfade is centred on the middle of the clip, where the blur is strongest. The blur
    // starts at a sigma no frame sees (the script sets 0 before the first frame): a gblur that
    // 5.1 sets up with sigma 0 puts out empty (green) pictures once a command raises it.
    const double fade = std::max(0.34 * dur, 2.0 / std::max<std::uint32_t>(fps, 1));
    // The pictures are crossfaded before the blur, so one blur covers both. The sendcmd has to
    // stand ahead of the gblur instance it commands.
    chains.push_back(
        fmt::format("[bz]format=yuva420p,fade=in:st={}:d={}:alpha=1[bf];[a][bf]overlay=0:0:format=auto,"
                    "format=yuv420p,sendcmd=f={}_rf.cmd,gblur@rf=sigma=0.01[x]",
                    format_expr_number(std::max(dur / 2 - fade / 2, 0.0)), format_expr_number(fade), stem));
}

void light_leak_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                                   std::uint32_t H, std::uint32_t fps, std::uint64_t n, std::string_view stem) {
    const double dur = clip_seconds(n, fps);
    chains.push_back(light_leak_filter(W, H, fps, dur, 0.9, static_cast<std::uint32_t>(n)) + "[lk]");
    files.emplace_back(fmt::format("{}_lx.cmd", stem), sendcmd_lines("eq@lx", "brightness", n, fps, 0.06));
    const double fade = std::max(0.22 * dur, 2.0 / std::max<std::uint32_t>(fps, 1));
    // The leak is laid on after the brightening, so eq does not change it. eof_action=pass lets
    // the picture go on without the leak should that stream end first, instead of holding its last
    // frame.
    chains.push_back(
        fmt::format("[b]format=yuva420p,fade=in:st={}:d={}:alpha=1[lb];[a][lb]overlay=0:0:format=auto,"
                    "format=yuv420p,sendcmd=f={}_lx.cmd,eq@lx=brightness=0[xf];[xf][lk]overlay=0:0:eof_"
                    "action=pass[x]",
                    format_expr_number(std::max(dur / 2 - fade / 2, 0.0)), format_expr_number(fade), stem));
}

void glitch_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                               std::uint32_t H, std::uint32_t fps, std::uint64_t n, std::string_view stem) {
    constexpr std::uint64_t step = 0x9E3779B97F4A7C15ULL;
    const double last = clip_last_frame(n);
    // The cut: with 12 frames, 0 to 5 come from the outgoing picture and 6 to 11 from the incoming
    // one. At least 1, so a one-frame clip still has a frame.
    const std::uint64_t half = std::max<std::uint64_t>(n / 2, 1);

    // Red one way and blue the other, strongest at the middle; green up or down a little.
    std::string script;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t seed = i * step;
        const double r1 = glitch_random(seed, 0xC2B2AE3D27D4EB4FULL);
        const double r2 = glitch_random(seed, 0x85655C7A4FA9D69EULL);
        // Never below 0.25, so the colours are shifted at the ends of the clip too.
        const double env = std::max(0.25, 1 - std::abs(2 * static_cast<double>(i) / last - 1));
        // At width 1080 the shift stays within 12 pixels either way; r1 = 0.75 at full strength
        // gives red 6 and blue -6. The green shift is at most 3 pixels and depends neither on the
        // width nor on the strength.
        const long long rh = std::llround(env * W / 1080.0 * 12 * (2 * r1 - 1));
        const long long gv = std::llround(3 * (2 * r2 - 1));
        const std::string time = command_time_text(i, fps);
        script += fmt::format("{0} rgbashift@gl rh {1};\n{0} rgbashift@gl bh {2};\n{0} rgbashift@gl gv {3};\n", time,
                              rh, -rh, gv);
    }
    files.emplace_back(fmt::format("{}_gl.cmd", stem), std::move(script));

    // Three bands around the cut, shifted sideways on every other frame.
    std::string bands;
    // The label the next band reads. Each band splits that picture, pastes a shifted strip over it
    // and leaves its own label, so the bands are chained and may overlap.
    std::string current = "gs";
    // The comparison keeps the unsigned subtraction from wrapping in short clips.
    const std::uint64_t first = half > 2 ? half - 2 : 0;
    for (std::uint64_t j = 0; j < 3; ++j) {
        const std::uint64_t seed = j * step;
        const double q1 = glitch_random(seed, 0x52E2C3AC16D26F29ULL);
        const double q2 = glitch_random(seed, 0xD8482026667C45C7ULL);
        const double q3 = glitch_random(seed, 0x5DAD7CA0B6261C65ULL);
        const std::uint32_t band_h = even_side_at_least((0.05 + 0.07 * q1) * H, 9, 8);
        // The top lies between 15% and 75% of the height. It is even, like the band's height, to
        // fit the halved chroma of yuv420p.
        const std::uint32_t band_y = even_side(static_cast<std::uint32_t>(std::floor((0.15 + 0.6 * q2) * H)));
        const std::string amp = ffmpeg::format_no_decimals((0.015 + 0.025 * q3) * W);
        const std::string label = fmt::format("gb{}", j);
        // The mod() gives 0 to 4, so a strip moves by -1, -0.5, 0, 0.5 or 1 times the amplitude.
        // With 12 frames the window is 4 to 7: bands 0 and 2 show on frames 4 and 6, band 1 on 5
        // and 7.
        bands += fmt::format(
            ";[{0}]split=2[{1}s][{1}c];[{1}c]crop={2}:{3}:0:{4}[{1}k];[{1}s][{1}k]overlay=x='{5}*(2*"
            "mod(n*7+{6}*3,5)/4-1)':y={4}:enable='between(n,{7},{8})*not(mod(n+{6},2))'[{1}]",
            current, label, W, band_h, band_y, amp, j, first, half + 1);
        current = label;
    }
    // Both inputs are trimmed at the same frame number, so the incoming picture keeps its own
    // timing through the cut. The band chains bring their own leading semicolons, and the last
    // label is renamed to [x].
    chains.push_back(
        fmt::format("[a]trim=end_frame={0},setpts=PTS-STARTPTS[a1];[b]trim=start_frame={0},setpts=PTS-"
                    "STARTPTS[b1];[a1][b1]concat=n=2:v=1:a=0,sendcmd=f={1}_gl.cmd,rgbashift@gl=rh=0:bh=0:"
                    "edge=smear,format=yuv420p,noise=alls=5:allf=t[gs]{2};[{3}]null[x]",
                    half, stem, bands, current));
}

}  // namespace qb::render
