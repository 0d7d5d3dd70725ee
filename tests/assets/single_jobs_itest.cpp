// The "scene" and "asset_fetch" jobs through the real queue on a stored production, with the
// assets module's sources installed, fake footage sources under the real searches and downloads,
// their files and previews on a fake media host, and the picture editor asking the cloud
// stand-in, its score queued for the scene: a redo that finds a shot, finds none, fails or is
// cancelled; a file of the user's and a chosen search result with the checks that keep the page
// from choosing what is probed, downloaded or shown.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "assets/assets_stage.hpp"
#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "jobs/jobs.hpp"
#include "media/media.hpp"
#include "pipeline/standin_pipeline.hpp"
#include "production/store.hpp"
#include "stage_previews.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/footage_fakes.hpp"
#include "support/media_maker.hpp"

namespace qb::assets {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pipeline::test_support::StandinPipelineTest;

AssetCandidate offered_at_url(std::string id, std::string kind = "video") {
    AssetCandidate c;
    c.id = std::move(id);
    c.provider = c.id.substr(0, c.id.find(':'));
    c.kind = std::move(kind);
    c.url = "https://media.example/" + c.id;
    c.title = c.id;
    c.license = "Pexels License";
    return c;
}

class SingleJobs : public StandinPipelineTest {
protected:
    void SetUp() override {
        StandinPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // With cancel_scoring the user cancels the redo while its new shot's preview is fetched.
        fakes.on_preview([this](std::string_view id) {
            if (cancel_scoring && id.starts_with("pexels:video:new:")) {
                std::unique_lock lock(mutex);
                job_started.wait(lock, [this] { return !running_job.empty(); });
                EXPECT_TRUE(jobs::cancel_job(*state, running_job));
            }
        });
        media::set_asset_scope_allow([this](const fs::path& file) -> Status {
            std::lock_guard lock(mutex);
            allowed.push_back(file);
            return {};
        });
        fakes.on_search([this](const qb::test::FakeSourceSearch& seen) {
            if (seen.source != "wikimedia") return;
            std::lock_guard lock(mutex);
            searched.push_back(seen.query);
            // The verified search ends only by a cancel: asked for, the job is cancelled here.
            if (cancel_search)
                if (const auto* running = jobs::current_job()) running->cancel->store(true);
        });
        fakes.set_answer([this](std::string_view kind, std::string_view) {
            if (kind != "video") return std::vector<AssetCandidate>{};
            return std::vector<AssetCandidate>{fakes.candidate(fmt::format("pexels:video:new:{}", score))};
        });
        start_workers();
    }
    void TearDown() override {
        StandinPipelineTest::TearDown();
        fakes.on_preview({});
        fakes.on_search({});
        media::set_asset_scope_allow({});
    }

    // Two scenes; the second shows an old stock clip whose file exists.
    production::Production with_scenes(const std::function<void(production::Production&)>& edit = {}) {
        auto old_file = dir.path() / "old.bin";
        std::ofstream(old_file) << "old";
        return make_production([&](production::Production& p) {
            production::Storyboard board;
            board.scenes.resize(2);
            for (int i = 0; i < 2; ++i) {
                auto& s = board.scenes[i];
                s.id = fmt::format("sc{}", i + 1);
                s.section_id = "main";
                s.duration_sec = 5.0;
                s.narration = fmt::format("Words of scene {}.", i + 1);
                s.visual = fmt::format("harbour picture {}", i + 1);
                s.asset_kind = "video";
                s.search_queries = {"harbour boats"};
            }
            board.scenes[1].asset = production::SceneAsset{
                offered_at_url("pexels:video:old"), old_file.string(), "fits", 80, std::string("ai"), std::nullopt};
            board.scenes[1].alternatives = {offered_at_url("pixabay:video:alt")};
            p.storyboard = board;
            for (auto& s : p.stages) s.status = "done";
            if (edit) edit(p);
        });
    }

    // Runs a job of `kind` with the parameters and waits for it; "status|error".
    std::string run(std::string_view kind, const json& params) {
        auto id = make_job(kind, params);
        {
            std::lock_guard lock(mutex);
            running_job = id;
        }
        job_started.notify_all();
        auto status = wait_finished(id);
        {
            std::lock_guard lock(mutex);
            running_job.clear();
        }
        return status + "|" + job(id).error.value_or("");
    }
    // A redo of the scene, the picture editor's answer for it queued first: `score` for every
    // candidate.
    std::string redo(const production::Production& p, std::string what, json instruction = nullptr,
                     std::string scene = "sc2") {
        queue_answer("director", {{"match", "SCENE: harbour picture "}, {"json", previews::shot_score_answer(score)}});
        return run("scene", {{"id", p.id}, {"sceneId", scene}, {"what", what}, {"instruction", instruction}});
    }
    std::string fetch(const production::Production& p, json candidate, json local_path = nullptr) {
        return run("asset_fetch",
                   {{"id", p.id}, {"sceneId", "sc2"}, {"candidate", candidate}, {"localPath", local_path}});
    }

    StoryScene scene_of(const std::string& id, std::size_t index = 1) {
        auto p = stored(id);
        EXPECT_TRUE(p.storyboard);
        return p.storyboard ? p.storyboard->scenes.at(index) : StoryScene{};
    }

    fs::path media_file(std::string_view name, double seconds, std::string_view made_as = "clip.mp4") {
        auto made = qb::test::make_video(dir.path(), made_as, {.duration_sec = seconds, .width = 160, .height = 90});
        EXPECT_TRUE(made) << (made ? "" : made.error().display());
        auto target = dir.path() / name;
        if (made && *made != target) fs::rename(*made, target);
        return target;
    }

    qb::test::CleanHttpSeam seam;
    qb::test::FootageFakes fakes;
    int score = 90;
    std::atomic<bool> cancel_scoring{false};
    bool cancel_search = false;
    std::string running_job;
    std::condition_variable job_started;
    // The archives' pacing between requests passes at once.
    qb::test::FakeClock http_clock;
    std::vector<std::string> searched;
    std::vector<fs::path> allowed;
};

// ---------------------------------------------------------------- scene

TEST_F(SingleJobs, TheOptionIsComparedExactlyAndTheSceneMustExist) {
    auto p = with_scenes();
    EXPECT_EQ(redo(p, "VISUAL"), "failed|Unknown option VISUAL");
    EXPECT_EQ(redo(p, "visual", nullptr, "sc9"), "failed|NOT_FOUND: Scene does not exist.");
    EXPECT_EQ(scene_of(p.id).asset->candidate.id, "pexels:video:old");
}

TEST_F(SingleJobs, AFoundShotReplacesThePictureAndMakesTheEditStale) {
    auto p = with_scenes([](production::Production& p) {
        auto& s = p.storyboard->scenes[1];
        s.visual_mode = "graphic";
        // A planned scene: a description still takes the ordinary search with it as the query.
        s.cine = production::CineShot{};
        s.cine->visual_type = "archive";
        s.cine->source = "footage";
    });
    EXPECT_EQ(redo(p, "visual", "  a lighthouse at night "), "completed|");
    EXPECT_NE(std::find(searched.begin(), searched.end(), "a lighthouse at night"), searched.end());
    auto scene = scene_of(p.id);
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate.id, "pexels:video:new:90");
    EXPECT_EQ(scene.visual_mode, "footage");
    EXPECT_EQ(pipeline::test_support::statuses_of(stored(p.id)), "done done done done done done stale stale stale");
}

// A redo whose search finds nothing good enough keeps the picture the scene had (it may be a
// paid AI still) in the stored production, and the job's error says so; a scene that had no
// picture becomes a graphic, told the same way.
TEST_F(SingleJobs, NothingFoundKeepsTheScenesPictureInTheStoredProductionAndSaysSo) {
    score = 40;
    auto p = with_scenes();
    const auto before = scene_of(p.id);
    ASSERT_TRUE(before.asset);
    EXPECT_EQ(redo(p, "visual"),
              "failed|No shot with at least a 75 % match was found \u2013 the scene keeps its picture. Try a "
              "different description.");
    auto scene = scene_of(p.id);
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate.id, "pexels:video:old");
    EXPECT_EQ(scene.asset->path, before.asset->path);
    EXPECT_EQ(scene.asset_kind, before.asset_kind);
    EXPECT_EQ(scene.visual_mode, before.visual_mode);
    EXPECT_EQ(scene.alternatives.size(), before.alternatives.size());
    EXPECT_EQ(pipeline::test_support::statuses_of(stored(p.id)), "done done done done done done done done done")
        << "nothing changed, nothing is outdated";

    EXPECT_EQ(redo(p, "visual", nullptr, "sc1"),
              "failed|No shot with at least a 75 % match was found \u2013 the scene stays a motion "
              "graphic. Try a different description.");
    auto first = scene_of(p.id, 0);
    EXPECT_FALSE(first.asset);
    EXPECT_EQ(first.asset_kind, "graphic");
    EXPECT_EQ(first.visual_mode, "graphic");
}

// A redo that could not search (the picture editor refused for want of credit, or the shot it
// chose could not be downloaded) is no "nothing matched": the scene keeps its picture, and the
// failure says what went wrong. A scene that had no picture stays a graphic, told the same.
TEST_F(SingleJobs, ARefusedPictureEditorOrAFailedDownloadKeepsTheOldPictureAndSaysWhatFailed) {
    auto p = with_scenes();
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/llm"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "No credit left."},
                                      {"count", 100}}));
    auto refused = redo(p, "visual");
    EXPECT_TRUE(refused.starts_with("failed|No new shot: the picture editor could not score the shots (")) << refused;
    EXPECT_NE(refused.find("the scene keeps its picture"), std::string::npos) << refused;
    auto scene = scene_of(p.id);
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate.id, "pexels:video:old");
    EXPECT_EQ(scene.alternatives.size(), 1u);
    EXPECT_EQ(scene.visual_mode, p.storyboard->scenes[1].visual_mode);
    ASSERT_TRUE(standin->control("DELETE", "/_standin/inject"));

    fakes.fail_downloads({"pexels:video:new:90"});
    auto undownloaded = redo(p, "visual");
    EXPECT_TRUE(undownloaded.starts_with("failed|No new shot: the download of the chosen shot failed ("))
        << undownloaded;
    scene = scene_of(p.id);
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate.id, "pexels:video:old");

    // The first scene had no picture: it stays a graphic, and the message still names the cause.
    auto graphic = redo(p, "visual", nullptr, "sc1");
    EXPECT_TRUE(graphic.starts_with("failed|No new shot: the download of the chosen shot failed (")) << graphic;
    EXPECT_NE(graphic.find("the scene stays a motion graphic"), std::string::npos) << graphic;
    EXPECT_FALSE(scene_of(p.id, 0).asset);
}

// A redo cancelled in its search, or one whose search meets no network, leaves the scene its old
// picture and alternatives, and the finished video keeps its status: a redo of one scene that
// ended without a new shot left its final untouched.
TEST_F(SingleJobs, ACancelledSearchOfEitherKindLeavesTheOldPictureInTheStoredProduction) {
    // The user cancels while the new shot's preview is fetched for the picture editor.
    cancel_scoring = true;
    auto p = with_scenes([](production::Production& p) { p.status = "needs_attention"; });
    EXPECT_EQ(redo(p, "visual"), "cancelled|");
    auto scene = scene_of(p.id);
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate.id, "pexels:video:old");
    EXPECT_EQ(scene.alternatives.size(), 1u);
    EXPECT_EQ(stored(p.id).status, "needs_attention");

    // A planned scene without a description goes to the archive pool and the verified search.
    // Here the pool's category search meets no network (its host is not faked), so the job skips
    // its other outside searches: the redo finds nothing and the scene keeps its picture.
    cancel_scoring = false;
    cancel_search = true;
    {
        std::lock_guard lock(mutex);
        searched.clear();
    }
    auto planned = with_scenes([](production::Production& p) {
        auto& s = p.storyboard->scenes[1];
        s.cine = production::CineShot{};
        s.cine->visual_type = "archive";
        s.cine->source = "footage";
        p.status = "ready";
    });
    EXPECT_EQ(redo(planned, "visual"),
              "failed|No shot with at least a 75 % match was found \u2013 the scene keeps its picture. Try a different "
              "description.");
    EXPECT_TRUE(searched.empty());
    scene = scene_of(planned.id);
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate.id, "pexels:video:old");
    EXPECT_EQ(stored(planned.id).status, "ready");
    EXPECT_EQ(stored(planned.id).job_id, std::nullopt);
}

// ---------------------------------------------------------------- a file of the user's

TEST_F(SingleJobs, AFileOfTheUsersIsAPictureByItsExtensionOrItsShortnessElseAVideo) {
    auto photo = media_file("photo.JPG", 5.0);
    auto flash = media_file("flash.mov", 0.1, "flash.mov");
    auto clip = media_file("walk.mp4", 1.0);
    struct Case {
        fs::path file;
        std::string kind;
    };
    for (const auto& c : {Case{photo, "image"}, Case{flash, "image"}, Case{clip, "video"}}) {
        SCOPED_TRACE(c.file.string());
        auto p = with_scenes();
        ASSERT_EQ(fetch(p, nullptr, c.file.string()), "completed|");
        auto scene = scene_of(p.id);
        ASSERT_TRUE(scene.asset);
        const auto& candidate = scene.asset->candidate;
        auto canonical = fs::canonical(c.file);
        EXPECT_EQ(candidate.id, "user:" + base::sha256_hex(canonical.string()));
        EXPECT_EQ(candidate.provider, "user");
        EXPECT_EQ(candidate.kind, c.kind);
        EXPECT_EQ(candidate.title, c.file.filename().string());
        EXPECT_EQ(candidate.license, "User's own material");
        EXPECT_EQ(candidate.width, 160u);
        EXPECT_EQ(candidate.duration_sec.has_value(), c.kind == "video");
        EXPECT_EQ(scene.asset->path, canonical.string());
        EXPECT_EQ(scene.asset->reason, "Chosen by the user");
        EXPECT_EQ(scene.asset->match_by, std::optional<std::string>("user"));
        EXPECT_FALSE(scene.asset->match_score);
        EXPECT_EQ(scene.asset_kind, c.kind);
        EXPECT_EQ(scene.visual_mode, "footage");
        EXPECT_FALSE(scene.footage_note);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), canonical), allowed.end());
        EXPECT_EQ(pipeline::test_support::statuses_of(stored(p.id)), "done done done done done done stale stale stale");
    }
    EXPECT_TRUE(fakes.downloads().empty());

    // The same path gives the same id.
    auto again = with_scenes();
    ASSERT_EQ(fetch(again, nullptr, clip.string()), "completed|");
    ASSERT_EQ(fetch(again, nullptr, clip.string()), "completed|");
    EXPECT_EQ(scene_of(again.id).asset->candidate.id, "user:" + base::sha256_hex(fs::canonical(clip).string()));
}

TEST_F(SingleJobs, OnlyARegularMediaFileIsProbed) {
    auto fifo = dir.path() / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto folder = dir.path() / "folder.mp4";
    fs::create_directory(folder);
    auto text = dir.path() / "notes.mp4";
    std::ofstream(text) << "not a video";
    auto p = with_scenes();
    EXPECT_EQ(fetch(p, nullptr, fifo.string()), "failed|Not a media file: " + fifo.string());
    EXPECT_EQ(fetch(p, nullptr, folder.string()), "failed|Not a media file: " + folder.string());
    EXPECT_EQ(fetch(p, nullptr, "/dev/null"), "failed|Not a media file: /dev/null");
    EXPECT_EQ(fetch(p, nullptr, (dir.path() / "missing.mp4").string()),
              "failed|NOT_FOUND: File does not exist: " + (dir.path() / "missing.mp4").string());
    EXPECT_TRUE(fetch(p, nullptr, text.string()).starts_with("failed|"));
    EXPECT_EQ(scene_of(p.id).asset->candidate.id, "pexels:video:old");
    EXPECT_TRUE(allowed.empty());
}

// ---------------------------------------------------------------- a chosen search result

TEST_F(SingleJobs, AChosenClipIsDownloadedIntoTheSceneButAnAudioFileIsNotStored) {
    auto p = with_scenes();
    auto clip = fakes.candidate("pexels:video:picked", "video", "pexels:video:picked");
    ASSERT_EQ(fetch(p, production::asset_candidate_to_value(clip)), "completed|");
    auto scene = scene_of(p.id);
    ASSERT_TRUE(scene.asset);
    EXPECT_EQ(scene.asset->candidate, clip);
    EXPECT_EQ(fs::path(scene.asset->path).parent_path(), production::asset_cache_dir(state->data_dir));
    EXPECT_TRUE(fs::is_regular_file(scene.asset->path));
    EXPECT_EQ(scene.asset->reason, "Chosen by the user");

    auto sound = fakes.candidate("freesound:audio:1", "audio", "freesound:audio:1");
    EXPECT_EQ(fetch(p, production::asset_candidate_to_value(sound)), "failed|Unsupported footage type.");
    EXPECT_EQ(fakes.downloads(), (std::vector<std::string>{"pexels:video:picked", "freesound:audio:1"}));
    EXPECT_EQ(scene_of(p.id).asset->candidate, clip);

    EXPECT_EQ(fetch(p, json{{"id", 3}}), "failed|Invalid candidate.");
}

TEST_F(SingleJobs, AForeignAddressMustPassTheGuardAndAUserShotMustBeTheProductions) {
    auto p = with_scenes();
    auto local = offered_at_url("pexels:video:sneaky");
    local.url = "http://127.0.0.1:8080/admin";
    EXPECT_TRUE(fetch(p, production::asset_candidate_to_value(local)).starts_with("failed|"));
    auto file = offered_at_url("pexels:video:file");
    file.url = "file:///etc/passwd";
    EXPECT_TRUE(fetch(p, production::asset_candidate_to_value(file)).starts_with("failed|"));

    auto foreign = offered_at_url("user:feedface");
    foreign.provider = "user";
    foreign.url = "file:///etc/passwd";
    EXPECT_EQ(fetch(p, production::asset_candidate_to_value(foreign)),
              "failed|This shot does not belong to the production.");
    auto generated = foreign;
    generated.id = "generated:img:9";
    generated.provider = "generated";
    EXPECT_EQ(fetch(p, production::asset_candidate_to_value(generated)),
              "failed|This shot does not belong to the production.");
    EXPECT_TRUE(fakes.downloads().empty());
    EXPECT_EQ(scene_of(p.id).asset->candidate.id, "pexels:video:old");

    // A shot the production holds is taken as it holds it, whatever address the page gives.
    auto own_file = media_file("own.mp4", 1.0);
    auto held = offered_at_url("user:own-shot");
    held.provider = "user";
    held.url = "file://" + own_file.string();
    auto with_own = with_scenes([&](production::Production& p) { p.storyboard->scenes[0].alternatives = {held}; });
    auto page = held;
    page.url = "file:///etc/passwd";
    ASSERT_EQ(fetch(with_own, production::asset_candidate_to_value(page)), "completed|");
    // The held file itself, not what the page's address names.
    auto own_scene = scene_of(with_own.id);
    ASSERT_TRUE(own_scene.asset);
    EXPECT_EQ(own_scene.asset->candidate.url, held.url);
    EXPECT_EQ(own_scene.asset->path, own_file.string());
}

}  // namespace
}  // namespace qb::assets
