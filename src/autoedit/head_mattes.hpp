// Person mattes for text behind the head: for each span where the edit puts a word behind the
// speaker, a grey matte video of a column around the speaker (made by segment_person_matte and
// cached under a name that holds the span and the column), and how high the person reaches in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "autoedit/build/build.hpp"
#include "autoedit/face_track.hpp"
#include "autoedit/model.hpp"
#include "base/error.hpp"

namespace qb::autoedit {

struct StepContext;

// One matte handed to the second build.
struct MatteSpan {
    bool found = false;     // some sampled frame of the matte shows the person
    double head_top = 0.0;  // the highest row showing the person, a fraction of the height from the top
    std::string path;       // the matte video
    double start = 0.0;     // source seconds, snapped down to a frame
    double end = 0.0;       // source seconds, snapped up to a frame
    // Where the person stands, row by row from the top of the source frame, in fractions of
    // the source width (see HeadTop::rows).
    std::vector<build::PersonRow> rows;
    bool operator==(const MatteSpan&) const = default;
};

// The folder of the matte files in the project folder.
inline constexpr std::string_view head_mattes_folder = "mattes";
// The build step's progress text while a matte is made.
inline constexpr std::string_view head_matte_progress =
    "Cutting out the person for the text behind the head \xE2\x80\xA6";

// The column every span of an edit shares: half its width and the furthest left edge, as
// fractions of the source width, for an output frame `out_w` × `out_h` cut from a `src_w` ×
// `src_h` source (a zero counts as 1).
struct HeadMatteColumn {
    double half = 0.5;
    double max_left = 0.0;
};
HeadMatteColumn head_matte_column(std::uint32_t out_w, std::uint32_t out_h, std::uint32_t src_w, std::uint32_t src_h);
// The frame rate of the mattes: the source's above 1, else 25.
double head_matte_fps(double source_fps);
// The span snapped outwards to whole frames of `fps` (the start never below 0).
std::pair<double, double> snap_to_frames(double start, double end, double fps);
// "m-{start ms}-{end ms}-{left ‰}-{right ‰}.mp4", each rounded to a whole number.
std::string head_matte_file_name(double start, double end, double left, double right);

// How high the person reaches in grey 96 × 160 frames laid end to end (a shorter rest is
// ignored), and where they stand. A frame's top is its first row from the top with more than 3
// pixels brighter than 128; the head top is the median of the frames' tops over 160 (of an even
// count the higher of the middle two), so that one frame where a patch of background joined
// the hair does not lift it. Not found when no frame has such a row.
// `rows` holds, for each of the 160 rows, the span from the first to the last column that is
// bright in at least half of the frames, as fractions of the width (empty where fewer than 4
// columns are): the outline the person keeps over the span, without one frame's stray blobs.
struct HeadTop {
    bool found = false;
    double head_top = 0.0;
    std::vector<build::PersonRow> rows;
};
HeadTop read_head_top(std::string_view grey_frames);
inline constexpr std::uint32_t head_top_frame_width = 96;
inline constexpr std::uint32_t head_top_frame_height = 160;

// The head top and outline of a matte video: six frames at 3 per second read back as 96 × 160
// grey.
HeadTop measure_head_top(const std::filesystem::path& ffmpeg, const std::filesystem::path& matte);

// The build step's progress reporter: a fraction of the step and the message.
using StepProgress = std::function<void(double fraction, std::string_view message)>;

// The mattes of `spans` (start, end in source seconds) in their order, reused when the file of a
// span is there. The list ends early when a matte cannot be made; empty when the source file is
// missing. Errors: ffmpeg not found, and segment_person_matte's errors (Cancelled among them).
Result<std::vector<MatteSpan>> make_head_mattes(const AutoEdit& project, StepContext& ctx,
                                                std::span<const std::pair<double, double>> spans, std::uint32_t out_w,
                                                std::uint32_t out_h, const FaceTrack* faces,
                                                const StepProgress& progress);

}  // namespace qb::autoedit
