// The last two stages of a run: the final render, and the review that measures it with the
// quality check, repairs the three findings it can repair by itself (music too loud, a static
// shot held too long, captions outside the safe zone) with one re-edit and one re-render,
// stores the report and, outside the mixed visual mode, hands over to the repair round.
#include "pipeline/pipeline.hpp"

#include <fmt/format.h>

#include "pipeline/internal.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::pipeline {

namespace fs = std::filesystem;

namespace {

// What the automatic fixes change.
constexpr double music_step_db = 4.0;
constexpr std::string_view safe_caption_position = "0.7";
// The share of the review's progress range the re-render takes.
constexpr double rerender_from = 0.3;
constexpr double rerender_to = 0.9;

std::string review_summary_of(const production::QcReport& report, std::size_t fixes) {
    return summarize_review(report.checks_run.size(), fixes, report.issues.size(),
                            production::count_qc_errors(report.issues));
}

}  // namespace

const production::RenderInfo* last_final_render(const std::vector<production::RenderInfo>& renders) {
    for (auto it = renders.rbegin(); it != renders.rend(); ++it)
        if (it->kind == "final") return &*it;
    return nullptr;
}

std::string summarize_review(std::uint64_t checks, std::uint64_t fixes, std::uint64_t issues, std::uint64_t serious) {
    std::string out;
    auto add = [&](const std::string& item) {
        if (!out.empty()) out.append(summary_separator);
        out.append(item);
    };
    if (checks > 0) add(counted_item(checks, "check", "checks"));
    if (fixes > 0) add(counted_item(fixes, "fix", "fixes"));
    if (issues == 0)
        add("all good");
    else
        add(fmt::format("{} to resolve{}", counted_item(issues, "issue", "issues"),
                        serious > 0 ? fmt::format(" ({} serious)", serious) : std::string()));
    return out;
}

std::vector<std::string> apply_review_auto_fixes(production::Production& production,
                                                 const production::QcReport& report) {
    std::vector<std::string> texts;
    for (const auto& issue : report.issues) {
        if (issue.code == "music_too_loud") {
            production.overrides.music_db -= music_step_db;
            texts.emplace_back("Music lowered by 4 dB.");
        } else if (issue.code == "long_static_shot") {
            if (!issue.scene_id || !production.storyboard) continue;
            auto& scenes = production.storyboard->scenes;
            auto scene =
                std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == *issue.scene_id; });
            if (scene == scenes.end() || scene->camera != "static") continue;
            scene->camera = "slowPushIn";
            texts.push_back(fmt::format("{}: added a slow camera move.", scene->id));
        } else if (issue.code == "caption_safe_zone") {
            production.overrides.caption["positionY"] = std::string(safe_caption_position);
            texts.emplace_back("Captions moved into the safe zone (70 % of the height).");
        }
    }
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

std::optional<std::string> review_fix_plan_text(const StageContext& ctx) {
    auto planner = production::fix_planner();
    if (!planner) return std::nullopt;
    auto profile = run_quality_profile(ctx);
    const auto& p = ctx.production;
    return planner(production::FixPlanRequest{&p, &profile, p.settings.quality, app_state_of(ctx.job).data_dir, false})
        .summary;
}

Status run_render_stage(StageContext& ctx, double from, double to) {
    auto info = TRY(render_production_video(ctx, "final", ctx.production.settings.platform, from, to));
    jobs::append_job_log(ctx.job, "info",
                         fmt::format("Render: {:.1f} s, {} scenes new, {} from cache, encoder {}", info.duration_sec,
                                     info.scenes_rendered.size(), info.scenes_cached.size(), info.encoder));
    auto summary = join_summary_parts(std::string("Video ready"), format_duration_text(info.duration_sec));
    return finish_stage(ctx, "render", summary, false);
}

Status run_review_stage(StageContext& ctx, double from, double to) {
    auto& p = ctx.production;
    const auto* reviewed = last_final_render(p.renders);
    if (!reviewed) return fail(AppError::invalid("Nothing to review \u2013 the final render is missing."));
    if (!p.timeline) return fail(AppError::invalid("Timeline is missing."));
    // Copies: the re-render below changes the list the render lives in.
    fs::path video(reviewed->path);
    std::string profile_id = reviewed->profile_id;

    auto& state = app_state_of(ctx.job);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto ffprobe = TRY(settings::ffprobe_path(state));
    jobs::set_job_progress(ctx.job, from, "Quality check: measuring");
    auto check = neighbours().run_quality_check;
    if (!check) return fail(not_available("The quality check"));
    auto report = TRY(check(ffmpeg, ffprobe, video, *p.timeline));

    auto fixes = apply_review_auto_fixes(p, report);
    if (!fixes.empty()) {
        for (const auto& fix : fixes) jobs::append_job_log(ctx.job, "info", fmt::format("Automatic fix: {}", fix));
        // One pass: what the second measurement still finds goes into the report, not into a
        // second round of fixes.
        TRY(run_edit_stage(ctx));
        auto span = to - from;
        TRY(render_production_video(ctx, "final", profile_id, from + rerender_from * span, from + rerender_to * span));
        // The render stage's summary and times stay those of the render the run made.
        TRY(stage_record(ctx, "render"))->status = "done";
        const auto* rerendered = last_final_render(p.renders);
        if (!rerendered) return fail(AppError::other("Internal error: the new final render is not recorded."));
        report = TRY(check(ffmpeg, ffprobe, fs::path(rerendered->path), *p.timeline));
    }
    production::record_qc_fixes_applied(p, report, fixes);
    TRY(finish_stage(ctx, "review", review_summary_of(report, fixes.size()), false));

    if (p.settings.visual_mode != "mixed") {
        auto repair = neighbours().run_repair_round;
        if (!repair) return fail(not_available("The repair round after the review"));
        // The round belongs to the review: when it fails, that stage shows why (the re-edit it
        // ran has left the stages after the edit pending, so no running stage would).
        if (auto repaired = repair(ctx, ffmpeg, to); !repaired) {
            if (repaired.error().kind() != ErrorKind::Cancelled) {
                auto* review = TRY(stage_record(ctx, "review"));
                review->status = "failed";
                review->error = repaired.error().display();
                review->finished_at = base::now_rfc3339();
            }
            return repaired;
        }
    }
    if (auto text = review_fix_plan_text(ctx)) TRY(stage_record(ctx, "review"))->summary = std::move(*text);
    save_pipeline_production(ctx);
    return {};
}

}  // namespace qb::pipeline
