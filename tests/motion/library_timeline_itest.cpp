// A 20-second timeline of five scenes, each with a different component of the built motion
// library over footage or as a full-frame graphic, rendered to an MP4 by the render job with
// the real headless Chromium; the file is probed and one frame of every scene is kept under
// build/test-artefacts/motion-timeline for a person to look at.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "lib/renderer.hpp"
#include "motion/pages.hpp"
#include "platform/platform.hpp"
#include "render/render.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::motion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A helper builds a scene from one base layer and one component graphic, and the test joins five
// such scenes into a timeline, renders it in one call and examines the resulting MP4. The renderer
// is installed, the library's folder named and the footage generated before the render call, which
// depends on them. The checks then go from the file's length, stream count and size to its
// pictures: a separate ffmpeg run cuts a still out of each scene, and the stills are compared as
// bytes.
timeline::Scene scene_with(const std::string& id, double duration, timeline::LayerSource source,
                           const std::string& component, json props) {
    timeline::Scene scene;
    scene.id = id;
    scene.duration = duration;
    timeline::Layer layer;
    layer.id = id + "-base";
    layer.source = std::move(source);
    scene.layers.push_back(std::move(layer));
    timeline::Graphic graphic;
    graphic.id = id + "-graphic";
    // The graphic comes in 0.2 s after the scene and leaves 0.1 s before it ends: in a 4 s scene
    // it runs from 0.2 to 3.9. A scene of 0.3 s or less would leave it no time at all.
    graphic.start = 0.2;
    graphic.duration = duration - 0.3;
    // These two keys are written over whatever the caller passed, so the five scenes share one
    // language and one look. The props arrive by value, so the caller's object stays as it was.
    props["__lang"] = "cinema";
    props["__look"] = "amber";
    graphic.kind = timeline::GraphicKindComponent{component, qb::json::Any(std::move(props))};
    scene.graphics.push_back(std::move(graphic));
    return scene;
}

TEST(LibraryTimeline, FiveComponentsRenderToATwentySecondVideo) {
    install_renderer();
    // The library the build installs, found as the program finds the one beside it.
    set_motion_resource_dir(test::binary_dir);
    test::TempDir dir;
    test::VideoSpec clip;
    // Five seconds is longer than the 4 s scenes that use the clip, so the footage need not be
    // looped or held to fill them.
    clip.duration_sec = 5;
    clip.with_audio = false;
    ASSERT_TRUE(test::make_video(dir.path(), "footage.mp4", clip));
    timeline::LayerSourceVideo footage;
    footage.path = (dir.path() / "footage.mp4").string();

    timeline::Timeline t;
    t.width = 1080;
    t.height = 1920;
    t.fps = 12;
    t.scenes = {
        scene_with(
            "s1", 4, timeline::LayerSourceColor{"#101010"}, "filmTitle",
            {{"title", "The Last Voyage"}, {"subtitle", "April 1912"}, {"variant", "serif"}, {"letterbox", true}}),
        scene_with("s2", 4, footage, "lowerThird", {{"title", "Captain Smith"}, {"subtitle", "Master of the ship"}}),
        scene_with("s3", 4, timeline::LayerSourceColor{"#101010"}, "mapRoute",
                   {{"title", "The maiden voyage"},
                    {"stops",
                     {{{"name", "Southampton"}, {"lat", 50.9}, {"lon", -1.4}},
                      {{"name", "Queenstown"}, {"lat", 51.8}, {"lon", -8.3}},
                      {{"name", "New York"}, {"lat", 40.7}, {"lon", -74.0}}}}}),
        scene_with("s4", 4, footage, "statCounter", {{"value", 1500}, {"suffix", "+"}, {"label", "people were lost"}}),
        scene_with("s5", 4, timeline::LayerSourceColor{"#101010"}, "newspaperFront",
                   {{"masthead", "The Daily Herald"},
                    {"date", "16 April 1912"},
                    {"headline", "Titanic sinks, 1500 lost"},
                    {"highlight", {{"text", "1500 lost"}}}}),
    };

    // A quarter of 1080x1920 is the 270x480 that the probe expects below.
    render::RenderOptions options;
    options.scale = 0.25;
    options.fast = true;
    const fs::path output = dir.path() / "out" / "timeline.mp4";
    std::vector<std::string> lines;
    render::RenderCallbacks callbacks{[](double, std::string_view) {}, [] { return false; },
                                      [&](std::string_view line) { lines.emplace_back(line); }};
    auto made =
        render::render_timeline(test::system_ffmpeg(), t, options, false, dir.path() / "render", output, callbacks);
    ASSERT_TRUE(made) << made.error().display();

    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), output);
    ASSERT_TRUE(probe) << probe.error().display();
    ASSERT_TRUE(probe->duration_sec);
    // Five scenes of 4 s make 20 s; the tolerance of 0.3 s is less than four frames at 12 fps.
    EXPECT_NEAR(*probe->duration_sec, 20.0, 0.3);
    EXPECT_EQ(probe->video_streams, 1U);
    EXPECT_EQ(probe->width, 270);
    EXPECT_EQ(probe->height, 480);

    // One frame of every scene, kept for a person to look at; each must differ from the next.
    const fs::path artefacts = fs::path(test::binary_dir) / "test-artefacts" / "motion-timeline";
    fs::create_directories(artefacts);
    // The copy is made before the stills are cut, so the video remains to be looked at even when a
    // later check fails and the temporary folder is gone.
    fs::copy_file(output, artefacts / "timeline.mp4", fs::copy_options::overwrite_existing);
    std::vector<std::string> frames;
    for (int k = 0; k < 5; ++k) {
        const fs::path frame = artefacts / fmt::format("scene{}.png", k + 1);
        platform::ProcessSpec spec;
        // The seek times are 2.5, 6.5, 10.5, 14.5 and 18.5 s, each 2.5 s into its scene and well
        // inside the graphic's time on screen.
        spec.argv = {test::system_ffmpeg().string(),
                     "-v",
                     "error",
                     "-y",
                     "-ss",
                     fmt::format("{}", k * 4 + 2.5),
                     "-i",
                     output.string(),
                     "-frames:v",
                     "1",
                     frame.string()};
        auto out = platform::run_process(spec, std::chrono::seconds(120));
        ASSERT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
        auto bytes = base::read_file(frame);
        ASSERT_TRUE(bytes);
        frames.push_back(*bytes);
    }
    // Neighbours are compared, not all pairs. As base layers alternate between colour and footage,
    // this shows that the scenes change in the output, not that scenes 2 and 4 differ over their
    // shared footage.
    for (std::size_t k = 1; k < frames.size(); ++k) EXPECT_NE(frames[k], frames[k - 1]) << "scene " << k + 1;
}

}  // namespace
}  // namespace qb::motion
