// The fit of a picture into a box as ffmpeg filter text, which the renderer's layers and the
// motion graphics' reading of a scene's base picture share. Labels are given without brackets
// and written as "[label]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "timeline/layer.hpp"

namespace qb::filtergraph {

// The picture of "[in]" fitted into W x H as "[out]": cover (scaled to fill and cropped, around
// the horizontal `focus` 0 to 1 when given), contain (scaled to fit, black bars) or blurFill (the
// contained picture over a blurred, darkened cover copy; inner labels begin with `prefix`).
std::string fit_filters(timeline::LayerFit fit, std::string_view in, std::string_view out, std::uint32_t W,
                        std::uint32_t H, std::string_view prefix, std::optional<double> focus);

// The blurred, darkened and desaturated copy of a picture that fills a W x H box behind it, as
// one chain without labels: shrunk to about a quarter (at least 16 pixels, even), blurred and
// scaled back up.
std::string blurred_background_chain(std::uint32_t W, std::uint32_t H);

}  // namespace qb::filtergraph
