// The render and review stages with the real renderer, the real edit builder and the real
// quality check measuring small real videos: the review summary texts, the three automatic fixes
// with their one re-edit and re-render into 30-90 % of the stage's range, the stored second
// report, fixes that change nothing, a review without a final render, the repair round outside
// the mixed mode and the repair planner's summary.
#include "base/base.hpp"
#include "finished_video_fixture.hpp"
#include "runner/runner.hpp"
#include "support/media_maker.hpp"
#include "support/sfx_library.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::FinalVideo;
using test_support::FinishedVideoTest;
using test_support::PipelineTest;
using test_support::place_final_video;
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

TEST(ReviewFixes, AStillOfTheStudiosWithoutMotionIsMovedAndNoOtherPicture) {
    auto scene_of = [](std::string id, std::string kind, std::string provider, std::string camera) {
        production::StoryScene scene;
        scene.id = std::move(id);
        scene.camera = std::move(camera);
        production::SceneAsset asset;
        asset.candidate.kind = std::move(kind);
        asset.candidate.provider = std::move(provider);
        scene.asset = asset;
        return scene;
    };
    production::ComponentSpec moving;
    moving.name = "cinematicPlate";
    // The hook: a film still on a moving plate and nothing else.
    auto plate = scene_of("sc1", "image", "generated", "slowPushIn");
    plate.visual_mode = "graphic";
    plate.components = {moving};
    // A rank card over a plate keeps its place on the plate's background.
    auto ranked = scene_of("sc6", "image", "generated", "slowPushIn");
    ranked.visual_mode = "graphic";
    production::ComponentSpec card;
    card.name = "rankCountdown";
    ranked.components = {moving, card};
    production::Production p;
    p.storyboard = production::Storyboard{
        {plate, scene_of("sc2", "image", "pexels", "static"), scene_of("sc3", "image", "user", "static"),
         scene_of("sc4", "video", "pexels", "static"), scene_of("sc5", "image", "wikimedia", "panLeft"), ranked}};
    auto texts = apply_review_auto_fixes(
        p, report_of({issue("frozen_frames", "sc1"), issue("frozen_frames", "sc1"), issue("frozen_frames", "sc2"),
                      issue("frozen_frames", "sc3"), issue("frozen_frames", "sc4"), issue("frozen_frames", "sc5"),
                      issue("frozen_frames", "sc6"), issue("frozen_frames")}));
    EXPECT_EQ(texts, (std::vector<std::string>{"sc1: added a slow camera move.", "sc2: added a slow camera move."}));
    const auto& scenes = p.storyboard->scenes;
    EXPECT_EQ(scenes[0].visual_mode, "footage");
    EXPECT_TRUE(scenes[0].components.empty());
    EXPECT_EQ(scenes[0].camera, "slowPushIn");
    EXPECT_EQ(scenes[1].camera, "slowPushIn");
    // The user's own picture and a clip stay as they were; a moving picture already moves.
    EXPECT_EQ(scenes[2].camera, "static");
    EXPECT_EQ(scenes[3].camera, "static");
    EXPECT_EQ(scenes[4].camera, "panLeft");
    EXPECT_EQ(scenes[5].components.size(), 2u);
    EXPECT_EQ(scenes[5].visual_mode, "graphic");

    // A freeze that starts in a scene's last moments is the next scene's.
    production::Production two;
    two.storyboard = production::Storyboard{{plate, plate}};
    two.storyboard->scenes[1].id = "sc2";
    two.timeline.emplace();
    for (const char* id : {"sc1", "sc2"}) {
        timeline::Scene shown;
        shown.id = id;
        shown.duration = 3.5;
        two.timeline->scenes.push_back(shown);
    }
    auto late = production::new_qc_issue("frozen_frames", "warning", 3.3, 4.9, std::string("sc1"),
                                         "Static picture with no motion 3.3\u20134.9 s.", std::nullopt);
    EXPECT_EQ(apply_review_auto_fixes(two, report_of({late})),
              (std::vector<std::string>{"sc2: added a slow camera move."}));
    EXPECT_EQ(two.storyboard->scenes[0].components.size(), 1u);
    EXPECT_TRUE(two.storyboard->scenes[1].components.empty());
}

// What a timeline shows the quality check: a scene that holds still for 7 s, captions low in the
// frame, and a voice with music as loud as itself beneath it.
struct Findings {
    bool static_shot = false;
    bool low_captions = false;
    bool loud_music = false;
};

// The review stage's summary in the first save of production `id` that has the stage done: the
// summary the stage finished with, before the repair planner's count replaced it.
std::string first_finished_review_summary(const std::vector<std::string>& saves, const std::string& id) {
    for (const auto& text : saves) {
        auto saved = json::parse(text);
        if (saved["id"] != id) continue;
        for (const auto& stage : saved["stages"])
            if (stage["stage"] == "review" && stage["status"] == "done") return stage.value("summary", "");
    }
    return "<never finished>";
}

class ReviewStage : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        state->hw_encoders.store({});
        ASSERT_TRUE(place_final_video(dir.path() / "first-final.mp4"));
        auto tone = qb::test::make_wav(dir.path(), "tone.wav", 1.0);
        ASSERT_TRUE(tone) << tone.error().display();
        tone_path = *tone;
        // The effects and library sounds come from the folder the test programs share, made once.
        qb::test::lend_sfx_library(state->data_dir);
    }

    // A production the render stage has run for; every stage done, the review running.
    production::Production reviewed(Findings findings = {},
                                    const std::function<void(production::Production&)>& more = {}) {
        return make_production([&](production::Production& p) {
            p.settings.visual_mode = "mixed";
            timeline::Timeline tl;
            tl.width = 270;
            tl.height = 480;
            timeline::Scene scene;
            scene.id = "sc1";
            scene.duration = findings.static_shot ? 7 : 1;
            timeline::Layer layer;
            layer.id = "sc1-bg";
            layer.source = timeline::LayerSourceColor{"#203040"};
            scene.layers.push_back(layer);
            tl.scenes.push_back(scene);
            if (findings.low_captions) {
                timeline::CaptionTrack captions;
                captions.style.position_y = 0.9;
                tl.captions = captions;
            }
            if (findings.loud_music)
                for (auto kind : {timeline::AudioKind::voice, timeline::AudioKind::music}) {
                    timeline::AudioClip clip;
                    clip.id = kind == timeline::AudioKind::voice ? "voice" : "music";
                    clip.kind = kind;
                    clip.path = tone_path.string();
                    clip.duration = 1.0;
                    clip.fade_out = 0.2;
                    tl.audio.push_back(clip);
                }
            p.timeline = tl;
            production::StoryScene story;
            story.id = "sc1";
            story.camera = findings.static_shot ? "static" : "slowPushIn";
            p.storyboard = production::Storyboard{{story}};
            for (auto& s : p.stages) s.status = "done";
            p.stages.back().status = "running";
            production::find_stage_state(p, "render")->summary = "Video ready \u00b7 3 s";
            p.renders.push_back(render_of("final", (dir.path() / "first-final.mp4").string()));
            p.renders.back().profile_id = "reels";
            if (more) more(p);
        });
    }

    // The codes of the stored report's findings, in its order.
    static std::vector<std::string> codes_of(const json& qc) {
        std::vector<std::string> codes;
        for (const auto& issue : qc.value("issues", json::array())) codes.push_back(issue.value("code", ""));
        return codes;
    }
    static bool has_code(const json& qc, std::string_view code) {
        auto codes = codes_of(qc);
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    // The summary the stage gives for the stored report and this many fixes.
    static std::string summary_for(const json& qc, std::uint64_t fixes) {
        std::uint64_t serious = 0;
        for (const auto& issue : qc.value("issues", json::array()))
            if (issue.value("severity", "") == "error") ++serious;
        return summarize_review(qc.value("checksRun", json::array()).size(), fixes,
                                qc.value("issues", json::array()).size(), serious);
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

    fs::path tone_path;
};

TEST_F(ReviewStage, TheRenderStageRendersTheFinalVideoForThePlatform) {
    auto p = reviewed({}, [](production::Production& p) {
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
    auto p = reviewed({.loud_music = true});
    auto run = run_of(p, "production");
    ASSERT_TRUE(runner::run_review_stage(run->ctx, 0.9, 1.0));

    const auto& after = run->ctx.production;
    EXPECT_EQ(after.overrides.music_db, -4.0);
    EXPECT_EQ(edits_of(run->job_id), 1u);
    EXPECT_EQ(renders_of(run->job_id), 1u);
    ASSERT_EQ(after.renders.size(), 2u);
    EXPECT_EQ(after.renders[1].profile_id, "reels");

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
    ASSERT_TRUE(after.qc);
    const auto& qc = after.qc->get();
    EXPECT_EQ(qc["fixesApplied"], json::array({"Music lowered by 4 dB."}));
    // The stored report is the second measurement, of the re-render: the builder made the
    // timeline again from the storyboard, which names no music, so none is measured too loud.
    EXPECT_NEAR(qc.value("durationSec", 0.0), after.renders[1].duration_sec, 0.1) << qc.dump();
    EXPECT_GT(qc.value("durationSec", 0.0), 1.5) << qc.dump();
    EXPECT_FALSE(has_code(qc, "music_too_loud")) << qc.dump();
    // The stage finishes with the report's summary; the repair planner's count of what is left
    // replaces it.
    EXPECT_EQ(first_finished_review_summary(sink->payloads(production::production_update_event), p.id),
              summary_for(qc, 1));
    EXPECT_EQ(production::find_stage_state(after, "review")->summary, "2 things to fix (2 need your description)");
    auto log = log_of(run->job_id);
    EXPECT_NE(std::find(log.begin(), log.end(), "info: Automatic fix: Music lowered by 4 dB."), log.end());
    EXPECT_EQ(stored(p.id).qc, after.qc);
}

TEST_F(ReviewStage, EveryFixableFindingOfOneMeasurementIsFixedWithOneReEditAndOneReRender) {
    auto p = reviewed({.static_shot = true, .low_captions = true, .loud_music = true});
    auto run = run_of(p, "production");
    ASSERT_TRUE(runner::run_review_stage(run->ctx, 0.9, 1.0));
    const auto& after = run->ctx.production;
    EXPECT_EQ(after.overrides.music_db, -4.0);
    EXPECT_EQ(after.overrides.caption.at("positionY"), "0.7");
    EXPECT_EQ(after.storyboard->scenes[0].camera, "slowPushIn");
    EXPECT_EQ(edits_of(run->job_id), 1u);
    EXPECT_EQ(renders_of(run->job_id), 1u);
    const auto& qc = after.qc->get();
    EXPECT_EQ(qc["fixesApplied"], json::array({"Music lowered by 4 dB.", "sc1: added a slow camera move.",
                                               "Captions moved into the safe zone (70 % of the height)."}))
        << qc.dump();
    EXPECT_EQ(first_finished_review_summary(sink->payloads(production::production_update_event), p.id),
              summary_for(qc, 3));
    EXPECT_EQ(production::find_stage_state(after, "review")->summary, "2 things to fix (2 need your description)");
    auto log = log_of(run->job_id);
    EXPECT_EQ(std::count(log.begin(), log.end(), "info: Automatic fix: Music lowered by 4 dB."), 1);
}

TEST_F(ReviewStage, AStaticShotFindingOnAMovingSceneRendersNothing) {
    auto p = reviewed({.static_shot = true},
                      [](production::Production& p) { p.storyboard->scenes[0].camera = "slowPushIn"; });
    auto run = run_of(p, "production");
    ASSERT_TRUE(runner::run_review_stage(run->ctx, 0.9, 1.0));
    EXPECT_EQ(renders_of(run->job_id), 0u);
    EXPECT_EQ(edits_of(run->job_id), 0u);
    EXPECT_EQ(run->ctx.production.storyboard->scenes[0].camera, "slowPushIn");
    const auto& qc = run->ctx.production.qc->get();
    // Measured once, the 1 s first final.
    EXPECT_NEAR(qc.value("durationSec", 0.0), 1.0, 0.1) << qc.dump();
    EXPECT_TRUE(has_code(qc, "long_static_shot")) << qc.dump();
    EXPECT_EQ(qc["fixesApplied"], json::array());
    EXPECT_EQ(first_finished_review_summary(sink->payloads(production::production_update_event), p.id),
              summary_for(qc, 0));
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "review")->summary,
              "3 things to fix (3 need your description)");
}

TEST_F(ReviewStage, OnlyPreviewsLeaveNothingToReview) {
    auto p = reviewed(
        {}, [&](production::Production& p) { p.renders = {render_of("preview", (dir.path() / "p.mp4").string())}; });
    auto run = run_of(p, "production");
    auto reviewed_run = runner::run_review_stage(run->ctx, 0.9, 1.0);
    ASSERT_FALSE(reviewed_run);
    EXPECT_EQ(reviewed_run.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(reviewed_run.error().display(), "Nothing to review \u2013 the final render is missing.");
    EXPECT_FALSE(run->ctx.production.qc);

    auto no_timeline = reviewed({}, [](production::Production& p) { p.timeline.reset(); });
    auto second = run_of(no_timeline, "production");
    auto failed = runner::run_review_stage(second->ctx, 0.9, 1.0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Timeline is missing.");
}

TEST_F(ReviewStage, TheRepairPlannersCountBecomesTheSummary) {
    auto p = reviewed();
    auto run = run_of(p, "production");
    ASSERT_TRUE(runner::run_review_stage(run->ctx, 0.9, 1.0));
    // The edit builder's planner counts what the stored report leaves to fix. The video runs far
    // short of the 45 s asked: the check reports it, as a note the count leaves out.
    const std::string summary = "1 thing to fix";
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "review")->summary, summary);
    EXPECT_EQ(production::find_stage_state(stored(p.id), "review")->summary, summary);
    ASSERT_TRUE(run->ctx.production.qc);
    EXPECT_TRUE(has_code(run->ctx.production.qc->get(), "asked_length")) << run->ctx.production.qc->get().dump();
}

// The review stage of a film production with the reviewer of the finished video on the cloud
// stand-in.
using FilmReviewStage = FinishedVideoTest;

TEST_F(FilmReviewStage, AFilmProductionRunsTheRepairRoundAfterTheSummary) {
    queue_finished_video_review(json{{"score", 8}, {"verdict", "Holds together well."}});
    auto p = rendered_film_production([&](production::Production& p) {
        place_first_final(p);
        production::find_stage_state(p, "review")->status = "running";
    });
    auto run = run_of(p, "production");
    ASSERT_TRUE(runner::run_review_stage(run->ctx, 0.9, 1.0));
    ASSERT_TRUE(run->ctx.production.qc);
    const auto& qc = run->ctx.production.qc->get();
    EXPECT_EQ(finished_video_reviews().size(), 1u);
    EXPECT_EQ(qc["coherence"]["score"], 8);
    EXPECT_EQ(qc["coherenceRounds"], 0);
    // The saves show the order: the report's summary first, on the review still running while
    // the reviewer looks at the final; the reviewer's verdict stored; the stage done after it.
    std::optional<std::size_t> measured;
    std::optional<std::size_t> finished;
    std::optional<std::size_t> reviewed;
    std::string summary;
    auto saves = sink->payloads(production::production_update_event);
    for (std::size_t i = 0; i < saves.size(); ++i) {
        auto saved = json::parse(saves[i]);
        if (saved["id"] != p.id) continue;
        for (const auto& stage : saved["stages"]) {
            if (stage["stage"] != "review") continue;
            if (!measured && stage["status"] == "running" && stage["summary"].is_string()) {
                measured = i;
                summary = stage["summary"];
            }
            if (!finished && stage["status"] == "done") finished = i;
        }
        if (!reviewed && saved["qc"].is_object() && saved["qc"].contains("coherence")) reviewed = i;
    }
    ASSERT_TRUE(measured && finished && reviewed);
    EXPECT_LT(*measured, *reviewed);
    EXPECT_LT(*reviewed, *finished);
    // The stage showed the report's summary.
    EXPECT_NE(summary.find(" checks \u00b7 "), std::string::npos) << summary;
    // After the round, the repair planner's count of what is left is the stage's summary.
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "review")->summary,
              "2 things to fix (2 need your description)");
}

}  // namespace
}  // namespace qb::pipeline
