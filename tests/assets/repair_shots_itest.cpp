// The search for another real shot that the repair after the final review asks for, on a fake
// verified search: one context with at most two verified rounds and the premium path off, each
// scene searched for the reviewer's picture (cut to 160 characters), nothing found as none.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "assets/assets_stage.hpp"
#include "pipeline/pipeline_fixture.hpp"

namespace qb::assets {
namespace {

using nlohmann::json;
using pipeline::test_support::PipelineTest;

class RepairShots : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        update_footage_sources([this](FootageSources& s) {
            s = {};
            s.search_verified_footage = [this](const VerifiedSearchContext& v,
                                               const StoryScene& scene) -> Result<VerifiedOutcome> {
                const auto& quality = v.footage.settings.quality_profile;
                searched.push_back(fmt::format("{} [{}] rounds {} premium {}", scene.id, scene.visual,
                                               quality ? quality->footage_search_rounds : 0,
                                               quality && quality->premium_footage));
                if (scene.id != "sc1") return VerifiedOutcome{std::nullopt, "nothing fits"};
                VerifiedShot shot;
                shot.asset.candidate.id = "pexels:photo:9";
                shot.asset.candidate.provider = "pexels";
                shot.asset.candidate.kind = "image";
                shot.asset.path = (dir.path() / "9.jpg").string();
                std::ofstream(shot.asset.path) << "x";
                shot.shows = "boats unloading salt";
                return VerifiedOutcome{shot, ""};
            };
        });
    }
    void TearDown() override {
        update_footage_sources([](FootageSources& s) { s = {}; });
        PipelineTest::TearDown();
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
    EXPECT_FALSE((*found)[1]);
    EXPECT_FALSE((*found)[2]);
    ASSERT_EQ(searched.size(), 2u);
    EXPECT_EQ(searched[0], fmt::format("sc1 [{}] rounds 2 premium false", long_prompt.substr(0, 160)));
    EXPECT_EQ(searched[1], "sc2 [A salt pan at noon] rounds 2 premium false");
    EXPECT_EQ(run->ctx.production.storyboard, p.storyboard) << "the search changes no scene";
}

}  // namespace
}  // namespace qb::assets
