// Film mode's picture filling, which film mode borrows from the motion design above it.
#pragma once

namespace qb {

// Lends film mode the motion design's picture filling (film mode sits below the motion design).
void install_film_picture_filling();

}  // namespace qb
