// The decoded picture size probe against real media and a fake ffmpeg that counts its runs.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/platform.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::ffmpeg {
namespace {

// The tests that check sizes use the system's ffmpeg on small generated files. Those that check
// how often it is started use a script, which gives a fixed answer and leaves one line for each
// run.
class DecodedSizeTest : public ::testing::Test {
protected:
    // A fake ffmpeg that records each run and reports a 64 x 48 output picture.
    std::filesystem::path fake_ffmpeg() {
        // The script writes its report to stderr, where the real ffmpeg describes its streams too.
        // It never looks at its arguments, so the input file can hold anything.
        return test::write_fake_tool(dir_.path() / "bin" / "ffmpeg",
                                     "echo run >> '" + (dir_.path() / "runs.txt").string() +
                                         "'\n"
                                         "echo \"Output #0, null, to 'pipe:':\" >&2\n"
                                         "echo '  Stream #0:0: Video: wrapped_avframe, yuv420p, 64x48, 25 fps' >&2\n");
    }
    // A short silent video of the given stored size.
    std::filesystem::path small_video(const char* name, int width, int height) {
        test::VideoSpec spec;
        spec.width = width;
        spec.height = height;
        spec.duration_sec = 0.4;
        spec.with_audio = false;
        auto video = test::make_video(dir_.path(), name, spec);
        // A failure is recorded here, and the empty path returned below makes the calling test
        // fail as well.
        EXPECT_TRUE(video) << video.error().display();
        return video ? *video : std::filesystem::path();
    }
    std::size_t runs() {
        auto text = test::recorded_text(dir_.path() / "runs.txt");
        // Each run appends one line, so the line breaks give the number of starts.
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    test::TempDir dir_;
};

TEST_F(DecodedSizeTest, ReadsTheSizeOfRealVideo) {
    const auto video = small_video("portrait.mp4", 108, 192);
    auto size = probe_decoded_video_size(test::system_ffmpeg(), video);
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(*size, (PictureSize{108, 192}));
}

// The stream is copied, so the stored picture stays 192 x 108 and only the rotation tag is new.
// Decoding applies the turn, and the probe must report 108 x 192.
TEST_F(DecodedSizeTest, ARotatedPhoneVideoHasItsTurnedSize) {
    const auto stored = small_video("stored.mp4", 192, 108);
    const auto rotated = dir_.path() / "rotated.mp4";
    auto out = platform::run_process(
        {.argv = {test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y", "-i", stored.string(), "-c", "copy",
                  "-metadata:s:v:0", "rotate=90", rotated.string()}});
    // When the process could not be run there is no stderr text to read, so the message uses the
    // error instead.
    ASSERT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    auto size = probe_decoded_video_size(test::system_ffmpeg(), rotated);
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(*size, (PictureSize{108, 192}));
}

TEST_F(DecodedSizeTest, ANameThatReadsAsAProtocolIsStillAFile) {
    // Read as a protocol, "concat:tiny.mp4" would open "tiny.mp4", which does not exist.
    const auto made = small_video("made.mp4", 64, 48);
    // The file is made under a plain name and renamed afterwards, so that making it doesn't depend
    // on the treatment of the colon.
    std::filesystem::rename(made, dir_.path() / "concat:tiny.mp4");
    // A full path would start with a slash and hide the problem. From inside the folder the bare
    // name can be passed, and it begins like a protocol.
    test::CurrentFolder here(dir_.path());
    auto size = probe_decoded_video_size(test::system_ffmpeg(), "concat:tiny.mp4");
    ASSERT_TRUE(size) << size.error().display();
    EXPECT_EQ(*size, (PictureSize{64, 48}));
    // With "file:" in front, ffmpeg takes everything after the first colon as a file name.
    EXPECT_EQ(input_file_arg("concat:tiny.mp4"), "file:concat:tiny.mp4");
}

// The two failures need different kinds: a sound file is there but has no picture, while a missing
// file may have been moved and is reported by its path.
TEST_F(DecodedSizeTest, FilesWithoutAPictureFailAndAMissingFileIsNamedMissing) {
    auto wav = test::make_wav(dir_.path());
    ASSERT_TRUE(wav) << wav.error().display();
    auto size = probe_decoded_video_size(test::system_ffmpeg(), *wav);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(size.error().display(), "Can't read the picture size of " + wav->string());
    // A source that vanished, as when it is moved away during a render.
    const auto gone = dir_.path() / "missing.mp4";
    size = probe_decoded_video_size(test::system_ffmpeg(), gone);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(size.error().message(), "Video missing: " + gone.string());
}

// The answer is remembered for a file as long as its size and modification time stay the same, so
// two calls start the tool once.
TEST_F(DecodedSizeTest, AnUnchangedFileStartsFfmpegOnce) {
    const auto ffmpeg = fake_ffmpeg();
    const auto file = dir_.path() / "clip.mp4";
    ASSERT_TRUE(base::write_file_atomic(file, "not really a video"));
    for (int k = 0; k < 2; ++k) {
        auto size = probe_decoded_video_size(ffmpeg, file);
        ASSERT_TRUE(size) << size.error().display();
        EXPECT_EQ(*size, (PictureSize{64, 48}));
    }
    EXPECT_EQ(runs(), 1u);
    // A new modification time is a new version of the file.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
    ASSERT_TRUE(probe_decoded_video_size(ffmpeg, file));
    EXPECT_EQ(runs(), 2u);
    // So is a new size.
    ASSERT_TRUE(base::write_file_atomic(file, "not really a video either"));
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
    ASSERT_TRUE(probe_decoded_video_size(ffmpeg, file));
    EXPECT_EQ(runs(), 3u);
}

// If the first failure were remembered, the second call would repeat it without starting a tool.
TEST_F(DecodedSizeTest, FailuresAreNotKept) {
    const auto file = dir_.path() / "clip.mp4";
    ASSERT_TRUE(base::write_file_atomic(file, "x"));
    // First an ffmpeg that names no size, then one that does: the second run is made.
    auto silent = test::write_fake_tool(dir_.path() / "silent" / "ffmpeg", "echo nothing >&2\n");
    auto first = probe_decoded_video_size(silent, file);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "Can't read the picture size of " + file.string());
    auto second = probe_decoded_video_size(fake_ffmpeg(), file);
    ASSERT_TRUE(second) << second.error().display();
    // The silent script doesn't write to runs.txt, so the one recorded run belongs to the second
    // tool.
    EXPECT_EQ(runs(), 1u);
}

TEST_F(DecodedSizeTest, AnFfmpegThatCannotStartIsAnIoError) {
    const auto file = dir_.path() / "clip.mp4";
    ASSERT_TRUE(base::write_file_atomic(file, "x"));
    // The script would end with success if it could run. The Io kind therefore shows that the
    // start itself failed, unlike the Invalid kind for a run that gives no size.
    auto broken = test::write_fake_tool(dir_.path() / "broken" / "ffmpeg", "exit 0\n", false);
    auto size = probe_decoded_video_size(broken, file);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace qb::ffmpeg
