// The one entry of a render: validate, plan, prepare the render folder, check the sources, hand
// the work to the final assembly, keep the diagnostics of a failure and clean up. Also the
// single-frame preview, which renders (or finds) one scene's segment and extracts one frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <sys/statvfs.h>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "ffmpeg/expr.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "motion/html_overlay.hpp"
#include "render/captions.hpp"
#include "render/filters.hpp"
#include "render/render.hpp"

namespace qb::render {

namespace fs = std::filesystem;

namespace {

// Moves a failed render's work folder to "last-failure" with the error and the timeline beside
// it; every failure of its own is ignored, since it never replaces the render's error. Whether
// the folder moved: when it did not, it is still where it was.
bool keep_diagnostics(const fs::path& render_dir, const fs::path& work_dir, const timeline::Timeline& timeline,
                      const AppError& error, const RenderCallbacks& callbacks) {
    const fs::path diagnostics = render_dir / "last-failure";
    std::error_code ec;
    fs::remove_all(diagnostics, ec);
    fs::rename(work_dir, diagnostics, ec);
    if (ec) return false;
    (void)base::write_file_atomic(diagnostics / "error.txt", error.display());
    auto pretty = timeline::serialize_timeline_pretty(timeline);
    (void)base::write_file_atomic(diagnostics / "timeline.json", pretty ? *pretty : std::string());
    if (callbacks.log) callbacks.log(fmt::format("Render diagnostics saved: {}", diagnostics.string()));
    return true;
}

Status create_render_dir(const fs::path& render_dir) {
    std::error_code ec;
    fs::create_directories(render_dir, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

// Sizes as the user reads them: "740 MB", "2.3 GB".
std::string size_text(std::uint64_t bytes) {
    constexpr double mb = 1'000'000.0;
    if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / (1000 * mb));
    return fmt::format("{} MB", static_cast<std::uint64_t>(std::ceil(static_cast<double>(bytes) / mb)));
}

}  // namespace

std::uint64_t render_space_needed(const FramePlan& plan, const RenderOptions& options) {
    // Without a target bitrate the encoder's quality setting decides; a tenth of a bit per pixel
    // and frame is what a busy phone video of this kind comes to, with room to spare.
    const double video_bps =
        options.video_kbps ? *options.video_kbps * 1000.0 : 0.12 * plan.out_width * plan.out_height * plan.fps;
    const double final_bytes = plan.total_sec * (video_bps + 320'000.0) / 8.0;
    // The scene segments are about as large as the final file, and so are the final's picture
    // pieces it is joined from; the sound stems are PCM.
    const double stems_bytes = plan.total_sec * 48'000 * 2 * 2 * 3;
    constexpr double work_files = 64'000'000.0;
    return static_cast<std::uint64_t>(3 * final_bytes + stems_bytes + work_files);
}

Status check_render_space(const fs::path& folder, std::uint64_t needed) {
    struct statvfs info {};
    // A file system that cannot say is not refused: the render then meets the disk as it is.
    if (::statvfs(folder.c_str(), &info) != 0) return {};
    const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (free >= needed) return {};
    return fail(AppError::other(fmt::format(
        "Not enough disk space to render this video: it needs about {} and {} is free in {}. Free up some space "
        "(e.g. delete old videos) and try again.",
        size_text(needed), size_text(free), folder.string())));
}

RenderOptions effective_render_options(RenderOptions asked, const timeline::Timeline& timeline) {
    const auto draft = ffmpeg::draft_render_side();
    if (!draft) return asked;
    const std::uint32_t side = *draft;
    const std::uint32_t long_side = std::max(timeline.width, timeline.height);
    if (long_side > side) asked.scale = std::min(asked.scale, static_cast<double>(side) / long_side);
    asked.fast = true;
    return asked;
}

Result<RenderResult> render_timeline(const fs::path& ffmpeg, const timeline::Timeline& timeline,
                                     const RenderOptions& asked, bool burn_ai_label, const fs::path& render_dir,
                                     const fs::path& output, const RenderCallbacks& callbacks) {
    TRY(timeline::validate_timeline(timeline));
    const RenderOptions options = effective_render_options(asked, timeline);
    const auto started = std::chrono::steady_clock::now();
    const FramePlan plan = scene_frame_plan(timeline, options.scale);
    TRY(create_render_dir(render_dir));
    // Before any work: a render that runs out of room half-way has spent minutes for nothing and
    // leaves the disk full for everything else.
    TRY(check_render_space(render_dir, render_space_needed(plan, options)));
    TRY(render_fonts_dir(render_dir));
    if (callbacks.progress) callbacks.progress(0.0, "Checking source files");
    const SourceMap sources = TRY(check_timeline_sources(ffmpeg, timeline));
    log::info(render_log_target, "render: sources checked at {:.2f} s",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const fs::path work_dir = TRY(render_work_dir(render_dir));

    AssemblyInputs in{ffmpeg,    timeline, options, burn_ai_label, render_dir, output,
                      callbacks, plan,     sources, work_dir,      started};
    auto result = assemble_final_video(in);
    const bool failed = !result && result.error().kind() != ErrorKind::Cancelled;
    const bool kept = failed && keep_diagnostics(render_dir, work_dir, timeline, result.error(), callbacks);
    motion::close_shared_overlay_session();
    if (std::getenv("QUILLBAY_KEEP_WORK") == nullptr) {
        std::error_code ec;
        // A folder kept as "last-failure" has moved; one that could not move goes like any other.
        if (!kept) fs::remove_all(work_dir, ec);
    }
    return result;
}

Status render_still_frame(const fs::path& ffmpeg, const timeline::Timeline& timeline, std::size_t scene,
                          const FramePlan& plan, const RenderOptions& options, const SourceMap& sources,
                          const fs::path& render_dir, const fs::path& work_dir, double t, const fs::path& image) {
    const CancelCheck never = [] { return false; };
    auto segment = TRY(
        render_scene_segment(ffmpeg, timeline, scene, plan, options, sources, render_dir, work_dir, nullptr, never));
    const double within = std::min(std::max(t - plan.starts.at(scene), 0.0), plan.durations.at(scene) - 0.5 / plan.fps);
    // The seek goes to the start of the frame that shows that instant: ffmpeg drops every frame
    // that starts before the seek point, so half a frame before the end would leave none.
    const double seek = std::floor(within * plan.fps + 1e-6) / plan.fps;
    std::vector<std::string> filters = {fmt::format("setpts=PTS-STARTPTS+{}/TB", ffmpeg::format_expr_number(t))};
    for (auto& f : grade_filters(timeline.grade)) filters.push_back(std::move(f));
    if (timeline.captions && !timeline.captions->cues.empty()) {
        // The frame shows the captions as the render burns them, plates included.
        std::vector<fs::path> segments(timeline.scenes.size());
        segments.at(scene) = segment.path;
        const auto plates = caption_plates_over_segments(ffmpeg, timeline, plan, segments);
        TRY(write_render_file(work_dir / "captions.ass", write_captions_ass(*timeline.captions, timeline.width,
                                                                            timeline.height, preset_fonts_state(),
                                                                            plates)));
        filters.push_back(fmt::format("ass=filename=captions.ass:fontsdir={}", fonts_rel_path()));
    }
    if (image.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(image.parent_path(), ec);
        if (ec) return fail(AppError::io(ec));
    }
    std::string vf;
    for (std::size_t k = 0; k < filters.size(); ++k) {
        if (k) vf += ",";
        vf += filters[k];
    }
    ffmpeg::FfmpegRun run;
    run.ffmpeg = ffmpeg;
    run.cwd = work_dir;
    run.args = {"-ss",       ffmpeg::format_expr_number(seek),
                "-i",        ffmpeg::input_file_arg(segment.path),
                "-vf",       vf,
                "-frames:v", "1",
                "-q:v",      "3",
                "-update",   "1",
                "-y",        image.string()};
    std::error_code ec;
    fs::remove(image, ec);
    TRY(ffmpeg::run_ffmpeg_with_progress(
        std::move(run), [](double) {}, never));
    if (!fs::is_regular_file(image, ec))
        return fail(AppError::tool(fmt::format("FFmpeg wrote no frame at {:.2f} s.", t)));
    return {};
}

RenderOptions frame_preview_options(const timeline::Timeline& timeline) {
    RenderOptions options;
    options.encoder = "libx264";
    options.video_kbps.reset();
    options.scale = 1.0;
    options.loudness_lufs = -14.0;
    options.audio_kbps = 128;
    options.fast = false;
    return effective_render_options(std::move(options), timeline);
}

Status render_frame_at(const fs::path& ffmpeg, const timeline::Timeline& timeline, double t, const fs::path& render_dir,
                       const fs::path& image) {
    TRY(timeline::validate_timeline(timeline));
    const RenderOptions options = frame_preview_options(timeline);
    const FramePlan plan = scene_frame_plan(timeline, options.scale);
    const double clamped =
        std::min(std::max(plan.total_sec - 0.5 / plan.fps, 0.0), std::isfinite(t) ? std::max(t, 0.0) : 0.0);
    std::size_t scene = 0;
    for (std::size_t i = plan.starts.size(); i-- > 0;)
        if (plan.starts[i] <= clamped + 1e-9) {
            scene = i;
            break;
        }
    TRY(create_render_dir(render_dir));
    TRY(render_fonts_dir(render_dir));
    const SourceMap sources = TRY(check_timeline_sources(ffmpeg, timeline));
    const fs::path work_dir = TRY(render_work_dir(render_dir));
    auto made =
        render_still_frame(ffmpeg, timeline, scene, plan, options, sources, render_dir, work_dir, clamped, image);
    motion::close_shared_overlay_session();
    std::error_code ec;
    fs::remove_all(work_dir, ec);
    return made;
}

}  // namespace qb::render
