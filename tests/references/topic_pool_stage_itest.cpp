// The topic video pool inside the assets stage: the stage builds the production's pool with the
// pool service of the fake platform world (fake yt-dlp, fake sprite host, real ffmpeg), the job's
// director matches its contact sheets to the scene's idea against the cloud stand-in, and the
// real scene search tries the matched excerpt, downloaded through a fake yt-dlp on PATH, before
// the fake stock sources, which find nothing.
// The archive category pool asks a fake of the encyclopedia's media archive under its real name,
// on a virtual clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/ranges.h>

#include "agents/agent_fixture.hpp"
#include "assets/assets_stage.hpp"
#include "pipeline/pipeline_fixture.hpp"
#include "references/pool_world.hpp"
#include "runner/runner.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/footage_fakes.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
using pipeline::test_support::PipelineFixture;

class TopicPoolStage : public PipelineFixture<agents::test::AgentStandinTest> {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        if (HasFatalFailure()) return;
        archive.handle("GET", "/w/api.php", [](const test::SeenRequest&) {
            return test::FakeReply::json(R"({"batchcomplete": true, "query": {"search": []}})");
        });
    }

    pool_world::PoolWorld world{
        {{"harbourQUAY", "Harbour boats at the quay", 100, 1}, {"harbourSNOW", "Harbour boats in winter", 100, 1}}};
    // The archive's pacing between requests passes at once.
    test::FakeClock http_clock;
    test::FakeService archive{{.tls = true, .hosts = {"commons.wikimedia.org"}}};
    // The stock and archive sources find nothing: the scene search has only the pool.
    qb::test::FootageFakes fakes;
};

// A footage idea of the visual plan: a scene whose shot plan asks for real footage.
production::StoryScene footage_idea(std::string id, std::string narration, std::string visual, std::string query) {
    production::StoryScene s;
    s.id = std::move(id);
    s.section_id = "main";
    s.duration_sec = 5;
    s.narration = std::move(narration);
    s.visual = std::move(visual);
    s.asset_kind = "video";
    s.visual_mode = "footage";
    s.search_queries = {std::move(query)};
    s.cine = production::CineShot{};
    s.cine->source = "footage";
    s.cine->visual_type = "real_footage";
    return s;
}

bool has_line_starting(const std::vector<std::string>& log, std::string_view start) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(start); });
}

TEST_F(TopicPoolStage, TheStageBuildsThePoolMatchesItsSheetsAndHandsBothToTheSceneSearch) {
    // The matched excerpt is downloaded through the program's yt-dlp, a fake on PATH.
    qb::test::FakeExcerptDownloads excerpts;
    auto s = footage_idea("sc1", "Fishing boats crowd the harbour at dawn.", "boats moored at the quay",
                          "fishing boats quay");
    auto p = make_production([&](production::Production& p) {
        p.prompt = "Harbour boats";
        p.settings.visual_mode = "mixed";
        p.storyboard = production::Storyboard{{s}};
        for (auto& stage : p.stages) stage.status = stage.stage == "assets" ? "pending" : "done";
    });
    // Frame 2 is the second shot of the first video; frame 3 of the answer is below the bar.
    queue_answer(
        "director",
        {{"json",
          {{"ideas", json::array({{{"id", "sc1"},
                                   {"frames", json::array({{{"n", 2}, {"score", 88}, {"sees", "boats at a quay"}},
                                                           {{"n", 3}, {"score", 40}, {"sees", "a street"}}})}}})}}}});
    auto run = run_of(p, "production");
    auto done = runner::run_assets_stage(run->ctx, 0.2, 0.3, world.pool);
    ASSERT_TRUE(done) << done.error().display();

    // The director saw the idea with its line and what it must show, and the pool's first sheets.
    auto bodies = sent();
    ASSERT_GE(bodies.size(), 1u);
    auto text = bodies[0]["parts"][0]["text"].get<std::string>();
    EXPECT_NE(
        text.find("sc1: MUST SHOW: boats moored at the quay | LINE: \"Fishing boats crowd the harbour at dawn.\""),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("FRAMES #1\u2013#"), std::string::npos) << text;

    // The scene search tried the matched excerpt first, with the director's score and words.
    auto log = log_of(run->job_id);
    auto tried = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("info:   excerpt youtube:harbourQUAY:");
    });
    ASSERT_NE(tried, log.end()) << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_NE(tried->find("chosen at 88 % for: boats at a quay"), std::string::npos) << *tried;
    EXPECT_TRUE(has_line_starting(log, "info: sc1: ")) << fmt::format("{}", fmt::join(log, "\n"));
    // Its own frames were checked on the excerpt the program's yt-dlp downloaded.
    EXPECT_EQ(excerpts.links(), (std::vector<std::string>{"https://www.youtube.com/watch?v=harbourQUAY"}));

    // The topic, its three queries and the idea's query were searched.
    auto runs = world.runs();
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const std::string& r) { return r.starts_with("ytsearch"); }),
              4);
    EXPECT_TRUE(has_line_starting(log,
                                  "info: YouTube pool: 4 searches \u2192 2 videos (3 min of source: "
                                  "\"Harbour boats at the quay\", \"Harbour boats in winter\") \u2192 "))
        << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_TRUE(has_line_starting(log, "info: YouTube pool: 1 candidate excerpt(s) for 1 of 1 footage ideas ("))
        << fmt::format("{}", fmt::join(log, "\n"));
}

TEST_F(TopicPoolStage, ThePoolGetsTheSharedWordsAndAFailedMatchLeavesTheScenesOnTheirOwn) {
    auto water = footage_idea("sc1", "Words of scene 1.", "harbour picture 1", "harbour boats water");
    auto same = footage_idea("sc2", "Words of scene 2.", "harbour picture 2", "Harbour Boats");
    auto flats = footage_idea("sc3", "Words of scene 3.", "harbour picture 3", "harbour flats");
    flats.cine->source = "archivePhoto";
    flats.cine->visual_type = "archive_photo";
    auto p = make_production([&](production::Production& p) {
        p.settings.visual_mode = "mixed";
        p.storyboard = production::Storyboard{{water, same, flats}};
        for (auto& stage : p.stages) stage.status = stage.stage == "assets" ? "pending" : "done";
    });
    // The matching is the service's first job, and it fails.
    ASSERT_TRUE(
        standin->control("POST", "/_standin/jobs/script",
                         json{{"outcomes", json::array({{{"outcome", "failed"}, {"errorMessage", "model down"}}})}}));
    auto run = run_of(p, "production");
    auto done = runner::run_assets_stage(run->ctx, 0.2, 0.3, world.pool);
    ASSERT_TRUE(done) << done.error().display();

    // The prompt has more than six words, so the words the scenes share name the topic; a query
    // equal to it but for case is not handed on.
    std::vector<std::string> searches;
    for (const auto& r : world.runs())
        if (r.starts_with("ytsearch")) searches.push_back(r.substr(r.find(':') + 1));
    std::sort(searches.begin(), searches.end());
    EXPECT_EQ(searches, (std::vector<std::string>{"harbour boats", "harbour boats documentary", "harbour boats footage",
                                                  "harbour boats water", "harbour flats"}))
        << fmt::format("{}", fmt::join(world.runs(), "\n"));
    // The director was asked once to match the sheets and was shown all three ideas; what else
    // it was asked are the scene searches' new queries.
    auto bodies = sent();
    ASSERT_GE(bodies.size(), 1u);
    auto text = bodies[0]["parts"][0]["text"].get<std::string>();
    for (auto id : {"sc1: MUST SHOW", "sc2: MUST SHOW", "sc3: MUST SHOW"})
        EXPECT_NE(text.find(id), std::string::npos) << text;
    for (std::size_t i = 1; i < bodies.size(); ++i) {
        auto asked = bodies[i]["parts"][0]["text"].get<std::string>();
        EXPECT_EQ(asked.find("FRAMES #"), std::string::npos) << asked;
        EXPECT_NE(asked.find("QUERIES ALREADY TRIED: "), std::string::npos) << asked;
    }
    // The archive's category search tried the prompt, then the shared words.
    std::vector<std::string> terms;
    for (const auto& r : archive.requests()) {
        auto at = r.query.find("srsearch=");
        if (at == std::string::npos) continue;
        auto end = r.query.find('&', at);
        terms.push_back(r.query.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9));
    }
    EXPECT_EQ(terms, (std::vector<std::string>{"Why+the+sea+is+salty+and+the+rivers+are+not", "harbour+boats"}));
    // The failed matching leaves every idea without excerpts: the scenes search on their own,
    // with the pool's videos still among their candidates.
    auto log = log_of(run->job_id);
    EXPECT_TRUE(has_line_starting(log, "info: YouTube pool: matching frames 1\u201342 failed ("))
        << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_TRUE(has_line_starting(log, "info: YouTube pool: 0 candidate excerpt(s) for 0 of 3 footage ideas ("));
    // The pool keeps to its limit of five searches.
    EXPECT_TRUE(has_line_starting(log, "info: YouTube pool: 5 searches \u2192 2 videos"));
    // No excerpt was tried, and every scene searched the sources with its own query.
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("info:   excerpt ");
    })) << fmt::format("{}", fmt::join(log, "\n"));
    std::set<std::string> queries;
    for (const auto& search : fakes.searches()) queries.insert(search.query);
    for (auto query : {"harbour boats water", "Harbour Boats", "harbour flats"})
        EXPECT_EQ(queries.count(query), 1u) << query;
    for (auto id : {"info: sc1: ", "info: sc2: ", "info: sc3: "})
        EXPECT_TRUE(has_line_starting(log, id)) << id << "\n" << fmt::format("{}", fmt::join(log, "\n"));
    // Both pool videos were among every scene's candidates: the picture check asked for each
    // one's preview once per scene.
    std::map<std::string, int> previews;
    for (const auto& r : world.sprites.requests())
        if (r.path.starts_with("/vi/")) ++previews[r.path];
    EXPECT_EQ(previews,
              (std::map<std::string, int>{{"/vi/harbourQUAY/hqdefault.jpg", 3}, {"/vi/harbourSNOW/hqdefault.jpg", 3}}));
    EXPECT_EQ(production::find_stage_state(stored(p.id), "assets")->status, "done");
}

}  // namespace
}  // namespace qb::references
