// How a scene enters: the 22 transition kinds, shared with the storyboard, the editing styles
// and the shot and edit agents, and the transition record of a scene.
#pragma once

#include <string_view>

#include "json/json.hpp"

namespace qb::timeline {

// The transition kinds in their fixed order; the JSON name is the enumerator's spelling.
enum class TransitionKind {
    cut,
    dissolve,
    fadeBlack,
    fadeWhite,
    wipeLeft,
    wipeUp,
    slideLeft,
    slideUp,
    whip,
    zoomIn,
    blur,
    zoomThrough,
    lightLeak,
    glitch,
    circleReveal,
    diagonalWipe,
    whipBlur,
    flash,
    shapeReveal,
    stripes,
    bloom,
    paperTear,
};
QB_JSON_ENUM(TransitionKind);

// The entry of a scene; its duration is the time the scene overlaps the one before it.
struct Transition {
    TransitionKind kind = TransitionKind::cut;
    double duration = 0.0;  // seconds; 0 for a cut
    bool operator==(const Transition&) const = default;
};
QB_JSON_RECORD(Transition);

// The JSON name of a kind ("fadeBlack").
std::string_view transition_kind_name(TransitionKind kind);

// The display name of a kind ("FadeBlack"); the renderer keys its transition clip cache by it.
std::string_view transition_kind_display(TransitionKind kind);

}  // namespace qb::timeline
