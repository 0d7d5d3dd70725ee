// The clip worker: the still, the generation by either route, the probe, the finishing pass
// and the usage line, with the shared stop flag and credit counter of a run.
#include "imagegen/clip_worker.hpp"

#include <chrono>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/images.hpp"
#include "imagegen/clip_finish.hpp"
#include "imagegen/fal_client.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace qb::imagegen {

namespace {

using Json = nlohmann::json;

constexpr std::string_view worker_cloud_label = "ORVANTE Cloud";

// Only the last extension is swapped, so "clips/k.mp4" with "mp4.part" becomes "clips/k.mp4.part".
// The part file stays in the folder of the final one, which keeps the later rename within one
// filesystem.
std::filesystem::path worker_part_path(const std::string& src_path, std::string_view extension) {
    std::filesystem::path part = src_path;
    part.replace_extension(extension);
    return part;
}

// Returns the bytes of the finished video. The service answers with a URL, so the video is first
// downloaded to a part file beside the source clip and then read back into memory; `worker_run`
// writes it out again under its own part name.
GenResult<std::string> worker_generate_cloud(const ClipWorkerInput& input, const std::string& still) {
    if (!settings::load_settings_global()) return gen_fail(GenErrorKind::Other, "Settings are not available.");
    auto session = cloud::cloud_session();
    if (!session || !session->is_signed_in()) return gen_fail(GenErrorKind::Access, "not signed in to ORVANTE Cloud");
    auto data_url = still_data_url(still);
    // The limit counts the characters of the encoded URL, while the message gives the size of the
    // raw still.
    if (data_url.size() > clip_max_data_url_chars)
        return gen_fail(GenErrorKind::Invalid,
                        fmt::format("the film still is too large to animate ({} kB)", still.size() / 1024));
    const auto& entry = input.job.entry;
    auto body = cloud_video_body(cloud::current_quality_tier(), entry.prompt, data_url, entry.seconds);
    auto result = cloud::run_cloud_job(*session, "/v1/ai/video", body, [&](std::string_view line) {
        if (input.context->log) input.context->log(std::string(line));
    });
    if (!result) return tl::unexpected(from_cloud_error(cloud::cloud_error_text(result.error())));
    // `url` points into `result`, so `result` must stay alive and unchanged until the download has
    // started. A missing or non-string "videoUrl" ends in the same error as an answer that is no
    // object.
    const Json* url = nullptr;
    if (result->is_object())
        if (auto it = result->find("videoUrl"); it != result->end() && it->is_string()) url = &*it;
    if (!url) return gen_fail(GenErrorKind::Other, "ORVANTE Cloud returned no video.");
    auto part = worker_part_path(entry.src_path, "cloud.part");
    if (auto done = cloud::download_cloud_file(url->get<std::string>(), part, cloud::file_options_for(*session)); !done)
        return gen_fail(GenErrorKind::Other, done.error().display());
    auto bytes = base::read_file(part);
    std::error_code ec;
    // The part file goes before the read is checked, so a failed read does not leave it behind
    // either.
    std::filesystem::remove(part, ec);
    if (!bytes) return gen_fail(GenErrorKind::Other, bytes.error().display());
    return std::move(*bytes);
}

GenResult<ClipEntry> worker_run(const ClipWorkerInput& input, bool cloud_route) {
    const auto started = std::chrono::steady_clock::now();
    const auto& ctx = *input.context;
    const auto& job = input.job;
    std::optional<std::string> still;
    // Only minimax gets a cropped still. When the crop fails, the job goes on with the still file
    // as it is, read below.
    if (job.model.kind == VideoModelKind::minimax) still = crop_still_to_portrait(ctx.ffmpeg, job.still);
    if (!still) {
        auto read = base::read_file(job.still);
        if (!read) return gen_fail(GenErrorKind::Other, read.error().display());
        still = std::move(*read);
    }
    // Workers of a batch run side by side, so another one may have set the flag while this one
    // prepared its still. This is the last look at the flag: a generation already under way is not
    // ended by it.
    if (input.stop && input.stop->load()) return gen_fail(GenErrorKind::Other, "skipped after a previous error");
    if (ctx.cancelled && ctx.cancelled()) return gen_fail(GenErrorKind::Other, "cancelled");

    GenResult<std::string> bytes =
        cloud_route ? worker_generate_cloud(input, *still)
                    : fal_queue_image_to_video(ctx.fal, input.fal_key, *still, job.entry.prompt, job.entry.seconds,
                                               job.model, job.entry.seed, ctx.cancelled);
    if (!bytes) return tl::unexpected(std::move(bytes).error());

    // The bytes are probed under a part name and renamed only after passing, so `src_path`
    // receives no clip that failed the probe.
    auto part = worker_part_path(job.entry.src_path, "mp4.part");
    if (auto written = base::write_file_atomic(part, *bytes); !written)
        return gen_fail(GenErrorKind::Other, written.error().display());
    auto probe = probe_clip(ctx.ffprobe, part);
    std::error_code ec;
    // `probe_clip` turns negative sizes into 0, which is why zero sides are refused here besides a
    // missing probe. A clip of 1.4 s is refused as well, one of exactly 1.5 s is kept.
    if (!probe || probe->duration_sec < 1.5 || probe->width == 0 || probe->height == 0) {
        std::filesystem::remove(part, ec);
        return gen_fail(GenErrorKind::Other,
                        fmt::format("{} returned an unreadable clip", cloud_route ? worker_cloud_label : fal_label));
    }
    std::filesystem::rename(part, job.entry.src_path, ec);
    if (ec) return gen_fail(GenErrorKind::Other, ec.message());

    // The job's entry is copied and the measurements of the source are filled in before
    // `finish_clip` receives it. The result of that call is dropped, so a clip whose finishing
    // fails still counts as made.
    ClipEntry entry = job.entry;
    entry.src_duration_sec = probe->duration_sec;
    entry.src_width = probe->width;
    entry.src_height = probe->height;
    // The cost follows the seconds of the job, not the probed length: a 5 second job that comes
    // back as 5.2 s is priced as 5.
    entry.usd = clip_usd(entry.seconds, job.model);
    entry.created_at = base::now_rfc3339();
    (void)finish_clip(ctx.ffmpeg, ctx.ffprobe, entry, job.target_seconds, job.model, ctx.log);
    // The time covers the whole job, from preparing the still to the finishing pass.
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto label = cloud_route ? worker_cloud_label : video_model_display_name(job.model.kind);
    if (ctx.log)
        ctx.log(clip_usage_line(elapsed, entry, label, cloud_route ? std::string_view() : job.model.resolution));
    return entry;
}

}  // namespace

std::optional<std::string> crop_still_to_portrait(const std::filesystem::path& ffmpeg,
                                                  const std::filesystem::path& still) {
    platform::ProcessSpec spec;
    // The quotes keep the commas inside min() from ending the filter. A 1024×1024 still gives
    // min(1024, 576) by min(1024, 1820), so the centred 576×1024 is kept; the scale step then
    // rounds odd sides down to even ones.
    spec.argv = {ffmpeg.string(),
                 "-hide_banner",
                 "-loglevel",
                 "error",
                 "-i",
                 still.string(),
                 "-vf",
                 "crop='min(iw,ih*9/16)':'min(ih,iw*16/9)',scale=trunc(iw/2)*2:trunc(ih/2)*2",
                 "-frames:v",
                 "1",
                 "-q:v",
                 "2",
                 "-f",
                 "image2pipe",
                 "-vcodec",
                 "mjpeg",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::minutes(2));
    if (!out || !out->exit.success()) return std::nullopt;
    const auto& jpeg = out->stdout_text;
    // A successful exit does not prove that a picture was written, so the output must begin with
    // the JPEG start marker. The size test comes first because the two bytes are indexed.
    if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF || static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return std::nullopt;
    return jpeg;
}

Json cloud_video_body(std::string_view tier, std::string_view prompt, std::string_view data_url,
                      std::uint32_t seconds) {
    auto chars = base::first_scalars(prompt, 4000);
    // The length is forced into 3 to 10 here, so 12 is sent as 10 and 2 as 3.
    return Json{{"quality", tier},
                {"prompt", chars},
                {"inputImage", data_url},
                {"durationSec", std::clamp<std::uint32_t>(seconds, 3, 10)},
                {"aspect", "9:16"}};
}

double clip_usd(std::uint32_t seconds, const VideoModel& model) { return clip_price_usd(model, seconds); }

std::string clip_usage_line(double elapsed_sec, const ClipEntry& entry, std::string_view label,
                            std::string_view resolution) {
    // A stretch of 1.25 adds ", slowed 1.25×"; 1.0 or less adds nothing.
    auto slowed = entry.stretch > 1.0 ? fmt::format(", slowed {:.2f}×", entry.stretch) : std::string();
    return fmt::format(
        "AI video done in {:.1f}s (input 0 / output 0 tokens, ≈ ${:.3f}, {} {} {}s {}×{} → {:.1f}s {}×{}{})",
        elapsed_sec, entry.usd, label, resolution, entry.seconds, entry.src_width, entry.src_height, entry.duration_sec,
        entry.width, entry.height, slowed);
}

// The input is taken by value, so the thread owns its job. `context` must not be null, and what
// `context`, `stop` and `credits` point to must outlive the thread; the last two may be null.
std::pair<std::uint64_t, GenResult<ClipEntry>> clip_worker_thread(ClipWorkerInput input) {
    const bool cloud_route = input.context->signed_in;
    if (cloud_route) cloud::set_cloud_scope(input.scope);
    auto result = worker_run(input, cloud_route);
    // Access and balance errors would meet the following jobs too, so they raise the shared flag
    // and workers that have not yet begun generating give up. Other errors concern this clip
    // alone.
    if (!result && (result.error().kind == GenErrorKind::Access || result.error().kind == GenErrorKind::Balance) &&
        input.stop)
        input.stop->store(true);
    if (cloud_route) {
        // This runs after a failure as well, so credits charged for a failed job are still
        // counted. It must happen on the worker's own thread, where the calls were made.
        auto charged = cloud::take_thread_credits();
        if (input.credits && charged > 0) input.credits->fetch_add(static_cast<std::uint64_t>(charged));
        cloud::set_cloud_scope(std::nullopt);
    }
    return {input.job.scene_index, std::move(result)};
}

}  // namespace qb::imagegen
