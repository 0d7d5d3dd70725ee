// Timed scene effects and the light leak as filter chains.
#include <algorithm>
#include <cmath>
#include <limits>

#include "render/expr.hpp"
#include "render/filters.hpp"

namespace qb::render {

namespace {

std::string dec(std::int64_t v) { return std::to_string(v); }

// Saturated to 0 .. 4294967295, truncated, lowest bit cleared.
std::int64_t even(double v) {
    if (!(v > 0.0)) return 0;
    constexpr double top = std::numeric_limits<std::uint32_t>::max();
    auto whole = static_cast<std::int64_t>(std::min(v, top));
    return whole & ~std::int64_t{1};
}

// The window of one effect inside a scene of `scene_sec` seconds: it starts inside the scene
// and lasts at least 0.02 s.
// Its start and end lie on whole frames, as the layers' do.
struct Window {
    FrameSpan span;
    double a = 0;
    double d = 0;
    double intensity = 0;
    std::string text;
};

Window window_of(const timeline::Effect& effect, double scene_sec, std::uint32_t fps) {
    Window w;
    const double a = std::clamp(effect.start, 0.0, scene_sec);
    const double b = std::clamp(effect.start + effect.duration, a + 0.02, std::max(scene_sec, a + 0.02));
    w.span = frame_span(a, b, fps, 0);
    w.a = w.span.start_sec();
    w.d = w.span.length_sec();
    w.intensity = std::clamp(effect.intensity, 0.0, 1.0);
    w.text = frame_window_expr(w.span);
    return w;
}

std::string shake(const std::string& in, const std::string& out, std::uint32_t W, std::uint32_t H, const Window& w) {
    // The picture is enlarged by 7 % and a frame-sized crop wanders around its centre on two
    // sines whose amplitude decays over the window.
    const std::int64_t W2 = even(W * 1.07);
    const std::int64_t H2 = even(H * 1.07);
    const double amp = 0.65 * w.intensity + 0.35;
    const double ax = static_cast<double>(W2 - W) * 0.5 * amp;
    const double ay = static_cast<double>(H2 - H) * 0.5 * amp;
    const std::int64_t cx = (W2 - W) / 2;
    const std::int64_t cy = (H2 - H) / 2;
    const std::string decay =
        "exp(-2.6*(t-" + format_expr_number(w.a) + ")/" + format_expr_number(std::max(w.d, 0.05)) + ")";
    return "[" + in + "]split=2[" + out + "a][" + out + "b];[" + out + "b]scale=" + dec(W2) + ":" + dec(H2) +
           ":flags=bicubic,crop=" + dec(W) + ":" + dec(H) + ":x='" + dec(cx) + "+" + format_one_decimal(ax) +
           "*sin(2*PI*14*t)*" + decay + "':y='" + dec(cy) + "+" + format_one_decimal(ay) + "*cos(2*PI*11*t+1.3)*" +
           decay + "'[" + out + "s];[" + out + "a][" + out + "s]overlay=0:0:enable='" + w.text + "'[" + out + "]";
}

std::string flash(const std::string& in, const std::string& out, std::uint32_t W, std::uint32_t H, std::uint32_t fps,
                  const Window& w) {
    // The white layer rises over at most two frames and falls over the rest of the window; its
    // own clock is moved to the window's start, and the overlay passes the picture once it ends.
    const double fin = std::min(0.3 * w.d, 2.0 / fps);
    const double opacity = 0.4 * w.intensity + 0.3;
    return "color=c=white:s=" + dec(W) + "x" + dec(H) + ":r=" + dec(fps) + ":d=" + format_expr_number(w.d + 0.05) +
           ",format=yuva420p,colorchannelmixer=aa=" + format_expr_number(opacity) +
           ",fade=in:st=0:d=" + format_expr_number(fin) + ":alpha=1,fade=out:st=" + format_expr_number(fin) +
           ":d=" + format_expr_number(std::max(w.d - fin, 0.04)) + ":alpha=1," + frame_delay_filter(w.span.first, fps) +
           "[" + out + "w];[" + in + "][" + out + "w]overlay=0:0:eof_action=pass:enable='" + w.text + "'[" + out + "]";
}

std::string light_leak(const std::string& in, const std::string& out, std::uint32_t W, std::uint32_t H,
                       std::uint32_t fps, const Window& w, std::uint32_t index) {
    // Seeded by the effect's index, so that two leaks of one scene differ.
    const std::string leak = light_leak_filter(W, H, fps, w.d, 0.45 * w.intensity + 0.35, index + 3);
    return leak + "," + frame_delay_filter(w.span.first, fps) + "[" + out + "l];[" + in + "][" + out +
           "l]overlay=0:0:eof_action=pass:enable='" + w.text + "'[" + out + "]";
}

std::string rgb_split(const std::string& in, const std::string& out, std::uint32_t W, const Window& w) {
    // Red moves left and blue right by r pixels, green down by g pixels.
    const double s = W / 1080.0 * (7.0 * w.intensity + 3.0);
    const std::int64_t r = std::lround(s);
    const std::int64_t g = std::lround(0.3 * s);
    return "[" + in + "]rgbashift=rh=" + dec(-r) + ":bh=" + dec(r) + ":gv=" + dec(g) + ":edge=smear:enable='" + w.text +
           "',format=yuv420p[" + out + "]";
}

std::string zoom_blur(const std::string& in, const std::string& out, std::uint32_t W, std::uint32_t H,
                      const Window& w) {
    // Two blurred, slightly enlarged copies are averaged, and the mean with the picture.
    const double z1 = 1.04 + 0.08 * w.intensity;
    const double z2 = 1.06 * z1;
    const std::string frame = dec(W) + ":" + dec(H);
    return "[" + in + "]split=3[" + out + "a][" + out + "b][" + out + "c];[" + out + "b]scale=" + dec(even(W * z1)) +
           ":" + dec(even(H * z1)) + ",crop=" + frame + ",gblur=sigma=" + format_expr_number(4.0 * w.intensity + 2.0) +
           "[" + out + "z1];[" + out + "c]scale=" + dec(even(W * z2)) + ":" + dec(even(H * z2)) + ",crop=" + frame +
           ",gblur=sigma=" + format_expr_number(6.0 * w.intensity + 4.0) + "[" + out + "z2];[" + out + "z1][" + out +
           "z2]blend=all_mode=average[" + out + "zz];[" + out + "a][" + out + "zz]blend=all_mode=average:enable='" +
           w.text + "'[" + out + "]";
}

std::string desaturate(const std::string& in, const std::string& out, const Window& w) {
    return "[" + in + "]hue=s=" + format_expr_number(std::clamp(1.0 - w.intensity, 0.0, 1.0)) + ":enable='" + w.text +
           "'[" + out + "]";
}

}  // namespace

std::string scene_effect_filters(const std::vector<timeline::Effect>& effects, std::string_view in, std::uint32_t W,
                                 std::uint32_t H, std::uint32_t fps, double scene_sec,
                                 std::vector<std::string>& chains) {
    std::string current(in);
    for (std::size_t i = 0; i < effects.size(); ++i) {
        const timeline::Effect& effect = effects[i];
        const Window w = window_of(effect, scene_sec, fps);
        const std::string out = "fx" + std::to_string(i);
        switch (effect.kind) {
            case timeline::EffectKind::shake: chains.push_back(shake(current, out, W, H, w)); break;
            case timeline::EffectKind::flash: chains.push_back(flash(current, out, W, H, fps, w)); break;
            case timeline::EffectKind::lightLeak:
                chains.push_back(light_leak(current, out, W, H, fps, w, static_cast<std::uint32_t>(i)));
                break;
            case timeline::EffectKind::rgbSplit: chains.push_back(rgb_split(current, out, W, w)); break;
            case timeline::EffectKind::zoomBlur: chains.push_back(zoom_blur(current, out, W, H, w)); break;
            case timeline::EffectKind::desaturate: chains.push_back(desaturate(current, out, w)); break;
        }
        current = out;
    }
    return current;
}

std::string light_leak_filter(std::uint32_t W, std::uint32_t H, std::uint32_t fps, double length_sec, double strength,
                              std::uint32_t seed) {
    const double x0 = ((seed % 5) * 0.12 + 0.15) * W;
    const double y0 = 0.25 * H;
    const double x1 = 0.95 * W;
    const double y1 = ((seed % 3) * 0.08 + 0.7) * H;
    const double fin = std::max(0.4 * length_sec, 0.04);
    const double fade_out = 1.2 * fin;
    const double fade_out_start = std::max(length_sec - fade_out, fin);
    const std::string s = std::to_string(seed);
    // The leak's own brightness, curved and boosted, becomes its opacity.
    return "gradients=s=" + dec(W) + "x" + dec(H) + ":r=" + dec(fps) + ":d=" + format_expr_number(length_sec + 0.05) +
           ":c0=0xFFF1C8:c1=0xFF9A3C:c2=0xFF5A1E:c3=0x2A0A00:nb_colors=4:type=radial:speed=0.06:x0=" +
           format_no_decimals(x0) + ":y0=" + format_no_decimals(y0) + ":x1=" + format_no_decimals(x1) +
           ":y1=" + format_no_decimals(y1) + ",format=yuva420p,split=2[lkc" + s + "][lkm" + s + "];[lkm" + s +
           "]format=gray,lut=c0='clip(pow(val/255,1.8)*255*1.15,0,255)'[lka" + s + "];[lkc" + s + "][lka" + s +
           "]alphamerge,lut=a='val*" + format_expr_number(std::clamp(strength, 0.0, 1.0)) +
           "',fade=in:st=0:d=" + format_expr_number(fin) +
           ":alpha=1,fade=out:st=" + format_expr_number(fade_out_start) + ":d=" + format_expr_number(fade_out) +
           ":alpha=1";
}

}  // namespace qb::render
