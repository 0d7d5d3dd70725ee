// The virtual camera of a layer (a move between two framings or a keyed path) and the timed
// effects laid over a scene.
#pragma once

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
