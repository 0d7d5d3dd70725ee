// The "fix" job through the production job handler, on a fake planner, reviewer, picture
// generator and judge and quality check and the real renderer: a lower new score puts the production back
// (the rejected render stays on disk, the job's result is the kept render), an equal one keeps
// the new version, the mixed mode is never reviewed, a flash still measured is not fixed, and
// rejected new pictures get at most two second tries in one job before their scene is restored.
#include <deque>

#include "base/base.hpp"
#include "pipeline_fixture.hpp"
#include "support/media_maker.hpp"
#include "support/sfx_library.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::PipelineTest;

class FixJob : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        state->hw_encoders.store({});
        qb::test::lend_sfx_library(state->data_dir);
        update_neighbours([this](Neighbours& n) {
            n.run_quality_check = [this](const fs::path&, const fs::path&, const fs::path&,
                                         const timeline::Timeline&) -> Result<production::QcReport> { return report; };
            n.review_finished_video = [this](const settings::AppSettings&, const production::Production&,
                                             const fs::path&, const fs::path&, const jobs::JobContext&,
                                             const InfoLog&) -> std::optional<qb::json::Any> {
                ++reviews;
                if (answers.empty()) return std::nullopt;
                auto answer = answers.front();
                answers.pop_front();
                return qb::json::Any(answer);
            };
            auto score = [](const json& answer) -> std::optional<std::int64_t> {
                auto it = answer.find("score");
                if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
                return it->get<std::int64_t>();
            };
            n.review_score = [score](const json& answer) -> std::int64_t { return score(answer).value_or(0); };
            n.fix_review_score = score;
            n.plan_scene_fixes = [this](const production::Production&, const json*, const settings::AppSettings&,
                                        const fs::path&) { return plan; };
            n.build_picture_prompt = [](const settings::AppSettings&, const fs::path&, std::string_view description,
                                        std::string_view complaint, const fs::path&, const jobs::JobContext&) {
                return fmt::format("{}, without {}", description, complaint);
            };
            n.judge_replacement_picture = [this](const settings::AppSettings&, const fs::path&, const fs::path& a,
                                                 const fs::path& b, std::string_view, std::string_view,
                                                 const jobs::JobContext&) -> std::optional<PictureJudgement> {
                judged.push_back(a.filename().string() + " vs " + b.filename().string());
                return PictureJudgement{accept, accept ? "clearer" : "still too dark"};
            };
            n.produce_ai_images = [this](StageContext& ctx, const settings::AppSettings& profile,
                                         std::span<const std::pair<std::string, std::string>> notes) {
                AiWorkDone done;
                for (const auto& [id, note] : notes)
                    for (auto& scene : ctx.production.storyboard->scenes) {
                        if (scene.id != id) continue;
                        drawn.push_back(fmt::format("{} {} {}", id, profile.ai_image_quality, scene.visual));
                        scene.asset = production::SceneAsset{};
                        scene.asset->candidate.provider = "generated";
                        scene.asset->candidate.kind = "image";
                        scene.asset->path = (dir.path() / fmt::format("new-{}.png", drawn.size())).string();
                        ++done.made;
                        done.usd += 0.01;
                    }
                return done;
            };
        });
    }

    // A rendered film-style production with three scenes showing stills that exist on disk.
    production::Production rendered(const std::function<void(production::Production&)>& more = {}) {
        return make_production([&](production::Production& p) {
            p.settings.visual_mode = "cinematic";
            // Plain scenes, which the real renderer draws at once.
            auto tl = test_support::colour_timeline(
                {{"sc1", "#203040", 0.4}, {"sc2", "#405060", 0.4}, {"sc3", "#607080", 0.4}});
            std::vector<production::StoryScene> scenes;
            for (int i = 1; i <= 3; ++i) {
                production::StoryScene story;
                story.id = fmt::format("sc{}", i);
                story.visual = fmt::format("Salt pans {}", i);
                story.asset_kind = "aiImage";
                story.asset = production::SceneAsset{};
                story.asset->candidate.provider = "generated";
                story.asset->candidate.kind = "image";
                story.asset->path = (dir.path() / fmt::format("old-{}.png", i)).string();
                EXPECT_TRUE(qb::test::make_still(dir.path(), fmt::format("old-{}.png", i)));
                scenes.push_back(story);
            }
            p.timeline = tl;
            p.storyboard = production::Storyboard{scenes};
            for (auto& s : p.stages) s.status = "done";
            production::RenderInfo first;
            first.id = base::new_uuid();
            first.kind = "final";
            first.profile_id = "reels";
            first.path = (dir.path() / "first-final.mp4").string();
            p.renders.push_back(first);
            if (more) more(p);
        });
    }

    std::string run_fix(const production::Production& p, json instruction = nullptr) {
        auto id = make_job("fix", json{{"id", p.id}, {"instruction", instruction}});
        auto ctx = context_for(id);
        auto done = runner::run_production_job(ctx, "fix", stages());
        EXPECT_TRUE(done) << (done ? "" : done.error().display());
        return id;
    }

    static FixAction picture_fix(int scene) {
        FixAction action;
        action.scene_id = fmt::format("sc{}", scene);
        action.scene_no = static_cast<std::uint64_t>(scene);
        action.kind = ReviewFixKind::WrongPicture;
        action.label = fmt::format("Scene {}: new picture", scene);
        action.complaint = "too dark";
        return action;
    }

    // The renders a job made: each reports that it checks its source files first.
    std::size_t renders_of(const std::string& job_id) {
        auto progress = progress_of(job_id);
        return static_cast<std::size_t>(std::count_if(progress.begin(), progress.end(), [](const std::string& line) {
            return line.ends_with(" Checking source files");
        }));
    }

    int reviews = 0;
    bool accept = false;
    production::QcReport report;
    FixScenePlan plan;
    std::deque<json> answers;
    std::vector<std::string> judged;
    std::vector<std::string> drawn;
};

TEST_F(FixJob, ALowerNewScoreKeepsThePreviousVersion) {
    answers = {json{{"score", 6}}, json{{"score", 5}}};
    auto p = rendered();
    auto id = run_fix(p);

    auto after = stored(p.id);
    EXPECT_EQ(reviews, 2);
    EXPECT_EQ(renders_of(id), 1u);
    EXPECT_EQ(after.renders, p.renders) << "the render list is the one from before the job";
    EXPECT_EQ(after.storyboard, p.storyboard);
    EXPECT_EQ(after.status, "ready");
    ASSERT_TRUE(after.qc) << "the record is made for the outcome";
    const auto& last = after.qc->get()["lastFix"];
    EXPECT_EQ(last["reverted"], true);
    EXPECT_EQ(last["prevScore"], 6);
    EXPECT_EQ(last["newScore"], 5);
    EXPECT_EQ(last["planned"], 0);
    auto rejected = last["rejectedRender"].get<std::string>();
    EXPECT_TRUE(fs::exists(rejected));
    EXPECT_NE(rejected, p.renders[0].path);
    EXPECT_EQ(*jobs::get_job_result(*state, id), qb::json::write_value(p.renders[0]).value())
        << "the job's result is the render the production keeps";
    auto log = log_of(id);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        fmt::format("info: Fix & re-render: the new version scored 5/10 (before 6/10) \u2013 keeping "
                                    "the previous version; the new render stays on disk: {}",
                                    rejected)),
              log.end());
}

TEST_F(FixJob, AnEqualScoreKeepsTheNewVersion) {
    answers = {json{{"score", 6}, {"verdict", "Same."}}};
    auto p = rendered([](production::Production& p) {
        p.qc = qb::json::Any(
            json{{"coherence", {{"score", 6}}}, {"removedGraphics", json::array({json::array({"sc2", "mapRoute"})})}});
    });
    auto id = run_fix(p);

    auto after = stored(p.id);
    EXPECT_EQ(reviews, 1) << "the stored review is the one before the fix";
    ASSERT_EQ(after.renders.size(), 2u);
    const auto& qc = after.qc->get();
    EXPECT_FALSE(qc["lastFix"].contains("reverted"));
    EXPECT_EQ(qc["lastFix"]["prevScore"], 6);
    EXPECT_EQ(qc["lastFix"]["newScore"], 6);
    EXPECT_EQ(qc["coherence"]["verdict"], "Same.");
    EXPECT_EQ(qc["coherenceRounds"], 0);
    EXPECT_EQ(qc["removedGraphics"], json::array({json::array({"sc2", "mapRoute"})}));
    EXPECT_EQ(qc["needsAttention"]["score"], 6);
    EXPECT_EQ(after.status, "needs_attention");
    EXPECT_EQ((*jobs::get_job_result(*state, id))["path"], after.renders[1].path);
    // The re-edit holds each of the three scenes 2 s, so that none flashes by.
    EXPECT_EQ(production::find_stage_state(after, "render")->summary, "Video ready \u00b7 6 s");
    EXPECT_EQ(production::find_stage_state(after, "review")->status, "done");
}

TEST_F(FixJob, TheMixedModeIsNotReviewedAndAFlashStillMeasuredIsNotFixed) {
    FixAction graphic;
    graphic.scene_id = "sc2";
    graphic.component = "lowerThird";
    graphic.kind = ReviewFixKind::BrokenGraphic;
    graphic.label = "Scene 2: lower third graphic";
    graphic.flash_range = std::pair{2.0, 2.4};
    FixAction stray = graphic;
    stray.scene_id = "sc3";
    stray.kind = ReviewFixKind::StrayGraphic;
    stray.label = "Scene 3: remove the lower third";
    stray.flash_range.reset();
    plan.actions = {graphic, stray};
    report.issues = {
        production::new_qc_issue("flash", "warning", 2.5, 2.5, std::string("sc2"), "A flash.", std::nullopt)};
    auto p = rendered([](production::Production& p) { p.settings.visual_mode = "mixed"; });
    ASSERT_FALSE(p.qc);
    auto id = run_fix(p);

    auto after = stored(p.id);
    EXPECT_EQ(reviews, 0);
    ASSERT_EQ(after.renders.size(), 2u) << "nothing reverted";
    ASSERT_TRUE(after.qc);
    const auto& last = after.qc->get()["lastFix"];
    EXPECT_TRUE(last["prevScore"].is_null());
    EXPECT_TRUE(last["newScore"].is_null());
    EXPECT_EQ(last["planned"], 2);
    EXPECT_EQ(last["fixed"], 1);
    EXPECT_EQ(last["notFixed"], json::array({"Scene 2: lower third graphic"}));
    EXPECT_EQ(after.qc->get()["fixesApplied"], json::array({"Scene 3: remove the lower third"}));
    EXPECT_EQ(after.qc->get()["removedGraphics"],
              json::array({json::array({"sc2", "lowerThird"}), json::array({"sc3", "lowerThird"})}));
    auto log = log_of(id);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info:   Not fixed (the flash is still measured): Scene 2: lower third graphic"),
              log.end());
}

TEST_F(FixJob, RejectedPicturesGetTwoSecondTriesThenTheSceneComesBack) {
    plan.actions = {picture_fix(1), picture_fix(2), picture_fix(3)};
    auto p = rendered([](production::Production& p) { p.settings.visual_mode = "mixed"; });
    auto id = run_fix(p);

    EXPECT_EQ(drawn, (std::vector<std::string>{
                         "sc1 low Salt pans 1, without too dark",
                         "sc1 medium Salt pans 1, without too dark Make sure: still too dark",
                         "sc2 low Salt pans 2, without too dark",
                         "sc2 medium Salt pans 2, without too dark Make sure: still too dark",
                         "sc3 low Salt pans 3, without too dark",
                     }));
    EXPECT_EQ(judged.size(), 5u);
    EXPECT_EQ(judged[0], "old-1.png vs new-1.png");
    auto after = stored(p.id);
    ASSERT_EQ(after.storyboard->scenes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& now = after.storyboard->scenes[i];
        const auto& before = p.storyboard->scenes[i];
        EXPECT_EQ(now.asset, before.asset) << now.id;
        EXPECT_EQ(now.visual, before.visual) << now.id;
        EXPECT_EQ(now.asset_kind, before.asset_kind) << now.id;
    }
    EXPECT_EQ(after.qc->get()["lastFix"]["notFixed"],
              json::array({"Scene 1: new picture", "Scene 2: new picture", "Scene 3: new picture"}));
    auto log = log_of(id);
    EXPECT_NE(std::find(log.begin(), log.end(), "info:   Scene 3: new picture rejected (low) \u2013 still too dark"),
              log.end());
}

TEST_F(FixJob, AnAcceptedPictureStaysAfterOneAttempt) {
    accept = true;
    plan.actions = {picture_fix(2)};
    auto p = rendered([](production::Production& p) { p.settings.visual_mode = "mixed"; });
    auto id = run_fix(p);
    EXPECT_EQ(drawn, std::vector<std::string>{"sc2 low Salt pans 2, without too dark"});
    auto after = stored(p.id);
    EXPECT_EQ(after.storyboard->scenes[1].asset->path, (dir.path() / "new-1.png").string());
    EXPECT_EQ(after.qc->get()["lastFix"]["fixed"], 1);
    EXPECT_EQ(after.qc->get()["fixesApplied"], json::array({"Scene 2: new picture"}));
    auto log = log_of(id);
    EXPECT_NE(std::find(log.begin(), log.end(), "info:   Scene 2: new picture accepted (low) \u2013 clearer"),
              log.end());
}

TEST_F(FixJob, NothingToFixWithoutAFinalRender) {
    auto p = rendered([](production::Production& p) { p.renders[0].kind = "preview"; });
    auto id = make_job("fix", json{{"id", p.id}});
    auto ctx = context_for(id);
    auto done = runner::run_production_job(ctx, "fix", stages());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(done.error().display(), "Nothing to fix \u2013 the video has not been rendered yet.");
    EXPECT_EQ(stored(p.id).stages, p.stages);
}

}  // namespace
}  // namespace qb::pipeline
