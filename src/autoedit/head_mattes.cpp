/*
 * Turns spans of speech into person mattes with measurements for text placed behind the speaker's
 * head. One column width is worked out for the whole edit, then each span is widened to whole
 * frames, its column is centred on the median face, and the matte is made unless its file is
 * already there. Each matte is then read back through ffmpeg as small grey frames, which give the
 * head top and the row outline. The outline is converted from column to source fractions before it
 * joins the result. Snapping has to come before naming, since the file name is the cache key.
 */
#include "autoedit/head_mattes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "autoedit/build/build.hpp"
#include "autoedit/person_matte.hpp"
#include "autoedit/pipeline.hpp"
#include "autoedit/store.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

// The column is this many times the shown width.
constexpr double head_column_widening = 0.72;
constexpr double head_fallback_fps = 25.0;
// A row shows the person with more than this many bright pixels.
constexpr int head_row_min_pixels = 3;
constexpr std::uint8_t head_bright_level = 128;
constexpr auto head_read_back_limit = std::chrono::seconds(60);

// A zero size becomes 1, so the aspect divisions below stay finite.
double matte_side_or_one(std::uint32_t n) { return n == 0 ? 1.0 : double(n); }

}  // namespace

// For a 1080 × 1920 output from a 1920 × 1080 source the shown width is 0.316 of the source, so
// `half` is 0.228 and `max_left` 0.544. With equal aspects 0.72 is capped at 0.5 and the column is
// the whole width.
HeadMatteColumn head_matte_column(std::uint32_t out_w, std::uint32_t out_h, std::uint32_t src_w, std::uint32_t src_h) {
    const double crop =
        matte_side_or_one(src_h) * (matte_side_or_one(out_w) / matte_side_or_one(out_h)) / matte_side_or_one(src_w);
    HeadMatteColumn column;
    column.half = std::min(std::min(crop, 1.0) * head_column_widening, 0.5);
    column.max_left = std::max(1.0 - 2.0 * column.half, 0.0);
    return column;
}

// A NaN rate fails the comparison too and gives 25, so snap_to_frames never divides by zero when
// fed from here.
double head_matte_fps(double source_fps) { return source_fps > 1.0 ? source_fps : head_fallback_fps; }

// At 25 fps, 1.01 to 2.03 becomes 1.00 to 2.04: frame 25.25 goes down to 25 and 50.75 up to 51.
std::pair<double, double> snap_to_frames(double start, double end, double fps) {
    return {std::max(std::floor(fps * start) / fps, 0.0), std::ceil(fps * end) / fps};
}

// The span 1.00 to 2.04 with a column from 0.2722 to 0.7278 gives "m-1000-2040-272-728.mp4".
std::string head_matte_file_name(double start, double end, double left, double right) {
    return fmt::format("m-{:.0f}-{:.0f}-{:.0f}-{:.0f}.mp4", start * 1000.0, end * 1000.0, left * 1000.0,
                       right * 1000.0);
}

// One pass collects each frame's top row and counts, per pixel, the frames where it is bright; the
// outline is then read from those counts. The counters are 16 bits wide, ample for the six frames
// measure_head_top asks for.
HeadTop read_head_top(std::string_view grey_frames) {
    constexpr std::size_t frame_bytes = std::size_t{head_top_frame_width} * head_top_frame_height;
    HeadTop top;
    std::vector<std::uint32_t> tops;
    // How many frames show the person at each pixel.
    std::vector<std::uint16_t> seen(frame_bytes, 0);
    std::size_t frames = 0;
    for (std::size_t at = 0; at + frame_bytes <= grey_frames.size(); at += frame_bytes, ++frames) {
        const auto* frame = reinterpret_cast<const std::uint8_t*>(grey_frames.data() + at);
        bool topped = false;
        // The scan goes on below the top row, because `seen` needs the bright pixels of every row.
        for (std::uint32_t row = 0; row < head_top_frame_height; ++row) {
            const auto* pixels = frame + std::size_t{row} * head_top_frame_width;
            long bright = 0;
            for (std::uint32_t x = 0; x < head_top_frame_width; ++x) {
                if (pixels[x] <= head_bright_level) continue;
                ++bright;
                ++seen[std::size_t{row} * head_top_frame_width + x];
            }
            if (!topped && bright > head_row_min_pixels) {
                tops.push_back(row);
                topped = true;
            }
        }
    }
    // No person leaves `rows` empty as well, not 160 empty rows.
    if (tops.empty()) return top;
    std::sort(tops.begin(), tops.end());
    top.found = true;
    // Tops 10, 20, 30 and 40 pick index 1, so row 20 and a head top of 0.125.
    top.head_top = double(tops[(tops.size() - 1) / 2]) / head_top_frame_height;
    top.rows.resize(head_top_frame_height);
    for (std::uint32_t row = 0; row < head_top_frame_height; ++row) {
        const std::uint16_t* counts = seen.data() + std::size_t{row} * head_top_frame_width;
        int first = -1, last = -1, covered = 0;
        for (std::uint32_t x = 0; x < head_top_frame_width; ++x) {
            // Of six frames a pixel needs three. Frames without a person count in `frames` too,
            // and it cannot be zero here because `tops` has an entry.
            if (2 * std::size_t{counts[x]} < frames) continue;
            if (first < 0) first = int(x);
            last = int(x);
            ++covered;
        }
        if (covered > head_row_min_pixels)
            top.rows[row] = {double(first) / head_top_frame_width, double(last + 1) / head_top_frame_width};
    }
    return top;
}

// The whole matte is squeezed to 96 × 160 whatever its aspect, so rows and columns remain plain
// fractions of it. Six frames at 3 per second cover about the first two seconds. A failed run
// gives a HeadTop that is not found.
HeadTop measure_head_top(const fs::path& ffmpeg, const fs::path& matte) {
    auto out =
        platform::run_process(platform::ProcessSpec{.argv = {ffmpeg.string(), "-hide_banner", "-nostdin", "-v", "error",
                                                             "-i", ffmpeg::input_file_arg(matte), "-vf",
                                                             "fps=3,scale=96:160:flags=area,format=gray", "-frames:v",
                                                             "6", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"}},
                              head_read_back_limit);
    if (!out) return {};
    return read_head_top(out->stdout_text);
}

Result<std::vector<MatteSpan>> make_head_mattes(const AutoEdit& project, StepContext& ctx,
                                                std::span<const std::pair<double, double>> spans, std::uint32_t out_w,
                                                std::uint32_t out_h, const FaceTrack* faces,
                                                const StepProgress& progress) {
    std::vector<MatteSpan> mattes;
    std::error_code ec;
    const fs::path source(project.source.path);
    if (!fs::is_regular_file(source, ec)) return mattes;
    const fs::path ffmpeg = TRY(settings::ffmpeg_path(ctx.state));
    const fs::path folder = TRY(autoedit_dir(ctx.state.data_dir, project.id)) / std::string(head_mattes_folder);

    const HeadMatteColumn column = head_matte_column(out_w, out_h, project.source.width, project.source.height);
    const double fps = head_matte_fps(project.source.fps);
    double total = 0.0;
    for (const auto& [start, end] : spans) total += end - start;
    // The floor keeps the progress division valid when the spans are empty or add up to nothing.
    total = std::max(total, 0.1);
    double done = 0.0;
    // One segmenter serves every span of the step; it ends with the step's matte work.
    MatteVision vision;

    for (const auto& [start, end] : spans) {
        const auto [s, e] = snap_to_frames(start, end, fps);
        // Without a face in the window the column sits in the middle of the picture.
        double centre = 0.5;
        if (faces)
            if (auto face = build::median_face_in_window(faces->samples, s, e)) centre = face->cx;
        // Near an edge the column is shifted, not narrowed: with `half` 0.228, a face at 0.9 would
        // start at 0.672 but is held at 0.544, so `right` is 1.
        const double left = std::min(std::max(centre - column.half, 0.0), column.max_left);
        const double right = std::min(left + 2.0 * column.half, 1.0);
        const fs::path file = folder / head_matte_file_name(s, e, left, right);

        // A cached matte skips the segmenter and the progress message, but is still measured
        // below.
        if (!fs::is_regular_file(file, ec)) {
            if (progress) progress(std::min(done / total, 0.95), head_matte_progress);
            auto matte = TRY(segment_person_matte(PersonMatteRequest{.ffmpeg = ffmpeg,
                                                                     .source = source,
                                                                     .start = s,
                                                                     .end = e,
                                                                     .fps = fps,
                                                                     .left = left,
                                                                     .right = right,
                                                                     .output = file,
                                                                     .is_cancelled = ctx.is_cancelled,
                                                                     .log = ctx.log,
                                                                     .vision = &vision}));
            // Stopping here, not skipping the span, keeps entry k of the result matched to span k.
            if (!matte) return mattes;
            if (ctx.log)
                ctx.log(
                    fmt::format("Person mask: {} frames in {:.0f} s (local, free)", matte->frames, matte->elapsed_sec));
        }
        const HeadTop top = measure_head_top(ffmpeg, file);
        // The outline in source-width fractions: the matte is the column from `left` to `right`.
        std::vector<build::PersonRow> rows;
        rows.reserve(top.rows.size());
        // A row starting at 0.25 of a column from 0.272 to 0.728 starts at 0.386 of the source.
        // Empty rows stay in place, so the index still gives the height.
        for (const build::PersonRow& row : top.rows)
            rows.push_back(row.empty()
                               ? build::PersonRow{}
                               : build::PersonRow{left + row.left * (right - left), left + row.right * (right - left)});
        mattes.push_back(MatteSpan{top.found, top.head_top, file.string(), s, e, std::move(rows)});
        // Adds the unsnapped length, the same measure `total` was summed from.
        done += end - start;
    }
    return mattes;
}

}  // namespace qb::autoedit
