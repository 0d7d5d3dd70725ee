// A queued render job with the real renderer installed as the program installs it at start: the
// job completes with a playable video of the timeline's length, recorded in the production.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>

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

// Drives a preview render through the job queue twice and checks the stored records, the video
// file and the segment folder after each run. The workers must be running and the renderer
// installed before the first job is queued, and wait_finished holds the test back until the job's
// final event, so that the reads of the database and the folder see a finished render. The second
// half stores a changed colour for one scene and renders again, which shows which segments are
// reused and which are replaced.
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
        // Adding 1 to the pointer skips the '#', so "#C03030" gives the id "scene-C03030" that the
        // checks on rendered and cached scenes expect.
        scene.id = std::string("scene-") + (colour + 1);
        scene.duration = 1.0;
        timeline::Layer layer;
        layer.id = scene.id + "-bg";
        layer.source = timeline::LayerSourceColor{colour};
        scene.layers.push_back(layer);
        // Only the second scene has a scene before it to fade from.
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
    // The plan is asked for at scale 0.5 because a preview is drawn at half size: 108x192 becomes
    // the 54x96 checked below.
    const double expected = render::scene_frame_plan(tl, 0.5).total_sec;
    EXPECT_DOUBLE_EQ(render.duration_sec, expected);
    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), render.path);
    ASSERT_TRUE(probe) << probe.error().display();
    ASSERT_TRUE(probe->duration_sec);
    // At 25 fps a frame lasts 0.04 s, so the file may differ from the plan by about one frame.
    EXPECT_NEAR(*probe->duration_sec, expected, 0.05);
    EXPECT_EQ(probe->width, 54);
    EXPECT_EQ(probe->height, 96);

    // A re-render after the second scene changed encodes only that scene, and the folder keeps
    // the segments the new render used: the first scene's, reused, and the new second one.
    auto segments = production::production_dir(state->data_dir, p.id) / "segments" / "segments";
    auto segment_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(segments))
            if (entry.is_regular_file() && entry.path().extension() == ".mp4")
                names.push_back(entry.path().filename().string());
        // A directory iterator promises no order, and set_intersection below needs both lists
        // sorted.
        std::sort(names.begin(), names.end());
        return names;
    };
    auto first_segments = segment_files();
    std::uintmax_t first_bytes = 0;
    for (const auto& name : first_segments) first_bytes += std::filesystem::file_size(segments / name);
    std::printf("segments after the first render: %zu files, %ju bytes\n", first_segments.size(), first_bytes);
    ASSERT_EQ(first_segments.size(), 2u);
    // The scene keeps its id and changes only its colour, so a cache that went by id alone would
    // wrongly reuse the old segment. `after` still holds the first render's record, which is why
    // two renders are expected later.
    after.timeline->scenes[1].layers[0].source = timeline::LayerSourceColor{"#30C030"};
    store(after);
    auto again = production::render_production(*state, p.id, "preview", "preview");
    ASSERT_TRUE(again) << again.error().display();
    ASSERT_EQ(wait_finished(again->id), "completed") << this->job(again->id).error.value_or("");
    auto second = stored(p.id);
    ASSERT_EQ(second.renders.size(), 2u);
    EXPECT_EQ(second.renders[1].scenes_cached, (std::vector<std::string>{"scene-C03030"}));
    auto kept = segment_files();
    std::uintmax_t kept_bytes = 0;
    for (const auto& name : kept) kept_bytes += std::filesystem::file_size(segments / name);
    std::printf("segments after the re-render: %zu files, %ju bytes\n", kept.size(), kept_bytes);
    ASSERT_EQ(kept.size(), 2u);
    std::vector<std::string> common;
    std::set_intersection(kept.begin(), kept.end(), first_segments.begin(), first_segments.end(),
                          std::back_inserter(common));
    EXPECT_EQ(common.size(), 1u) << "the changed scene's old segment is gone";
}

}  // namespace
}  // namespace qb::pipeline::real_render_test
