// A queued render job with the real renderer installed as the program installs it at start: the
// job completes with a playable video of the timeline's length, recorded in the production.
#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "lib/renderer.hpp"
#include "pipeline_fixture.hpp"
#include "production/store.hpp"
#include "render/render.hpp"
#include "support/media_maker.hpp"

namespace qb::pipeline::real_render_test {
namespace {

using test_support::PipelineTest;

using RealRenderJob = PipelineTest;

TEST_F(RealRenderJob, AQueuedRenderJobRendersTheStoredTimeline) {
    state->hw_encoders.store({});
    install_renderer();
    start_workers();
    timeline::Timeline tl;
    tl.width = 108;
    tl.height = 192;
    tl.fps = 25;
    for (const char* colour : {"#C03030", "#3030C0"}) {
        timeline::Scene scene;
        scene.id = std::string("scene-") + (colour + 1);
        scene.duration = 1.0;
        timeline::Layer layer;
        layer.id = scene.id + "-bg";
        layer.source = timeline::LayerSourceColor{colour};
        scene.layers.push_back(layer);
        if (!tl.scenes.empty()) scene.transition_in = {timeline::TransitionKind::fadeBlack, 0.4};
        tl.scenes.push_back(scene);
    }
    auto p = make_production([&](production::Production& p) {
        p.timeline = tl;
        for (auto& s : p.stages) s.status = "done";
    });
    auto job = production::render_production(*state, p.id, "preview", "preview");
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed") << this->job(job->id).error.value_or("");

    auto after = stored(p.id);
    ASSERT_EQ(after.renders.size(), 1u);
    const auto& render = after.renders[0];
    EXPECT_EQ(render.scenes_rendered, (std::vector<std::string>{"scene-C03030", "scene-3030C0"}));
    EXPECT_EQ(render.encoder, "libx264");
    const double expected = render::scene_frame_plan(tl, 0.5).total_sec;
    EXPECT_DOUBLE_EQ(render.duration_sec, expected);
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), render.path);
    ASSERT_TRUE(probe) << probe.error().display();
    ASSERT_TRUE(probe->duration_sec);
    EXPECT_NEAR(*probe->duration_sec, expected, 0.05);
    EXPECT_EQ(probe->width, 54);
    EXPECT_EQ(probe->height, 96);
}

}  // namespace
}  // namespace qb::pipeline::real_render_test
