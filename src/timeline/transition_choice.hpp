// Keeping the vocabulary of transitions in one video small: the families of the kinds and the
// choice both timeline builders pass every wanted transition through before placing it.
#pragma once

#include <span>

#include "timeline/transition.hpp"

namespace qb::timeline {

// The family a kind belongs to; a video that already shows one kind of a family may show that
// kind again in place of another of the same family.
enum class TransitionFamily {
    cut,
    motion,
    zoom,
    reveal,
    light,
    soft,
    glitch,
    fadeToBlack,
};

TransitionFamily transition_family(TransitionKind kind);

// The kind to place when `wanted` is asked for and `placed` holds the kinds already placed (in
// placement order, cuts and repeats included). Cuts, fades to black and kinds already shown
// pass; so does anything while fewer than five kinds other than cut are in use. After that a
// new kind becomes the first kind in use of its family (never a fade to black), or a cut.
TransitionKind pick_transition(TransitionKind wanted, std::span<const TransitionKind> placed);

}  // namespace qb::timeline
