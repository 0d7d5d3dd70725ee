// Kinetic words that stand out from the picture under them. The speaker's words of an AI edit
// are drawn over the recording itself: a pale accent or a white word over a white shirt or a lit
// window can hardly be read through its thin dark ring. After the build, each beat of the
// talkType graphics is looked at against the picture under its band, in the output frame as the
// camera cuts it, and a beat whose word colours fall under the legible contrast gets a dark
// plate behind its words, just strong enough; where even the darkest plate leaves the accent
// unreadable (a dark accent), its accent words are drawn white.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "timeline/motion.hpp"
#include "timeline/timeline.hpp"

namespace qb::autoedit {

// The colour of the plates behind kinetic words (the component's dark box colour).
inline constexpr std::uint32_t kinetic_plate_colour = 0x05070A;
// The plates tried, weakest first.
inline constexpr double kinetic_plate_least = 0.35;
inline constexpr double kinetic_plate_most = 0.9;

// One output frame's pixels, `width` × `height`, three bytes a pixel (RGB), rows from the top.
struct FramePixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgb;
};

// The picture the output shows at `src_time` of the video `source`, cut as the camera key cuts
// it and scaled to `width` × `height`; none when it cannot be read. It is called from several
// threads at once.
using OutputFrameGrab =
    std::function<std::optional<FramePixels>(const std::string& source, double src_time, const timeline::CameraKey& key,
                                             std::uint32_t width, std::uint32_t height)>;

// How one beat's words stand out: the plate opacity they need (0 for none) and the accent
// they are drawn in.
struct WordsOnPicture {
    double plate = 0.0;
    std::string accent;
    double worst = 21.0;  // the lowest contrast of a word colour over the picture, as drawn
};

// The weakest treatment that lets every colour of `colours` ("#RRGGBB"; the accent first)
// reach the legible contrast over `rgb` (region pixels, three bytes each): none, then plates
// from the least to the most, then the accent words white with no plate, then white on plates.
// The last of these when none passes.
WordsOnPicture stand_words_out(std::span<const std::uint8_t> rgb, const std::string& accent, bool accent_words,
                               bool plain_words);

// The source video shown at scene-relative time `t` of `scene` and its camera key there; none
// when no speaker layer plays then.
struct ShownSource {
    std::string path;
    double src_time = 0.0;
    timeline::CameraKey key;
};
std::optional<ShownSource> speaker_shown_at(const timeline::Scene& scene, double t);

// Gives the beats of the timeline's talkType graphics, and its titles behind the head, their
// "plate" (and "accent" where the accent gives way to white) where the picture under their band
// calls for it. `src_w` × `src_h`
// is the source's frame, `out_w` × `out_h` the output's. Returns the number of beats looked at
// and the number given a plate or a white accent.
struct KineticContrastReport {
    std::size_t beats = 0;
    std::size_t changed = 0;
};
KineticContrastReport stand_kinetic_words_out(timeline::Timeline& timeline, std::uint32_t out_w, std::uint32_t out_h,
                                              const OutputFrameGrab& grab);

// The grab of the build step: one ffmpeg run reading the frame at that time, cut through the
// key's window of a `src_w` × `src_h` source for an `out_w` × `out_h` output.
OutputFrameGrab ffmpeg_output_frame_grab(const std::filesystem::path& ffmpeg, std::uint32_t src_w, std::uint32_t src_h,
                                         std::uint32_t out_w, std::uint32_t out_h);

}  // namespace qb::autoedit
