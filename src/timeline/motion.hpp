// The virtual camera of a layer (a move between two framings or a keyed path) and the timed
// effects laid over a scene.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"

namespace qb::timeline {

// One framing of a picture: zoom 1 shows all of it; cx, cy are the centre of the visible window
// as fractions of the picture's width and height.
struct Camera {
    double zoom = 1.0;
    double cx = 0.5;
    double cy = 0.5;
    bool operator==(const Camera&) const = default;
};
QB_JSON_RECORD(Camera);

// How the framing changes over a layer's time.
enum class MotionKind {
    static_,  // written "static": the `from` framing holds
    linear,   // from `from` to `to` over the layer's visible length
    punchIn,  // from `from` to `to` within the first 0.25 s, then holds `to`
};
QB_JSON_ENUM(MotionKind);

// The shape of a move: the share of the way done at each elapsed share of its time.
enum class Easing { linear, inOutSine, outCubic, inOutCubic };
QB_JSON_ENUM(Easing);

// The camera of one layer; a default-constructed Motion is the still, uncropped view that a
// layer without a motion gets.
struct Motion {
    MotionKind kind = MotionKind::static_;
    Camera from;
    Camera to;
    Easing easing = Easing::inOutSine;
    bool operator==(const Motion&) const = default;
};
QB_JSON_RECORD(Motion);

// One key of a camera path; the framing stands flat beside the time.
struct CameraKey {
    double t = 0.0;  // seconds from the layer's start
    double zoom = 1.0;
    double cx = 0.5;
    double cy = 0.5;
    bool operator==(const CameraKey&) const = default;
};
QB_JSON_RECORD(CameraKey);

// The framing of a camera path at `t` seconds from the layer's start, each of zoom, cx and cy
// interpolated on its own by monotone cubic Hermite segments (so the camera never overshoots a
// key and holds still between equal keys); the first key's framing up to the first key, the
// last key's from the last key on, nothing for an empty path. Values are not limited here.
// The keys must be in ascending time; they are not sorted.
std::optional<Camera> sample_camera_path(const std::vector<CameraKey>& keys, double t);

// One channel of a path at a time strictly inside the key times: the cubic Hermite segment of
// the keys around `t`, with the slopes of reframe_path_slopes; two keys less than 0.0001 s apart
// give the later value.
double interpolate_channel(const std::vector<double>& times, const std::vector<double>& values, double t);

// The slope (per second) at each key of one channel by the shape-preserving PCHIP rule: zero at
// local extremes and beside flat stretches, a weighted harmonic mean of the secants elsewhere,
// the three-point rule at the ends. As many slopes as the shorter list has entries; time steps
// count as at least 0.000001 s, so equal or backward times never divide by zero.
std::vector<double> reframe_path_slopes(const std::vector<double>& times, const std::vector<double>& values);

// The secant slope of each segment k in [first, last): (values[k+1] - values[k]) / steps[k],
// where steps are the already clamped time steps.
std::vector<double> secant_slopes(const std::vector<double>& values, const std::vector<double>& steps,
                                  std::size_t first, std::size_t last);

// The kinds of scene effect.
enum class EffectKind { shake, flash, lightLeak, rgbSplit, zoomBlur, desaturate };
QB_JSON_ENUM(EffectKind);

// One effect over a whole scene for a stretch of its time.
struct Effect {
    EffectKind kind = EffectKind::shake;
    double start = 0.0;      // seconds from the scene's start
    double duration = 0.0;   // seconds
    double intensity = 0.5;  // 0 weakest to 1 strongest
    bool operator==(const Effect&) const = default;
};
QB_JSON_RECORD(Effect);

// The still, uncropped camera: static, zoom 1 centred at both ends, easing inOutSine.
Motion default_motion();

// The easing as a JSON string value holding its name, for code that hands it on as JSON.
nlohmann::json easing_name(Easing easing);

}  // namespace qb::timeline
