// The library's two job kinds: "import_media", which probes a recorded file, stores its facts
// and makes its thumbnail, and "thumbnail", which remakes a thumbnail. Both run on the job
// workers; every change to an item is followed by one "media://update" with the item.
#include "media/media.hpp"

#include <algorithm>
#include <system_error>

#include "db/db.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "media/media_internal.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"

namespace qb::media {

namespace {

// How a codec appears in the job's summary line when the file has none of that kind.
constexpr std::string_view no_codec = "none";

std::string probe_summary(const ffmpeg::MediaProbe& probe) {
    return fmt::format("Duration {:.2f}s, {}x{}, {:.3f} fps, video {}, audio {}", probe.duration_sec.value_or(0),
                       probe.width.value_or(0), probe.height.value_or(0), probe.fps.value_or(0),
                       probe.video_codec ? std::string_view(*probe.video_codec) : no_codec,
                       probe.audio_codec ? std::string_view(*probe.audio_codec) : no_codec);
}

// Stores what the probe learnt. A file without a picture keeps no thumbnail: after a relink
// from a video to a sound file the old video's still would otherwise stand for the new file.
Status store_probe(AppState& state, std::string_view id, const ffmpeg::MediaProbe& probe, std::int64_t size_bytes) {
    auto conn = state.db.lock();
    const std::int64_t has_picture = probe.video_streams > 0 ? 1 : 0;
    TRY(
        conn->run("UPDATE media SET duration_sec = ?2, width = ?3, height = ?4, fps = ?5, video_codec = ?6, "
                  "audio_codec = ?7, audio_streams = ?8, video_streams = ?9, bit_rate = ?10, size_bytes = ?11, "
                  "probe_json = ?12, error = NULL, "
                  "thumbnail_path = CASE WHEN ?13 = 1 THEN thumbnail_path ELSE NULL END WHERE id = ?1",
                  id, probe.duration_sec, probe.width, probe.height, probe.fps, probe.video_codec, probe.audio_codec,
                  static_cast<std::int64_t>(probe.audio_streams), static_cast<std::int64_t>(probe.video_streams),
                  probe.bit_rate, size_bytes, probe.probe_json, has_picture));
    return {};
}

Result<std::string> require_media_id(const std::optional<std::string>& media_id) {
    if (!media_id) return fail(AppError::invalid("The job has no media item."));
    return *media_id;
}

}  // namespace

double thumbnail_time_sec(std::optional<double> duration_sec) {
    if (!duration_sec || !(*duration_sec > 0)) return 0;
    return std::min(*duration_sec * 0.1, 30.0);
}

Status make_media_thumbnail(const jobs::JobContext& ctx, std::string_view media_id, const std::string& path,
                            std::optional<double> duration_sec) {
    auto& state = app_state_of(ctx);
    auto ffmpeg = TRY(detail::media_tool_path(state, detail::MediaTool::ffmpeg));
    // Named by the media id alone, so a new thumbnail of the same item replaces the old one.
    auto output = state.thumbs_dir / (std::string(media_id) + ".jpg");
    TRY(ffmpeg::grab_frame_thumbnail(ffmpeg, path, thumbnail_time_sec(duration_sec), output));
    allow_in_asset_scope(output);

    std::int64_t changed = 0;
    {
        auto conn = state.db.lock();
        changed = TRY(conn->run("UPDATE media SET thumbnail_path = ?2 WHERE id = ?1", media_id, output.string()));
    }
    if (changed == 0) {
        // The item was removed while the picture was made; nothing would ever delete it.
        std::error_code ec;
        std::filesystem::remove(output, ec);
        return fail(AppError::not_found("Media item does not exist."));
    }
    jobs::append_job_log(ctx, "info", fmt::format("Thumbnail: {}", output.string()));
    auto item = TRY(load_media(state, media_id));
    emit_media_update(ctx.app, item);
    return {};
}

Status run_thumbnail_job(jobs::JobContext& ctx, const std::optional<std::string>& media_id) {
    auto id = TRY(require_media_id(media_id));
    auto& state = app_state_of(ctx);
    auto item = TRY(load_media(state, id));
    jobs::set_job_status(state, ctx.job_id, jobs::JobStatus::running);
    jobs::set_job_progress(ctx, 0.2, "Creating thumbnail");
    return make_media_thumbnail(ctx, id, item.path, item.duration_sec);
}

Status run_import_media_job(jobs::JobContext& ctx, const std::optional<std::string>& media_id) {
    auto id = TRY(require_media_id(media_id));
    auto& state = app_state_of(ctx);
    auto item = TRY(load_media(state, id));
    jobs::set_job_progress(ctx, std::nullopt, "Checking file");

    if (!detail::file_present(item.path)) {
        TRY(set_media_status(state, ctx.app, id, MediaStatus::missing, "File not found."));
        return fail(AppError::not_found(fmt::format("File not found: {}", item.path)));
    }
    // A missing tool leaves the item pending; Relink starts it again once the tool is there.
    auto ffprobe = TRY(detail::media_tool_path(state, detail::MediaTool::ffprobe));
    TRY(ctx.check_cancel());
    jobs::set_job_status(state, ctx.job_id, jobs::JobStatus::running);
    jobs::set_job_progress(ctx, 0.1, "Reading metadata (ffprobe)");

    auto probe = ffmpeg::probe_media_file(ffprobe, item.path);
    // A cancel ends the probe half-way: the item stays pending, as after any early stop.
    if (!probe && probe.error().kind() == ErrorKind::Cancelled) return fail(probe.error());
    if (!probe) {
        TRY(set_media_status(state, ctx.app, id, MediaStatus::error, probe.error().display()));
        return fail(probe.error());
    }
    jobs::append_job_log(ctx, "info", probe_summary(*probe));
    // The probe's own size is the container's idea; the file system's is what the user sees.
    TRY(store_probe(state, id, *probe, detail::file_size_or_zero(item.path)));
    // Only a file that ffprobe read is opened to the page: a link named ".mp4" may lead to a
    // text or a key, and the import stored the file it leads to.
    allow_in_asset_scope(item.path);
    if (probe->video_streams == 0 && item.thumbnail_path) projects::delete_own_file(state, *item.thumbnail_path);
    emit_media_update(ctx.app, TRY(load_media(state, id)));
    TRY(ctx.check_cancel());

    if (probe->video_streams > 0) {
        jobs::set_job_progress(ctx, 0.5, "Creating thumbnail");
        TRY(make_media_thumbnail(ctx, id, item.path, probe->duration_sec));
    }
    TRY(set_media_status(state, ctx.app, id, MediaStatus::ready));
    jobs::set_job_progress(ctx, 1.0, "Ready");
    return {};
}

void register_media_job_handlers(jobs::JobQueue& queue) {
    queue.register_handler(std::string(import_job_kind), [](jobs::JobContext& ctx, const jobs::Job& job) {
        return run_import_media_job(ctx, job.media_id);
    });
    queue.register_handler(std::string(thumbnail_job_kind), [](jobs::JobContext& ctx, const jobs::Job& job) {
        return run_thumbnail_job(ctx, job.media_id);
    });
}

void install() {
    register_setup_hook(SetupStage::allow_media_files, "media: allow library media files", allow_library_media_files);
    register_setup_hook(SetupStage::recover_media, "media: interrupted imports", recover_interrupted_imports);
    register_setup_hook(SetupStage::job_handlers, "media: job handlers",
                        [](AppState& state) { register_media_job_handlers(state.job_queue); });
}

}  // namespace qb::media
