// The motion module's test seam. Only C++ code reaches it: no setting, environment variable or
// command leads here. Tests use it to make the installed fonts unreadable and to start the font
// cache afresh, to pin a depth model of their own and to forget what the depth pass remembered.
#pragma once

#include <functional>
#include <optional>

#include "motion/font.hpp"
#include "motion/html_overlay.hpp"

namespace qb::motion::test_seam {

// Replaces fontconfig as the finder of a candidate's file; an empty function puts it back.
using FontFileFinder = std::function<std::optional<FontFile>(const FontCandidate& candidate)>;
void set_font_file_finder(FontFileFinder finder);

// Forgets every cached font, so that the next use loads anew.
void clear_font_cache();

// Replaces the build's pinned depth model (none: the build's own again).
void set_depth_model_pin(std::optional<DepthModelPin> pin);
// Forgets the remembered model file and the time of the last failed attempt.
void forget_depth_model();

}  // namespace qb::motion::test_seam
