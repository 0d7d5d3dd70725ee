// The finishing pass on a tiny raw clip: one real run to the portrait 24 fps clip with its
// slow-down, and the fall-backs when ffmpeg is missing or the raw clip is gone.
#include "imagegen/clip_finish.hpp"

#include <gtest/gtest.h>

#include "ffmpeg/ffmpeg.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/video_models.hpp"
#include "support/media_maker.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "test_files.hpp"

namespace qb::imagegen {
namespace {

// Fills only the fields that describe the raw clip. The finished path, size, length and stretch
// are left for finish_clip to set.
ClipEntry raw_entry(const std::filesystem::path& src, double seconds) {
    ClipEntry entry;
    entry.key = "0123456789abcdef0123456789abcdef";
    entry.scene_id = "s3";
    entry.src_path = src.string();
    entry.src_duration_sec = seconds;
    entry.src_width = 288;
    entry.src_height = 512;
    return entry;
}

// The entry of a one-second 72×128 raw clip at 12 fps, with sound, which the pass drops.
ClipEntry make_raw_clip(const std::filesystem::path& dir) {
    test::VideoSpec spec;
    spec.duration_sec = 1;
    spec.width = 72;
    spec.height = 128;
    spec.fps = 12;
    auto made = test::make_video(dir, "raw.mp4", spec);
    // A function that returns a value cannot use the ASSERT macros, so failures are recorded and
    // the code goes on with guarded values.
    EXPECT_TRUE(made) << made.error().display();
    auto src = dir / "0123456789abcdef0123456789abcdef.src.mp4";
    // The raw clip is named after the entry's key with .src.mp4, and the finished one is expected
    // beside it as the same key with .mp4.
    if (made) std::filesystem::rename(*made, src);
    auto raw = probe_clip(test::system_ffprobe(), src);
    EXPECT_TRUE(raw);
    // The measured length is used rather than the nominal second, since an encoded file can differ
    // slightly and the stretch is worked out from it.
    auto entry = raw_entry(src, raw ? raw->duration_sec : 0.0);
    entry.src_width = 72;
    entry.src_height = 128;
    return entry;
}

// The limit is set here to 1.3, so the factor of 1.2 used in the tests stays below it whatever the
// record holds.
VideoModel stretching_model() {
    VideoModel model = video_model_record(VideoModelKind::minimax, 1);
    model.max_stretch = 1.3;
    return model;
}

TEST(ClipFinishing, SlowsDownAndFinishesToPortrait24Fps) {
    // The full finish, whatever the suite's draft setting.
    test::ScopedEnv full(ffmpeg::draft_render_side_variable, "");
    test::TempDir dir;
    auto entry = make_raw_clip(dir.path());
    const auto src = std::filesystem::path(entry.src_path);
    const double raw_sec = entry.src_duration_sec;
    const VideoModel model = stretching_model();
    std::vector<std::string> lines;
    // The wanted length is 1.2 times the raw one, which gives a stretch of exactly that factor.
    // The last argument collects log lines, and a clean run must leave none.
    ASSERT_TRUE(finish_clip(test::system_ffmpeg(), test::system_ffprobe(), entry, raw_sec * 1.2, model,
                            [&](std::string line) { lines.push_back(std::move(line)); }));
    EXPECT_TRUE(lines.empty());
    auto finished = dir.path() / "0123456789abcdef0123456789abcdef.mp4";
    EXPECT_EQ(entry.path, finished.string());
    // The intermediate file must be gone once the clip has its final name.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "0123456789abcdef0123456789abcdef.fin.mp4"));
    EXPECT_DOUBLE_EQ(entry.stretch, 1.2);
    // The raw 72×128 frame has the 9:16 shape already and is scaled up to the full portrait size.
    EXPECT_EQ(entry.width, 1080u);
    EXPECT_EQ(entry.height, 1920u);
    // About the raw length slowed down; the interpolated tail adds a few frames.
    EXPECT_NEAR(entry.duration_sec, raw_sec * 1.2, 0.2);

    auto probe = ffmpeg::probe_media_file(test::system_ffprobe(), finished);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_streams, 0u);
    ASSERT_TRUE(probe->fps);
    EXPECT_NEAR(*probe->fps, 24.0, 0.01);

    // The raw clip gone, the finished one stays usable and the entry is left alone.
    std::filesystem::remove(src);
    // With the raw clip deleted, the existing finished file is enough for success. Once that is
    // gone too, the call fails, and in both cases the entry must stay as it was.
    auto before = entry;
    EXPECT_TRUE(finish_clip(test::system_ffmpeg(), test::system_ffprobe(), entry, 1.2, model, {}));
    EXPECT_EQ(entry, before);
    std::filesystem::remove(finished);
    EXPECT_FALSE(finish_clip(test::system_ffmpeg(), test::system_ffprobe(), entry, 1.2, model, {}));
    EXPECT_EQ(entry, before);
}

// The draft value of 480 sets the longer side, and the width follows from the shape: 480 × 9 / 16
// = 270. Only the picture shrinks; stretch and length match the full finish.
TEST(ClipFinishing, ADraftFinishHasTheDraftSizeAndTheFullLength) {
    test::ScopedEnv draft(ffmpeg::draft_render_side_variable, "480");
    test::TempDir dir;
    auto entry = make_raw_clip(dir.path());
    const double raw_sec = entry.src_duration_sec;
    ASSERT_TRUE(
        finish_clip(test::system_ffmpeg(), test::system_ffprobe(), entry, raw_sec * 1.2, stretching_model(), {}));
    EXPECT_EQ(entry.path, (dir.path() / "0123456789abcdef0123456789abcdef.mp4").string());
    EXPECT_DOUBLE_EQ(entry.stretch, 1.2);
    EXPECT_EQ(entry.width, 270u);
    EXPECT_EQ(entry.height, 480u);
    EXPECT_NEAR(entry.duration_sec, raw_sec * 1.2, 0.2);
}

// A missing ffmpeg still counts as success, because the raw clip can stand in, but one line is
// logged. The file holds no real video, so length and size can only come from the entry's own raw
// values.
TEST(ClipFinishing, WithoutFfmpegTheRawClipIsUsed) {
    test::TempDir dir;
    auto src = dir.path() / "k.src.mp4";
    test_files::put(src, "raw clip bytes");
    auto entry = raw_entry(src, 5.0);
    entry.key = "k";
    // An old path must be overwritten with the raw clip's, or the entry would point to a file that
    // does not exist.
    entry.path = "stale";
    std::vector<std::string> lines;
    EXPECT_TRUE(finish_clip(dir.path() / "no-ffmpeg", test::system_ffprobe(), entry, 6.0,
                            video_model_record(VideoModelKind::minimax, 1),
                            [&](std::string line) { lines.push_back(std::move(line)); }));
    EXPECT_EQ(lines,
              std::vector<std::string>{"AI video: finishing the clip of scene s3 failed – the raw clip is used"});
    EXPECT_EQ(entry.path, src.string());
    EXPECT_DOUBLE_EQ(entry.duration_sec, 5.0);
    EXPECT_EQ(entry.width, 288u);
    EXPECT_EQ(entry.height, 512u);
    // No slow-down took place, so the stretch is 1.0 and the length stays at 5 seconds although 6
    // were asked for.
    EXPECT_DOUBLE_EQ(entry.stretch, 1.0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "k.fin.mp4"));
}

}  // namespace
}  // namespace qb::imagegen
