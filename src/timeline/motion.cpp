// Field tables of the camera records and the scene effect, and the default camera.
#include "timeline/motion.hpp"

#include <nlohmann/json.hpp>

namespace qb::timeline {

QB_JSON_RECORD(Camera) {
    static constexpr json::Field fields[] = {
        json::field<&Camera::zoom>("zoom"),
        json::field<&Camera::cx>("cx"),
        json::field<&Camera::cy>("cy"),
    };
    return {"Camera", fields};
}

// The order must match MotionKind, since only the position links a name to its value. The first
// name has no underscore because `static` is a C++ keyword and only the enumerator had to avoid
// it.
QB_JSON_ENUM(MotionKind) {
    static constexpr std::string_view names[] = {"static", "linear", "punchIn"};
    return {names};
}

QB_JSON_ENUM(Easing) {
    static constexpr std::string_view names[] = {"linear", "inOutSine", "outCubic", "inOutCubic"};
    return {names};
}

// Both framings are required even for a "static" motion, which shows only `from`; a missing easing
// gives inOutSine.
QB_JSON_RECORD(Motion) {
    static constexpr json::Field fields[] = {
        json::field<&Motion::kind>("kind"),
        json::field<&Motion::from>("from"),
        json::field<&Motion::to>("to"),
        json::field<&Motion::easing>("easing").with_default(),
    };
    return {"Motion", fields};
}

// Times are read as they come, without sorting, though sample_camera_path needs them ascending.
QB_JSON_RECORD(CameraKey) {
    static constexpr json::Field fields[] = {
        json::field<&CameraKey::t>("t"),
        json::field<&CameraKey::zoom>("zoom"),
        json::field<&CameraKey::cx>("cx"),
        json::field<&CameraKey::cy>("cy"),
    };
    return {"CameraKey", fields};
}

QB_JSON_ENUM(EffectKind) {
    static constexpr std::string_view names[] = {"shake", "flash", "lightLeak", "rgbSplit", "zoomBlur", "desaturate"};
    return {names};
}

QB_JSON_RECORD(Effect) {
    static constexpr json::Field fields[] = {
        json::field<&Effect::kind>("kind"),
        json::field<&Effect::start>("start"),
        json::field<&Effect::duration>("duration"),
        json::field<&Effect::intensity>("intensity").with_default(),
    };
    return {"Effect", fields};
}

// The result rests wholly on the member initialisers of Motion and Camera, so changing one of
// those also changes this camera.
Motion default_motion() { return Motion{}; }

// The copy into std::string gives the JSON value its own text; Easing::outCubic, for example,
// becomes "outCubic".
nlohmann::json easing_name(Easing easing) { return std::string(json::name_of(easing)); }

}  // namespace qb::timeline
