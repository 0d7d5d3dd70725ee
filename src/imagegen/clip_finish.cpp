// The finishing pass of generated clips.
#include "imagegen/clip_finish.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "ffmpeg/ffmpeg.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/video_models.hpp"
#include "platform/platform.hpp"

namespace qb::imagegen {

namespace {

// Brings a generated clip to 24 frames per second at the finished size with ffmpeg, slowing it
// when it is shorter than its target. finish_clip drives the pass: it gets a stretch factor, an
// output format and a filter chain from the helpers, encodes to a work file, renames that and
// probes the result. The ClipEntry carries the outcome, describing either the finished clip or,
// when a step fails, the source clip again.
bool finish_is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Runs ffmpeg to its end with its output captured and dropped; true on exit code 0.
bool finish_run_ffmpeg(const std::filesystem::path& ffmpeg, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    spec.argv.push_back(ffmpeg.string());
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto child = platform::Child::start(
        spec, [](std::string_view) {}, [](std::string_view) {});
    if (!child) return false;
    return (*child)->wait().success();
}

}  // namespace

// Clips are only slowed, never sped up or cut. With a limit of 1.5, a 6 second clip for 8 seconds
// gives 1.33, and a 4 second one is capped at 1.5; 5.1 over 5 is 1.02, under the 1.05 threshold,
// and gives 1. The negated comparisons also send NaN to 1.
double clip_stretch_factor(double target_seconds, double src_seconds, double max_stretch) {
    if (!std::isfinite(target_seconds) || !(src_seconds > 0.1)) return 1.0;
    double f = std::min(max_stretch, std::max(1.0, target_seconds / src_seconds));
    if (!(f >= 1.05)) return 1.0;
    return std::round(f * 100.0) / 100.0;
}

ClipFinishFormat clip_finish_format() {
    const auto side = ffmpeg::draft_render_side();
    if (!side || *side >= static_cast<std::uint32_t>(finished_clip_height)) return {};
    // Rounds to an even number of at least 2, for example 405 to 406, because yuv420p halves both
    // dimensions for its color planes.
    const auto even = [](double v) { return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2); };
    return ClipFinishFormat{even(static_cast<double>(*side) * finished_clip_width / finished_clip_height),
                            even(static_cast<double>(*side)), true};
}

std::string clip_finish_filter(double stretch, double sharpen, const ClipFinishFormat& format) {
    std::string chain;
    // setpts spreads the frames over a longer time and minterpolate creates the ones missing at 24
    // per second. Blending mixes neighbouring frames, which costs far less than the
    // motion-compensated branch.
    if (!(stretch > 1.0))
        chain = "fps=24,";
    else if (format.blend)
        chain = fmt::format("setpts={:.3f}*PTS,minterpolate=fps=24:mi_mode=blend,", stretch);
    else
        chain = fmt::format("setpts={:.3f}*PTS,minterpolate=fps=24:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,",
                            stretch);
    // Scaling until both sides cover the target and then cropping the middle fills the frame
    // without bars or distortion. The final 0 in unsharp leaves color unsharpened.
    chain += fmt::format(
        "scale={}:{}:force_original_aspect_ratio=increase:flags=lanczos,crop={}:{},unsharp=5:5:{:.2f}:5:5:0,setsar=1,"
        "format=yuv420p",
        format.width, format.height, format.width, format.height, sharpen);
    return chain;
}

std::filesystem::path finished_clip_path(const std::filesystem::path& src_path, std::string_view key) {
    return src_path.parent_path() / fmt::format("{}.mp4", key);
}

bool finish_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe, ClipEntry& entry,
                 double target_seconds, const VideoModel& model, const std::function<void(std::string)>& log) {
    const std::filesystem::path src = entry.src_path;
    // Without its source the clip cannot be redone, so the entry stays untouched and the answer is
    // whether its current file exists.
    if (!finish_is_file(src)) return finish_is_file(entry.path);
    double stretch = clip_stretch_factor(target_seconds, entry.src_duration_sec, model.max_stretch);
    auto finished = finished_clip_path(src, entry.key);
    auto work = finished;
    // Turns "k.mp4" into "k.fin.mp4"; the name must still end in .mp4 because ffmpeg picks the
    // container from it.
    work.replace_extension("fin.mp4");
    auto finished_ok = [&]() -> bool {
        bool ran = finish_run_ffmpeg(ffmpeg, {"-hide_banner",
                                              "-loglevel",
                                              "error",
                                              "-y",
                                              "-i",
                                              src.string(),
                                              "-vf",
                                              clip_finish_filter(stretch, model.sharpen, clip_finish_format()),
                                              "-an",
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "fast",
                                              "-crf",
                                              "17",
                                              "-threads",
                                              "2",
                                              "-movflags",
                                              "+faststart",
                                              work.string()});
        std::error_code ec;
        if (!ran) {
            std::filesystem::remove(work, ec);
            return false;
        }
        // Renaming only after a successful run keeps a partial encode from appearing under the
        // finished name.
        std::filesystem::rename(work, finished, ec);
        if (ec) return false;
        auto probe = probe_clip(ffprobe, finished);
        if (!probe) return false;
        // The entry changes only once the probe has succeeded, so no failure leaves it half
        // updated.
        entry.path = finished.string();
        entry.duration_sec = probe->duration_sec;
        entry.width = probe->width;
        entry.height = probe->height;
        entry.stretch = stretch;
        return true;
    };
    if (finished_ok()) return true;
    if (log) log(fmt::format("AI video: finishing the clip of scene {} failed – the raw clip is used", entry.scene_id));
    // All the fields go back together so that path, size, length and stretch describe the same
    // file. The result is still true, since the source clip can be used.
    entry.path = entry.src_path;
    entry.duration_sec = entry.src_duration_sec;
    entry.width = entry.src_width;
    entry.height = entry.src_height;
    entry.stretch = 1.0;
    return true;
}

}  // namespace qb::imagegen
