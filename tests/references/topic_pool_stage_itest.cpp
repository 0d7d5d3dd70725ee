// The topic video pool inside the assets stage: the installed pool slot builds the production's
// pool in the fake platform world (fake yt-dlp, fake sprite host, real ffmpeg), the job's
// director matches its contact sheets to the scene's idea against the cloud stand-in, and the
// real scene search tries the matched excerpt before the fake stock sources, which find nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/ranges.h>

#include "agents/agent_fixture.hpp"
#include "assets/assets_stage.hpp"
#include "assets/download.hpp"
#include "pipeline/pipeline_fixture.hpp"
#include "references/pool_world.hpp"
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
        assets::install_assets_stage();
        assets::update_assets_stage_slots([](assets::AssetsStageSlots& s) { s = {}; });
        install_topic_pool(world.pool);
        // The video platform's download of an excerpt lends a small made clip.
        assets::update_download_helpers([](assets::DownloadHelpers& helpers) {
            helpers.download_youtube_segment = [](std::string_view, double, double,
                                                  const std::filesystem::path& destination,
                                                  const std::filesystem::path&, bool, std::uint32_t) {
                return qb::test::FootageFakes::copy_clip_to(destination);
            };
        });
    }
    void TearDown() override {
        assets::update_download_helpers([](assets::DownloadHelpers& helpers) { helpers = {}; });
        assets::update_assets_stage_slots([](assets::AssetsStageSlots& s) { s = {}; });
        PipelineFixture::TearDown();
    }

    pool_world::PoolWorld world{
        {{"harbourQUAY", "Harbour boats at the quay", 100, 1}, {"harbourSNOW", "Harbour boats in winter", 100, 1}}};
    // The stock and archive sources find nothing: the scene search has only the pool.
    qb::test::FootageFakes fakes;
};

bool has_line_starting(const std::vector<std::string>& log, std::string_view start) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(start); });
}

TEST_F(TopicPoolStage, TheStageBuildsThePoolMatchesItsSheetsAndHandsBothToTheSceneSearch) {
    production::StoryScene s;
    s.id = "sc1";
    s.section_id = "main";
    s.duration_sec = 5;
    s.narration = "Fishing boats crowd the harbour at dawn.";
    s.visual = "boats moored at the quay";
    s.asset_kind = "video";
    s.visual_mode = "footage";
    s.search_queries = {"fishing boats quay"};
    s.cine = production::CineShot{};
    s.cine->source = "footage";
    s.cine->visual_type = "real_footage";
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
    auto done = assets::run_assets_stage(run->ctx, 0.2, 0.3);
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

}  // namespace
}  // namespace qb::references
