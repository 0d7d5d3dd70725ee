#include "autoedit/render_review.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "autoedit/ingest.hpp"
#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "media/media.hpp"
#include "motion_design/component_rules.hpp"
#include "pipeline/pipeline.hpp"
#include "production/store.hpp"
#include "render/quality_check.hpp"
#include "render/render.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::autoedit {

namespace fs = std::filesystem;

namespace {

// Above this many pixels (1920 x 1080) a final gets the higher bitrate.
constexpr std::uint64_t full_hd_pixels = 1920ull * 1080ull;
constexpr std::uint32_t large_frame_kbps = 16'000;
constexpr std::uint32_t frame_kbps = 10'000;
// The thumbnail is taken at this share of the video, but no later than the cap.
constexpr double thumbnail_share = 0.3;
constexpr double thumbnail_latest_sec = 3.0;
// What the automatic repairs change.
constexpr double music_step_db = 4.0;
constexpr double safe_caption_position = 0.7;
// The share of the review's progress range the re-render takes.
constexpr double rerender_from = 0.2;
constexpr double rerender_to = 0.9;

production::StageState* first_stage(production::Production& p, std::string_view name) {
    auto it = std::find_if(p.stages.begin(), p.stages.end(), [&](const auto& s) { return s.stage == name; });
    return it == p.stages.end() ? nullptr : &*it;
}

Result<production::QcReport> check_video(const fs::path& ffmpeg, const fs::path& ffprobe, const fs::path& video,
                                         const timeline::Timeline& timeline) {
    // The review runs inside the edit's job: its cancel ends the check's ffmpeg runs too, also
    // those of the check's own thread, which is why the job is taken here and not looked up there.
    const auto* job = jobs::current_job();
    return render::run_quality_check(ffmpeg, ffprobe, video, timeline, motion_design::installed_component_rules(),
                                     [job] { return job && job->cancel_requested(); });
}

}  // namespace

render::RenderOptions autoedit_render_options(std::uint32_t width, std::uint32_t height, std::string encoder) {
    render::RenderOptions options;
    options.encoder = std::move(encoder);
    const auto pixels = static_cast<std::uint64_t>(width) * height;
    options.video_kbps = pixels > full_hd_pixels ? large_frame_kbps : frame_kbps;
    options.audio_kbps = 192;
    options.loudness_lufs = -14.0;
    options.scale = 1.0;
    options.fast = false;
    return options;
}

Result<production::RenderInfo> run_render_step(AutoEdit& project, StepContext& ctx, StepRange range,
                                               const std::optional<timeline::Timeline>& replacement) {
    if (!project.production_id)
        return fail(AppError::invalid("Timeline missing \u2013 run the Building timeline step."));
    auto p = TRY(production::load_production(ctx.state, *project.production_id));
    if (!p.timeline) return fail(AppError::invalid("The video has no timeline."));
    const timeline::Timeline timeline = replacement ? *replacement : *p.timeline;
    const fs::path ffmpeg = TRY(settings::ffmpeg_path(ctx.state));

    // The list of hardware encoders is filled once per process; the final prefers NVENC.
    (void)pick_h264_encoder(ctx.state);
    const auto encoder = pipeline::choose_video_encoder(
        ffmpeg::cached_hw_encoders(ctx.state.hw_encoders, [&]() -> Result<fs::path> { return ffmpeg; }));
    const auto options = autoedit_render_options(timeline.width, timeline.height, encoder);

    const std::string id = base::new_uuid().substr(0, 8);
    const fs::path folder = production::production_dir(ctx.state.data_dir, p.id);
    const fs::path renders_dir = folder / "renders";
    const fs::path output = renders_dir / fmt::format("final-{}.mp4", id);
    std::error_code ec;
    fs::create_directories(renders_dir, ec);
    if (ec) return fail(AppError::io(ec));

    const auto started = fs::file_time_type::clock::now();
    render::RenderCallbacks callbacks{
        [&ctx, range](double fraction, std::string_view message) { ctx.progress(range.at(fraction), message); },
        ctx.is_cancelled, ctx.log};
    auto made = TRY(render::render_timeline(ffmpeg, timeline, options, p.settings.ai_label, folder / "segments", output,
                                            callbacks));

    fs::path thumbnail = output;
    thumbnail.replace_extension("jpg");
    // A video without a thumbnail is still a render.
    (void)ffmpeg::grab_frame_thumbnail(ffmpeg, output,
                                       std::min(thumbnail_share * made.duration_sec, thumbnail_latest_sec), thumbnail);
    if (ctx.app) {
        media::allow_in_asset_scope(output);
        media::allow_in_asset_scope(thumbnail);
    }

    production::RenderInfo info;
    info.id = id;
    info.kind = "final";
    info.path = output.string();
    info.profile_id = timeline.height > timeline.width ? "tiktok" : "autoedit";
    info.duration_sec = made.duration_sec;
    info.created_at = base::now_rfc3339();
    info.scenes_rendered = std::move(made.scenes_rendered);
    info.scenes_cached = std::move(made.scenes_cached);
    info.encoder = std::move(made.encoder);
    p.renders.push_back(info);
    pipeline::prune_renders(p, "final", renders_dir);
    if (auto* stage = first_stage(p, "render")) {
        stage->status = "done";
        stage->summary = fmt::format("Video ready \u00b7 {:.1f} s", info.duration_sec);
        stage->finished_at = base::now_rfc3339();
    }
    if (replacement) p.timeline = *replacement;
    p.status = "draft";
    TRY(production::save_production(ctx.state, ctx.app, p));
    project.output_path = info.path;
    // The segments this render used are its profile's, under a name of the AI edit's own, so
    // that an export of the same video keeps them too and a new render here drops the old ones.
    production::keep_render_segments(folder, "autoedit-" + info.profile_id, started);
    auto pruned = production::prune_render_folder(folder, started);
    if (pruned.files_removed > 0)
        ctx.log(fmt::format("Render: {} old segments and frames removed ({} bytes)", pruned.files_removed,
                            pruned.bytes_removed));
    return info;
}

std::string autoedit_review_outcome(const production::QcReport& report) {
    // One line per kind of finding, however often it recurs: the kind is what the user acts on.
    std::map<std::string, bool> kinds;
    for (const auto& issue : report.issues) {
        // Notes are no issues; and the pacing rules of a made-for-short cut measure, in an edit of
        // the user's own recording, cuts that follow the speaker's words and captions that follow
        // the speaker's pace, which nothing the user can set changes. Both stay in the report.
        if (issue.severity == "info" || issue.code == "timing") continue;
        auto& serious = kinds[issue.code];
        serious = serious || issue.severity == "error";
    }
    if (kinds.empty()) return "all good";
    const auto serious = std::count_if(kinds.begin(), kinds.end(), [](const auto& kind) { return kind.second; });
    return fmt::format("{} to resolve ({} serious)", pipeline::counted_item(kinds.size(), "issue", "issues"), serious);
}

std::vector<std::string> apply_autoedit_repairs(timeline::Timeline& timeline, const production::QcReport& report) {
    std::vector<std::string> notes;
    for (const auto& issue : report.issues) {
        if (issue.code == "music_too_loud") {
            for (auto& clip : timeline.audio)
                if (clip.kind == timeline::AudioKind::music) clip.volume_db -= music_step_db;
            notes.emplace_back("Music lowered by 4 dB.");
        } else if (issue.code == "caption_safe_zone") {
            if (timeline.captions) timeline.captions->style.position_y = safe_caption_position;
            notes.emplace_back("Captions moved into the safe zone (70 % of the height).");
        }
    }
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    return notes;
}

production::StageState* find_review_stage(production::Production& production) {
    return first_stage(production, "review");
}

Status run_render_body(AutoEdit& project, StepContext& ctx, StepRange range) {
    auto info = TRY(run_render_step(project, ctx, range));
    ctx.log(fmt::format("Render: {:.1f} s, {} new scenes, {} from cache, encoder {}", info.duration_sec,
                        info.scenes_rendered.size(), info.scenes_cached.size(), info.encoder));
    finish_step(project, ctx, "render",
                fmt::format("Video ready \u00b7 {:.1f} s \u00b7 {}", info.duration_sec, info.encoder), false);
    return {};
}

Status run_review_step(AutoEdit& project, StepContext& ctx, StepRange range) {
    if (!project.production_id) return fail(AppError::invalid("Video missing."));
    if (!project.output_path) return fail(AppError::invalid("Output video missing \u2013 run Render."));
    const fs::path ffmpeg = TRY(settings::ffmpeg_path(ctx.state));
    const fs::path ffprobe = TRY(settings::ffprobe_path(ctx.state));
    auto p = TRY(production::load_production(ctx.state, *project.production_id));
    if (!p.timeline) return fail(AppError::invalid("The video has no timeline."));

    ctx.progress(range.from, "Quality check: measuring");
    auto report = TRY(check_video(ffmpeg, ffprobe, fs::path(*project.output_path), *p.timeline));

    timeline::Timeline repaired = *p.timeline;
    auto notes = apply_autoedit_repairs(repaired, report);
    // A repair that breaks the timeline's rules is dropped whole.
    if (!notes.empty() && !timeline::validate_timeline(repaired)) notes.clear();
    if (!notes.empty()) {
        for (const auto& note : notes) ctx.log(fmt::format("Automatic fix: {}", note));
        // One pass: what the second measurement still finds goes into the report, not into a
        // second round of repairs. The repaired timeline is stored with its render only.
        const StepRange rerender{range.at(rerender_from), range.at(rerender_to)};
        auto info = TRY(run_render_step(project, ctx, rerender, repaired));
        auto reloaded = TRY(production::load_production(ctx.state, *project.production_id));
        if (!reloaded.timeline) return fail(AppError::invalid("The video has no timeline."));
        report = TRY(check_video(ffmpeg, ffprobe, fs::path(info.path), *reloaded.timeline));
    }

    p = TRY(production::load_production(ctx.state, *project.production_id));
    production::record_qc_fixes_applied(p, report, notes);
    if (auto* stage = find_review_stage(p)) {
        stage->status = "done";
        stage->finished_at = base::now_rfc3339();
    }
    p.status = "ready";
    TRY(production::save_production(ctx.state, ctx.app, p));
    finish_step(project, ctx, "review",
                fmt::format("{} checks \u00b7 {} fixes \u00b7 {}", report.checks_run.size(), notes.size(),
                            autoedit_review_outcome(report)),
                false);
    return {};
}

}  // namespace qb::autoedit
