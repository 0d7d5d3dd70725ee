// The assets stage on a real library database with fake footage sources under the real asset
// search, their files fetched from a fake media host, and the picture editor asking the cloud
// stand-in (its scores queued for each scene, the previews served by the same host): three
// workers and one writer, a job cancelled while a scene is scored or while a slow picture source
// answers on a loopback server, a storyboard without queries while signed out, the film-world
// bar and the full-frame fallback of a layout.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "assets/assets_stage.hpp"
#include "cloud/cloud.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/standin_pipeline.hpp"
#include "production/store.hpp"
#include "runner/runner.hpp"
#include "stage_previews.hpp"
#include "support/fake_service.hpp"
#include "support/footage_fakes.hpp"
#include "support/memory_credential_store.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;
using pipeline::test_support::StandinPipelineTest;
using runner::run_assets_stage;

AssetCandidate offered(std::string id, std::string kind = "video") {
    AssetCandidate c;
    c.id = std::move(id);
    c.provider = c.id.substr(0, c.id.find(':'));
    c.kind = std::move(kind);
    c.title = c.id;
    c.license = "Pexels License";
    return c;
}

class AssetsStage : public StandinPipelineTest {
protected:
    void SetUp() override {
        StandinPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // The failing scene's preview is where the user cancels the job.
        fakes.on_preview([this](std::string_view id) {
            std::lock_guard lock(mutex);
            if (cancel_flag && !failing_scene.empty() && id.find(":" + failing_scene + ":") != std::string_view::npos)
                cancel_flag->store(true);
        });
        fakes.on_search([this](const qb::test::FakeSourceSearch& seen) {
            if (seen.source != "wikimedia") return;
            // The sources answer on threads of their own, so the workers show as the scenes
            // being searched at the same time.
            auto id = seen.query.substr(seen.query.rfind(' ') + 1);
            std::unique_lock lock(mutex);
            searched.push_back(seen.query);
            ++in_flight[id];
            most_in_flight = std::max(most_in_flight, in_flight.size());
            // On a busy machine the workers' searches need not overlap by chance: the first
            // ones wait (a while at most) until as many scenes as asked are searched at once.
            if (overlap_wanted > 0 && most_in_flight < overlap_wanted) {
                in_flight_changed.notify_all();
                if (!in_flight_changed.wait_for(lock, std::chrono::seconds(10),
                                                [&] { return most_in_flight >= overlap_wanted; }))
                    overlap_wanted = 0;  // fewer workers than asked: the count below says so
            }
            in_flight_changed.notify_all();
            // The failing scene goes on at once, while the others are still being searched.
            bool fails = !failing_scene.empty() && id == failing_scene;
            if (delay.count() > 0 && !fails) {
                lock.unlock();
                std::this_thread::sleep_for(delay);
                lock.lock();
            }
            if (--in_flight[id] == 0) in_flight.erase(id);
        });
        // "scene sc3" finds "pexels:video:sc3:<score>" with the score set for the scene.
        fakes.set_answer([this](std::string_view kind, std::string_view query) {
            std::lock_guard lock(mutex);
            auto id = std::string(query.substr(query.rfind(' ') + 1));
            std::vector<AssetCandidate> found;
            if (kind == "image" && images.count(id)) found.push_back(fakes.candidate(images[id], "image", images[id]));
            if (kind == "video" && scores.count(id)) {
                auto video = fmt::format("pexels:video:{}:{}", id, scores[id]);
                found.push_back(fakes.candidate(video, "video", video));
            }
            return found;
        });
    }
    void TearDown() override {
        fakes.on_preview({});
        fakes.on_search({});
        StandinPipelineTest::TearDown();
    }

    // The picture editor's answers for the scenes of scene(n): each candidate it is shown scores
    // the score set for the scene, twice over (the extra shots of a layout are scored on their
    // own), and the stricter second opinion on a borderline best agrees.
    void queue_scores() {
        for (const auto& [id, score] : scores) {
            auto match = fmt::format("SCENE: harbour picture {}\n", id.substr(2));
            for (int k = 0; k < 2; ++k)
                queue_answer("director", {{"match", match}, {"json", previews::shot_score_answer(score)}});
            queue_answer("review", {{"match", match}, {"json", previews::shot_score_answer(score)}});
        }
    }

    // A session without a signed-in account, as the process-wide one.
    void sign_out() {
        cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
            std::make_shared<qb::test::MemoryCredentialStore>(), standin->base_url()));
    }

    static StoryScene scene(int n, double seconds = 5.0) {
        StoryScene s;
        s.id = fmt::format("sc{}", n);
        s.section_id = "main";
        s.duration_sec = seconds;
        s.narration = fmt::format("Words of scene {}.", n);
        s.visual = fmt::format("harbour picture {}", n);
        s.asset_kind = "video";
        s.visual_mode = "footage";
        s.search_queries = {fmt::format("harbour boats {}", s.id)};
        return s;
    }

    production::Production production_with(std::vector<StoryScene> scenes, std::string visual_mode = "mixed") {
        return make_production([&](production::Production& p) {
            p.settings.visual_mode = visual_mode;
            p.storyboard = production::Storyboard{std::move(scenes)};
            for (auto& s : p.stages) s.status = s.stage == "assets" ? "pending" : "done";
        });
    }

    // The number of scenes with a picture in each save of the production, in order.
    std::vector<std::size_t> pictures_per_save(const std::string& id) {
        std::vector<std::size_t> out;
        for (const auto& text : sink->payloads(production::production_update_event)) {
            auto value = json::parse(text);
            if (value["id"] != id || !value["storyboard"].is_object()) continue;
            std::size_t n = 0;
            for (const auto& s : value["storyboard"]["scenes"])
                if (s.contains("asset") && !s["asset"].is_null()) ++n;
            out.push_back(n);
        }
        return out;
    }

    qb::test::CleanHttpSeam seam;
    qb::test::FootageFakes fakes;
    std::mutex mutex;
    std::map<std::string, int> scores;
    std::map<std::string, std::string> images;
    std::vector<std::string> searched;
    // The scenes whose search is under way, with their searches still running, and the most of
    // them at one time.
    std::map<std::string, int> in_flight;
    std::size_t most_in_flight = 0;
    std::size_t overlap_wanted = 0;
    std::condition_variable in_flight_changed;
    std::string failing_scene;
    jobs::CancelFlag cancel_flag;
    std::chrono::milliseconds delay{0};
};

TEST_F(AssetsStage, TenScenesOnThreeWorkersAreEachWrittenOnceAndSaved) {
    std::vector<StoryScene> scenes;
    for (int i = 1; i <= 10; ++i) {
        scenes.push_back(scene(i));
        scores["sc" + std::to_string(i)] = 90;
    }
    delay = std::chrono::milliseconds(40);
    overlap_wanted = 3;
    queue_scores();
    auto p = production_with(scenes);
    sink->clear();
    auto run = run_of(p, "production");
    auto done = run_assets_stage(run->ctx, 0.2, 0.3);
    ASSERT_TRUE(done) << done.error().display();

    EXPECT_EQ(most_in_flight, 3u);
    EXPECT_EQ(searched.size(), 10u);
    auto stored = this->stored(p.id);
    ASSERT_EQ(stored.storyboard->scenes.size(), 10u);
    for (const auto& s : stored.storyboard->scenes) {
        ASSERT_TRUE(s.asset) << s.id;
        EXPECT_EQ(s.asset->candidate.id, fmt::format("pexels:video:{}:90", s.id));
        EXPECT_EQ(s.asset_kind, "video");
    }
    // One save per scene result, each adding one picture, then the stage's finish.
    auto saves = pictures_per_save(p.id);
    ASSERT_GE(saves.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(saves[i], i + 1);
    std::vector<std::string> footage_progress;
    for (const auto& line : progress_of(run->job_id))
        if (line.find("Footage: ") != std::string::npos) footage_progress.push_back(line);
    ASSERT_EQ(footage_progress.size(), 10u);
    EXPECT_EQ(footage_progress.front(), "0.21 Footage: 1/10 scenes");
    EXPECT_EQ(footage_progress.back(), "0.30 Footage: 10/10 scenes");
    auto assets = production::find_stage_state(stored, "assets");
    EXPECT_EQ(assets->status, "done");
    EXPECT_EQ(assets->summary, "10 new shots");
    EXPECT_EQ(production::find_stage_state(stored, "voice")->status, "done");
    EXPECT_EQ(production::find_stage_state(stored, "edit")->status, "stale");
    auto log = log_of(run->job_id);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& line) {
                               return line.starts_with("info: Footage done in ") &&
                                      line.ends_with(" s (3 scenes in parallel)");
                           }),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info: Footage: 10 new (match \u2265 75 %), 0 kept, 0 scenes as motion graphics"),
              log.end());
}

TEST_F(AssetsStage, AWorkerErrorStopsNewScenesAndKeepsWhatWasWritten) {
    std::vector<StoryScene> scenes;
    for (int i = 1; i <= 10; ++i) {
        scenes.push_back(scene(i));
        scores["sc" + std::to_string(i)] = 90;
    }
    delay = std::chrono::milliseconds(60);
    failing_scene = "sc4";
    queue_scores();
    auto p = production_with(scenes);
    auto run = run_of(p, "production");
    {
        std::lock_guard lock(mutex);
        cancel_flag = run->job.cancel;
    }
    auto done = run_assets_stage(run->ctx, 0.2, 0.3);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), ErrorKind::Cancelled);

    // The job is cancelled while sc4 is scored: after the stop flag no further scene is taken
    // (the failing worker may take one before the stage has seen its error). What was written
    // stays: at least the scene the failing worker finished before it took sc4, and only scenes
    // that were taken.
    std::set<std::string> taken;
    for (const auto& q : searched) taken.insert(q.substr(q.rfind(' ') + 1));
    EXPECT_TRUE(taken.count("sc4"));
    EXPECT_LE(taken.size(), 7u);
    auto stored = this->stored(p.id);
    std::size_t written = 0;
    for (const auto& s : stored.storyboard->scenes) {
        if (!s.asset) continue;
        ++written;
        EXPECT_TRUE(taken.count(s.id) && s.id != "sc4") << s.id;
    }
    EXPECT_GE(written, 1u);
    EXPECT_NE(production::find_stage_state(stored, "assets")->status, "done");
}

// A cancel while a slow picture source answers the footage search of a production run: no
// search is sent after it, the run ends "cancelled" within a second, and the scene is not
// reported as one without footage (a cancelled search is no search that found nothing).
TEST_F(AssetsStage, ACancelDuringTheFootageSearchEndsTheRunCancelledWithinASecond) {
    qb::test::FakeService openverse{{.tls = true, .hosts = {"api.openverse.org"}}};
    std::atomic<std::size_t> asked{0};
    openverse.handle("GET", "/v1/images/", [&](const qb::test::SeenRequest&) {
        ++asked;
        auto reply =
            qb::test::FakeReply::json(R"({"result_count":0,"page_count":0,"page_size":20,"page":1,"results":[]})");
        reply.delay = std::chrono::milliseconds(400);
        return reply;
    });
    // The picture source searches through its real client, on the loopback server.
    update_asset_search_sources([](AssetSearchSources& s) { s.openverse = default_asset_search_sources().openverse; });
    sign_out();
    use_real_bodies({"assets"});
    start_workers();
    // No stock shot is found, so the scene's search goes on to its picture searches.
    auto p = production_with({scene(1)});
    auto job = production::run_production(*state, p.id, std::string("assets"), std::string("assets"));
    ASSERT_TRUE(job) << job.error().display();
    // The picture search is the scene's last: the cancel comes while it waits.
    ASSERT_TRUE(eventually([&] { return asked.load() >= 1; }));
    const auto sent_before = asked.load();
    auto cancel = cancel_and_time(job->id, "the footage search");
    EXPECT_EQ(cancel.status, "cancelled");
    EXPECT_LT(cancel.took, std::chrono::milliseconds(1000));
    EXPECT_EQ(asked.load(), sent_before);
    auto after = stored(p.id);
    EXPECT_NE(production::find_stage_state(after, "assets")->status, "done");
    EXPECT_EQ(after.status, "cancelled");
    auto lines = log_of(job->id);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("No verified shot found") != std::string::npos || l.find("failed") != std::string::npos;
    })) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(AssetsStage, ARuleMadeStoryboardSignedOutBecomesGraphicsWithoutASearch) {
    std::vector<StoryScene> scenes;
    for (int i = 1; i <= 4; ++i) {
        auto s = scene(i, 6.0);
        s.search_queries.clear();
        scenes.push_back(s);
    }
    auto kept_file = dir.path() / "kept.mp4";
    std::ofstream(kept_file) << "x";
    scenes[1].asset = production::SceneAsset{offered("pexels:video:old:80"), kept_file.string(), "kept", 80};
    sign_out();
    auto p = production_with(scenes);
    auto run = run_of(p, "production");
    auto done = run_assets_stage(run->ctx, 0.2, 0.3);
    ASSERT_TRUE(done) << done.error().display();

    EXPECT_TRUE(searched.empty());
    auto stored = this->stored(p.id);
    for (const auto& s : stored.storyboard->scenes) {
        if (s.id == "sc2") {
            ASSERT_TRUE(s.asset);
            EXPECT_EQ(s.asset->path, kept_file.string());
            continue;
        }
        EXPECT_FALSE(s.asset) << s.id;
        EXPECT_EQ(s.footage_note, "Scene has no footage search query \u2192 motion graphic") << s.id;
        EXPECT_EQ(s.asset_kind, "graphic");
        EXPECT_EQ(s.visual_mode, "graphic");
    }
    EXPECT_EQ(production::find_stage_state(stored, "assets")->summary, "1 shot kept \u00b7 3 graphic scenes");
}

TEST_F(AssetsStage, TheFilmWorldBarTurnsAnEightyFourPercentVideoIntoAFilmStill) {
    std::vector<StoryScene> scenes;
    for (int i = 1; i <= 2; ++i) {
        auto s = scene(i);
        s.cine = production::CineShot{};
        s.cine->source = "footage";
        scenes.push_back(s);
    }
    scores["sc1"] = 84;
    scores["sc2"] = 85;
    queue_scores();
    auto settings = settings::load_settings(state->db);
    settings.ai_images = true;
    ASSERT_TRUE(settings::save_settings(state->db, settings));
    auto p = production_with(scenes, "cinematic");
    auto run = run_of(p, "production");
    auto done = run_assets_stage(run->ctx, 0.2, 0.3);
    ASSERT_TRUE(done) << done.error().display();

    auto stored = this->stored(p.id);
    const auto& still = stored.storyboard->scenes[0];
    EXPECT_FALSE(still.asset);
    EXPECT_EQ(still.asset_kind, "aiImage");
    EXPECT_EQ(still.visual_mode, "footage");
    EXPECT_EQ(still.cine->source, "aiImage");
    const auto& video = stored.storyboard->scenes[1];
    ASSERT_TRUE(video.asset);
    EXPECT_EQ(video.asset->candidate.id, "pexels:video:sc2:85");
    auto log = log_of(run->job_id);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info: sc1: shot pexels:video:sc1:84 (84 % match) is not good enough for the film world "
                        "(\u2265 85 % video) \u2192 film still"),
              log.end());

    // Without AI pictures no still could be made, so the same shot stays.
    settings.ai_images = false;
    ASSERT_TRUE(settings::save_settings(state->db, settings));
    queue_scores();
    auto again = run_of(p, "production");
    ASSERT_TRUE(run_assets_stage(again->ctx, 0.2, 0.3));
    ASSERT_TRUE(this->stored(p.id).storyboard->scenes[0].asset);
}

TEST(FilmWorldBar, ArchivePlansAndOwnMaterialPassVideoNeedsEightyFive) {
    StoryScene plain;
    production::SceneAsset asset{offered("pexels:video:x"), "/x", "", 84};
    EXPECT_FALSE(meets_film_world_bar(plain, asset));
    asset.match_score = 85;
    EXPECT_TRUE(meets_film_world_bar(plain, asset));
    asset.candidate.kind = "image";
    EXPECT_FALSE(meets_film_world_bar(plain, asset));
    asset.candidate.provider = "user";
    asset.match_score.reset();
    EXPECT_TRUE(meets_film_world_bar(plain, asset));
    asset.candidate.provider = "pexels";
    StoryScene archive = plain;
    archive.cine = production::CineShot{};
    archive.cine->source = "archivePhoto";
    EXPECT_TRUE(meets_film_world_bar(archive, asset));
}

TEST_F(AssetsStage, ACollageWithOneExtraShotBecomesOneFullFrameShot) {
    auto s = scene(1);
    s.layout = "collage";
    s.secondary_queries = {"gulls sc1x", "nets sc1y"};
    scores["sc1"] = 90;
    images["sc1x"] = "pixabay:image:gull:90";
    queue_scores();
    auto p = production_with({s});
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_assets_stage(run->ctx, 0.2, 0.3));
    auto stored = this->stored(p.id);
    const auto& written = stored.storyboard->scenes[0];
    EXPECT_EQ(written.layout, "full");
    ASSERT_EQ(written.extra_assets.size(), 1u);
    EXPECT_EQ(written.extra_assets[0].candidate.id, "pixabay:image:gull:90");
    auto log = log_of(run->job_id);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info: sc1: layout collage lacks enough suitable shots \u2192 one full-frame shot"),
              log.end());
}

TEST_F(AssetsStage, AMergeThatDropsANarrationMarksTheVoiceStale) {
    std::vector<StoryScene> scenes;
    for (int i = 1; i <= 2; ++i) {
        auto s = scene(i);
        auto file = dir.path() / fmt::format("kept{}.mp4", i);
        std::ofstream(file) << "x";
        s.asset = production::SceneAsset{offered(fmt::format("pexels:video:kept{}:80", i)), file.string(), "kept", 80};
        s.voice = production::SceneVoice{.path = fmt::format("sc{}.wav", i), .duration_sec = i == 1 ? 1.0 : 3.0};
        scenes.push_back(s);
    }
    auto p = production_with(scenes);
    auto run = run_of(p, "production");
    ASSERT_TRUE(run_assets_stage(run->ctx, 0.2, 0.3));

    auto stored = this->stored(p.id);
    ASSERT_EQ(stored.storyboard->scenes.size(), 1u);
    EXPECT_FALSE(stored.storyboard->scenes[0].voice);
    EXPECT_EQ(production::find_stage_state(stored, "voice")->status, "stale");
    EXPECT_EQ(production::find_stage_state(stored, "sound")->status, "stale");
    EXPECT_EQ(production::find_stage_state(stored, "edit")->status, "stale");
    EXPECT_EQ(production::find_stage_state(stored, "assets")->summary, "2 shots kept");
    auto log = log_of(run->job_id);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info: sc1 + sc2: short scenes merged into one (4.0 s) \u2013 nothing may flash by"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "info: Merged scenes need a new narration \u2192 the voiceover is made again"),
              log.end());
}

TEST(AssetsSummary, CountsAndNoChanges) {
    EXPECT_EQ(assets_summary(1, 2, 0), "1 new shot \u00b7 2 shots kept");
    EXPECT_EQ(assets_summary(0, 0, 1), "1 graphic scene");
    EXPECT_EQ(assets_summary(0, 0, 0), "No changes");
}

}  // namespace
}  // namespace qb::assets
