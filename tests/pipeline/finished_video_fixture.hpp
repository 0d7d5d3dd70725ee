// The harness of the review, repair and fix tests on the cloud stand-in: the software encoders,
// the effect library the test programs share, the published state (the reviewer reads media only
// inside its data folder) and a production's first final as a real small video in the
// production's folder.
#pragma once

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "final_video.hpp"
#include "production/store.hpp"
#include "standin_pipeline.hpp"
#include "state/app_state.hpp"
#include "support/sfx_library.hpp"

namespace qb::pipeline::test_support {

class FinishedVideoTest : public StandinPipelineTest {
protected:
    void SetUp() override {
        StandinPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        state->hw_encoders.store({});
        // The effects and library sounds come from the folder the test programs share, made once.
        qb::test::lend_sfx_library(state->data_dir);
        ASSERT_TRUE(publish_global_app_state(state));
    }

    // Points the production's last render at its folder and places the first small final there.
    void place_first_final(production::Production& p) {
        auto folder = production::production_dir(state->data_dir, p.id);
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        p.renders.back().path = (folder / "first-final.mp4").string();
        auto placed = place_final_video(p.renders.back().path);
        EXPECT_TRUE(placed) << (placed ? "" : placed.error().display());
    }
};

}  // namespace qb::pipeline::test_support
