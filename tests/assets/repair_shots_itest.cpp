// The search for another real shot that the repair after the final review asks for, through the
// real verified search on fake sources and the cloud stand-in's picture check: one context with
// at most two verified rounds and the premium path off, each scene searched for the reviewer's
// picture (cut to 160 characters), nothing found as none.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include <fmt/format.h>

#include "agents/agent_fixture.hpp"
#include "assets/assets_stage.hpp"
#include "pipeline/pipeline_fixture.hpp"
#include "support/fake_service.hpp"
#include "support/footage_fakes.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;
using pipeline::test_support::PipelineFixture;

class RepairShots : public PipelineFixture<agents::test::AgentStandinTest> {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        if (HasFatalFailure()) return;
        // The sources find a photo of the reviewer's picture for the first scene only; the
        // stand-in checks the pictures and writes the next round's searches.
        fakes.on_search([this](const qb::test::FakeSourceSearch& seen) {
            if (seen.source == "youtube") return;
            std::lock_guard lock(mutex);
            searched.push_back(seen.query);
        });
        fakes.set_answer([this](std::string_view kind, std::string_view query) {
            if (kind != "video" || !query.starts_with("Fishing boats unloading salt"))
                return std::vector<AssetCandidate>{};
            return std::vector<AssetCandidate>{
                fakes.candidate("pexels:photo:9", "image", "Fishing boats unloading salt")};
        });
    }

    static StoryScene planned(int n) {
        StoryScene s;
        s.id = fmt::format("sc{}", n);
        s.visual = fmt::format("harbour picture {}", n);
        s.narration = "Words.";
        s.duration_sec = 3;
        s.asset_kind = "image";
        s.cine = production::CineShot{};
        s.cine->visual_type = "archivePhoto";
        s.cine->source = "archive";
        return s;
    }

    qb::test::CleanHttpSeam seam;
    qb::test::FootageFakes fakes;
    std::vector<std::string> searched;
};

TEST_F(RepairShots, EachSceneIsSearchedForTheReviewersPictureWithTheLighterRounds) {
    auto p = make_production([](production::Production& p) {
        p.settings.quality = "premium";
        p.storyboard = production::Storyboard{{planned(1), planned(2)}};
    });
    auto run = run_of(p, "production");
    std::string long_prompt = "Fishing boats unloading salt " + std::string(200, 'x');
    std::vector<ShotRequest> requests{{0, long_prompt}, {1, "A salt pan at noon"}, {7, "No such scene"}};
    auto found = search_replacement_shots(run->ctx, requests, {});
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 3u);
    ASSERT_TRUE((*found)[0]);
    EXPECT_EQ((*found)[0]->asset.candidate.id, "pexels:photo:9");
    // The premium path would set the photo aside and search on for moving footage first.
    ASSERT_TRUE((*found)[0]->note);
    EXPECT_TRUE((*found)[0]->note->ends_with("(search round 1)")) << *(*found)[0]->note;
    EXPECT_FALSE((*found)[1]);
    EXPECT_FALSE((*found)[2]);
    auto log = log_of(run->job_id);
    for (const auto& line : log) EXPECT_EQ(line.find("searching on for moving footage"), std::string::npos) << line;
    // One round for the first scene, two for the second: the premium quality's rounds are cut to two.
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("info:   search "); }), 3)
        << fmt::format("{}", fmt::join(log, "\n"));
    // Each scene is searched for the reviewer's picture, the first one's cut to 160 characters.
    auto cut = long_prompt.substr(0, 160);
    ASSERT_FALSE(searched.empty());
    EXPECT_EQ(searched[0], cut.substr(0, 100));
    EXPECT_NE(std::find(searched.begin(), searched.end(), "A salt pan at noon"), searched.end());
    bool cut_seen = false;
    for (const auto& body : sent()) {
        auto text = body["parts"][0]["text"].get<std::string>();
        if (text.find("MUST SHOW: " + cut + "\n") != std::string::npos) cut_seen = true;
        EXPECT_EQ(text.find(long_prompt.substr(0, 161)), std::string::npos);
    }
    EXPECT_TRUE(cut_seen);
    EXPECT_EQ(run->ctx.production.storyboard, p.storyboard) << "the search changes no scene";
}

}  // namespace
}  // namespace qb::assets
