// The verified footage search of one scene against the cloud stand-in (its own picture check and
// query writer, or queued answers) and fake sources under the real asset search: thumbnails and
// files from a fake encyclopedia host, the files tiny generated media fetched by the real
// download, the job log read back as golden text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/ranges.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "agents/agent_fixture.hpp"
#include "assets/verified_search.hpp"
#include "base/base.hpp"
#include "jobs/jobs.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"
#include "support/fake_service.hpp"
#include "support/footage_fakes.hpp"
#include "support/media_maker.hpp"
#include "support/test_state.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the real search with fakes at its edges and records what it asks for. A test first fills
// `videos` or `stills` under an exact query, with candidates from `candidate()`, then runs the
// search and compares `searches`, `downloads` and `log`. The callbacks that touch these lists can
// run from several searches at once, as in the four-thread test, so they take `mutex`.
class VerifiedSearch : public agents::test::AgentStandinTest {
protected:
    void SetUp() override {
        AgentStandinTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the rest would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        fs::create_directories(temp.path() / "state");
        made = qb::test::make_test_state(temp.path() / "state");
        ASSERT_TRUE(made.state);
        auto job_row = jobs::create_job(*made.state, "production", "assets", std::nullopt, std::nullopt, nullptr);
        ASSERT_TRUE(job_row) << job_row.error().display();
        cancel = std::make_shared<std::atomic<bool>>(false);
        job = std::make_unique<jobs::JobContext>(jobs::JobContext{job_row->id, made.state, nullptr, cancel});
        // Built from `*job`, so the job row, the cancel flag and the JobContext have to exist
        // before this line.
        footage.reset(new FootageContext{.job = *job, .topic = "Harbour life"});
        footage->asset_cache = temp.path() / "cache";
        footage->ffprobe = qb::test::system_ffprobe();
        // One still and one clip, made once per build.
        clip = qb::test::FootageFakes::clip_file();
        photo = qb::test::FootageFakes::still_file();
        auto bytes = base::read_file(photo);
        ASSERT_TRUE(bytes);
        picture = *bytes;
        // Answers by exact query text; a query no test has filled gives an empty list, not an
        // error. Kind "image" gets nothing, so a photo in `stills` can be found only through a
        // search that is neither "video" nor "image", which is the archive.
        fakes.set_answer([this](std::string_view kind, std::string_view query) {
            std::lock_guard lock(mutex);
            auto& lists = kind == "video" ? videos : stills;
            if (kind == "image") return std::vector<AssetCandidate>{};
            auto it = lists.find(std::string(query));
            return it == lists.end() ? std::vector<AssetCandidate>{} : it->second;
        });
        // Notes each source search as "archive ..." when the source is "loc" and as "video ..."
        // otherwise, so a test can check which kind was asked and in which order. Searches on
        // "youtube" are left out and would not trigger `cancel_on_search` either.
        fakes.on_search([this](const qb::test::FakeSourceSearch& seen) {
            if (seen.source == "youtube") return;
            std::lock_guard lock(mutex);
            searches.push_back(fmt::format("{} {}", seen.source == "loc" ? "archive" : "video", seen.query));
            if (cancel_on_search) cancel->store(true);
        });
    }

    // The lines of the asset search and the archive photo search, which their own tests check.
    static bool is_search_line(std::string_view line) {
        // These lines are kept out of `log`; otherwise the golden comparisons here would break
        // whenever the wording of the plain asset search changed.
        return line.ends_with(" results") || line.find(": skipped \u2013 API key missing") != std::string_view::npos ||
               line.find(" found in total, ") != std::string_view::npos || line.starts_with("  Archive photos: ");
    }

    // Makes a candidate whose file and thumbnail are really served by `upload`. The provider is
    // the part of the id before the first colon, so "youtube:v1:10:14" gives "youtube". The id is
    // copied and not moved, because the provider and the download handler still need it.
    AssetCandidate candidate(std::string id, std::string kind, std::string title, std::string query) {
        AssetCandidate c;
        c.id = id;
        c.provider = id.substr(0, id.find(':'));
        c.kind = std::move(kind);
        c.title = std::move(title);
        c.query = std::move(query);
        bool video = c.kind == "video";
        // The counter goes up here only, so the thumbnail below shares the number: the first
        // candidate gets /full/1.mp4 and /thumb/1.jpg. A new number per call also lets a test make
        // the same id twice without reusing a path.
        auto file = "/full/" + std::to_string(++made_candidates) + (video ? ".mp4" : ".jpg");
        c.url = upload.url(file);
        // The id is recorded before the failure is decided, so `downloads` lists attempts,
        // including those answered with 404. `failing` is read at request time, so a test may add
        // an id after making the candidate.
        upload.handle("GET", file, [this, id, video](const qb::test::SeenRequest&) {
            std::lock_guard lock(mutex);
            downloads.push_back(id);
            if (cancel_on_download) cancel->store(true);
            if (failing.count(id)) return qb::test::FakeReply::text("connection reset\r\nsecond line", 404);
            return qb::test::FakeReply::file(video ? clip : photo);
        });
        auto thumb = "/thumb/" + std::to_string(made_candidates) + ".jpg";
        upload.on("GET", thumb, qb::test::FakeReply::bytes(picture));
        c.thumb_url = upload.url(thumb);
        c.duration_sec = 1;
        c.license = "CC0";
        return c;
    }

    // The default scene asks for moving footage with a single first-round query, "harbour at
    // dawn". Tests key their fake results on that text and change `visual_type` when they need
    // photos or a portrait.
    static StoryScene scene(std::string id = "sc1") {
        StoryScene s;
        s.id = std::move(id);
        s.visual = "fishing boats in the harbour";
        s.narration = "The boats come home.";
        s.search_queries = {"harbour at dawn"};
        s.cine = production::CineShot{};
        s.cine->visual_type = "footage";
        return s;
    }

    // Each call builds a new context, but its claim, release and lookup callbacks go to the one
    // `footage->used`. Scenes searched with separate contexts therefore compete for the same
    // candidates, which the four-thread test relies on.
    VerifiedSearchContext context() {
        return VerifiedSearchContext{*footage,
                                     qb::test::system_ffmpeg(),
                                     "",
                                     [this](std::string_view id) { return footage->used.is_asset_used(id); },
                                     [this](std::string_view id) { return footage->used.claim_asset(id); },
                                     [this](std::string_view id) { footage->used.release_asset(id); },
                                     [this](std::string_view line) {
                                         // Filtered before the lock is taken, since the check
                                         // reads nothing but the line itself.
                                         if (is_search_line(line)) return;
                                         std::lock_guard lock(mutex);
                                         log.emplace_back(line);
                                     }};
    }

    // Has to come before the search, which reads the thresholds, the rounds and the source order
    // from these settings.
    void use_quality(std::string_view tier) { footage->settings.quality_profile = styles::quality_profile_for(tier); }

    qb::test::CleanHttpSeam seam;
    qb::test::FakeService upload{{.tls = true, .hosts = {"upload.wikimedia.org"}}};
    qb::test::FootageFakes fakes;
    qb::test::TestState made;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::unique_ptr<jobs::JobContext> job;
    std::unique_ptr<FootageContext> footage;
    fs::path clip;
    fs::path photo;
    std::string picture;
    // Guards the result maps, `failing` and the three recorded lists inside the callbacks. It is
    // not recursive, so a test must not hold it while it runs a search: the log callback would
    // block on it.
    std::mutex mutex;
    std::map<std::string, std::vector<AssetCandidate>> videos;
    std::map<std::string, std::vector<AssetCandidate>> stills;
    std::set<std::string> failing;
    std::vector<std::string> searches;
    std::vector<std::string> downloads;
    std::vector<std::string> log;
    bool cancel_on_search = false;
    bool cancel_on_download = false;
    int made_candidates = 0;
};

// Round zero is the topic pool, tried before a source is searched; that is why `searches` stays
// empty. The reason and the log quote the pool match's own text and 88 %, not the result of the
// later frame check.
TEST_F(VerifiedSearch, APoolExcerptIsTakenInRoundZeroAfterItsOwnFrame) {
    // The platform's excerpt comes through the program's yt-dlp, a fake on PATH.
    qb::test::FakeExcerptDownloads excerpts;
    auto excerpt = candidate("youtube:v1:10:14", "video", "Fishing boats return to the harbour", "topic video pool");
    // Replaces the `upload` address, so the excerpt goes through yt-dlp and not the plain
    // download. The time range stands behind the "#", and the link the downloader sees is the part
    // before it.
    excerpt.url = "https://www.youtube.com/watch?v=v1#t=10,14";
    footage->topic_pool_matches["sc1"] = {PoolMatch{excerpt, "fishing boats at the quay", 88}};
    auto outcome = search_verified_footage(context(), scene());
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(outcome->shot) << outcome->reason << "\n" << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_EQ(outcome->shot->round, 0u);
    EXPECT_TRUE(fs::path(outcome->shot->asset.path).parent_path() == footage->asset_cache);
    EXPECT_TRUE(fs::is_regular_file(outcome->shot->asset.path));
    EXPECT_EQ(outcome->shot->asset.reason, "Shows: fishing boats at the quay (vision check 88 %)");
    EXPECT_EQ(outcome->shot->asset.match_by, "vision");
    // The probed size of the downloaded file replaces the platform's.
    EXPECT_EQ(outcome->shot->asset.candidate.width, 320u);
    EXPECT_EQ(log, (std::vector<std::string>{"sc1: real footage from the topic pool \u2013 \"Fishing boats return to "
                                             "the harbour\" shows fishing boats at the quay (88 %)"}));
    EXPECT_TRUE(searches.empty());
    EXPECT_TRUE(footage->used.is_asset_used(excerpt.id));
    EXPECT_EQ(excerpts.links(), (std::vector<std::string>{"https://www.youtube.com/watch?v=v1"}));
}

// Round one finds only city traffic, which does not fit, so the query writer supplies three new
// searches. Of these only "fishing harbour" has a result, and its clip is taken in round two.
// Round one asks for Video alone, round two for Both.
TEST_F(VerifiedSearch, NothingFitsInRoundOneTheAiWritesNewSearchesAndRoundTwoFindsFootage) {
    videos["harbour at dawn"] = {candidate("pexels:1", "video", "City traffic at night", "harbour at dawn")};
    // The stand-in writes its searches from the nouns of what the scene must show and its line.
    videos["fishing harbour"] = {candidate("pexels:2", "video", "Fishing boats in the bay", "fishing harbour")};
    auto outcome = search_verified_footage(context(), scene());
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(outcome->shot) << outcome->reason;
    EXPECT_EQ(outcome->shot->round, 2u);
    EXPECT_EQ(outcome->shot->asset.candidate.id, "pexels:2");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "  search Video [\"harbour at dawn\"]: 1 candidates",
                       "sc1: no shot showed \"fishing boats in the harbour\" \u2013 new searches: fishing harbour | "
                       "harbour boats | boats come",
                       "  search Both [\"fishing harbour\", \"harbour boats\", \"boats come\"]: 1 candidates",
                       "sc1: real footage from pexels \u2013 \"Fishing boats in the bay\" shows a real picture of "
                       "boats fishing (90 %, round 2)",
                   }));
    // The query writer saw what round one showed instead.
    auto bodies = sent();
    // The three cloud calls are the picture check of round one, the query writer and the picture
    // check of round two, so index 1 below is the query writer's request.
    ASSERT_EQ(bodies.size(), 3u);
    auto text = bodies[1]["parts"][0]["text"].get<std::string>();
    // The newline in the expected text matters: it shows that the list of tried queries ends after
    // the one from round one.
    EXPECT_NE(text.find("QUERIES ALREADY TRIED: harbour at dawn\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WHAT THE RESULTS SHOWED INSTEAD: something the line does not name"), std::string::npos);
    EXPECT_EQ(bodies[1]["system"], std::string(new_queries_prompt()));
}

// The search also ends when the query writer has nothing new to offer. The reason then quotes the
// best rejected verdict, here 40 % and "cars at night", so the log tells why the scene falls back
// to an illustration.
TEST_F(VerifiedSearch, RepeatedQueriesEndTheSearchWithTheLastBestText) {
    videos["harbour at dawn"] = {candidate("pexels:1", "video", "City traffic at night", "harbour at dawn")};
    // Queued answers are used in order, so the picture check's verdict must be queued before the
    // query writer's reply.
    queue_answer("director", {{"json",
                               {{"items", json::array({{{"n", 1},
                                                        {"score", 40},
                                                        {"sees", "cars at night"},
                                                        {"subject", false},
                                                        {"action", true},
                                                        {"real", true},
                                                        {"other_event", false}}})}}}});
    // Neither entry counts as a new search: the first differs from the tried query only in case,
    // and the second is blank.
    queue_answer("director", {{"json", {{"queries", json::array({"HARBOUR AT DAWN", "  "})}}}});
    auto outcome = search_verified_footage(context(), scene());
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_FALSE(outcome->shot);
    EXPECT_EQ(outcome->reason,
              "no real footage or photo showed \"fishing boats in the harbour\" (best 40 % \u2013 cars "
              "at night)");
    EXPECT_EQ(log.back(), "sc1: " + outcome->reason + " \u2192 AI illustration");
}

// The photo fits in round one but is only kept in reserve while round two looks for a video. Since
// that finds nothing suitable, the photo is returned with round 1, the round that found it, not
// the round in which the search ended.
TEST_F(VerifiedSearch, PremiumSetsAFittingPhotoAsideAndTakesItWhenNoFootageMoves) {
    use_quality("premium");
    auto s = scene();
    // Needed for the photo to turn up in round one: a "footage" scene starts with video sources
    // only, and `stills` is served to the archive search.
    s.cine->visual_type = "archive_photo";
    stills["harbour at dawn"] = {
        candidate("wikimedia:1", "image", "Fishing boats in the harbour 1930", "harbour at dawn")};
    // Round two's searches find only a video that does not fit.
    videos["fishing harbour"] = {candidate("pexels:9", "video", "City traffic at night", "fishing harbour")};
    auto outcome = search_verified_footage(context(), s);
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(outcome->shot) << outcome->reason;
    EXPECT_EQ(outcome->shot->round, 1u);
    EXPECT_EQ(outcome->shot->asset.candidate.id, "wikimedia:1");
    // An assertion and not an expectation, because indexing `log` below would be undefined if the
    // lines were absent.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[1], "sc1: a real photo fits (round 1) \u2013 searching on for moving footage first");
    EXPECT_EQ(log.back(),
              "sc1: no moving footage \u2013 the real photo from round 1 \u2013 a real picture of boats fishing "
              "harbour");
    // Two rounds of searching, not three.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("  search "); }),
              2);
}

// The pool match at 80 % is good enough to be tried, but its own frame scores 20 % where 75 % is
// needed, so the search moves on to round one. Unlike premium, this tier does not look further for
// moving footage once a photo fits.
TEST_F(VerifiedSearch, BalancedTriesThePoolAt70AndTakesThePhotoAtOnce) {
    use_quality("balanced");
    auto s = scene();
    s.cine->visual_type = "archive_photo";
    stills["harbour at dawn"] = {
        candidate("wikimedia:1", "image", "Fishing boats in the harbour 1930", "harbour at dawn")};
    auto excerpt = candidate("youtube:v1:0:4", "video", "Tanker at sea", "topic video pool");
    footage->topic_pool_matches["sc1"] = {PoolMatch{excerpt, "a tanker", 80}};
    auto outcome = search_verified_footage(context(), s);
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(outcome->shot) << outcome->reason;
    EXPECT_EQ(outcome->shot->round, 1u);
    EXPECT_EQ(outcome->shot->asset.candidate.id, "wikimedia:1");
    // The video sources are asked before the archive, the opposite of what the economy test
    // expects.
    EXPECT_EQ(searches, (std::vector<std::string>{"video harbour at dawn", "archive harbour at dawn"}));
    // The tanker's own frame does not show the boats: it is released again.
    EXPECT_FALSE(footage->used.is_asset_used("youtube:v1:0:4"));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "  excerpt youtube:v1:0:4 does not show \"fishing boats in the harbour\" on its own frames "
                       "(frame check 20 % < 75 %: something the line does not name; chosen at 80 % for: a tanker) "
                       "\u2013 next candidate",
                       "  search Both [\"harbour at dawn\"]: 1 candidates",
                       "sc1: real photo from wikimedia \u2013 \"Fishing boats in the harbour 1930\" shows a real "
                       "picture of boats fishing harbour (95 %, round 1)",
                   }));
}

// The match scores 84, one below the limit, and is dropped without a download. Its title speaks of
// fishing boats, so the score is what rules it out and not the picture check. The archive photo
// then fits, and the video sources are not asked at all.
TEST_F(VerifiedSearch, EconomySkipsAPoolMatchBelow85AndAsksTheArchiveFirst) {
    use_quality("economy");
    auto s = scene();
    s.cine->visual_type = "archive_photo";
    stills["harbour at dawn"] = {
        candidate("wikimedia:1", "image", "Fishing boats in the harbour 1930", "harbour at dawn")};
    auto excerpt = candidate("youtube:v1:0:4", "video", "Fishing boats at sea", "topic video pool");
    footage->topic_pool_matches["sc1"] = {PoolMatch{excerpt, "boats", 84}};
    auto outcome = search_verified_footage(context(), s);
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(outcome->shot) << outcome->reason;
    EXPECT_EQ(outcome->shot->asset.candidate.id, "wikimedia:1");
    EXPECT_EQ(searches, (std::vector<std::string>{"archive harbour at dawn"}));
    EXPECT_EQ(downloads, (std::vector<std::string>{"wikimedia:1"}));
}

// The flag is raised while the source is being searched, before a candidate can be chosen. The
// title would fit, so a download would follow if the flag were ignored. A cancel comes back as an
// error, which callers can tell from an outcome without a shot.
TEST_F(VerifiedSearch, ACancelDuringTheVisionCallEndsTheSearchBeforeAnyDownload) {
    cancel_on_search = true;
    videos["harbour at dawn"] = {candidate("pexels:1", "video", "Fishing boats", "harbour at dawn")};
    auto outcome = search_verified_footage(context(), scene());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(downloads.empty());
}

// The flag is raised while the first file is being served. The walk must then stop with an error,
// leave the second match alone and give back the claim on the first, or that excerpt would stay
// blocked for other scenes.
TEST_F(VerifiedSearch, ACancelDuringTheOwnFrameCheckEndsTheWalk) {
    cancel_on_download = true;
    // The url still points at `upload`, so despite the youtube id this goes through the plain
    // download and shows up in `downloads`.
    auto a = candidate("youtube:v1:0:4", "video", "Fishing boats at the quay", "topic video pool");
    auto b = candidate("youtube:v2:0:4", "video", "Fishing boats leaving", "topic video pool");
    footage->topic_pool_matches["sc1"] = {PoolMatch{a, "boats", 90}, PoolMatch{b, "boats", 90}};
    auto outcome = search_verified_footage(context(), scene());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(downloads, (std::vector<std::string>{"youtube:v1:0:4"}));
    EXPECT_FALSE(footage->used.is_asset_used(a.id));
}

// The verdicts all pass at 90 against 75, so only the number of tries ends the walk. The refused
// claim on pexels:0 is the first, the failed downloads of pexels:1 and pexels:2 are the second and
// third, and pexels:3 is not reached. Running out of tries gives an empty result, not an error.
TEST_F(VerifiedSearch, ExcerptWalkSpendsThreeTriesAndLogsTheFirstLineOfAnError) {
    std::vector<AssetCandidate> list;
    std::vector<VisionVerdict> verdicts;
    for (int i = 0; i < 4; ++i) {
        list.push_back(candidate(fmt::format("pexels:{}", i), "video", "Fishing boats", "q"));
        verdicts.push_back(VisionVerdict{"boats", static_cast<std::size_t>(i), 90});
        failing.insert(list.back().id);
    }
    // Another scene holds the first one: refused, and it counts as a try.
    ASSERT_TRUE(footage->used.claim_asset("pexels:0"));
    auto shot = verify_excerpt_frames(context(), list, verdicts, 75, "The boats come home.", "boats");
    ASSERT_TRUE(shot);
    EXPECT_FALSE(*shot);
    EXPECT_EQ(downloads, (std::vector<std::string>{"pexels:1", "pexels:2"}));
    // The first line is already about pexels:1, so the refused claim left no line of its own. The
    // server's reply had two lines, and only "connection reset" is quoted.
    EXPECT_EQ(log[0],
              "  download of pexels:1 failed (Download: HTTP 404 \u2013 not found \u2013 connection reset) \u2013 next "
              "verified candidate");
    EXPECT_FALSE(footage->used.is_asset_used("pexels:1"));
}

// Two limits apply: the verdict must reach the caller's threshold before anything is downloaded,
// then the score of the clip's own frame must reach a second one. An excerpt that fails the second
// has been downloaded but is released again.
TEST_F(VerifiedSearch, FrameThresholdFollowsTheCallersThreshold) {
    struct Case {
        std::uint8_t threshold;
        std::uint8_t verdict;
        int frame;
        bool tried;
        bool kept;
    };
    // At threshold 70 the frame needs 75, so 75 is kept and 74 is not; at threshold 85 it needs
    // 85, so 84 fails. In the third row the verdict 84 is below 85, and even a frame score of 99
    // is not asked for.
    const Case cases[] = {{70, 72, 75, true, true},
                          {70, 72, 74, true, false},
                          {85, 84, 99, false, false},
                          {85, 90, 84, true, false},
                          {85, 90, 85, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.threshold, c.verdict, c.frame));
        downloads.clear();
        // A kept case leaves its id claimed, and the next case uses the same id; without the
        // release its claim would be refused.
        footage->used.release_asset("youtube:v1:0:4");
        std::vector<AssetCandidate> list{candidate("youtube:v1:0:4", "video", "Boats", "q")};
        std::vector<VisionVerdict> verdicts{{"boats", 0, c.verdict}};
        queue_answer("director", {{"json",
                                   {{"items", json::array({{{"n", 1},
                                                            {"score", c.frame},
                                                            {"sees", "boats"},
                                                            {"subject", true},
                                                            {"action", true},
                                                            {"real", true},
                                                            {"other_event", false}}})}}}});
        auto shot = verify_excerpt_frames(context(), list, verdicts, c.threshold, "The boats.", "boats");
        ASSERT_TRUE(shot);
        EXPECT_EQ(downloads.size(), c.tried ? 1u : 0u);
        EXPECT_EQ(shot->has_value(), c.kept);
        EXPECT_EQ(footage->used.is_asset_used("youtube:v1:0:4"), c.kept);
        // A case that stops before the frame check leaves its queued answer behind. Left there,
        // the score 99 would be used for the next case, which expects 84 and a rejection.
        if (!c.tried) ASSERT_TRUE(standin->control("DELETE", "/_standin/llm/answers"));
    }
}

// The id carries no time range like ":0:4", so the clip is kept on the verdict it already has. The
// title "Traffic" does not match the boats, yet no cloud request is made to look again.
TEST_F(VerifiedSearch, AStockClipWithoutATimeRangeIsKeptWithoutItsOwnCheck) {
    std::vector<AssetCandidate> list{candidate("pexels:1", "video", "Traffic", "q")};
    std::vector<VisionVerdict> verdicts{{"boats", 0, 80}};
    auto shot = verify_excerpt_frames(context(), list, verdicts, 75, "The boats.", "boats");
    ASSERT_TRUE(shot && *shot);
    EXPECT_TRUE(sent().empty());
}

// Four scenes get the same six candidates for the same query, so they must compete for them. A
// scene may end without a shot; what must hold is that no id is kept twice and that at least one
// scene gets footage.
TEST_F(VerifiedSearch, FourScenesOnFourThreadsNeverKeepOneCandidateTwice) {
    // One round keeps the race to the claims and the calls few.
    settings::QualityProfile one_round;
    one_round.footage_search_rounds = 1;
    footage->settings.quality_profile = one_round;
    for (int i = 0; i < 6; ++i)
        videos["harbour at dawn"].push_back(
            candidate(fmt::format("pexels:{}", i), "video", fmt::format("Fishing boats {}", i), "harbour at dawn"));
    // Each slot starts as a failure, so a thread that did not store its result fails the test. The
    // vector has its full size from the start and each thread writes only its own slot, so no lock
    // is needed.
    std::vector<Result<VerifiedOutcome>> outcomes(4, fail(AppError::other("not run")));
    {
        // The block is there for the joins: the jthreads join when the vector is destroyed at its
        // end, so `outcomes` is complete before it is read.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Set inside the thread and before the search, so that the cloud calls of this
                // scene run under it.
                cloud::set_cloud_scope(cloud::CloudCallScope{"job-agent", "balanced", std::nullopt});
                outcomes[t] = search_verified_footage(context(), scene(fmt::format("sc{}", t)));
            });
    }
    std::set<std::string> kept;
    for (const auto& o : outcomes) {
        ASSERT_TRUE(o) << o.error().display();
        // `insert` reports false for an id that is already there, which is how a candidate kept by
        // two scenes shows up.
        if (o->shot) EXPECT_TRUE(kept.insert(o->shot->asset.candidate.id).second) << o->shot->asset.candidate.id;
    }
    EXPECT_FALSE(kept.empty());
    // Every claim that was not kept was given back.
    EXPECT_EQ(footage->used.ids(), kept);
}

// A name made of spaces counts as no name. The result is an ordinary outcome with a reason and no
// shot, not an error, and it is settled before a source is asked.
TEST_F(VerifiedSearch, PortraitWithoutANameSearchesNothing) {
    auto s = scene();
    s.cine->visual_type = "portrait";
    s.cine->person = "  ";
    auto outcome = search_verified_footage(context(), s);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->shot);
    EXPECT_EQ(outcome->reason, "portrait without a name");
    EXPECT_TRUE(searches.empty());
}

// The claim on the first match stands for the scene's first shot. The second search therefore has
// to pass over the better match at 90 and take the free one at 80.
TEST_F(VerifiedSearch, SecondShotComesFromTheNextPoolMatch) {
    auto first = candidate("youtube:v1:0:4", "video", "Fishing boats at the quay", "topic video pool");
    auto second = candidate("youtube:v2:0:4", "video", "Fishing boats leaving the harbour", "topic video pool");
    footage->topic_pool_matches["sc1"] = {PoolMatch{first, "boats at the quay", 90},
                                          PoolMatch{second, "boats leaving", 80}};
    ASSERT_TRUE(footage->used.claim_asset(first.id));
    auto shot = find_second_shot(context(), scene());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->candidate.id, second.id);
    EXPECT_EQ(log.back(), "sc1: second real shot from the topic pool \u2013 boats leaving (80 %)");
}

}  // namespace
}  // namespace qb::assets
