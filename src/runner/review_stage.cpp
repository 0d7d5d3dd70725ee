// The review stage of a run: the final video measured by the quality check, the findings the
// review repairs by itself (music too loud, a static shot held too long, a still of the studio's
// without motion, captions outside the safe zone) with one re-edit and one re-render, the stored
// report and, outside the mixed visual mode, the repair round.
#include "runner/runner.hpp"

#include <fmt/format.h>

#include "base/base.hpp"
#include "motion_design/component_rules.hpp"
#include "production/store.hpp"
#include "render/quality_check.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

namespace fs = std::filesystem;

namespace {

using pipeline::StageContext;

// The share of the review's progress range the re-render takes.
constexpr double rerender_from = 0.3;
constexpr double rerender_to = 0.9;

std::string review_summary_of(const production::QcReport& report, std::size_t fixes) {
    return pipeline::summarize_review(report.checks_run.size(), fixes, report.issues.size(),
                                      production::count_qc_errors(report.issues));
}

}  // namespace

Result<production::QcReport> check_final_video(const jobs::JobContext& job, const fs::path& ffmpeg,
                                               const fs::path& ffprobe, const fs::path& video,
                                               const timeline::Timeline& timeline) {
    return render::run_quality_check(ffmpeg, ffprobe, video, timeline, motion_design::installed_component_rules(),
                                     [&job] { return job.cancel_requested(); });
}

Result<production::QcReport> check_production_video(const StageContext& ctx, const fs::path& ffmpeg,
                                                    const fs::path& ffprobe, const fs::path& video) {
    auto report = TRY(check_final_video(ctx.job, ffmpeg, ffprobe, video, *ctx.production.timeline));
    report.checks_run.emplace_back("asked_length");
    if (auto issue = render::asked_length_issue(report.duration_sec, ctx.production.settings.duration_sec))
        report.issues.push_back(std::move(*issue));
    if (is_top_list(ctx.production)) {
        report.checks_run.emplace_back("countdown");
        for (auto& issue : countdown_issues(ctx.production)) report.issues.push_back(std::move(issue));
    }
    return report;
}

namespace {

// The repair round renders a new final after the quality check measured the one before it. The
// report must be of the video the production shows, so a final the round made is measured too,
// before the production reads as reviewed, and its findings replace those of the old one (the
// fixes applied, the reviewer's verdict and the round's repairs stay beside them).
Status measure_repaired_final(StageContext& ctx, const fs::path& ffmpeg, const fs::path& ffprobe,
                              std::string_view measured_id, std::size_t fixes, double progress) {
    const auto* repaired = pipeline::last_final_render(ctx.production.renders);
    if (!repaired || repaired->id == measured_id) return {};
    const fs::path video(repaired->path);
    jobs::set_job_progress(ctx.job, progress, "Quality check: measuring the repaired video");
    auto report = TRY(check_production_video(ctx, ffmpeg, ffprobe, video));
    jobs::append_job_log(ctx.job, "info",
                         fmt::format("Quality check of the repaired video: {}", review_summary_of(report, fixes)));
    production::replace_qc_measurement(ctx.production, report);
    pipeline::save_pipeline_production(ctx);
    return {};
}

}  // namespace

Status run_review_stage(StageContext& ctx, double from, double to) {
    auto& p = ctx.production;
    const auto* reviewed = pipeline::last_final_render(p.renders);
    if (!reviewed) return fail(AppError::invalid("Nothing to review \u2013 the final render is missing."));
    if (!p.timeline) return fail(AppError::invalid("Timeline is missing."));
    // Copies: the re-render below changes the list the render lives in.
    fs::path video(reviewed->path);
    std::string profile_id = reviewed->profile_id;

    auto& state = app_state_of(ctx.job);
    auto ffmpeg = TRY(settings::ffmpeg_path(state));
    auto ffprobe = TRY(settings::ffprobe_path(state));
    jobs::set_job_progress(ctx.job, from, "Quality check: measuring");
    auto report = TRY(check_production_video(ctx, ffmpeg, ffprobe, video));

    auto fixes = pipeline::apply_review_auto_fixes(p, report);
    // Rank cards that do not count down are numbered again by the re-edit's motion design.
    if (std::any_of(report.issues.begin(), report.issues.end(),
                    [](const auto& issue) { return issue.code == "countdown_ranks"; }))
        fixes.emplace_back("Edited again to put the countdown's rank cards in order.");
    if (!fixes.empty()) {
        for (const auto& fix : fixes) jobs::append_job_log(ctx.job, "info", fmt::format("Automatic fix: {}", fix));
        // One pass: what the second measurement still finds goes into the report, not into a
        // second round of fixes.
        TRY(rerun_edit_for_review(ctx));
        auto span = to - from;
        TRY(pipeline::render_production_video(ctx, "final", profile_id, from + rerender_from * span,
                                              from + rerender_to * span));
        // The render stage's summary and times stay those of the render the run made.
        TRY(pipeline::stage_record(ctx, "render"))->status = "done";
        const auto* rerendered = pipeline::last_final_render(p.renders);
        if (!rerendered) return fail(AppError::other("Internal error: the new final render is not recorded."));
        report = TRY(check_production_video(ctx, ffmpeg, ffprobe, fs::path(rerendered->path)));
    }
    production::record_qc_fixes_applied(p, report, fixes);
    const std::string summary = review_summary_of(report, fixes.size());
    // The final the report is of; the repair round may make another.
    const auto* measured = pipeline::last_final_render(p.renders);
    const std::string measured_id = measured ? measured->id : std::string();

    if (p.settings.visual_mode == "mixed") {
        TRY(pipeline::finish_stage(ctx, "review", summary, false));
    } else {
        // The reviewer's look at the final and its repairs are the review at work: the stage
        // shows its measurement and stays running until the round has decided, so that the page
        // names the review, not a run between steps, while the reviewer is asked.
        TRY(pipeline::stage_record(ctx, "review"))->summary = summary;
        pipeline::save_pipeline_production(ctx);
        // The round belongs to the review: when it or the measurement of the final it made fails,
        // that stage shows why (the re-edit it ran has left the stages after the edit pending,
        // so no running stage would).
        auto repaired = run_repair_round(ctx, ffmpeg, to);
        if (repaired) repaired = measure_repaired_final(ctx, ffmpeg, ffprobe, measured_id, fixes.size(), to);
        if (!repaired) {
            if (repaired.error().kind() != ErrorKind::Cancelled) {
                auto* review = TRY(pipeline::stage_record(ctx, "review"));
                review->status = "failed";
                review->error = repaired.error().display();
                review->finished_at = base::now_rfc3339();
            }
            return repaired;
        }
        // A repaired final the reviewer could not look at left the review outdated; otherwise
        // the round has ended it.
        auto* review = TRY(pipeline::stage_record(ctx, "review"));
        if (review->status == "running") {
            TRY(pipeline::finish_stage(ctx, "review", summary, false));
        } else {
            review->finished_at = base::now_rfc3339();
        }
    }
    // A countdown the re-edit could not mend is no finished top list: the production asks for
    // attention with the finding, whatever the reviewer's score.
    if (is_top_list(p) && p.qc && p.qc->get().is_object()) {
        auto left = countdown_issues(p);
        if (!left.empty()) {
            auto& qc = p.qc->get();
            auto attention = qc.contains("needsAttention") && qc["needsAttention"].is_object()
                                 ? qc["needsAttention"]
                                 : nlohmann::json{{"score", 0}, {"verdict", nullptr}, {"reasons", nlohmann::json::array()}};
            for (const auto& issue : left) attention["reasons"].push_back(issue.message);
            qc["needsAttention"] = std::move(attention);
            jobs::append_job_log(ctx.job, "warn",
                                 fmt::format("The countdown is still wrong after the repair: {} – the video is marked "
                                             "\"needs attention\"",
                                             left.front().message));
        }
    }
    TRY(pipeline::stage_record(ctx, "review"))->summary = review_fix_plan_text(ctx);
    pipeline::save_pipeline_production(ctx);
    return {};
}

}  // namespace qb::runner
