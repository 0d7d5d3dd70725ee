// The render step: the one way a production's timeline becomes a video file. It picks the
// export profile and the encoder, names the output, drives the renderer with the job's
// callbacks, records the render with its thumbnail and keeps the list of renders short.
#include "pipeline/pipeline.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "json/json.hpp"
#include "media/media.hpp"
#include "pipeline/internal.hpp"
#include "production/store.hpp"
#include "projects/projects.hpp"
#include "render/render.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::pipeline {

namespace fs = std::filesystem;

namespace {

// Renders of one kind kept per production; the oldest beyond this are deleted.
constexpr std::size_t kept_renders_per_kind = 3;
// The hardware encoders a final render may use, preferred first.
constexpr std::string_view preferred_encoders[] = {"h264_nvenc", "h264_qsv", "h264_amf"};
constexpr std::string_view software_encoder = "libx264";
// The thumbnail is taken at this share of the video, but no later than the cap.
constexpr double thumbnail_share = 0.3;
constexpr double thumbnail_latest_sec = 5.0;

// A non-negative integer member that fits 32 bits.
std::optional<std::uint32_t> kbps_member(const nlohmann::json& profile, std::string_view key) {
    if (!profile.is_object()) return std::nullopt;
    auto it = profile.find(key);
    // A JSON value made in code holds a positive int as a signed number; both kinds count.
    if (it == profile.end() || !it->is_number_integer()) return std::nullopt;
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
    auto value = it->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

nlohmann::json choose_export_profile(const nlohmann::json& profiles, std::string_view id) {
    if (!profiles.is_array() || profiles.empty()) return nullptr;
    for (const auto& profile : profiles) {
        if (!profile.is_object()) continue;
        auto it = profile.find("id");
        if (it != profile.end() && it->is_string() && it->get_ref<const std::string&>() == id) return profile;
    }
    return profiles.front();
}

render::RenderOptions render_options_from_profile(const nlohmann::json& profile, std::string encoder, bool preview) {
    render::RenderOptions options;
    options.encoder = std::move(encoder);
    options.video_kbps = kbps_member(profile, "videoKbps");
    options.audio_kbps = kbps_member(profile, "audioKbps").value_or(192);
    if (profile.is_object()) {
        auto it = profile.find("loudnessLufs");
        if (it != profile.end() && it->is_number()) options.loudness_lufs = it->get<double>();
    }
    options.scale = preview ? 0.5 : 1.0;
    options.fast = preview;
    return options;
}

double render_thumbnail_time(double duration_sec) {
    return std::min(thumbnail_share * duration_sec, thumbnail_latest_sec);
}

double profile_frame_scale(const nlohmann::json& profile, std::uint32_t timeline_width, std::uint32_t timeline_height) {
    // Long side against long side, so that a landscape timeline is not shrunk by the width of a
    // portrait profile of the same size.
    auto width = kbps_member(profile, "width"), height = kbps_member(profile, "height");
    if (!width || !height) return 1.0;
    const auto profile_side = std::max(*width, *height);
    const auto timeline_side = std::max(timeline_width, timeline_height);
    if (profile_side == 0 || timeline_side == 0 || profile_side >= timeline_side) return 1.0;
    return static_cast<double>(profile_side) / timeline_side;
}

std::string choose_video_encoder(const std::vector<std::string>& hardware_encoders) {
    for (auto preferred : preferred_encoders)
        if (std::find(hardware_encoders.begin(), hardware_encoders.end(), preferred) != hardware_encoders.end())
            return std::string(preferred);
    return std::string(software_encoder);
}

bool is_safe_render_kind(std::string_view kind) {
    if (kind.empty()) return false;
    return std::all_of(kind.begin(), kind.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Stored paths are not trusted: a record may name any file.
void prune_renders(production::Production& p, std::string_view kind, const fs::path& renders_dir) {
    auto of_kind = [&] {
        return static_cast<std::size_t>(
            std::count_if(p.renders.begin(), p.renders.end(), [&](const auto& r) { return r.kind == kind; }));
    };
    while (of_kind() > kept_renders_per_kind) {
        auto oldest = std::find_if(p.renders.begin(), p.renders.end(), [&](const auto& r) { return r.kind == kind; });
        fs::path video(oldest->path);
        auto thumbnail = video;
        thumbnail.replace_extension("jpg");
        p.renders.erase(oldest);
        // Failures to delete leave a stray file, never a wrong list.
        (void)projects::delete_file_inside(video, renders_dir);
        (void)projects::delete_file_inside(thumbnail, renders_dir);
    }
}

Result<production::RenderInfo> render_production_video(StageContext& ctx, std::string_view kind,
                                                       std::string_view profile_id, double from, double to) {
    auto& p = ctx.production;
    auto& state = app_state_of(ctx.job);
    // The kind becomes part of a file name; "../x" or "a/b" must not choose where it goes.
    if (!is_safe_render_kind(kind))
        return fail(AppError::invalid(
            fmt::format("Unknown render kind \u201c{}\u201d: a kind holds only letters, digits, \u201c-\u201d and "
                        "\u201c_\u201d.",
                        kind)));
    if (!p.timeline) return fail(AppError::invalid("Timeline is missing \u2013 the edit has to run first."));
    auto timeline = *p.timeline;

    auto profile = choose_export_profile(styles::export_profile_list(), profile_id);
    bool preview = kind == "preview";
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    std::string encoder(software_encoder);
    if (!preview) {
        auto hardware = ffmpeg::cached_hw_encoders(state.hw_encoders, [&]() -> Result<fs::path> { return ffmpeg; });
        encoder = choose_video_encoder(hardware);
    }
    auto options = render_options_from_profile(profile, std::move(encoder), preview);
    // A final is delivered at the profile's frame size: "Preview 540x960" is half the timeline.
    if (!preview) options.scale = profile_frame_scale(profile, timeline.width, timeline.height);

    auto id = base::new_uuid();
    auto folder = production::production_dir(state.data_dir, p.id);
    auto renders_dir = folder / "renders";
    auto output = renders_dir / fmt::format("{}-{}.mp4", kind, id.substr(0, 8));
    std::error_code ec;
    fs::create_directories(renders_dir, ec);
    if (ec) return fail(AppError::io(ec));

    render::RenderCallbacks callbacks{scaled_progress_reporter(ctx.job, from, to), job_cancel_requested(ctx.job),
                                      job_info_logger(ctx.job)};
    auto result = TRY(render::render_timeline(ffmpeg, timeline, options, p.settings.ai_label, folder / "segments",
                                              output, callbacks));

    auto thumbnail = output;
    thumbnail.replace_extension("jpg");
    // A video without a thumbnail is still a render.
    (void)ffmpeg::grab_frame_thumbnail(ffmpeg, output, render_thumbnail_time(result.duration_sec), thumbnail);
    media::allow_in_asset_scope(output);
    media::allow_in_asset_scope(thumbnail);

    production::RenderInfo info;
    info.id = id;
    info.kind = std::string(kind);
    info.path = output.string();
    info.profile_id = std::string(profile_id);
    info.duration_sec = result.duration_sec;
    info.created_at = base::now_rfc3339();
    info.scenes_rendered = std::move(result.scenes_rendered);
    info.scenes_cached = std::move(result.scenes_cached);
    info.encoder = std::move(result.encoder);
    p.renders.push_back(info);
    prune_renders(p, kind, renders_dir);

    if (auto value = json::write_value(info)) jobs::set_job_result(ctx.job, *value);
    save_pipeline_production(ctx);
    return info;
}

}  // namespace qb::pipeline
