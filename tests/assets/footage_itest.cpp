// Footage for one scene on fake sources under the real asset search and a fake picture editor:
// thresholds, download fallbacks with their claims, topic candidates, own footage, extra shots
// and the workers. The candidates' files are real small media on a fake media host.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "assets/footage.hpp"
#include "jobs/jobs.hpp"
#include "state/app_state.hpp"
#include "support/fake_service.hpp"
#include "support/footage_fakes.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::assets {
namespace {

// A candidate that is scored but never fetched.
AssetCandidate listed(std::string id, std::string kind = "video", std::string title = "") {
    AssetCandidate c;
    c.id = std::move(id);
    // The provider is the text before the first colon, so "youtube:aa:1:10" gives "youtube". An id
    // without a colon would become the provider as a whole, because substr takes everything when
    // find returns npos.
    c.provider = c.id.substr(0, c.id.find(':'));
    c.kind = std::move(kind);
    c.title = std::move(title);
    c.license = "Pexels License";
    return c;
}

// Each test gets its own state, job and context in its own temporary folder. A test fills
// `results` by kind, calls the search, and then reads the choice, the claims in `ctx->used`, the
// job log and the recorded searches and downloads.
class SceneFootage : public ::testing::Test {
protected:
    void SetUp() override {
        made = test::make_test_state(temp.path());
        ASSERT_TRUE(made.state);
        auto job_row = jobs::create_job(*made.state, "production", "footage", std::nullopt, std::nullopt, nullptr);
        ASSERT_TRUE(job_row) << job_row.error().display();
        // The cancel flag is shared and starts as false. The worker test sets it later to see how
        // a cancelled job is answered.
        job = std::make_unique<jobs::JobContext>(
            jobs::JobContext{job_row->id, made.state, nullptr, std::make_shared<std::atomic<bool>>(false)});
        // Built in place from the job, so the job must exist before this line and outlive the
        // context.
        ctx.reset(new FootageContext{.job = *job, .topic = "Harbour life"});
        ctx->asset_cache = temp.path() / "cache";
        // The fake editor gives each candidate the score its id ends in ("pexels:video:75" 75).
        ctx->scorer = [this](const StoryScene&, std::string_view, std::string_view,
                             std::span<const AssetCandidate> list) -> Result<ShotScores> {
            // The worker test runs this scorer on three threads, so the counter is only touched
            // under the lock.
            std::lock_guard lock(mutex);
            ++scorings;
            std::vector<bool> none(list.size());
            nlohmann::json entries = nlohmann::json::array();
            // At most ten candidates get an entry, the same cap that is passed to
            // parse_shot_scores below. The two must stay equal, or the entries and the expected
            // count drift apart.
            for (std::size_t i = 0; i < std::min<std::size_t>(list.size(), 10); ++i) {
                // Only the text after the last colon counts, and atoi gives 0 for a word.
                // "youtube:vid:3:90" scores 90, while "pexels:video:found" scores 0.
                auto tail = list[i].id.substr(list[i].id.rfind(':') + 1);
                int score = std::atoi(tail.c_str());
                // The score is spread over four parts with the caps 40, 25, 20 and 15, which add
                // up to 100. For 75 the parts are 40 + 25 + 10 + 0, for 95 they are 40 + 25 + 20 +
                // 10, so the sum gives back the number in the id.
                entries.push_back({{"index", i},
                                   {"subject", std::min(score, 40)},
                                   {"context", std::clamp(score - 40, 0, 25)},
                                   {"quality", std::clamp(score - 65, 0, 20)},
                                   {"coherence", std::clamp(score - 85, 0, 15)}});
            }
            // The word "fits" is the editor's remark. It comes back in the notes and reasons that
            // the tests compare, so changing it here breaks those strings.
            return ShotScores{
                parse_shot_scores({{"candidates", entries}}, std::min<std::size_t>(list.size(), 10), none), "fits",
                "ai"};
        };
        ctx->ffprobe = test::system_ffprobe();
        // The fake search answers by kind: "video", "image" or "archive". A kind the test has not
        // filled gives an empty list, not an error, so a search runs on to its next plan entry.
        fakes.set_answer([this](std::string_view kind, std::string_view) {
            std::lock_guard lock(mutex);
            auto it = results.find(std::string(kind));
            return it == results.end() ? std::vector<AssetCandidate>{} : it->second;
        });
    }

    // A candidate whose file the fake media host serves.
    AssetCandidate candidate(std::string id, std::string kind = "video", std::string title = "") {
        return fakes.candidate(std::move(id), std::move(kind), std::move(title));
    }
    // The encyclopedia and archive searches, without the video platform's.
    std::vector<test::FakeSourceSearch> searches() {
        auto all = fakes.searches();
        std::erase_if(all, [](const test::FakeSourceSearch& s) { return s.source == "youtube"; });
        return all;
    }
    std::size_t platform_searches() {
        auto all = fakes.searches();
        return std::count_if(all.begin(), all.end(), [](const auto& s) { return s.source == "youtube"; });
    }

    static StoryScene scene(std::vector<std::string> queries = {"old harbour boats"}) {
        StoryScene s;
        s.id = "sc1";
        s.visual = "boats in the harbour";
        s.narration = "The boats come home.";
        s.asset_kind = "video";
        s.search_queries = std::move(queries);
        return s;
    }

    // When the log cannot be read the list is empty, so a test that looks for a line fails at its
    // own check instead of reading through a failed result.
    std::vector<std::string> log_texts() {
        std::vector<std::string> out;
        auto logs = jobs::get_job_logs(*made.state, job->job_id);
        if (logs)
            for (const auto& l : *logs) out.push_back(l.text);
        return out;
    }

    // Members are destroyed from the bottom up: the context goes before the job it was built from,
    // the job before the state, and the temporary folder last. Keep this order when adding
    // members.
    test::TempDir temp;
    test::CleanHttpSeam seam;
    test::FootageFakes fakes;
    test::TestState made;
    std::unique_ptr<jobs::JobContext> job;
    std::unique_ptr<FootageContext> ctx;
    std::mutex mutex;
    // The tests write here without taking the lock, so it may only change while no worker thread
    // is running.
    std::map<std::string, std::vector<AssetCandidate>> results;
    int scorings = 0;
};

TEST_F(SceneFootage, StockNeeds75AndArchivePhotosNeed65) {
    // One point under the stock limit. The search still succeeds as a call: it returns a choice
    // without an asset, and the note carries the best score and the editor's remark.
    results["video"] = {candidate("pexels:video:74")};
    auto rejected = find_scene_footage(*ctx, scene(), "", std::nullopt, false);
    ASSERT_TRUE(rejected);
    EXPECT_FALSE(rejected->asset);
    EXPECT_EQ(rejected->note, "No shot reached a 75 % match (best 74 %: fits) → motion graphic");

    // 75 itself passes, so the limit is inclusive. The candidate with 20 points is offered only to
    // see what becomes of a shot that is not chosen.
    results["video"] = {candidate("pexels:video:75"), candidate("pexels:video:20")};
    auto accepted = find_scene_footage(*ctx, scene(), "", std::nullopt, false);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(accepted->asset);
    EXPECT_EQ(accepted->asset->candidate.id, "pexels:video:75");
    EXPECT_EQ(accepted->asset->match_score, 75);
    EXPECT_EQ(accepted->asset->reason, "fits");
    EXPECT_EQ(accepted->kind, "video");
    // Two were offered and one was chosen, so the other is kept as an alternative even though it
    // lies far below the limit.
    ASSERT_EQ(accepted->alternatives.size(), 1u);
    // The chosen shot stays claimed after the call. Tests that want to find the same shot again
    // have to release it first.
    EXPECT_TRUE(ctx->used.is_asset_used("pexels:video:75"));

    auto archive = scene();
    archive.id = "sc2";
    archive.cine = production::CineShot{};
    archive.cine->source = "archivePhoto";
    // 66 lies between the two limits. Being accepted shows that the archive limit of 65 was
    // applied, since the stock limit of 75 would have refused it.
    results["archive"] = {candidate("loc:photo:66", "image", "Old harbour boats")};
    // Drops the searches of the two calls above, so the count below covers the archive call alone.
    fakes.clear_searches();
    auto photo = find_scene_footage(*ctx, archive, "", std::nullopt, false);
    ASSERT_TRUE(photo);
    ASSERT_TRUE(photo->asset);
    EXPECT_EQ(photo->asset->candidate.id, "loc:photo:66");
    EXPECT_EQ(photo->kind, "image");
    // Only the archive photo search is asked, not the stock search.
    auto asked = searches();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].source, "loc");
    EXPECT_EQ(asked[0].query, "old harbour boats");
}

TEST_F(SceneFootage, FailedDownloadsGiveTheirClaimsBackAndSayWhy) {
    // All five pass the limit of 75 and differ in score, which fixes the order of the tries: 95,
    // 90, 85, 80, and 78 last.
    results["video"] = {candidate("pexels:video:95"), candidate("pexels:video:90"), candidate("pexels:video:85"),
                        candidate("pexels:video:80"), candidate("pexels:video:78")};
    std::set<std::string> failing = {"pexels:video:95", "pexels:video:90", "pexels:video:85", "pexels:video:80",
                                     "pexels:video:78"};
    fakes.fail_downloads(failing);
    // "cinematic" is dropped when the query is cleaned, which leaves "old harbour boats" as a
    // second, different video query. The fake gives the same five candidates to both.
    auto s = scene({"cinematic old harbour boats"});
    auto choice = find_scene_footage(*ctx, s, "", std::nullopt, false);
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->asset);
    // Four tries per plan entry, over both video entries (the cleaned query differs).
    auto downloads = fakes.downloads();
    EXPECT_EQ(std::count(downloads.begin(), downloads.end(), "pexels:video:95"), 2);
    // 78 is good enough but fifth in line, and four tries end before it, in both entries.
    EXPECT_EQ(std::count(downloads.begin(), downloads.end(), "pexels:video:78"), 0);
    // A failed download has to give its claim back. Otherwise the second entry could not try the
    // same shot again, and other scenes would be barred from a shot that nobody uses.
    for (const auto& id : failing) EXPECT_FALSE(ctx->used.is_asset_used(id)) << id;
    // This note differs from the one for a weak match: here shots did pass, and only the files
    // were missing.
    EXPECT_EQ(choice->note,
              "Suitable shots were found (best 95 %: fits) but none could be downloaded → motion graphic");
    auto lines = log_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "sc1: download of pexels:video:95 failed (Download: HTTP 404 – not found – connection reset) – "
                        "trying the next suitable shot"),
              lines.end());

    // The second passing shot is the fallback when the first fails.
    fakes.fail_downloads({"pexels:video:95"});
    // The same scene can be searched again because the round above left no claims behind. Now only
    // the 95 fails, so the 90 takes its place.
    auto fallback = find_scene_footage(*ctx, s, "", std::nullopt, false);
    ASSERT_TRUE(fallback && fallback->asset);
    EXPECT_EQ(fallback->asset->candidate.id, "pexels:video:90");
    EXPECT_EQ(fallback->asset->reason,
              "Fallback shot with a 90 % match – the first choice could not be downloaded (fits)");
}

TEST_F(SceneFootage, QueriesPlanAndTopicCandidates) {
    // A scene without queries is not an error. It gets a choice with a note, and the unfiltered
    // search list below shows that the video platform is not asked either.
    auto none = find_scene_footage(*ctx, scene({}), "", std::nullopt, false);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->note, "Scene has no footage search query → motion graphic");
    EXPECT_TRUE(fakes.searches().empty());

    // Only stop words: no cleaned query, so the plan has one video and one image entry.
    auto stop = find_scene_footage(*ctx, scene({"aerial drone view"}), "", std::nullopt, false);
    ASSERT_TRUE(stop);
    auto asked = searches();
    // The video entry finds nothing, so the search goes on to the image entry. That makes exactly
    // two requests, video first.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].video);
    EXPECT_FALSE(asked[1].video);
    EXPECT_EQ(asked[0].count, 8u);
    EXPECT_TRUE(asked[0].portrait);
    EXPECT_EQ(stop->note, "No verified shot found → motion graphic");

    // Two topic candidates come after the third search result, once per scene.
    ctx->topic_candidates = {listed("youtube:aa:1:10", "video", "harbour boats at dawn"),
                             listed("youtube:bb:1:10", "video", "city"),
                             listed("youtube:cc:1:10", "video", "old harbour")};
    std::vector<std::vector<std::string>> scored_ids;
    // Replaces the fixture's scorer for the rest of this test. It records the ids in the order
    // they are offered and returns no scores, so no shot is accepted and the later plan entries
    // are scored too.
    ctx->scorer = [&](const StoryScene&, std::string_view, std::string_view,
                      std::span<const AssetCandidate> list) -> Result<ShotScores> {
        std::vector<std::string> ids;
        for (const auto& c : list) ids.push_back(c.id);
        scored_ids.push_back(ids);
        return ShotScores{};
    };
    // A fourth result is needed to see the insertion point: it must end up behind the two topic
    // candidates.
    results["video"] = {candidate("pexels:video:1"), candidate("pexels:video:2"), candidate("pexels:video:3"),
                        candidate("pexels:video:4")};
    (void)find_scene_footage(*ctx, scene({"cinematic harbour"}), "", std::nullopt, false);
    // Fatal, because the next checks index the first two lists.
    ASSERT_GE(scored_ids.size(), 2u);
    EXPECT_EQ(scored_ids[0], (std::vector<std::string>{"pexels:video:1", "pexels:video:2", "pexels:video:3",
                                                       "youtube:aa:1:10", "youtube:cc:1:10", "pexels:video:4"}));
    EXPECT_EQ(scored_ids[1].size(), 4u);  // the cleaned query's entry gets none

    // With a forced query the scene's own queries are not searched.
    fakes.clear_searches();
    (void)find_scene_footage(*ctx, scene({"ignored"}), "", std::string("lighthouse"), false);
    asked = searches();
    // Without this check the loop below would also pass if nothing had been searched at all.
    ASSERT_FALSE(asked.empty());
    for (const auto& search : asked) EXPECT_EQ(search.query, "lighthouse");
}

TEST_F(SceneFootage, OwnFootageFirstAt65) {
    // One point under the limit for own footage. With no stock results either, the scene stays
    // without an asset.
    ctx->own_candidates = {candidate("user:clip:64", "video", "harbour boats")};
    results["video"] = {};
    auto miss = find_scene_footage(*ctx, scene(), "", std::nullopt, false);
    ASSERT_TRUE(miss);
    EXPECT_FALSE(miss->asset);
    auto lines = log_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sc1: own footage – best match 64 % (< 65 %) → other sources"),
              lines.end());
    // The last argument limits the search to own footage, and the note then says so instead of
    // naming other sources.
    auto own_only = find_scene_footage(*ctx, scene(), "", std::nullopt, true);
    ASSERT_TRUE(own_only);
    EXPECT_EQ(own_only->note, "None of your own footage fits this scene");

    // Added behind the clip with 64 points, so the hit shows that the score decides and not the
    // place in the list.
    ctx->own_candidates.push_back(candidate("user:clip:65", "video", "boats"));
    auto hit = find_scene_footage(*ctx, scene(), "", std::nullopt, false);
    ASSERT_TRUE(hit && hit->asset);
    EXPECT_EQ(hit->asset->candidate.id, "user:clip:65");
    EXPECT_EQ(hit->asset->reason, "Your own footage – fits");
    EXPECT_EQ(hit->kind, "video");
}

TEST_F(SceneFootage, ACollageWithADeletedExtraGetsTwoNewOnesFromTheLaterQueries) {
    auto s = scene({"first", "second", "third"});
    s.layout = "collage";
    s.asset = SceneAsset{candidate("pexels:video:80"), (temp.path() / "main.mp4").string(), "", 80, "ai", {}};
    // Nothing is ever written to this path, so the stored extra counts as deleted although the
    // scene still lists it.
    s.extra_assets = {
        SceneAsset{candidate("pexels:photo:70", "image"), (temp.path() / "gone.jpg").string(), "", 80, "ai", {}}};
    // The weaker photo is offered first. The result starts with the 77, so extras are ordered by
    // score and not by search rank.
    results["image"] = {candidate("pexels:photo:76", "image"), candidate("pexels:photo:77", "image")};
    auto extras = find_extra_shots(*ctx, s);
    ASSERT_TRUE(extras);
    // There are two layers to check: the outer one says whether the search worked, the inner one
    // whether it returned a list. Only then may the list be read.
    ASSERT_TRUE(*extras);
    ASSERT_EQ((*extras)->size(), 2u);
    EXPECT_EQ((**extras)[0].candidate.id, "pexels:photo:77");
    EXPECT_EQ((**extras)[0].reason, "Extra shot for layout collage (77 % match)");
    auto asked = searches();
    ASSERT_EQ(asked.size(), 1u);  // two found on the second query: the third is not needed
    EXPECT_EQ(asked[0].query, "second");
    EXPECT_EQ(asked[0].count, 4u);
    EXPECT_FALSE(asked[0].portrait);
    // The platform is shut out only during the extra search. If the exclusion outlasted the call,
    // later scene searches would skip the platform as well.
    EXPECT_FALSE(video_platform_excluded());

    // A split scene's extra clip is not searched on the video platform, which the scene search
    // itself asks.
    auto split = scene({"first", "second"});
    split.layout = "split";
    split.asset = s.asset;
    // A split scene takes one extra where the collage took two, so a single candidate is enough.
    results["video"] = {candidate("pexels:video:76")};
    fakes.clear_searches();
    auto clip = find_extra_shots(*ctx, split);
    ASSERT_TRUE(clip && *clip);
    ASSERT_EQ((*clip)->size(), 1u);
    EXPECT_EQ((**clip)[0].candidate.id, "pexels:video:76");
    EXPECT_EQ(platform_searches(), 0u);
    EXPECT_FALSE(video_platform_excluded());
    // The extra search has claimed this clip. It is released so that the scene search below may
    // take it.
    ctx->used.release_asset("pexels:video:76");
    (void)find_scene_footage(*ctx, scene(), "", std::nullopt, false);
    EXPECT_EQ(platform_searches(), 1u);

    // A full-frame scene of exactly 4.5 s needs none; 4.6 s needs one video.
    auto full = s;
    full.layout = "full";
    full.duration_sec = 4.5;
    EXPECT_EQ(layout_extra_shots(full).count, 0u);
    full.duration_sec = 4.6;
    EXPECT_EQ(layout_extra_shots(full).count, 1u);
}

TEST_F(SceneFootage, TheVerifiedRoundAddsASecondShotOnlyToLongVideoScenes) {
    // Two stock clips of the topic pool: the first one is the verified shot of round 0, the
    // second one the second shot; neither needs a check of its own frames.
    auto found = candidate("pexels:video:found");
    auto second = candidate("pexels:video:second");
    // The pool is looked up by scene id, so the key must equal the id that scene() sets. The
    // description of the first match returns in the choice's note.
    ctx->topic_pool_matches["sc1"] = {PoolMatch{found, "boats at the quay", 88},
                                      PoolMatch{second, "boats leaving", 80}};
    auto s = scene();
    s.cine = production::CineShot{};
    s.cine->visual_type = "footage";
    struct Case {
        std::optional<double> profile_after;
        double duration;
        bool second;
    };
    // The two limits treat their own value differently. Without a profile 4.5 s is already long
    // enough and 4.4 s is not; with a profile value of 2.8 the scene must be longer, so 2.8 s gets
    // none and 2.9 s gets one.
    for (auto c :
         {Case{std::nullopt, 4.4, false}, Case{std::nullopt, 4.5, true}, Case{2.8, 2.9, true}, Case{2.8, 2.8, false}}) {
        // The context is shared by all cases, so a profile left over from one would change the
        // limit of the next.
        ctx->settings.quality_profile.reset();
        if (c.profile_after) {
            ctx->settings.quality_profile = settings::QualityProfile{};
            ctx->settings.quality_profile->second_shot_after_sec = *c.profile_after;
        }
        s.duration_sec = c.duration;
        // Both claims of the previous case are released. Otherwise the first shot would already be
        // taken when the next case starts.
        ctx->used.release_asset(found.id);
        ctx->used.release_asset(second.id);
        auto round = search_footage_round(*ctx, s, "", test::system_ffmpeg(), "1920s");
        ASSERT_TRUE(round) << round.error().display();
        ASSERT_TRUE(round->choice.asset);
        EXPECT_EQ(round->choice.asset->candidate.id, found.id);
        EXPECT_TRUE(ctx->used.is_asset_used(found.id));
        EXPECT_EQ(round->choice.note, "shows: boats at the quay (search round 0)");
        EXPECT_EQ(round->choice.kind, "video");
        EXPECT_EQ(round->second_shot.has_value(), c.second) << c.duration;
        if (round->second_shot) EXPECT_EQ(round->second_shot->candidate.id, second.id);
        // The second shot is claimed only when it is used. A short scene must leave it free for
        // others.
        EXPECT_EQ(ctx->used.is_asset_used(second.id), c.second);
    }
}

TEST_F(SceneFootage, ThreeWorkersTakeEveryIndexOnceAndUseAtMostThreeSegmentsOfAVideo) {
    std::vector<StoryScene> scenes;
    for (int i = 0; i < 9; ++i) {
        auto s = scene();
        s.id = "sc" + std::to_string(i + 1);
        scenes.push_back(s);
    }
    // Every search offers the same five segments of one online video.
    for (int i = 0; i < 5; ++i) results["video"].push_back(candidate("youtube:vid:" + std::to_string(i) + ":90"));
    std::vector<bool> search(scenes.size(), true), own(scenes.size(), false);
    std::vector<std::string> neighbours(scenes.size());
    std::atomic<bool> stop{false};
    // The workers share this counter to pick their scenes. It is atomic so that two threads cannot
    // take the same index.
    std::atomic<std::size_t> next{0};
    std::mutex sent_mutex;
    std::vector<FootageResult> sent;
    // std::vector<bool> packs its values into bits and cannot be viewed as a span of bool, so the
    // flags are handed over in plain arrays.
    std::unique_ptr<bool[]> search_flags(new bool[scenes.size()]), own_flags(new bool[scenes.size()]);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        search_flags[i] = true;
        own_flags[i] = false;
    }
    // The fields are filled by position, so their order matters. The inputs refer to `stop` and
    // `next`, as atomics cannot be copied, which is why resetting `next` below is enough to use
    // the same inputs again.
    FootageWorkerInputs inputs{stop,
                               next,
                               scenes,
                               *ctx,
                               std::span<const bool>(search_flags.get(), scenes.size()),
                               std::span<const bool>(own_flags.get(), scenes.size()),
                               neighbours,
                               {},
                               {},
                               cloud::CloudCallScope{job->job_id, "balanced", std::nullopt},
                               [&](FootageResult r) {
                                   // The callback runs on the worker threads, and a vector must
                                   // not grow from several threads at once.
                                   std::lock_guard lock(sent_mutex);
                                   sent.push_back(std::move(r));
                                   return true;
                               }};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) workers.emplace_back([&] { footage_worker_thread(inputs); });
    // After the joins no worker is left, so the results can be read without the lock.
    for (auto& t : workers) t.join();

    ASSERT_EQ(sent.size(), scenes.size());
    std::set<std::size_t> indexes;
    int found = 0;
    for (const auto& r : sent) {
        indexes.insert(r.scene_index);
        if (r.kind == FootageResult::Kind::found) ++found;
    }
    // As many different indexes as results means that none was skipped and none was answered
    // twice.
    EXPECT_EQ(indexes.size(), scenes.size());
    // All five segments score 90 and would pass, yet only three of the nine scenes get one: the
    // cap per video stops the rest, even with three workers claiming at the same time.
    EXPECT_EQ(found, 3);
    EXPECT_EQ(ctx->used.ids().size(), 3u);

    // A cancelled job: every index is answered Cancelled and nothing is searched.
    fakes.clear_searches();
    job->cancel->store(true);
    // The first round has used up all indexes. Without this reset the workers would find nothing
    // to do and send no answers.
    next = 0;
    sent.clear();
    workers.clear();
    for (int w = 0; w < 3; ++w) workers.emplace_back([&] { footage_worker_thread(inputs); });
    for (auto& t : workers) t.join();
    ASSERT_EQ(sent.size(), scenes.size());
    for (const auto& r : sent) {
        EXPECT_EQ(r.kind, FootageResult::Kind::error);
        // Checked first because the next line reads through it.
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->kind(), ErrorKind::Cancelled);
    }
    EXPECT_TRUE(fakes.searches().empty());
}

}  // namespace
}  // namespace qb::assets
