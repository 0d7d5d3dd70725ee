// The repair round after the review of the finished video, run through the production job
// handler with the reviewer's answers scripted on the cloud stand-in, the real edit builder and
// renderer, and the quality check measuring what they make: the scores that stop it,
// the one repair with its re-render and second review, the verdict that decides between "ready"
// and "needs_attention". Also the repair itself on a storyboard: flagged graphics, another real
// shot, new stills drawn on the stand-in and the old picture put back when none came.
#include "assets/assets_stage.hpp"
#include "assets/footage.hpp"
#include "base/base.hpp"
#include "cinematic/style_bible.hpp"
#include "finished_video_fixture.hpp"
#include "support/fake_service.hpp"
#include "support/footage_fakes.hpp"
#include "support/media_maker.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using runner::parse_review_verdict;
using runner::remove_flagged_graphics;
using runner::RemovedGraphics;
using runner::repair_graphics_and_shots;
using runner::review_repair_picture_cost;
using runner::ReviewFix;
using runner::ReviewFixKind;
using runner::run_repair_round;
using test_support::FinishedVideoTest;
using test_support::StandinPipelineTest;

production::ComponentSpec component(std::string name, json props = json::object()) {
    production::ComponentSpec c;
    c.name = std::move(name);
    c.duration = 2;
    c.props = props;
    return c;
}

std::vector<std::string> names_of(const production::StoryScene& scene) {
    std::vector<std::string> out;
    for (const auto& c : scene.components) out.push_back(c.name);
    return out;
}

// What a picture repair may change in a scene.
std::string picture_of(const production::StoryScene& scene) {
    return fmt::format("{} {} {} {} {} {}", scene.asset ? scene.asset->path : "-", scene.asset_kind, scene.visual,
                       scene.cine ? scene.cine->shot : "-", scene.cine ? scene.cine->source : "-",
                       scene.cine ? scene.cine->found_note : "-");
}

class RepairRound : public FinishedVideoTest {
protected:
    void SetUp() override {
        FinishedVideoTest::SetUp();
        if (HasFatalFailure()) return;
        use_real_bodies({"review"});
    }

    // The film production of the harness, its first final a real file in the production's folder
    // for the quality check and the reviewer to read.
    production::Production film_production(const std::function<void(production::Production&)>& more = {}) {
        return rendered_film_production([&](production::Production& p) {
            place_first_final(p);
            if (more) more(p);
        });
    }

    // The contact sheet each review of a finished video was shown, in order.
    std::vector<std::string> reviewed_sheets() {
        std::vector<std::string> out;
        for (const auto& body : finished_video_reviews())
            for (const auto& part : body["parts"])
                if (part.contains("url")) {
                    out.push_back(part["url"].get<std::string>());
                    break;
                }
        return out;
    }

    // Runs the production job from the review stage through the handler.
    std::string run_review_job(const production::Production& p) {
        auto id = make_job("production", json{{"id", p.id}, {"fromStage", "review"}});
        auto ctx = context_for(id);
        auto done = runner::run_production_job(ctx, "production", stages());
        EXPECT_TRUE(done) << (done ? "" : done.error().display());
        return id;
    }

    std::vector<std::string> round_lines(const std::string& job_id) {
        std::vector<std::string> out;
        for (const auto& line : log_of(job_id))
            if (line.find("Final review") != std::string::npos || line.find("Quality gate") != std::string::npos ||
                line.find("QC repair") != std::string::npos)
                out.push_back(line);
        return out;
    }

    // The renders a job made: each reports that it checks its source files first.
    std::size_t renders_of(const std::string& job_id) {
        auto progress = progress_of(job_id);
        return static_cast<std::size_t>(std::count_if(progress.begin(), progress.end(), [](const std::string& line) {
            return line.ends_with(" Checking source files");
        }));
    }
};

TEST_F(RepairRound, AGoodFirstScoreIsStoredAndTheVideoIsReady) {
    queue_finished_video_review(json{{"score", 8}, {"verdict", "Holds together."}});
    auto p = film_production([](production::Production& p) {
        p.qc = qb::json::Any(json{{"needsAttention", {{"score", 3}}}});
    });
    auto id = run_review_job(p);

    auto after = stored(p.id);
    EXPECT_EQ(after.status, "ready");
    EXPECT_EQ(renders_of(id), 0u);
    EXPECT_EQ(reviewed_sheets().size(), 1u);
    const auto& qc = after.qc->get();
    EXPECT_EQ(qc["coherence"]["score"], 8);
    EXPECT_EQ(qc["coherenceRounds"], 0);
    EXPECT_FALSE(qc.contains("needsAttention"));
    EXPECT_FALSE(qc.contains("removedGraphics"));
    EXPECT_TRUE(round_lines(id).empty());
}

TEST_F(RepairRound, ALowScoreWithNothingToRepairNeedsAttention) {
    queue_finished_video_review(
        json{{"score", 5}, {"verdict", "Loose and unclear."}, {"problems", {"a", "b", "c", "d", "e", "f"}}});
    auto p = film_production();
    auto id = run_review_job(p);

    auto after = stored(p.id);
    EXPECT_EQ(after.status, "needs_attention");
    EXPECT_EQ(renders_of(id), 0u);
    const auto& qc = after.qc->get();
    EXPECT_EQ(qc["needsAttention"],
              (json{{"score", 5}, {"verdict", "Loose and unclear."}, {"reasons", {"a", "b", "c", "d"}}}));
    EXPECT_EQ(round_lines(id),
              (std::vector<std::string>{
                  "info: Final review 5/10 \u2013 nothing that can be repaired automatically",
                  "info: Quality gate: 5/10 after the automatic repair \u2013 the video is marked \"needs attention\" "
                  "(see Review), not ready"}));
}

TEST_F(RepairRound, OneRepairReRendersAndTheSecondReviewDecides) {
    struct Case {
        int second;
        std::string status;
        std::size_t lines;
    };
    for (const auto& c : {Case{5, "needs_attention", 4}, Case{9, "ready", 3}}) {
        SCOPED_TRACE(c.second);
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
        queue_finished_video_review(
            json{{"score", 4},
                 {"verdict", "The lower third covers the face."},
                 {"fixes", {{{"sceneId", "sc1"}, {"kind", "strayGraphic"}, {"component", "lowerThird"}}}}});
        queue_finished_video_review(
            json{{"score", c.second}, {"verdict", "Better than before."}, {"fixes", json::array()}});
        auto p = film_production();
        auto id = run_review_job(p);

        auto after = stored(p.id);
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(renders_of(id), 1u);
        EXPECT_TRUE(fs::is_regular_file(after.renders.at(1).path));
        ASSERT_EQ(after.renders.size(), 2u);
        EXPECT_EQ(after.renders[1].profile_id, "reels");
        // The second review was shown the repaired render, not the first final again.
        auto sheets = reviewed_sheets();
        ASSERT_EQ(sheets.size(), 2u);
        EXPECT_NE(sheets[0], sheets[1]);
        const auto& qc = after.qc->get();
        EXPECT_EQ(qc["coherence"]["score"], c.second);
        EXPECT_EQ(qc["coherenceRounds"], 1);
        EXPECT_EQ(qc["removedGraphics"], json::array({json::array({"sc1", "lowerThird"})}));
        EXPECT_TRUE(after.storyboard->scenes[0].components.empty()) << "only the backdrop was left";
        EXPECT_EQ(production::find_stage_state(after, "render")->status, "done");
        EXPECT_EQ(production::find_stage_state(after, "review")->status, "done")
            << "the re-edit does not leave the finished review stale";
        // While the reviewer is asked and the repair re-edits and re-renders, the page is never
        // shown a render or a review out of date, nor a run with no step at work: the review runs
        // until the round has decided, and then it is done once.
        bool started = false;
        bool reviewed = false;
        for (const auto& text : sink->payloads(production::production_update_event)) {
            auto saved = json::parse(text);
            if (saved["id"] != p.id) continue;
            bool running = false;
            for (const auto& stage : saved["stages"]) {
                if (stage["stage"] == "render" || stage["stage"] == "review")
                    EXPECT_NE(stage["status"], "stale") << stage["stage"];
                running = running || stage["status"] == "running";
                if (stage["stage"] == "review" && stage["status"] == "running") started = true;
                if (stage["stage"] == "review" && stage["status"] == "done") reviewed = true;
            }
            if (started)
                EXPECT_NE(running, reviewed) << "a saved state " << (reviewed ? "after" : "before")
                                             << " the review was done: " << saved["stages"].dump();
        }
        EXPECT_TRUE(started && reviewed);

        auto lines = round_lines(id);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines[0], "info: QC repair: 1 fix(es) \u2013 sc1 StrayGraphic lowerThird");
        // The one scene had not been rendered into the segment cache before.
        EXPECT_EQ(lines[1], "info: QC repair: AI \u2248 $0.000, re-rendered 1 scene(s), 0 from cache");
        EXPECT_EQ(lines[2],
                  fmt::format("info: Final review after the repair round: {}/10, repairs \u2248 $0.000", c.second));
        EXPECT_EQ(qc.contains("needsAttention"), c.second == 5);
        // The quality report is of the repaired final, measured before the video read as reviewed:
        // the first final lasts 1 s.
        ASSERT_TRUE(qc["durationSec"].is_number());
        EXPECT_NEAR(qc["durationSec"].get<double>(), after.renders[1].duration_sec, 0.1);
        EXPECT_GT(std::abs(qc["durationSec"].get<double>() - 1.0), 0.2);
        auto log = log_of(id);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) {
                                    return line.starts_with("info: Quality check of the repaired video: ");
                                }),
                  1);
    }
}

// A repair whose new final the reviewer then cannot look at: the verdict at hand is of the video
// before, so the production must not read as reviewed. Its review stage is outdated, which makes
// it a draft whose final is newer than its review, without the old verdict's mark.
TEST_F(RepairRound, ARepairedFinalTheReviewerCouldNotSeeIsNotReadAsReviewed) {
    queue_finished_video_review(
        json{{"score", 4},
             {"verdict", "The lower third covers the face."},
             {"fixes", {{{"sceneId", "sc1"}, {"kind", "strayGraphic"}, {"component", "lowerThird"}}}}});
    // Two answers without a verdict: the second review gives none.
    for (int i = 0; i < 2; ++i) queue_finished_video_review(json{{"verdict", "?"}});
    auto p = film_production();
    auto id = run_review_job(p);

    auto after = stored(p.id);
    EXPECT_EQ(renders_of(id), 1u);
    ASSERT_EQ(after.renders.size(), 2u);
    EXPECT_EQ(after.status, "draft");
    EXPECT_EQ(production::find_stage_state(after, "review")->status, "stale");
    EXPECT_EQ(production::find_stage_state(after, "render")->status, "done");
    ASSERT_TRUE(after.qc);
    EXPECT_FALSE(after.qc->get().contains("needsAttention"));
    // The technical check did measure the new final.
    EXPECT_NEAR(after.qc->get()["durationSec"].get<double>(), after.renders[1].duration_sec, 0.1);
    auto log = log_of(id);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info: The repaired video could not be reviewed again \u2013 its review is from the version "
                        "before."),
              log.end())
        << ::testing::PrintToString(log);
}

TEST_F(RepairRound, AReviewWithoutScoreIsNeverRepairedNorMarked) {
    // The reviewer is asked once more for a score, and gives none again.
    for (int i = 0; i < 2; ++i)
        queue_finished_video_review(
            json{{"verdict", "Could not tell."},
                 {"fixes", {{{"sceneId", "sc1"}, {"kind", "strayGraphic"}, {"component", "lowerThird"}}}}});
    auto p = film_production([](production::Production& p) { p.qc = qb::json::Any(json()); });
    auto id = run_review_job(p);
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "ready");
    EXPECT_EQ(renders_of(id), 0u);
    ASSERT_TRUE(after.qc->get().is_object()) << "a null record became an object";
    EXPECT_EQ(after.qc->get()["coherenceRounds"], 0);
    EXPECT_FALSE(after.qc->get().contains("needsAttention"));
    EXPECT_TRUE(round_lines(id).empty());
}

TEST_F(RepairRound, NoFinalRenderOrNoAnswerLeavesNoVerdict) {
    const auto ffmpeg = qb::test::system_ffmpeg();
    auto p = film_production([](production::Production& p) {
        p.qc = qb::json::Any(json{{"needsAttention", {{"score", 2}}}, {"kept", true}});
    });
    auto run = run_of(p, "production");
    run->ctx.production.renders.clear();
    ASSERT_TRUE(run_repair_round(run->ctx, ffmpeg, 1.0));
    EXPECT_EQ(run->ctx.production.qc->get(), (json{{"kept", true}}));
    EXPECT_TRUE(log_of(run->job_id).empty());
    EXPECT_TRUE(reviewed_sheets().empty());

    // Two answers without a verdict: the review gives none.
    for (int i = 0; i < 2; ++i) queue_finished_video_review(json{{"verdict", "?"}});
    auto silent = run_of(p, "production");
    ASSERT_TRUE(run_repair_round(silent->ctx, ffmpeg, 1.0));
    EXPECT_EQ(reviewed_sheets().size(), 2u);
    EXPECT_EQ(silent->ctx.production.qc->get(), (json{{"kept", true}}));
    EXPECT_EQ(stored(p.id).qc->get(), (json{{"kept", true}}));
}

TEST_F(RepairRound, ACancelAsTheReviewIsAskedEndsTheRoundCancelledWithoutAVerdict) {
    queue_finished_video_review(json{{"score", 4}, {"verdict", "The lower third covers the face."}});
    auto p = film_production();
    auto run = run_of(p, "production");
    // The user stopped the job as the reviewer was asked: no answer counts.
    run->job.cancel->store(true);
    auto done = run_repair_round(run->ctx, qb::test::system_ffmpeg(), 1.0);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(renders_of(run->job_id), 0u);
    EXPECT_FALSE(run->ctx.production.qc && run->ctx.production.qc->get().contains("coherence"));
}

TEST_F(RepairRound, AFailedRepairShowsItsErrorOnTheReviewStage) {
    queue_finished_video_review(
        json{{"score", 4},
             {"verdict", "The lower third covers the face."},
             {"fixes", {{{"sceneId", "sc1"}, {"kind", "strayGraphic"}, {"component", "lowerThird"}}}}});
    // The scene's picture is damaged, so the repaired timeline's render fails.
    const auto damaged = dir.path() / "damaged.png";
    ASSERT_TRUE(base::write_file_atomic(damaged, "png"));
    auto p = film_production([&](production::Production& p) {
        auto& scene = p.storyboard->scenes[0];
        scene.asset = production::SceneAsset{};
        scene.asset->candidate.provider = "generated";
        scene.asset->candidate.kind = "image";
        scene.asset->path = damaged.string();
    });
    auto id = make_job("production", json{{"id", p.id}, {"fromStage", "review"}});
    auto ctx = context_for(id);
    auto done = runner::run_production_job(ctx, "production", stages());
    ASSERT_FALSE(done);
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "failed");
    const auto* review = production::find_stage_state(after, "review");
    ASSERT_TRUE(review);
    EXPECT_EQ(review->status, "failed");
    // The renderer's own failure, with what ffmpeg said about the picture.
    EXPECT_TRUE(review->error.value_or("").starts_with("FFmpeg failed: ")) << review->error.value_or("");
    EXPECT_NE(review->error.value_or("").find("PNG"), std::string::npos) << review->error.value_or("");
}

TEST(ReviewVerdict, ScoresOneToSixAreMarkedTheOthersCleared) {
    production::Production absent;
    parse_review_verdict(absent, json{{"score", 3}}, 3);
    EXPECT_FALSE(absent.qc);

    production::Production p;
    p.qc = qb::json::Any(json());
    parse_review_verdict(p, json{{"problems", "not a list"}}, 6);
    EXPECT_EQ(p.qc->get(),
              (json{{"needsAttention", {{"score", 6}, {"verdict", nullptr}, {"reasons", json::array()}}}}));
    for (std::int64_t score : {0, 7, 10}) {
        auto copy = p;
        parse_review_verdict(copy, json::object(), score);
        EXPECT_EQ(copy.qc->get(), json::object()) << score;
    }
    production::Production listed;
    listed.qc = qb::json::Any(json::array({1}));
    parse_review_verdict(listed, json::object(), 8);
    EXPECT_EQ(listed.qc->get(), json::array({1})) << "a record that is no object stays";
}

TEST(ReviewRepairCost, AnAiClipAddsItsLatestIndexedCost) {
    production::StoryScene scene;
    scene.id = "sc2";
    std::vector<imagegen::ClipEntry> clips{{.scene_id = "sc2", .image = "a.png", .usd = 0.3},
                                           {.scene_id = "sc1", .image = "b.png", .usd = 0.5},
                                           {.scene_id = "sc2", .image = "c.png", .usd = 0.12}};
    EXPECT_DOUBLE_EQ(review_repair_picture_cost(scene, clips), 0.02);
    scene.asset = production::SceneAsset{};
    scene.asset->candidate.kind = "video";
    scene.asset->candidate.provider = "generated";
    EXPECT_DOUBLE_EQ(review_repair_picture_cost(scene, clips), 0.14);
    scene.id = "sc9";
    EXPECT_DOUBLE_EQ(review_repair_picture_cost(scene, clips), 0.02);
    scene.id = "sc2";
    scene.asset->candidate.provider = "pexels";
    EXPECT_DOUBLE_EQ(review_repair_picture_cost(scene, clips), 0.02);
}

TEST(FlaggedGraphics, ReplacedRemovedOrEmptied) {
    auto hint = [](std::string_view name) -> std::optional<std::string> {
        if (name == "mapRoute") return std::string("fullscreen-graphic");
        return std::string("overlay");
    };
    json title_props = {{"title", "The Salt Road"}};
    struct Case {
        std::string name;
        std::string mode;
        std::vector<production::ComponentSpec> components;
        std::set<std::string> flagged;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases{
        {"a flagged film title goes",
         "footage",
         {component("filmTitle", title_props), component("kicker")},
         {"filmTitle"},
         {"kicker"}},
        {"a full-screen graphic becomes a title",
         "footage",
         {component("mapRoute", title_props), component("kicker")},
         {"mapRoute"},
         {"filmTitle", "kicker"}},
        {"an overlay over footage goes",
         "footage",
         {component("lowerThird", title_props), component("kicker")},
         {"lowerThird"},
         {"kicker"}},
        {"a graphic-only scene keeps a title",
         "graphic",
         {component("lowerThird", title_props), component("kicker")},
         {"lowerThird"},
         {"filmTitle", "kicker"}},
        {"a plate makes it no graphic-only scene",
         "graphic",
         {component("cinematicPlate"), component("lowerThird", title_props)},
         {"lowerThird"},
         {"cinematicPlate"}},
        {"only the backdrop left",
         "graphic",
         {component("ambientBackdrop"), component("statCounter")},
         {"statCounter"},
         {}},
        {"a bespoke falls back",
         "footage",
         {component(
              "bespoke",
              {{"__fallback", {{{"name", "kicker"}, {"duration", 2}, {"props", json::object()}}, {{"broken", true}}}}}),
          component("ambientBackdrop")},
         {"bespoke"},
         {"kicker", "ambientBackdrop"}},
        {"a bespoke without a valid fallback goes",
         "footage",
         {component("bespoke", {{"__fallback", {{{"broken", true}}}}}), component("kicker")},
         {"bespoke"},
         {"kicker"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        production::StoryScene scene;
        scene.visual_mode = c.mode;
        scene.components = c.components;
        remove_flagged_graphics(scene, c.flagged, hint);
        EXPECT_EQ(names_of(scene), c.expected);
    }
}

class PictureRepair : public StandinPipelineTest {
protected:
    void SetUp() override {
        StandinPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // The cloud's pictures are copied into the data folder of the program's published state.
        ASSERT_TRUE(publish_global_app_state(state));
        // The real verified search asks fake sources under the real asset search, which find the
        // reviewer's picture when a test lets them; the stand-in checks the pictures.
        fakes.on_search([this](const qb::test::FakeSourceSearch& seen) {
            if (seen.source == "youtube") return;
            std::lock_guard lock(mutex);
            searched.push_back(seen.query);
        });
        fakes.set_answer([this](std::string_view kind, std::string_view query) {
            if (!find_shot || kind != "video" || query != "Fishing boats unloading salt")
                return std::vector<production::AssetCandidate>{};
            return std::vector<production::AssetCandidate>{
                fakes.candidate("pexels:9", "video", "Fishing boats unloading salt")};
        });
    }

    // Every picture job of the stand-in fails from here on.
    void fail_pictures() {
        ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script",
                                     json{{"outcomes", json::array({"failed", "failed", "failed", "failed", "failed",
                                                                    "failed", "failed", "failed"})}}));
    }

    // The prompts of the picture jobs the stand-in received, in order.
    std::vector<std::string> drawn_prompts() {
        std::vector<std::string> out;
        for (const auto& job : image_jobs()) out.push_back(job.value("prompt", ""));
        return out;
    }

    // A scene of real footage with a shot plan, and a scene with a generated still; by default on
    // the tier that makes no AI clips of new stills.
    production::Production storyboarded(const std::string& quality = "economy") {
        return make_production([&quality](production::Production& p) {
            p.settings.quality = quality;
            production::StoryScene footage;
            footage.id = "sc1";
            footage.visual = "Harbour at dawn";
            footage.asset_kind = "video";
            footage.asset = production::SceneAsset{};
            footage.asset->candidate.id = "pexels:1";
            footage.asset->candidate.provider = "pexels";
            footage.asset->candidate.kind = "video";
            footage.asset->path = "/shots/1.mp4";
            footage.cine = production::CineShot{};
            footage.cine->visual_type = "realFootage";
            footage.cine->source = "stock";
            footage.cine->shot = "Harbour at dawn, wide";
            production::StoryScene still;
            still.id = "sc2";
            still.visual = "Salt pans";
            still.asset_kind = "aiImage";
            still.asset = production::SceneAsset{};
            still.asset->candidate.provider = "generated";
            still.asset->path = "/stills/old.png";
            p.storyboard = production::Storyboard{{footage, still}};
        });
    }

    // The storyboarded production with its style bible stored, which the new stills are planned
    // from.
    production::Production with_bible(const std::string& quality = "economy") {
        auto p = storyboarded(quality);
        auto bible = cinematic::default_film_style_bible(p, {});
        auto saved = cinematic::save_style_bible(state->data_dir, p.id, bible);
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().display());
        return p;
    }

    qb::test::CleanHttpSeam seam;
    qb::test::FootageFakes fakes;
    bool find_shot = false;
    std::vector<std::string> searched;
};

// Whether one of the prompts holds both texts.
bool drawn_with(const std::vector<std::string>& prompts, std::string_view brief, std::string_view note) {
    return std::any_of(prompts.begin(), prompts.end(), [&](const std::string& prompt) {
        return prompt.find(brief) != std::string::npos && prompt.find(note) != std::string::npos;
    });
}

TEST_F(PictureRepair, AFoundRealShotNeedsNoStill) {
    find_shot = true;
    // The cloud's stock search is down, so the verified search asks the free sources directly,
    // where the fake library holds the reviewer's picture.
    ASSERT_TRUE(standin->control("POST", "/_standin/inject", json{{"path", "/v1/assets/search"}, {"status", 503}}));
    auto run = run_of(storyboarded(), "production");
    std::vector<ReviewFix> fixes{{"sc1", "", "Fishing boats unloading salt", ReviewFixKind::WrongPicture}};
    RemovedGraphics removed;
    auto cost = repair_graphics_and_shots(run->ctx, fixes, removed);
    ASSERT_TRUE(cost) << cost.error().display();
    EXPECT_DOUBLE_EQ(*cost, 0.0);
    // The scene is searched for the reviewer's picture, found in the first round.
    EXPECT_EQ(searched, std::vector<std::string>{"Fishing boats unloading salt"});
    EXPECT_TRUE(drawn_prompts().empty());
    const auto& scene = run->ctx.production.storyboard->scenes[0];
    EXPECT_EQ(scene.asset->candidate.id, "pexels:9");
    EXPECT_EQ(scene.asset_kind, "video");
    EXPECT_EQ(scene.cine->found_note, "shows: a real picture of boats fishing salt unloading (search round 1)");
    auto log = log_of(run->job_id);
    EXPECT_NE(
        std::find(log.begin(), log.end(), "info:   sc1: wrong shot for its line \u2192 another verified real shot"),
        log.end())
        << ::testing::PrintToString(log);
}

TEST_F(PictureRepair, AFailedStillBringsBackTheOldPictureAndItsKind) {
    fail_pictures();
    auto run = run_of(with_bible(), "production");
    std::vector<ReviewFix> fixes{{"sc1", "", "Fishing boats unloading salt", ReviewFixKind::WrongPicture},
                                 {"sc2", "", "Salt crystals close up", ReviewFixKind::WrongPicture}};
    RemovedGraphics removed;
    auto cost = repair_graphics_and_shots(run->ctx, fixes, removed);
    ASSERT_TRUE(cost) << cost.error().display();
    EXPECT_DOUBLE_EQ(*cost, 0.0);
    // Both stills were asked for with the review's note.
    auto prompts = drawn_prompts();
    EXPECT_TRUE(drawn_with(prompts, "Fishing boats unloading salt", runner::review_picture_note))
        << ::testing::PrintToString(prompts);
    EXPECT_TRUE(drawn_with(prompts, "Salt crystals close up", runner::review_picture_note))
        << ::testing::PrintToString(prompts);
    auto before = storyboarded().storyboard->scenes;
    const auto& scenes = run->ctx.production.storyboard->scenes;
    ASSERT_EQ(scenes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(picture_of(scenes[i]), picture_of(before[i]))
            << "the scene is as it was, the real shot's kind and plan source included";
    }
    auto log = log_of(run->job_id);
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "info: QC repair: 0 new still(s), 2 original(s) kept \u2013 AI pictures \u2248 $0.000, AI video "
                  "\u2248 $0.000 (0 new clip(s))"),
        log.end());
}

TEST_F(PictureRepair, ANewStillReplacesTheWrongPicture) {
    auto run = run_of(with_bible(), "production");
    std::vector<ReviewFix> fixes{{"sc1", "", "Fishing boats unloading salt", ReviewFixKind::WrongPicture},
                                 {"sc2", "titleCard", "", ReviewFixKind::BrokenGraphic}};
    RemovedGraphics removed{{"sc9", "mapRoute"}};
    auto cost = repair_graphics_and_shots(run->ctx, fixes, removed);
    ASSERT_TRUE(cost) << cost.error().display();
    EXPECT_GT(*cost, 0.0);
    EXPECT_EQ(removed, (RemovedGraphics{{"sc9", "mapRoute"}, {"sc2", "titleCard"}}));
    auto prompts = drawn_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(drawn_with(prompts, "Fishing boats unloading salt", runner::review_picture_note)) << prompts[0];
    const auto& scene = run->ctx.production.storyboard->scenes[0];
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate.provider, "generated");
    EXPECT_TRUE(fs::is_regular_file(scene.asset->path)) << scene.asset->path;
    EXPECT_EQ(scene.asset_kind, "image");
    EXPECT_EQ(scene.cine->source, "aiImage");
    EXPECT_EQ(scene.visual, "Fishing boats unloading salt");
    EXPECT_EQ(scene.cine->shot, "Fishing boats unloading salt");
    EXPECT_EQ(stored(run->ctx.production.id).storyboard->scenes[0].asset->path, scene.asset->path);
    auto log = log_of(run->job_id);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info:   sc2: graphic titleCard renders broken \u2013 replaced by a plain title (overlays: "
                        "switched off)"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        fmt::format("info: QC repair: 1 new still(s) \u2013 AI pictures \u2248 ${:.3f}, AI video "
                                    "\u2248 $0.000 (0 new clip(s))",
                                    *cost)),
              log.end())
        << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace qb::pipeline
