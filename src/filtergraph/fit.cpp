// The fit of a picture into a box as filter text.
#include "filtergraph/fit.hpp"

#include <algorithm>

#include "ffmpeg/expr.hpp"

namespace qb::filtergraph {

namespace {

// A quarter of the target, at least 16 pixels, even: the blur runs small and is scaled back up.
std::uint32_t blur_size(std::uint32_t target) {
    // For example, 854 / 4 gives 213, made even as 212, while 40 / 4 gives 10, raised to 16.
    std::uint32_t size = target / 4;
    if (size < 17) size = 16;
    return size & ~1u;
}

}  // namespace

std::string fit_filters(timeline::LayerFit fit, std::string_view in, std::string_view out, std::uint32_t W,
                        std::uint32_t H, std::string_view prefix, std::optional<double> focus) {
    const std::string I = "[" + std::string(in) + "]";
    const std::string O = "[" + std::string(out) + "]";
    const std::string size = std::to_string(W) + ":" + std::to_string(H);
    const std::string P(prefix);
    switch (fit) {
        case timeline::LayerFit::cover: {
            std::string scaled =
                I + "scale=" + size + ":force_original_aspect_ratio=increase:flags=lanczos,crop=" + size;
            // Without a focus, crop centres its window by default.
            if (!focus) return scaled + ",setsar=1" + O;
            double f = std::min(std::max(*focus, 0.0), 1.0);
            // The focus point goes to the middle of the crop window, and clip stops the window at
            // the picture's edges: with iw 3413 and ow 1080, 0.25 gives x = 313, while 0.1 would
            // be negative and becomes 0. The quotes keep the commas inside clip from ending the
            // filter.
            return scaled + ":x='clip(" + ffmpeg::format_expr_number(f) + "*iw-ow/2,0,iw-ow)':y='(ih-oh)/2',setsar=1" +
                   O;
        }
        case timeline::LayerFit::contain:
            return I + "scale=" + size + ":force_original_aspect_ratio=decrease:flags=lanczos,pad=" + size +
                   ":(ow-iw)/2:(oh-ih)/2:color=black,setsar=1" + O;
        case timeline::LayerFit::blurFill: {
            // A filter link can be read only once, so split makes one copy for the background and
            // one for the foreground. Graphs holding several of these need a different prefix for
            // each, or the inner labels collide.
            return I + "split=2[" + P + "a][" + P + "b];[" + P + "a]" + blurred_background_chain(W, H) + ",setsar=1[" +
                   P + "bg];[" + P + "b]scale=" + size +
                   ":force_original_aspect_ratio=decrease:flags=lanczos,setsar=1[" + P + "fg];[" + P + "bg][" + P +
                   "fg]overlay=(W-w)/2:(H-h)/2:format=auto" + O;
        }
    }
    return {};
}

std::string blurred_background_chain(std::uint32_t W, std::uint32_t H) {
    const std::string blur = std::to_string(blur_size(W)) + ":" + std::to_string(blur_size(H));
    // The last scale restores exactly W x H, which sets the size of the overlay's output.
    return "scale=" + blur + ":force_original_aspect_ratio=increase,crop=" + blur +
           ",gblur=sigma=5,eq=brightness=-0.16:saturation=0.9,scale=" + std::to_string(W) + ":" + std::to_string(H) +
           ":flags=bicubic";
}

}  // namespace qb::filtergraph
