// Field tables of the transition and the colour grade, and the names of the transition kinds.
#include "timeline/transition.hpp"

#include <array>

#include "timeline/grade.hpp"

namespace qb::timeline {

namespace {

// Looked up by the enumerator's value, so the order must be that of TransitionKind: fadeBlack has
// the value 2 and its name is at index 2. Two swapped entries would still compile and give both
// kinds the wrong name.
constexpr std::string_view transition_names[] = {
    "cut",      "dissolve", "fadeBlack",   "fadeWhite",   "wipeLeft",  "wipeUp",    "slideLeft",    "slideUp",
    "whip",     "zoomIn",   "blur",        "zoomThrough", "lightLeak", "glitch",    "circleReveal", "diagonalWipe",
    "whipBlur", "flash",    "shapeReveal", "stripes",     "bloom",     "paperTear",
};

// Runs parallel to transition_names: the same index must mean the same kind in both tables.
constexpr std::string_view transition_displays[] = {
    "Cut",      "Dissolve", "FadeBlack",   "FadeWhite",   "WipeLeft",  "WipeUp",    "SlideLeft",    "SlideUp",
    "Whip",     "ZoomIn",   "Blur",        "ZoomThrough", "LightLeak", "Glitch",    "CircleReveal", "DiagonalWipe",
    "WhipBlur", "Flash",    "ShapeReveal", "Stripes",     "Bloom",     "PaperTear",
};

// Counts on paperTear being the last enumerator: its value 21 calls for 22 names. A kind added
// after it has to take its place here. Only the number of entries is compared, not their order.
static_assert(std::size(transition_names) == static_cast<std::size_t>(TransitionKind::paperTear) + 1);
static_assert(std::size(transition_displays) == std::size(transition_names));

}  // namespace

QB_JSON_ENUM(TransitionKind) { return {transition_names}; }

QB_JSON_RECORD(Transition) {
    static constexpr json::Field fields[] = {
        json::field<&Transition::kind>("kind"),
        json::field<&Transition::duration>("duration"),
    };
    return {"Transition", fields};
}

QB_JSON_RECORD(ColorGrade) {
    static constexpr json::Field fields[] = {
        json::field<&ColorGrade::brightness>("brightness").with_default(),
        json::field<&ColorGrade::contrast>("contrast").with_default(),
        json::field<&ColorGrade::saturation>("saturation").with_default(),
        json::field<&ColorGrade::temperature>("temperature").with_default(),
        json::field<&ColorGrade::vignette>("vignette").with_default(),
        json::field<&ColorGrade::grain>("grain").with_default(),
    };
    return {"ColorGrade", fields};
}

// A negative value turns into a huge index in the cast, so one comparison covers both ends, and a
// value outside the enum gives an empty view. The views point at string literals and stay valid
// for the whole run.
std::string_view transition_kind_name(TransitionKind kind) {
    auto index = static_cast<std::size_t>(kind);
    return index < std::size(transition_names) ? transition_names[index] : std::string_view{};
}

std::string_view transition_kind_display(TransitionKind kind) {
    auto index = static_cast<std::size_t>(kind);
    return index < std::size(transition_displays) ? transition_displays[index] : std::string_view{};
}

}  // namespace qb::timeline
