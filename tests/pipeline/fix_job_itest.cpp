// The "fix" job through the production job handler, with the reviewer, the picture prompt, the
// pictures and the judge of new pictures on the cloud stand-in (the reviewer's and the judge's
// answers scripted), the real edit builder and renderer, and the quality check measuring what
// they make, with the repair planner planning from the stored review and report: a lower new score puts the production
// back (the rejected render stays on disk, the job's result is the kept render), an equal one keeps the new version,
// the mixed mode is never reviewed, a clip's own flash is no finding of the new render, and rejected new pictures get at most two
// second tries in one job before their scene is restored.
#include "base/base.hpp"
#include "edit/fix.hpp"
#include "finished_video_fixture.hpp"
#include "support/media_maker.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::FinalVideo;
using test_support::FinishedVideoTest;

class FixJob : public FinishedVideoTest {
protected:
    // Queues the judge's next verdicts on new pictures: accepted or rejected with their reason.
    void queue_judgements(bool accepted, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            queue_answer("review", {{"json",
                                     {{"fixed", accepted},
                                      {"readable", true},
                                      {"better", accepted},
                                      {"why", accepted ? "clearer" : "still too dark"}}},
                                    {"match", "Reviewer's complaint about A"}});
    }

    // The judgements of new pictures the service was asked for.
    std::size_t judgements() {
        std::size_t n = 0;
        for (const auto& text : sent_texts("review"))
            if (text.starts_with("Reviewer's complaint about A")) ++n;
        return n;
    }

    // The pictures of each judgement of a new picture the service was asked for, in the order
    // the request shows them (base64 JPEG).
    std::vector<std::vector<std::string>> judged_pictures() {
        std::vector<std::vector<std::string>> out;
        for (const auto& body : sent()) {
            if (body.value("purpose", "") != "review") continue;
            const auto parts = body.value("parts", json::array());
            if (parts.empty() || !parts[0].value("text", "").starts_with("Reviewer's complaint about A")) continue;
            auto& pictures = out.emplace_back();
            for (const auto& part : parts)
                if (part.value("type", "") == "imageUrl") {
                    auto url = part.value("url", "");
                    pictures.push_back(url.substr(url.find(',') + 1));
                }
        }
        return out;
    }

    // Whether a text request the service received holds the text.
    bool asked_with(std::string_view text) {
        for (const auto& body : sent())
            if (body.dump().find(text) != std::string::npos) return true;
        return false;
    }

    // The quality words of the attempts the job logged for its new pictures, as
    // "Scene {n}: {accepted|rejected} ({quality})".
    std::vector<std::string> attempts(const std::string& job_id) {
        std::vector<std::string> out;
        for (const auto& line : log_of(job_id)) {
            for (std::string_view verdict : {"accepted", "rejected"}) {
                auto at = line.find(fmt::format(": new picture {} (", verdict));
                if (!line.starts_with("info:   Scene ") || at == std::string::npos) continue;
                auto open = at + fmt::format(": new picture {} (", verdict).size();
                out.push_back(fmt::format("{} {} ({})", line.substr(8, at - 8), verdict,
                                          line.substr(open, line.find(')', open) - open)));
            }
        }
        return out;
    }

    // A rendered film-style production with three scenes showing stills that exist on disk, its
    // first final a real file in the production's folder.
    production::Production rendered(const std::function<void(production::Production&)>& more = {}) {
        return make_production([&](production::Production& p) {
            p.settings.visual_mode = "cinematic";
            timeline::Timeline tl;
            // As the small finals are made, so that a measured time is the time on the timeline.
            tl.width = 270;
            tl.height = 480;
            tl.fps = 25;
            std::vector<production::StoryScene> scenes;
            for (int i = 1; i <= 3; ++i) {
                timeline::Scene scene;
                scene.id = fmt::format("sc{}", i);
                scene.duration = 2;
                timeline::Layer layer;
                layer.id = scene.id + "-bg";
                layer.source = timeline::LayerSourceColor{"#808080"};
                scene.layers.push_back(layer);
                tl.scenes.push_back(scene);
                production::StoryScene story;
                story.id = fmt::format("sc{}", i);
                story.visual = fmt::format("Salt pans {}", i);
                story.asset_kind = "aiImage";
                // A generated still of the film plan, which a review may ask to draw again.
                story.cine = production::CineShot{};
                story.cine->source = "aiImage";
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
            p.renders.push_back(first);
            place_first_final(p);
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

    // A stored review that asks for new pictures of these scenes, which are too dark.
    static json review_asking_pictures(std::initializer_list<int> scenes) {
        auto fixes = json::array();
        for (int scene : scenes)
            fixes.push_back({{"sceneId", fmt::format("sc{}", scene)}, {"kind", "wrongPicture"}, {"prompt", complaint}});
        return json{{"coherence", {{"fixes", fixes}}}};
    }
    static constexpr std::string_view complaint = "far too dark to see the salt";
    static std::string picture_fix_text(int scene) {
        return fmt::format("Scene {}: new picture that fixes what the review found", scene);
    }

    // The renders a job made: each reports that it checks its source files first.
    std::size_t renders_of(const std::string& job_id) {
        auto progress = progress_of(job_id);
        return static_cast<std::size_t>(std::count_if(progress.begin(), progress.end(), [](const std::string& line) {
            return line.ends_with(" Checking source files");
        }));
    }

    std::size_t reviews() { return finished_video_reviews().size(); }
};

TEST_F(FixJob, ALowerNewScoreKeepsThePreviousVersion) {
    queue_finished_video_review(json{{"score", 6}, {"verdict", "Holds together, a little slow."}});
    queue_finished_video_review(json{{"score", 5}, {"verdict", "Slower than before."}});
    auto p = rendered();
    auto id = run_fix(p);

    auto after = stored(p.id);
    EXPECT_EQ(reviews(), 2u);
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
    queue_finished_video_review(json{{"score", 6}, {"verdict", "The same as before."}});
    auto p = rendered([](production::Production& p) {
        p.qc = qb::json::Any(
            json{{"coherence", {{"score", 6}}}, {"removedGraphics", json::array({json::array({"sc2", "mapRoute"})})}});
    });
    auto id = run_fix(p);

    auto after = stored(p.id);
    EXPECT_EQ(reviews(), 1u) << "the stored review is the one before the fix";
    ASSERT_EQ(after.renders.size(), 2u);
    const auto& qc = after.qc->get();
    EXPECT_FALSE(qc["lastFix"].contains("reverted"));
    EXPECT_EQ(qc["lastFix"]["prevScore"], 6);
    EXPECT_EQ(qc["lastFix"]["newScore"], 6);
    EXPECT_EQ(qc["coherence"]["verdict"], "The same as before.");
    EXPECT_EQ(qc["coherenceRounds"], 0);
    EXPECT_EQ(qc["removedGraphics"], json::array({json::array({"sc2", "mapRoute"})}));
    EXPECT_EQ(qc["needsAttention"]["score"], 6);
    EXPECT_EQ(after.status, "needs_attention");
    EXPECT_EQ((*jobs::get_job_result(*state, id))["path"], after.renders[1].path);
    // The re-edit holds each of the three scenes 2 s, so that none flashes by.
    EXPECT_EQ(production::find_stage_state(after, "render")->summary, "Video ready \u00b7 6 s");
    EXPECT_EQ(production::find_stage_state(after, "review")->status, "done");
}

TEST_F(FixJob, TheMixedModeIsNotReviewedAndAFlashOfTheClipItselfIsNoFindingOfTheNewRender) {
    // The last report measured a flash over scene 2's lower third, and the stored review found
    // scene 3's lower third out of place. Scene 2 shows a clip that flashes 0.28 s in: the new
    // render still flashes there, but the check now finds the same flash in the clip the
    // timeline names and reports nothing, so both removals count as done.
    auto clip = test_support::small_final_video(FinalVideo::flashing_clip);
    ASSERT_TRUE(clip) << clip.error().display();
    auto p = rendered([&](production::Production& p) {
        p.settings.visual_mode = "mixed";
        auto& footage = *p.storyboard->scenes[1].asset;
        footage.candidate.provider = "pexels";
        footage.candidate.kind = "video";
        footage.candidate.width = 270;
        footage.candidate.height = 480;
        footage.candidate.duration_sec = 2.0;
        footage.path = clip->string();
        // One shot, measured before: the flash is no cut the edit would start the clip after.
        footage.cuts = std::vector<double>{};
        p.storyboard->scenes[1].asset_kind = "video";
        p.storyboard->scenes[1].cine.reset();
        for (auto* id : {"sc2", "sc3"}) {
            auto& scene = p.storyboard->scenes[id == std::string_view("sc2") ? 1 : 2];
            production::ComponentSpec third;
            third.name = "lowerThird";
            third.duration = 1;
            third.props = json::object();
            scene.components.push_back(third);
            timeline::Graphic graphic;
            graphic.id = std::string(id) + "-cmp0";
            graphic.start = 0.1;
            graphic.duration = 1.0;
            graphic.kind = timeline::GraphicKindComponent{"lowerThird", json::object()};
            (id == std::string_view("sc2") ? p.timeline->scenes[1] : p.timeline->scenes[2]).graphics.push_back(graphic);
        }
        auto flash =
            production::new_qc_issue("flash", "warning", 2.3, 2.3, std::string("sc2"), "A flash.", std::nullopt);
        auto issues = qb::json::write_value(std::vector<production::QcIssue>{flash});
        ASSERT_TRUE(issues);
        p.qc = qb::json::Any(json{
            {"issues", *issues},
            {"coherence",
             {{"fixes", json::array({{{"sceneId", "sc3"}, {"kind", "strayGraphic"}, {"component", "lowerThird"}}})}}}});
    });
    auto id = run_fix(p);

    const std::string flickers = "Scene 2: remove the lower third graphic that flickers at 0:02";
    const std::string stray = "Scene 3: remove the lower third graphic \u2013 it doesn't belong over this picture";
    auto after = stored(p.id);
    EXPECT_EQ(reviews(), 0u);
    ASSERT_EQ(after.renders.size(), 2u) << "nothing reverted";
    ASSERT_TRUE(after.qc);
    const auto& last = after.qc->get()["lastFix"];
    EXPECT_TRUE(last["prevScore"].is_null());
    EXPECT_TRUE(last["newScore"].is_null());
    EXPECT_EQ(last["planned"], 2) << last.dump();
    EXPECT_EQ(last["fixed"], 2);
    EXPECT_EQ(last["notFixed"], json::array());
    EXPECT_EQ(after.qc->get()["fixesApplied"], json::array({stray, flickers}));
    EXPECT_EQ(after.qc->get()["removedGraphics"],
              json::array({json::array({"sc3", "lowerThird"}), json::array({"sc2", "lowerThird"})}));
    auto log = log_of(id);
    EXPECT_EQ(std::find(log.begin(), log.end(), "info:   Not fixed (the flash is still measured): " + flickers),
              log.end())
        << ::testing::PrintToString(log);
    for (const auto& issue : after.qc->get()["issues"])
        EXPECT_NE(issue.value("code", ""), "flash") << issue.dump();
}

TEST_F(FixJob, RejectedPicturesGetTwoSecondTriesThenTheSceneComesBack) {
    queue_judgements(false, 5);
    auto p = rendered([](production::Production& p) {
        p.settings.visual_mode = "mixed";
        p.qc = qb::json::Any(review_asking_pictures({1, 2, 3}));
    });
    auto id = run_fix(p);

    EXPECT_EQ(attempts(id), (std::vector<std::string>{
                                "Scene 1 rejected (low)",
                                "Scene 1 rejected (medium)",
                                "Scene 2 rejected (low)",
                                "Scene 2 rejected (medium)",
                                "Scene 3 rejected (low)",
                            }));
    EXPECT_EQ(judgements(), 5u);
    EXPECT_EQ(image_jobs().size(), 5u) << "each attempt drew its own picture";
    // The second attempt asks for the picture with the judge's reason.
    EXPECT_TRUE(asked_with("Make sure: still too dark"));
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
              json::array({picture_fix_text(1), picture_fix_text(2), picture_fix_text(3)}));
    auto log = log_of(id);
    EXPECT_NE(std::find(log.begin(), log.end(), "info:   Scene 3: new picture rejected (low) \u2013 still too dark"),
              log.end());
}

TEST_F(FixJob, AnAcceptedPictureStaysAfterOneAttempt) {
    queue_judgements(true, 1);
    auto p = rendered([](production::Production& p) {
        p.settings.visual_mode = "mixed";
        p.qc = qb::json::Any(review_asking_pictures({2}));
    });
    auto id = run_fix(p);
    EXPECT_EQ(attempts(id), std::vector<std::string>{"Scene 2 accepted (low)"});
    EXPECT_EQ(image_jobs().size(), 1u);
    auto after = stored(p.id);
    const auto& drawn = *after.storyboard->scenes[1].asset;
    EXPECT_NE(drawn.path, p.storyboard->scenes[1].asset->path);
    EXPECT_TRUE(fs::is_regular_file(drawn.path)) << drawn.path;
    EXPECT_EQ(drawn.candidate.provider, "generated");
    // The judge is shown the current picture as A and the new one as B, as its question says.
    auto judged = judged_pictures();
    ASSERT_EQ(judged.size(), 1u);
    ASSERT_EQ(judged[0].size(), 2u);
    auto old_still = edit::grab_fix_frame(test::system_ffmpeg(), p.storyboard->scenes[1].asset->path);
    auto new_still = edit::grab_fix_frame(test::system_ffmpeg(), drawn.path);
    ASSERT_TRUE(old_still && new_still);
    ASSERT_NE(*old_still, *new_still);
    EXPECT_EQ(judged[0][0], *old_still) << "picture A is the current one";
    EXPECT_EQ(judged[0][1], *new_still) << "picture B is the replacement";
    EXPECT_EQ(after.qc->get()["lastFix"]["fixed"], 1);
    EXPECT_EQ(after.qc->get()["fixesApplied"], json::array({picture_fix_text(2)}));
    auto log = log_of(id);
    EXPECT_NE(std::find(log.begin(), log.end(), "info:   Scene 2: new picture accepted (low) \u2013 clearer"),
              log.end());
}

TEST_F(FixJob, ACancelDuringTheFirstReviewEndsTheJobBeforeAnyRepair) {
    // The user cancels while the job waits on the review of the finished video, its first AI call.
    queue_finished_video_review(json{{"score", 3}, {"verdict", "Too dark."}});
    auto p = rendered();
    auto id = make_job("fix", json{{"id", p.id}, {"instruction", nullptr}});
    auto ctx = context_for(id);
    std::optional<Status> done;
    {
        CancelAtNextAiCall cancel(*this, ctx.cancel);
        done = runner::run_production_job(ctx, "fix", stages());
    }
    ASSERT_FALSE(*done);
    EXPECT_EQ(done->error().kind(), ErrorKind::Cancelled) << done->error().display();
    EXPECT_EQ(sent().size(), 1u) << "no AI call after the cancel";
    EXPECT_EQ(renders_of(id), 0u) << ::testing::PrintToString(progress_of(id));
    EXPECT_TRUE(image_jobs().empty());
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);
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
