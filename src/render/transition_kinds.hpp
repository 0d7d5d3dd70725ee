// The filter chains of the transition kinds that need more than one xfade or overlay: the mask,
// push and zoom families, the paper tear, and the kinds driven frame by frame by timed command
// scripts (blur, light leak, glitch). Every builder appends chains that read "[a]" (the outgoing
// picture) and "[b]" (the incoming one) and end in "[x]"; the clip job around them adds the
// input chains and the closing chain that makes exactly n frames. Command scripts are named by
// bare file name: ffmpeg runs in the work folder they are written to. Every filter and option
// used here exists in ffmpeg 5.1, whose sendcmd reads one "TIME TARGET COMMAND ARG;" a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::render {

// The values of one boundary that every transition kind reads.
struct TransitionValues {
    std::uint64_t n = 1;      // the clip's frames
    std::uint64_t a_len = 0;  // frames of the outgoing segment
    std::uint32_t W = 0;
    std::uint32_t H = 0;
    std::uint32_t fps = 0;
    double dur = 0.0;
    double last = 1.0;
    std::uint64_t half = 1;
    std::string stem;
};

// A timed command script a kind writes into the work folder: bare name and text.
using CommandFile = std::pair<std::string, std::string>;

// A quarter of a side (16 when that is below 17), even: the size masks and glows are drawn at.
std::uint32_t quarter_side(std::uint32_t side);

// A soft-edged luma mask that grows over the frame and reveals the incoming picture, which
// settles from a slight zoom, with a warm rim of light along the mask's edge.
struct MaskTransitionParams {
    int shape = 0;           // 0 rounded box, 1 circle, 2 diagonal, 3 from the right, 4 from the bottom, 5 stripes
    double push = 0.0;       // extra zoom of the incoming picture at the start
    double glow = 0.0;       // strength of the rim light
    double softness = 0.01;  // width of the mask's soft edge, as a share of the frame
};
void transition_mask_filters(std::vector<std::string>& chains, const MaskTransitionParams& params, std::uint32_t W,
                             std::uint32_t H, std::uint32_t fps, std::uint64_t n);

// Both pictures slide across a black base with an eased motion, each blurred along the motion by
// per-frame commands written to "{stem}_pba.cmd" and "{stem}_pbb.cmd"; when the outgoing picture
// travels less than the whole distance it also darkens ("{stem}_pdim.cmd") under a shadow band.
// `sigma_1080` is the largest blur at width 1080, `snap` the weight of the quintic ease against
// the cubic one, `travel` the share of the distance the outgoing picture moves.
void push_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                             std::uint32_t H, std::uint32_t fps, std::uint64_t n, bool vertical, double sigma_1080,
                             double snap, double travel, std::string_view stem);

// The outgoing picture zooms in, the incoming one zooms out from a close-up and fades in, and a
// stack of scaled copies at quarter size adds a radial zoom blur around the middle of the clip.
struct ZoomTransitionParams {
    double blur_in = 0.0;   // share of the clip where the blur starts to fade in (0..0.49)
    double blur_out = 1.0;  // share of the clip where it has faded out (0.51..1)
    double out_zoom = 0.0;
    double out_power = 1.0;
    double in_zoom = 0.0;
    double in_power = 1.0;
    double in_fade = 0.0;  // the incoming fade's length as a share of the clip
    double spread = 0.0;   // extra scale of the largest copy
    int copies = 2;        // copies in the blur stack, at least 2 are used
    double blur_alpha = 1.0;
};
void zoom_transition_filters(std::vector<std::string>& chains, std::uint32_t W, std::uint32_t H, std::uint32_t fps,
                             std::uint64_t n, const ZoomTransitionParams& params);

// A ragged, slanted tear line sweeping across the outgoing picture, with a paper-coloured rim and
// a shadow on the incoming picture.
void paper_tear_filters(std::vector<std::string>& chains, std::uint32_t W, std::uint32_t H, std::uint32_t fps,
                        std::uint64_t n);

// A command script that sets `parameter` of the filter instance `filter` once per output frame,
// rising from 0 to `peak` at the middle of n frames and back to 0 at the last; empty for n = 0.
std::string sendcmd_lines(std::string_view filter, std::string_view parameter, std::uint64_t n, std::uint32_t fps,
                          double peak);

// A repeatable value in [0, 1) from a seed and a salt (a 64-bit mixer, wrapping arithmetic).
double glitch_random(std::uint64_t seed, std::uint64_t salt);

// A crossfade under a timed Gaussian blur that peaks at the middle ("{stem}_rf.cmd").
void blur_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                             std::uint32_t H, std::uint32_t fps, std::uint64_t n, std::string_view stem);
// A crossfade under a warm light leak and a timed brightening ("{stem}_lx.cmd").
void light_leak_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                                   std::uint32_t H, std::uint32_t fps, std::uint64_t n, std::string_view stem);
// A hard cut at the middle under timed colour-channel shifts ("{stem}_gl.cmd"), temporal noise
// and three horizontally displaced bands around the cut.
void glitch_transition_filters(std::vector<std::string>& chains, std::vector<CommandFile>& files, std::uint32_t W,
                               std::uint32_t H, std::uint32_t fps, std::uint64_t n, std::string_view stem);

}  // namespace qb::render
