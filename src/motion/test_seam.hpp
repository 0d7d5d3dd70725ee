// The motion module's test seam. Only C++ code reaches it: no setting, environment variable or
// command leads here. Tests use it to make the installed fonts unreadable and to start the font
// cache afresh, to pin a depth model of their own and to forget what the depth pass remembered,
// and to stand in for the browser of an overlay capture.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "motion/font.hpp"
#include "motion/html_overlay.hpp"

namespace qb::motion::test_seam {

// Replaces fontconfig as the finder of a candidate's file; an empty function puts it back.
using FontFileFinder = std::function<std::optional<FontFile>(const FontCandidate& candidate)>;
void set_font_file_finder(FontFileFinder finder);

// Forgets every cached font, so that the next use loads anew.
void clear_font_cache();

// Stands in for the browser's part of an HTML overlay capture (the browser's start, the pages'
// load and the capture), called with the scene's id, the number of the capture browser it holds
// (0 for the shared one), the folder the parts go to and the capture's cancel test; the part
// clips it answers are the capture's outcome. An empty function puts the browser back.
using OverlayCapture = std::function<Result<std::vector<std::filesystem::path>>(
    std::string_view scene, std::size_t browser, const std::filesystem::path& folder,
    const std::function<bool()>& is_cancelled)>;
void set_overlay_capture(OverlayCapture capture);

// Replaces the build's pinned depth model (none: the build's own again).
void set_depth_model_pin(std::optional<DepthModelPin> pin);
// Forgets the remembered model file and the time of the last failed attempt.
void forget_depth_model();

}  // namespace qb::motion::test_seam
