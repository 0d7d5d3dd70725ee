// The probe of clip files, on tiny media made by ffmpeg.
#include <gtest/gtest.h>

#include "imagegen/clip_index.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::imagegen {
namespace {

TEST(ClipProbe, VideoFilesOnly) {
    test::TempDir dir;
    const auto ffprobe = test::system_ffprobe();

    test::VideoSpec spec;
    spec.duration_sec = 1;
    spec.width = 96;
    spec.height = 160;
    auto video = test::make_video(dir.path(), "clip.mp4", spec);
    ASSERT_TRUE(video) << video.error().display();
    auto probe = probe_clip(ffprobe, *video);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->duration_sec, 1.0, 0.1);
    EXPECT_EQ(probe->width, 96u);
    EXPECT_EQ(probe->height, 160u);

    // Sound alone is no clip.
    auto wav = test::make_wav(dir.path(), "tone.wav", 1);
    ASSERT_TRUE(wav);
    EXPECT_EQ(probe_clip(ffprobe, *wav), std::nullopt);

    // A raw stream whose container knows no duration is no clip either, though its size is known.
    spec.with_audio = false;
    auto raw = test::make_video(dir.path(), "clip.h264", spec);
    ASSERT_TRUE(raw) << raw.error().display();
    EXPECT_EQ(probe_clip(ffprobe, *raw), std::nullopt);

    // A damaged file, a missing file and a missing ffprobe give nothing.
    auto broken = test::make_corrupt_file(dir.path());
    ASSERT_TRUE(broken);
    EXPECT_EQ(probe_clip(ffprobe, *broken), std::nullopt);
    EXPECT_EQ(probe_clip(ffprobe, dir.path() / "missing.mp4"), std::nullopt);
    EXPECT_EQ(probe_clip(dir.path() / "no-ffprobe", *video), std::nullopt);
}

}  // namespace
}  // namespace qb::imagegen
