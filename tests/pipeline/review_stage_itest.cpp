// The render and review stages with the real renderer on a plain scene, a fake edit builder and
// scripted quality reports: the review summary texts, the three automatic fixes with their one re-edit and
// re-render into 30-90 % of the stage's range, the stored second report, fixes that change
// nothing, a review without a final render, the repair round outside the mixed mode and the
// repair planner's summary.
#include <deque>

#include "base/base.hpp"
#include "pipeline_fixture.hpp"
#include "support/sfx_library.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::PipelineTest;
using test_support::statuses_of;

TEST(ReviewSummary, CountsChecksFixesAndIssues) {
    EXPECT_EQ(summarize_review(14, 0, 0, 0), "14 checks \u00b7 all good");
    EXPECT_EQ(summarize_review(14, 1, 3, 1), "14 checks \u00b7 1 fix \u00b7 3 issues to resolve (1 serious)");
    EXPECT_EQ(summarize_review(14, 0, 2, 0), "14 checks \u00b7 2 issues to resolve");
    EXPECT_EQ(summarize_review(1, 2, 1, 0), "1 check \u00b7 2 fixes \u00b7 1 issue to resolve");
    EXPECT_EQ(summarize_review(0, 0, 0, 0), "all good");
}

production::QcIssue issue(std::string code, std::optional<std::string> scene = std::nullopt,
                          std::string severity = "warning") {
    return production::new_qc_issue(code, severity, std::nullopt, std::nullopt, std::move(scene), code + " found",
                                    std::nullopt);
}

production::QcReport report_of(std::vector<production::QcIssue> issues, std::size_t checks = 14) {
    production::QcReport report;
    for (std::size_t i = 0; i < checks; ++i) report.checks_run.push_back(fmt::format("check{}", i));
    report.issues = std::move(issues);
    return report;
}

production::RenderInfo render_of(std::string kind, std::string path) {
    production::RenderInfo info;
    info.id = base::new_uuid();
    info.kind = std::move(kind);
    info.path = std::move(path);
    return info;
}

TEST(ReviewFixes, LastFinalRenderSearchesFromTheEnd) {
    std::vector<production::RenderInfo> renders{render_of("final", "a"), render_of("final", "b"),
                                                render_of("preview", "c")};
    ASSERT_TRUE(last_final_render(renders));
    EXPECT_EQ(last_final_render(renders)->path, "b");
    EXPECT_FALSE(last_final_render({render_of("preview", "c")}));
}

TEST(ReviewFixes, EachFixableCodeChangesTheProductionOnceAndRepeatsAreSaidOnce) {
    production::Production p;
    production::StoryScene still;
    still.id = "sc2";
    still.camera = "static";
    production::StoryScene moving;
    moving.id = "sc3";
    moving.camera = "slowPushIn";
    p.storyboard = production::Storyboard{{still, moving}};
    auto texts = apply_review_auto_fixes(
        p, report_of({issue("music_too_loud"), issue("music_too_loud"), issue("long_static_shot", "sc2"),
                      issue("long_static_shot", "sc3"), issue("long_static_shot", "sc9"), issue("long_static_shot"),
                      issue("caption_safe_zone"), issue("black_frames")}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Music lowered by 4 dB.", "sc2: added a slow camera move.",
                                               "Captions moved into the safe zone (70 % of the height)."}));
    EXPECT_EQ(p.overrides.music_db, -8.0);
    EXPECT_EQ(p.storyboard->scenes[0].camera, "slowPushIn");
    EXPECT_EQ(p.storyboard->scenes[1].camera, "slowPushIn");
    EXPECT_EQ(p.overrides.caption.at("positionY"), "0.7");

    production::Production bare;
    EXPECT_TRUE(apply_review_auto_fixes(bare, report_of({issue("long_static_shot", "sc1")})).empty());
}

class ReviewStage : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        state->hw_encoders.store({});
        qb::test::lend_sfx_library(state->data_dir);
        update_neighbours([this](Neighbours& n) {
            n.run_quality_check = [this](const fs::path&, const fs::path&, const fs::path& video,
                                         const timeline::Timeline&) -> Result<production::QcReport> {
                checked.push_back(video);
                if (reports.empty()) return fail(AppError::other("no report scripted"));
                auto report = reports.front();
                reports.pop_front();
                return report;
            };
        });
    }
    void TearDown() override {
        production::set_fix_planner({});
        PipelineTest::TearDown();
    }

    // A production the render stage has run for; every stage done, the review running.
    production::Production reviewed(const std::function<void(production::Production&)>& more = {}) {
        return make_production([&](production::Production& p) {
            p.settings.visual_mode = "mixed";
            // One plain scene, which the real renderer draws at once.
            p.timeline = test_support::colour_timeline({{"sc1", "#304050", 1.0}});
            production::StoryScene story;
            story.id = "sc1";
            story.camera = "slowPushIn";
            p.storyboard = production::Storyboard{{story}};
            for (auto& s : p.stages) s.status = "done";
            p.stages.back().status = "running";
            production::find_stage_state(p, "render")->summary = "Video ready \u00b7 3 s";
            p.renders.push_back(render_of("final", (dir.path() / "first-final.mp4").string()));
            p.renders.back().profile_id = "reels";
            if (more) more(p);
        });
    }

    // The progress lines of the renders a job made: each starts by checking its source files.
    std::vector<std::string> render_progress(const std::string& job_id) {
        std::vector<std::string> out;
        bool rendering = false;
        for (const auto& line : progress_of(job_id)) {
            if (line.ends_with(" Checking source files")) rendering = true;
            if (line.find("Quality check") != std::string::npos) rendering = false;
            if (rendering) out.push_back(line);
        }
        return out;
    }
    // How often the edit stage built a timeline in the job.
    std::size_t edits_of(const std::string& job_id) {
        auto log = log_of(job_id);
        return static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [](const std::string& line) { return line.starts_with("info: Edit: "); }));
    }
    std::size_t renders_of(const std::string& job_id) {
        auto progress = progress_of(job_id);
        return static_cast<std::size_t>(std::count_if(progress.begin(), progress.end(), [](const std::string& line) {
            return line.ends_with(" Checking source files");
        }));
    }

    std::deque<production::QcReport> reports;
    std::vector<fs::path> checked;
};

TEST_F(ReviewStage, TheRenderStageRendersTheFinalVideoForThePlatform) {
    auto p = reviewed([](production::Production& p) {
        p.settings.platform = "reels";
        p.renders.clear();
        production::find_stage_state(p, "render")->status = "running";
    });
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_render_stage(run->ctx, 0.45, 0.9));
    const auto& after = run->ctx.production;
    ASSERT_EQ(after.renders.size(), 1u);
    EXPECT_EQ(after.renders[0].kind, "final");
    EXPECT_EQ(after.renders[0].profile_id, "reels");
    EXPECT_EQ(production::find_stage_state(after, "render")->summary, "Video ready \u00b7 1 s");
    EXPECT_EQ(production::find_stage_state(after, "render")->status, "done");
    EXPECT_TRUE(fs::is_regular_file(after.renders[0].path));
    auto log = log_of(run->job_id);
    EXPECT_EQ(log.back(), fmt::format("info: Render: {:.1f} s, 1 scenes new, 0 from cache, encoder libx264",
                                      after.renders[0].duration_sec));

    // Again: the scene comes from the segment cache.
    auto again = run_of(after, "production");
    ASSERT_TRUE(run_render_stage(again->ctx, 0.45, 0.9));
    EXPECT_EQ(log_of(again->job_id).back(),
              fmt::format("info: Render: {:.1f} s, 0 scenes new, 1 from cache, encoder libx264",
                          again->ctx.production.renders.back().duration_sec));
}

TEST_F(ReviewStage, MusicTooLoudIsLoweredReEditedReRenderedAndMeasuredAgain) {
    reports = {report_of({issue("music_too_loud")}), report_of({issue("black_frames", "sc1", "error")}, 15)};
    auto p = reviewed();
    auto first_final = p.renders.back().path;
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_review_stage(run->ctx, 0.9, 1.0));

    const auto& after = run->ctx.production;
    EXPECT_EQ(after.overrides.music_db, -4.0);
    EXPECT_EQ(edits_of(run->job_id), 1u);
    EXPECT_EQ(renders_of(run->job_id), 1u);
    ASSERT_EQ(after.renders.size(), 2u);
    EXPECT_EQ(after.renders[1].profile_id, "reels");
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0], first_final);
    EXPECT_EQ(checked[1], after.renders[1].path);

    auto progress = progress_of(run->job_id);
    EXPECT_NE(std::find(progress.begin(), progress.end(), "0.90 Quality check: measuring"), progress.end());
    // The re-render reports within 30-90 % of the stage's range.
    auto rendering = render_progress(run->job_id);
    ASSERT_FALSE(rendering.empty());
    EXPECT_EQ(rendering.front(), "0.93 Checking source files");
    for (const auto& line : rendering) {
        EXPECT_GE(line, "0.93") << line;
        EXPECT_LE(line.substr(0, 4), "0.99") << line;
    }

    EXPECT_EQ(statuses_of(after), "done done done done done done done done done");
    const auto* render = production::find_stage_state(after, "render");
    EXPECT_EQ(render->summary, "Video ready \u00b7 3 s");
    EXPECT_EQ(production::find_stage_state(after, "review")->summary,
              "15 checks \u00b7 1 fix \u00b7 1 issue to resolve (1 serious)");
    ASSERT_TRUE(after.qc);
    EXPECT_EQ(after.qc->get()["fixesApplied"], json::array({"Music lowered by 4 dB."}));
    EXPECT_EQ(after.qc->get()["issues"].size(), 1u);
    EXPECT_EQ(after.qc->get()["checksRun"].size(), 15u);
    auto log = log_of(run->job_id);
    EXPECT_NE(std::find(log.begin(), log.end(), "info: Automatic fix: Music lowered by 4 dB."), log.end());
    EXPECT_EQ(stored(p.id).qc, after.qc);
}

TEST_F(ReviewStage, TwoLoudMusicFindingsLowerEightDecibelsWithOneText) {
    reports = {report_of({issue("music_too_loud"), issue("music_too_loud")}), report_of({})};
    auto p = reviewed();
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_review_stage(run->ctx, 0.9, 1.0));
    EXPECT_EQ(run->ctx.production.overrides.music_db, -8.0);
    EXPECT_EQ(run->ctx.production.qc->get()["fixesApplied"], json::array({"Music lowered by 4 dB."}));
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "review")->summary,
              "14 checks \u00b7 1 fix \u00b7 all good");
    auto log = log_of(run->job_id);
    EXPECT_EQ(std::count(log.begin(), log.end(), "info: Automatic fix: Music lowered by 4 dB."), 1);
}

TEST_F(ReviewStage, AStaticShotFindingOnAMovingSceneRendersNothing) {
    reports = {report_of({issue("long_static_shot", "sc1"), issue("flash_dip")})};
    auto p = reviewed();
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_review_stage(run->ctx, 0.9, 1.0));
    EXPECT_EQ(renders_of(run->job_id), 0u);
    EXPECT_EQ(edits_of(run->job_id), 0u);
    EXPECT_EQ(checked.size(), 1u);
    EXPECT_EQ(run->ctx.production.storyboard->scenes[0].camera, "slowPushIn");
    EXPECT_EQ(run->ctx.production.qc->get()["fixesApplied"], json::array());
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "review")->summary,
              "14 checks \u00b7 2 issues to resolve");
}

TEST_F(ReviewStage, OnlyPreviewsLeaveNothingToReview) {
    auto p = reviewed(
        [&](production::Production& p) { p.renders = {render_of("preview", (dir.path() / "p.mp4").string())}; });
    auto run = run_of(p, "production");
    auto reviewed_run = run_review_stage(run->ctx, 0.9, 1.0);
    ASSERT_FALSE(reviewed_run);
    EXPECT_EQ(reviewed_run.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(reviewed_run.error().display(), "Nothing to review \u2013 the final render is missing.");
    EXPECT_TRUE(checked.empty());

    auto no_timeline = reviewed([](production::Production& p) { p.timeline.reset(); });
    auto second = run_of(no_timeline, "production");
    auto failed = run_review_stage(second->ctx, 0.9, 1.0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Timeline is missing.");
}

TEST_F(ReviewStage, AFilmProductionNeedsTheRepairRoundAfterTheSummary) {
    reports = {report_of({}), report_of({})};
    auto p = reviewed([](production::Production& p) { p.settings.visual_mode = "cinematic"; });
    auto run = run_of(p, "production");
    auto without = run_review_stage(run->ctx, 0.9, 1.0);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().display(), "The repair round after the review is not available in this build yet.");
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "review")->summary, "14 checks \u00b7 all good");

    std::vector<std::string> repaired;
    update_neighbours([&](Neighbours& n) {
        n.run_repair_round = [&](StageContext& ctx, const fs::path&, double to) -> Status {
            repaired.push_back(fmt::format(
                "{} {:.1f}", production::find_stage_state(ctx.production, "review")->summary.value_or(""), to));
            return {};
        };
    });
    auto again = run_of(p, "production");
    ASSERT_TRUE(run_review_stage(again->ctx, 0.9, 1.0));
    EXPECT_EQ(repaired, std::vector<std::string>{"14 checks \u00b7 all good 1.0"});
}

TEST_F(ReviewStage, TheRepairPlannersCountBecomesTheSummary) {
    reports = {report_of({issue("flash_dip"), issue("black_frames")})};
    std::vector<std::string> asked;
    production::set_fix_planner([&](const production::FixPlanRequest& request) {
        asked.push_back(fmt::format("{} {}", request.quality, request.has_instruction));
        return production::FixPlan{"{}", "2 things to fix (the app can fix 1)"};
    });
    auto p = reviewed();
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_review_stage(run->ctx, 0.9, 1.0));
    EXPECT_EQ(asked, std::vector<std::string>{p.settings.quality + " false"});
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "review")->summary,
              "2 things to fix (the app can fix 1)");
    EXPECT_EQ(production::find_stage_state(stored(p.id), "review")->summary, "2 things to fix (the app can fix 1)");
}

}  // namespace
}  // namespace qb::pipeline
