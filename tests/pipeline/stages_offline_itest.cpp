// The offline road through the last three stages with the real parts the program installs at
// start: a production with a hand-written script, no research, no narration, in the mixed visual
// mode and signed out, whose storyboard holds a scene with two generated clips, runs edit, render and review
// as one production job and ends with a final MP4 (H.264 and AAC, as long as its timeline) and
// its JPEG.
#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "lib/renderer.hpp"
#include "pipeline_fixture.hpp"
#include "support/media_maker.hpp"
#include "support/sfx_library.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using test_support::PipelineTest;

class OfflineStages : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        state->hw_encoders.store({});
        install_renderer();
        use_real_bodies({"edit", "render", "review"});
        // The effects and library sounds come from the folder the test programs share, made once.
        qb::test::lend_sfx_library(state->data_dir);
    }
};

production::StoryScene clip_scene(std::string id, std::string narration, const fs::path& clip) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.section_id = "s1";
    scene.narration = std::move(narration);
    scene.duration_sec = 1.0;
    scene.asset_kind = "video";
    scene.camera = "static";
    production::SceneAsset asset;
    asset.candidate.id = "user:video:" + clip.filename().string();
    asset.candidate.provider = "user";
    asset.candidate.kind = "video";
    asset.candidate.duration_sec = 1.0;
    asset.path = clip.string();
    scene.asset = asset;
    return scene;
}

TEST_F(OfflineStages, EditRenderAndReviewEndWithAPlayableFinalVideo) {
    qb::test::VideoSpec spec;
    spec.duration_sec = 1.0;
    auto first = qb::test::make_video(dir.path(), "harbour.mp4", spec);
    auto second = qb::test::make_video(dir.path(), "salt-pans.mp4", spec);
    ASSERT_TRUE(first && second);
    auto p = make_production([&](production::Production& p) {
        p.settings.research_depth = "none";
        p.settings.visual_mode = "mixed";
        p.settings.video_type = "explainer";
        p.settings.platform = "preview";
        production::Script script;
        script.title = "Why the sea is salty";
        p.script = script;
        // One scene keeps the full-size render short; its second clip is measured all the same.
        auto scene = clip_scene("sc1", "Rivers carry salt from the rocks.", *first);
        scene.extra_assets.push_back(*clip_scene("sc2", "", *second).asset);
        p.storyboard = production::Storyboard{{scene}};
        for (auto& stage : p.stages) stage.status = "done";
        for (auto name : {"edit", "render", "review"}) production::find_stage_state(p, name)->status = "pending";
    });
    start_workers();
    auto job = production::run_production(*state, p.id, std::string("edit"), std::nullopt);
    ASSERT_TRUE(job) << job.error().display();
    // Longer than the harness's wait: a full-size render on a machine busy with other builds.
    bool finished = sink->wait_until(
        [&](const std::vector<qb::test::RecordedEvent>&) {
            auto row = jobs::get_job(*state, job->id);
            return row && jobs::is_finished(row->status);
        },
        std::chrono::minutes(5));
    ASSERT_TRUE(finished);
    ASSERT_EQ(this->job(job->id).status, jobs::JobStatus::completed) << this->job(job->id).error.value_or("");

    auto after = stored(p.id);
    EXPECT_TRUE(after.status == "ready" || after.status == "needs_attention") << after.status;
    ASSERT_TRUE(after.timeline);
    ASSERT_TRUE(after.storyboard);
    const auto& scene = after.storyboard->scenes.at(0);
    EXPECT_EQ(scene.asset->cuts, std::vector<double>{});
    EXPECT_EQ(scene.extra_assets.at(0).cuts, std::vector<double>{});
    const auto* final_render = last_final_render(after.renders);
    ASSERT_TRUE(final_render);
    EXPECT_EQ(final_render->profile_id, "preview");
    auto probe = ffmpeg::probe_media_file(qb::test::system_ffprobe(), final_render->path);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_codec, "aac");
    ASSERT_TRUE(probe->duration_sec);
    EXPECT_NEAR(*probe->duration_sec, timeline::timeline_duration(*after.timeline), 1.0);
    EXPECT_TRUE(fs::is_regular_file(fs::path(final_render->path).replace_extension("jpg")));

    ASSERT_TRUE(after.qc);
    EXPECT_TRUE(after.qc->get().contains("fixesApplied"));
    for (auto name : {"edit", "render", "review"}) {
        const auto* stage = production::find_stage_state(after, name);
        EXPECT_EQ(stage->status, "done") << name;
        EXPECT_FALSE(stage->summary.value_or("").empty()) << name;
    }
    EXPECT_TRUE(production::find_stage_state(after, "render")->summary.value_or("").starts_with("Video ready \u00b7 "));
}

}  // namespace
}  // namespace qb::pipeline
