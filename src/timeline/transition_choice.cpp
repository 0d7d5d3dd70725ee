/*
 * Sorts the transition kinds into families and uses them to limit how many different kinds one
 * video shows. pick_transition keeps no state between calls: it counts the kinds in the list it is
 * given, so the caller has to add each placed kind to that list for the limit to take hold. A kind
 * that would exceed the limit is replaced by a relative already in use, or by a cut.
 */
#include "timeline/transition_choice.hpp"

#include <algorithm>
#include <vector>

namespace qb::timeline {

namespace {

// A video shows at most this many different kinds besides the cut before new ones are folded
// into their families.
constexpr std::size_t vocabulary_size = 5;

}  // namespace

TransitionFamily transition_family(TransitionKind kind) {
    switch (kind) {
        case TransitionKind::cut: return TransitionFamily::cut;
        case TransitionKind::slideLeft:
        case TransitionKind::slideUp:
        case TransitionKind::whip:
        case TransitionKind::whipBlur: return TransitionFamily::motion;
        case TransitionKind::zoomIn:
        case TransitionKind::zoomThrough: return TransitionFamily::zoom;
        case TransitionKind::wipeLeft:
        case TransitionKind::wipeUp:
        case TransitionKind::circleReveal:
        case TransitionKind::diagonalWipe:
        case TransitionKind::shapeReveal:
        case TransitionKind::stripes:
        case TransitionKind::paperTear: return TransitionFamily::reveal;
        case TransitionKind::fadeWhite:
        case TransitionKind::lightLeak:
        case TransitionKind::flash:
        case TransitionKind::bloom: return TransitionFamily::light;
        case TransitionKind::dissolve:
        case TransitionKind::blur: return TransitionFamily::soft;
        case TransitionKind::glitch: return TransitionFamily::glitch;
        case TransitionKind::fadeBlack: return TransitionFamily::fadeToBlack;
    }
    // Reached only by a value outside the enum. With no default label, a compiler can warn when a
    // new kind is missing above.
    return TransitionFamily::cut;
}

TransitionKind pick_transition(TransitionKind wanted, std::span<const TransitionKind> placed) {
    if (wanted == TransitionKind::cut || wanted == TransitionKind::fadeBlack) return wanted;
    if (std::find(placed.begin(), placed.end(), wanted) != placed.end()) return wanted;
    std::vector<TransitionKind> in_use;
    // The order of first use is kept because it decides which relative wins below. A fade to black
    // counts towards the five.
    for (TransitionKind kind : placed)
        if (kind != TransitionKind::cut && std::find(in_use.begin(), in_use.end(), kind) == in_use.end())
            in_use.push_back(kind);
    if (in_use.size() < vocabulary_size) return wanted;
    const TransitionFamily family = transition_family(wanted);
    // With whip, dissolve, zoomIn, flash and glitch in use, a wanted slideLeft becomes whip, while
    // stripes finds no reveal kind and becomes a cut.
    for (TransitionKind kind : in_use)
        if (kind != TransitionKind::fadeBlack && transition_family(kind) == family) return kind;
    return TransitionKind::cut;
}

}  // namespace qb::timeline
