// The body of the edit stage: the motion design step, the cuts inside downloaded clips (measured
// once per clip, so the builder can place a clip's in-point clear of them), the sound effects,
// and the timeline from the edit builder, which replaces the production's only once it is built.
// It sits in the runner because what it calls (the motion design, the installed motion catalogue,
// the edit builder) lives above the pipeline.
#include "pipeline/pipeline.hpp"
#include "runner/runner.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "edit/edit.hpp"
#include "ffmpeg/tool_location.hpp"
#include "motion_design/component_rules.hpp"
#include "pipeline/internal.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "sound/sfx.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

namespace qb::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view cut_marker = "lavfi.scd.time:";
// Two cuts closer than this are one cut seen twice (a fade, a flash).
constexpr double closest_cuts_sec = 0.2;
// The analysis runs at 160 pixels wide, far faster than real time; a run that takes longer than
// this is stuck (a network mount, a broken file) and would otherwise hold the job forever.
constexpr std::chrono::milliseconds cut_measuring_limit{std::chrono::minutes(3)};
// How often a running measurement looks at the job's cancel flag.
constexpr std::chrono::milliseconds cancel_poll{100};

std::optional<double> decimal(std::string_view token) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Whether a candidate still needs measuring: a video (anything but a picture) without cuts,
// whose file is a regular file.
bool needs_measuring(const production::SceneAsset& asset) {
    if (asset.candidate.kind == "image" || asset.cuts) return false;
    std::error_code ec;
    return !asset.path.empty() && fs::is_regular_file(fs::path(asset.path), ec);
}

struct TimelineCounts {
    std::size_t scenes = 0;
    std::size_t transitions = 0;
    std::size_t graphics = 0;
    std::size_t captions = 0;
    double length = 0.0;
};

TimelineCounts count_timeline(const timeline::Timeline& tl) {
    TimelineCounts counts;
    counts.scenes = tl.scenes.size();
    for (const auto& scene : tl.scenes) {
        counts.transitions += scene.transition_in.kind != timeline::TransitionKind::cut;
        // Only what is seen: a graphic past its scene's end or boxed outside the frame is none.
        counts.graphics += static_cast<std::size_t>(
            std::count_if(scene.graphics.begin(), scene.graphics.end(),
                          [&](const timeline::Graphic& g) { return timeline::graphic_shows(g, scene.duration); }));
    }
    counts.captions = tl.captions ? tl.captions->cues.size() : 0;
    if (!tl.scenes.empty()) counts.length = scene_start_times(tl).back() + tl.scenes.back().duration;
    return counts;
}

// The named effects and, after them, the library's recordings: the library is an extra, so a
// recording that cannot be prepared only leaves the edit fewer sounds to place.
Result<std::vector<edit::SoundFile>> prepared_sounds(const fs::path& ffmpeg, const fs::path& sfx_dir) {
    auto effects = TRY(sound::synthesize_sfx(ffmpeg, sfx_dir));
    auto foley = sound::prepare_foley_sound(ffmpeg, sfx_dir);
    std::vector<edit::SoundFile> sounds;
    sounds.reserve(effects.size() + foley.size());
    for (auto* files : {&effects, &foley})
        for (auto& file : *files) sounds.push_back(edit::SoundFile{std::move(file.name), std::move(file.path)});
    return sounds;
}

}  // namespace

std::vector<double> parse_scene_cut_times(std::string_view stderr_text) {
    std::vector<double> times;
    std::size_t start = 0;
    while (start <= stderr_text.size()) {
        auto end = stderr_text.find('\n', start);
        auto line = stderr_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? stderr_text.size() + 1 : end + 1;
        auto at = line.find(cut_marker);
        if (at == std::string_view::npos) continue;
        auto rest = line.substr(at + cut_marker.size());
        rest = rest.substr(0, rest.find(cut_marker));
        auto tokens = base::split_white(rest);
        if (tokens.empty()) continue;
        if (auto time = decimal(tokens.front())) times.push_back(*time);
    }
    return times;
}

std::vector<double> thin_cut_times(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::vector<double> kept;
    for (double t : times)
        if (kept.empty() || t - kept.back() >= closest_cuts_sec) kept.push_back(t);
    return kept;
}

std::vector<std::string> scene_cut_args(const fs::path& clip) {
    return {"-hide_banner", "-nostats", "-i", clip.string(), "-an", "-vf", "scale=160:-2,scdet=threshold=8",
            "-f",           "null",     "-"};
}

Result<std::vector<double>> measure_clip_cuts(const fs::path& ffmpeg, const fs::path& clip,
                                              std::chrono::milliseconds limit, const CancelCheck& cancelled) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    for (auto& arg : scene_cut_args(clip)) spec.argv.push_back(std::move(arg));
    std::mutex mutex;
    std::string captured;
    auto child = platform::Child::start(spec, {}, [&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        captured.append(chunk);
    });
    // An ffmpeg that cannot start finds no cut now and would find none later either.
    if (!child) return std::vector<double>{};

    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if ((*child)->wait_for(cancel_poll)) break;
        if (cancelled && cancelled()) {
            (*child)->kill();
            (*child)->wait();
            return fail(AppError::cancelled());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            (*child)->kill();
            (*child)->wait();
            break;
        }
    }
    std::string text;
    {
        std::lock_guard lock(mutex);
        text = base::utf8_lossy(captured);
    }
    return thin_cut_times(parse_scene_cut_times(text));
}

Result<std::size_t> measure_storyboard_cuts(StageContext& ctx, const fs::path& ffmpeg,
                                            std::chrono::milliseconds limit_per_clip) {
    auto& p = ctx.production;
    if (!p.storyboard) return std::size_t{0};
    auto cancelled = job_cancel_requested(ctx.job);
    std::size_t measured = 0;
    auto measure = [&](production::SceneAsset& asset) -> Status {
        if (!needs_measuring(asset)) return {};
        asset.cuts = TRY(measure_clip_cuts(ffmpeg, asset.path, limit_per_clip, cancelled));
        ++measured;
        return {};
    };
    for (auto& scene : p.storyboard->scenes) {
        if (scene.asset) TRY(measure(*scene.asset));
        for (auto& extra : scene.extra_assets) TRY(measure(extra));
    }
    if (measured > 0)
        jobs::append_job_log(ctx.job, "info",
                             fmt::format("Cuts inside downloaded videos measured ({} clips)", measured));
    return measured;
}

std::string edit_summary(const timeline::Timeline& timeline) {
    auto counts = count_timeline(timeline);
    std::vector<std::string> parts;
    if (counts.scenes > 0) parts.push_back(counted_item(counts.scenes, "scene", "scenes"));
    parts.push_back(format_duration_text(counts.length));
    if (counts.transitions > 0) parts.push_back(counted_item(counts.transitions, "transition", "transitions"));
    if (counts.graphics > 0) parts.push_back(counted_item(counts.graphics, "graphic", "graphics"));
    if (counts.captions > 0) parts.push_back(counted_item(counts.captions, "caption", "captions"));
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out.append(summary_separator);
        out.append(part);
    }
    return out;
}

Status run_edit_stage(StageContext& ctx) {
    auto& state = app_state_of(ctx.job);
    auto style = TRY(runner::load_style_with_lessons(ctx));
    run_motion_design_step(ctx, style);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    TRY(measure_storyboard_cuts(ctx, ffmpeg, cut_measuring_limit));

    auto sounds = TRY(prepared_sounds(ffmpeg, styles::sfx_library_dir(state.data_dir)));
    auto& p = ctx.production;
    auto built =
        // Which components fill the frame, how long each must stay and how its timing props fit that
        // time come from the installed motion catalogue.
        TRY(edit::build_edit_timeline(p, style, sounds, job_info_logger(ctx.job),
                                      motion_design::installed_component_catalogue()));

    auto counts = count_timeline(built);
    jobs::append_job_log(
        ctx.job, "info",
        fmt::format("Edit: {} scenes, {:.1f} s, {} transitions, {} graphics, {} captions, style {}", counts.scenes,
                    counts.length, counts.transitions, counts.graphics, counts.captions, style.name));
    auto summary = edit_summary(built);
    p.timeline = std::move(built);
    TRY(production::mark_stages_stale_from(p, "render"));
    return finish_stage(ctx, "edit", summary, false);
}

}  // namespace qb::pipeline
