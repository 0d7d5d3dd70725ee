// The build step's look at the picture under the kinetic words, with the real ffmpeg: the grab
// cuts the output's window out of the source through the camera key, and over a recording of a
// white shirt every beat of a built edit gets its plate.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/build/timeline_fixture.hpp"
#include "autoedit/kinetic_contrast.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;

// A `seconds` long 16:9 video, white on the left half and near black on the right.
fs::path half_white_video(const fs::path& dir, double seconds) {
    auto made = test::make_with_ffmpeg(
        {"-f", "lavfi", "-i", fmt::format("color=c=0x202020:size=320x180:rate=2:duration={:.1f}", seconds), "-vf",
         "drawbox=x=0:y=0:w=160:h=180:color=0xF4F4F2:t=fill", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
         "yuv444p"},
        dir / "shirt.mp4");
    EXPECT_TRUE(made) << made.error().display();
    return dir / "shirt.mp4";
}

double mean_of(const FramePixels& frame) {
    double sum = 0.0;
    for (char c : frame.rgb) sum += static_cast<unsigned char>(c);
    return frame.rgb.empty() ? 0.0 : sum / static_cast<double>(frame.rgb.size());
}

TEST(KineticContrastGrab, TheWindowOfTheKeyOverAWhiteShirtGivesEveryBeatItsPlate) {
    test::TempDir dir;
    build::TbSounds sounds;
    const auto spec =
        nlohmann::json::parse(build::tb_read(build::tb_fixtures() / "build" / "timeline_portrait_face.json"));
    const build::BuildInput input = build::tb_input(spec, sounds);
    const fs::path video = half_white_video(dir.path(), input.source.duration + 1.0);
    const auto [out_w, out_h] =
        build::output_size_for_aspect(input.options.aspect, input.source.width, input.source.height);
    const OutputFrameGrab grab =
        ffmpeg_output_frame_grab(test::system_ffmpeg(), input.source.width, input.source.height, out_w, out_h);

    // The upright window is 0.32 of the width: at a centre of 0.25 it shows the white half only,
    // at 0.75 the dark half only, and at zoom 2 around 0.4 the white half still.
    const auto white = grab(video.string(), 3.0, timeline::CameraKey{0.0, 1.0, 0.25, 0.5}, 36, 64);
    ASSERT_TRUE(white);
    EXPECT_EQ(white->rgb.size(), 36u * 64u * 3u);
    EXPECT_GT(mean_of(*white), 230.0);
    const auto dark = grab(video.string(), 3.0, timeline::CameraKey{0.0, 1.0, 0.75, 0.5}, 36, 64);
    ASSERT_TRUE(dark);
    EXPECT_LT(mean_of(*dark), 45.0);
    const auto zoomed = grab(video.string(), 3.0, timeline::CameraKey{0.0, 2.0, 0.4, 0.5}, 36, 64);
    ASSERT_TRUE(zoomed);
    EXPECT_GT(mean_of(*zoomed), 230.0);
    EXPECT_FALSE(grab((dir.path() / "missing.mp4").string(), 3.0, timeline::CameraKey{}, 36, 64));

    // The built edit shown on the white half: every beat but the one on its own card is plated.
    auto built = build::build_autoedit_timeline(input);
    ASSERT_TRUE(built) << built.error().message();
    timeline::Timeline tl = built->timeline;
    for (auto& scene : tl.scenes)
        for (auto& layer : scene.layers) {
            auto* source = std::get_if<timeline::LayerSourceVideo>(&layer.source);
            if (!source || !layer.id.starts_with("seg")) continue;
            source->path = video.string();
            if (layer.camera_path)
                for (auto& key : *layer.camera_path) key.cx = 0.25;
        }
    const auto report = stand_kinetic_words_out(tl, out_w, out_h, grab);
    EXPECT_GT(report.beats, 0u);
    EXPECT_EQ(report.changed, report.beats);
    for (const auto& scene : tl.scenes)
        for (const auto& g : scene.graphics)
            if (const auto* c = std::get_if<timeline::GraphicKindComponent>(&g.kind); c && c->name == "talkType")
                for (const auto& beat : c->props.get().value("beats", nlohmann::json::array()))
                    if (beat.value("layout", "") != "neg") {
                        EXPECT_GE(beat.value("plate", 0.0), kinetic_plate_least) << beat.dump();
                        EXPECT_LE(beat.value("plate", 0.0), kinetic_plate_most) << beat.dump();
                    }
}

}  // namespace
}  // namespace qb::autoedit
