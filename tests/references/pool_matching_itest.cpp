// The topic pool's frames matched to footage ideas against the cloud stand-in: a fixture pool of
// two videos whose nine contact sheets ffmpeg draws, batches of four sheets, answers queued per
// batch by the frame range their request names, or written by the stand-in from the labels.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "agents/agent_fixture.hpp"
#include "references/pool_matching.hpp"
#include "support/media_maker.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Gives the tests a pool of nine sheets and 140 shots, two footage ideas and an agent context to
// hand to match_topic_pool_to_scenes. Answers are prepared through queue_batch, and what the
// matcher logs is gathered by sink and read back with log_lines.
class PoolMatching : public agents::test::AgentStandinTest {
protected:
    void SetUp() override {
        AgentStandinTest::SetUp();
        // A fatal failure in the base SetUp returns from that call alone, so it is checked here
        // before anything is built on it.
        if (HasFatalFailure()) return;
        auto sheet = qb::test::make_still(temp.path(), "sheet.jpg", "yellow");
        ASSERT_TRUE(sheet);
        // One picture serves for all nine sheets, since the split into batches needs their number:
        // 140 shots at 16 per sheet fill eight sheets and 12 places of the ninth.
        for (int i = 0; i < 9; ++i) pool.sheets.push_back(*sheet);
        PoolVideo first;
        first.id = "vid1";
        first.title = "Apollo 13 mission newsreel";
        first.channel = "Archive Films";
        first.duration = 600;
        first.chapters = {{120, 180, "Splashdown"}};
        PoolVideo second;
        second.id = "vid2";
        second.title = "Harbour life in 1950";
        second.channel = "Port Films";
        second.duration = 300;
        // The order counts, because a shot names its video by the index in this list.
        pool.videos = {first, second};
        // 140 shots, the first 100 of video 1 at 4 s apart, the rest of video 2.
        for (std::size_t i = 0; i < 140; ++i) {
            PoolShot shot;
            shot.video = i < 100 ? 0 : 1;
            // Requests number frames from 1, so frame 70 is i = 69 with t = 277 and start = 276.
            // Frame 130 is i = 129, shot 29 of the second video counted from 0, with t = 117 and
            // start = 116. These starts end the candidate ids expected below.
            shot.t = static_cast<double>(i < 100 ? i : i - 100) * 4 + 1;
            shot.start = shot.t - 1;
            shot.dur = 3;
            pool.shots.push_back(shot);
        }
        agent = context();
    }

    void queue_batch(std::string_view range, json ideas) {
        // The range ties an answer to its batch, so a test need not know in which order the
        // batches ask.
        json answer = {{"json", {{"ideas", std::move(ideas)}}}, {"match", std::string(range)}};
        queue_answer("director", answer);
    }

    // n counts frames over the whole pool, not within a batch.
    static json pick(int n, int score, std::string sees) { return {{"n", n}, {"score", score}, {"sees", sees}}; }

    std::vector<std::string> log_lines() {
        std::lock_guard lock(mutex);
        return log;
    }

    assets::FootageLog sink() {
        // The line is copied under the lock because a string_view need not outlive the call and
        // the matcher may log from several threads. The function holds this, so it must not be
        // called after the fixture is gone.
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            log.emplace_back(line);
        };
    }

    TopicVideoPool pool;
    agents::AgentContext agent;
    std::mutex mutex;
    std::vector<std::string> log;
    // The blanks around the first spoken line are there to be trimmed: the prompt expected further
    // down has the line without them.
    std::vector<FootageIdea> ideas{{"sc1", " The crew of Apollo 13 came home. ", "Apollo 13 capsule splashdown"},
                                   {"sc2", "Ships filled the harbour.", "harbour ships"}};
};

TEST_F(PoolMatching, NineSheetsGiveThreeBatchesWhosePicksAreReadByTheirRules) {
    // Of the first batch's picks for sc1, 5 and 8 survive. Frame 70 lies outside 1 to 64, 69 is
    // too low a score, and Apollo 11 is another event than the idea's Apollo 13. The id "nobody"
    // belongs to no idea.
    queue_batch(
        "FRAMES #1\u2013#64 ",
        json::array({{{"id", "sc1"},
                      {"frames", json::array({pick(5, 90, "capsule in the sea"), pick(70, 95, "out of this batch"),
                                              pick(6, 69, "too weak"), pick(7, 88, "Apollo 11 on the pad"),
                                              pick(8, 80, "Saturn V on the pad")})}},
                     {{"id", "nobody"}, {"frames", json::array({pick(9, 99, "x")})}}}));
    // The score of 150 is beyond the scale and comes back as 100. Frame 70 is valid here, although
    // the same number was refused in the first batch.
    queue_batch("FRAMES #65\u2013#128 ",
                json::array({{{"id", "sc1"},
                              {"frames",
                               json::array({pick(70, 150, "capsule under parachutes"), pick(71, 85, "Apollo XIII crew"),
                                            pick(72, 75, "Apollo 13 crew on deck")})}}}));
    queue_batch("FRAMES #129\u2013#140 ",
                json::array({{{"id", "sc2"}, {"frames", json::array({pick(130, 91, "ships in port")})}},
                             {{"id", "sc1"}, {"frames", json::array({pick(131, 70, "a fifth good pick")})}}}));
    auto matched = match_topic_pool_to_scenes(agent, "Apollo 13", "1970", ideas, pool, sink());
    ASSERT_TRUE(matched) << matched.error().display();

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 3u);
    // A set, because the batches may be sent in any order.
    std::set<std::string> ranges;
    for (const auto& b : bodies) {
        auto text = b["parts"][0]["text"].get<std::string>();
        auto at = text.find("FRAMES #");
        ranges.insert(text.substr(at, text.find(" (", at) - at));
        EXPECT_EQ(b["system"], std::string(pool_matcher_prompt()));
    }
    EXPECT_EQ(ranges, (std::set<std::string>{"FRAMES #1\u2013#64", "FRAMES #65\u2013#128", "FRAMES #129\u2013#140"}));

    // An id the model made up must not get an entry of its own.
    ASSERT_EQ(matched->count("nobody"), 0u);
    const auto& first = matched->at("sc1");
    // Five picks, the four best kept: 100 (capped), 90, 80 (Saturn V names no other Saturn), 75; Apollo 11 and the
    // Apollo XIII crew were skipped, XIII being another number than 13.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].score, 100);
    EXPECT_EQ(first[0].sees, "capsule under parachutes");
    EXPECT_EQ(first[0].candidate.id, "youtube:vid1:276");
    EXPECT_EQ(first[0].candidate.query, "topic video pool");
    EXPECT_EQ(first[1].score, 90);
    EXPECT_EQ(first[2].sees, "Saturn V on the pad");
    EXPECT_EQ(first[3].sees, "Apollo 13 crew on deck");
    EXPECT_EQ(matched->at("sc2").front().candidate.id, "youtube:vid2:116");
    // The two skipped frames come from different batches, 7 from the first and 71 from the second,
    // yet they are added up and reported in one line.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"YouTube pool: 2 matched frame(s) skipped \u2013 they show "
                                                     "another event of the series"}));
}

TEST_F(PoolMatching, TheStandinPicksFramesWhoseLabelsShareWordsWithTheIdea) {
    auto matched = match_topic_pool_to_scenes(agent, "Apollo 13", "", ideas, pool, sink());
    ASSERT_TRUE(matched) << matched.error().display();
    // Video 1's title names Apollo; its splashdown chapter adds a second shared word.
    ASSERT_TRUE(matched->count("sc1"));
    EXPECT_EQ(matched->at("sc1").front().score, 90);
    // The first video has 100 frames that could match, so this also checks the limit of four picks
    // per idea.
    EXPECT_EQ(matched->at("sc1").size(), 4u);
    ASSERT_TRUE(matched->count("sc2"));
    // rfind with position 0 tests for a prefix; the exact second is left open.
    EXPECT_EQ(matched->at("sc2").front().candidate.id.rfind("youtube:vid2:", 0), 0u);
    auto text = sent().front()["parts"][0]["text"].get<std::string>();
    // The empty period passed above turns into "unknown", and the durations of 600 and 300 s are
    // written as whole minutes.
    EXPECT_NE(text.find("PERIOD: unknown\nVIDEOS: v1 = \"Apollo 13 mission newsreel\" (Archive Films, 10 min); v2 = "
                        "\"Harbour life in 1950\" (Port Films, 5 min)\n\nIDEAS:\nsc1: MUST SHOW: Apollo 13 capsule "
                        "splashdown | LINE: \"The crew of Apollo 13 came home.\"\n"),
              std::string::npos)
        << text;
}

TEST_F(PoolMatching, ACancelledJobEndsTheMatchingWithCancelled) {
    // Set before the call, so the matcher meets the cancellation at its start and must return it
    // as an error, not as an empty match.
    cancelled = true;
    auto matched = match_topic_pool_to_scenes(agent, "Apollo 13", "", ideas, pool, sink());
    ASSERT_FALSE(matched);
    EXPECT_EQ(matched.error().kind(), ErrorKind::Cancelled);
}

TEST_F(PoolMatching, NothingToMatchMakesNoCall) {
    // An empty pool is a success with no matches, not an error.
    TopicVideoPool empty;
    auto matched = match_topic_pool_to_scenes(agent, "Apollo 13", "", ideas, empty, sink());
    ASSERT_TRUE(matched);
    EXPECT_TRUE(matched->empty());
    EXPECT_TRUE(sent().empty());
}

TEST(PoolMatchingRules, BatchesCoverSixtyFourFramesEach) {
    std::vector<fs::path> sheets(9, "s.jpg");
    // Ranges start at 1 and include their last frame. The ninth sheet has room for frames 129 to
    // 144, but the last batch ends at 140, the number of shots.
    auto batches = pool_batches(sheets, 140);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].sheets.size(), 4u);
    EXPECT_EQ(std::make_pair(batches[0].first, batches[0].last), (std::pair<std::size_t, std::size_t>{1, 64}));
    EXPECT_EQ(std::make_pair(batches[1].first, batches[1].last), (std::pair<std::size_t, std::size_t>{65, 128}));
    EXPECT_EQ(batches[2].sheets.size(), 1u);
    EXPECT_EQ(std::make_pair(batches[2].first, batches[2].last), (std::pair<std::size_t, std::size_t>{129, 140}));
}

TEST(PoolMatchingRules, FrameLabelsNameTheVideoTimeAndChapter) {
    TopicVideoPool pool;
    PoolVideo v;
    v.chapters = {{120, 180, "Launch"}};
    pool.videos = {v};
    // 125.7 s is cut down to 2:05, not rounded, and lies in the chapter from 120 to 180 s; 65 s
    // lies outside it. Videos count from 1 in the label but from 0 in the shot, and an index past
    // the last shot gives an empty label.
    pool.shots = {PoolShot{.video = 0, .t = 125.7}, PoolShot{.video = 0, .t = 65}};
    EXPECT_EQ(pool_frame_label(pool, 0), "v1 @ 2:05 chapter \"Launch\"");
    EXPECT_EQ(pool_frame_label(pool, 1), "v1 @ 1:05");
    EXPECT_EQ(pool_frame_label(pool, 2), "");
}

TEST(PoolMatchingRules, NumberedNamesTakeShortNumbersAndNumeralsNeverYears) {
    using assets::vision::numbered_names;
    using assets::vision::NumberedName;
    EXPECT_EQ(numbered_names("Apollo 13 and Louis XIV in 1969"),
              (std::vector<NumberedName>{{"apollo", "13"}, {"louis", "xiv"}}));
    EXPECT_TRUE(numbered_names("Summer 1969, Go 12, the XXXXX").empty());
    // Numbers are compared as written, so XIII differs from 13. A text that names the wanted event
    // passes even if it names another one as well.
    EXPECT_TRUE(assets::vision::mentions_other_event("Apollo XIII", "Apollo 13"));
    EXPECT_FALSE(assets::vision::mentions_other_event("Apollo 13 and Apollo 12", "Apollo 13"));
}

TEST(PoolMatchingRules, AThrowingMatcherIsReportedAsPanicked) {
    // The exception of one matcher becomes an error in its own slot. The other result is kept, and
    // the fixed message replaces the text of the exception.
    auto results = join_pool_matchers(2, [](std::size_t i) -> Result<PoolBatchAnswer> {
        if (i == 1) throw std::runtime_error("boom");
        return PoolBatchAnswer{1, 64, nullptr};
    });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0]);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error().message(), "pool matcher thread panicked");
}

}  // namespace
}  // namespace qb::references
