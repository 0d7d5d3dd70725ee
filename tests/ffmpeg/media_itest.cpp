/*
 * Checks probing and thumbnail making against the real ffprobe and ffmpeg on a small set of media,
 * and checks the thumbnails by probing the pictures that were made. Where a test needs a silent,
 * hanging or recording tool, it writes a script into its temporary folder and passes that path
 * instead. Media come from one shared set, while scripts, logs and pictures go to a folder of the
 * test's own. When the set cannot be made, SetUp fails and GoogleTest skips the test body.
 */
#include <chrono>
#include <fstream>


#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffmpeg/ffmpeg.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::ffmpeg {
namespace {

// GoogleTest builds a new fixture object for each test, so dir_ is fresh every time. media_ is
// borrowed from the shared set and must not be changed or freed here.
class FfmpegMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& media = test::shared_tiny_media();
        ASSERT_TRUE(media) << media.error().display();
        // Taken after the ASSERT, because a failed result has no value to point at.
        media_ = &*media;
    }
    const test::TinyMedia* media_ = nullptr;
    test::TempDir dir_;
};

// The user's message for a file that cannot be read, with ffprobe's reason in the parentheses. The
// three escaped bytes are an en dash.
std::string damaged(std::string_view reason) {
    return fmt::format("Can't read the file \xE2\x80\x93 it is damaged or in an unsupported format. ({})", reason);
}

TEST_F(FfmpegMediaTest, ProbesAVideoWithSound) {
    auto probe = probe_media_file(test::system_ffprobe(), media_->video);
    ASSERT_TRUE(probe) << probe.error().display();
    ASSERT_TRUE(probe->duration_sec);
    // The length of an encoded file need not be exactly the 2 s asked for, so a small difference
    // is allowed.
    EXPECT_NEAR(*probe->duration_sec, 2.0, 0.1);
    EXPECT_EQ(probe->width, 320);
    EXPECT_EQ(probe->height, 180);
    ASSERT_TRUE(probe->fps);
    EXPECT_DOUBLE_EQ(*probe->fps, 25.0);
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_codec, "aac");
    EXPECT_EQ(probe->video_streams, 1u);
    EXPECT_EQ(probe->audio_streams, 1u);
    EXPECT_EQ(probe->size_bytes, static_cast<std::int64_t>(std::filesystem::file_size(media_->video)));
    ASSERT_TRUE(probe->bit_rate);
    EXPECT_GT(*probe->bit_rate, 0);
    // The raw report is kept beside the values read from it.
    EXPECT_NE(probe->probe_json.find("\"streams\""), std::string::npos);
}

TEST_F(FfmpegMediaTest, ProbesAudioFiles) {
    auto wav = probe_media_file(test::system_ffprobe(), media_->wav);
    ASSERT_TRUE(wav) << wav.error().display();
    EXPECT_EQ(wav->audio_codec, "pcm_s16le");
    EXPECT_EQ(wav->audio_streams, 1u);
    EXPECT_EQ(wav->video_streams, 0u);
    ASSERT_TRUE(wav->duration_sec);
    EXPECT_NEAR(*wav->duration_sec, 1.0, 0.05);
    EXPECT_FALSE(wav->width);

    // The cover picture is a video stream to ffprobe, but not to us.
    auto mp3 = probe_media_file(test::system_ffprobe(), media_->mp3_with_cover);
    ASSERT_TRUE(mp3) << mp3.error().display();
    // Makes sure that the file really has a cover. Without one, the zero video streams below would
    // prove nothing.
    ASSERT_NE(mp3->probe_json.find("\"attached_pic\": 1"), std::string::npos) << "the maker wrote no cover";
    EXPECT_EQ(mp3->video_streams, 0u);
    EXPECT_EQ(mp3->audio_streams, 1u);
    EXPECT_EQ(mp3->audio_codec, "mp3");
    EXPECT_FALSE(mp3->video_codec);
    EXPECT_FALSE(mp3->width);
    EXPECT_FALSE(mp3->height);
    EXPECT_FALSE(mp3->fps);
}

TEST_F(FfmpegMediaTest, ProbeFailures) {
    auto broken = probe_media_file(test::system_ffprobe(), media_->corrupt);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(broken.error().display(), damaged("Invalid data found when processing input"));

    // A missing file gets the same sentence as a damaged one; the reason in the parentheses is
    // what tells them apart.
    auto missing = probe_media_file(test::system_ffprobe(), dir_.path() / "gone.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), damaged("No such file or directory"));

    // A tool that fails without a word still gives the message, with empty parentheses.
    auto silent = test::write_fake_tool(dir_.path() / "ffprobe", "exit 1\n");
    auto quiet = probe_media_file(silent, media_->video);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error().display(), damaged(""));

    // A tool that cannot be started is an Io error, whereas one that starts and then fails is a
    // Tool error.
    auto no_tool = probe_media_file(dir_.path() / "no-ffprobe", media_->video);
    ASSERT_FALSE(no_tool);
    EXPECT_EQ(no_tool.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(no_tool.error().display().starts_with("File: ")) << no_tool.error().display();
}

// A probe given a time-out stops a tool that does not answer (a disk that hangs) and says so.
TEST_F(FfmpegMediaTest, AProbeThatOutlivesItsTimeOutIsStopped) {
    // The sleep can be a child of the script's shell, so it is not enough to end the script and
    // then wait for its output to close.
    auto hanging = test::write_fake_tool(dir_.path() / "hanging" / "ffprobe", "sleep 30\n");
    auto started = std::chrono::steady_clock::now();
    auto stopped = probe_media_file(hanging, media_->video, std::chrono::milliseconds(300));
    ASSERT_FALSE(stopped);
    // Far below the 30 s of the sleep, so the probe must have been stopped and not waited for,
    // with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Tool);
    EXPECT_EQ(stopped.error().message(), "FFprobe did not finish reading the file within 0.3 s.");
    // The limit is shown in seconds, 300 ms as 0.3 s, and probe_timeout_message gives the same
    // text from the same limit.
    EXPECT_EQ(stopped.error().message(), probe_timeout_message(std::chrono::milliseconds(300)));
    // A probe that answers in time is not touched by its time-out.
    EXPECT_TRUE(probe_media_file(test::system_ffprobe(), media_->video, std::chrono::seconds(60)));
}

TEST_F(FfmpegMediaTest, ProbePassesTheExactArgumentsAndReadsStrictly) {
    // The script writes one argument to a line, so a name with spaces shows up as one argument if
    // it was passed as one. The doubled braces are for fmt and come out single. The report gives
    // the width as 1920.0, which is not a whole number in JSON.
    auto fake = test::write_fake_tool(dir_.path() / "ffprobe", fmt::format(R"(for a in "$@"; do printf '%s\n' "$a"; done > '{}'
printf '{{"streams": [{{"codec_type": "video", "codec_name": "h264", "width": 1920.0, "height": 1080}}]}}'
)", (dir_.path() / "args.txt").string()));
    auto result = probe_media_file(fake, "clip with space.mp4");
    // The tool itself succeeds; it is the width that makes the reading fail.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Json);
    EXPECT_EQ(test::recorded_text(dir_.path() / "args.txt"), "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\nclip with space.mp4\n");

    // File names that ffprobe would take for an option or a protocol stay file names.
    const std::pair<const char*, const char*> names[] = {
        {"-f.mp4", "./-f.mp4"}, {"rtmp:host.mp4", "./rtmp:host.mp4"}, {"a/b:c.mp4", "a/b:c.mp4"}, {"/abs/-x.mp4", "/abs/-x.mp4"}};
    for (const auto& [name, passed] : names) {
        (void)probe_media_file(fake, name);
        // The script starts args.txt anew on each run, so it holds the arguments of the latest
        // call. That the probe itself fails on the fake report does not matter here.
        auto recorded = test::recorded_text(dir_.path() / "args.txt");
        EXPECT_TRUE(recorded.ends_with(std::string("\n-show_streams\n") + passed + "\n")) << recorded;
    }
}

TEST_F(FfmpegMediaTest, ThumbnailIsAScaledJpegInANewFolder) {
    // Neither "thumbs" nor "deeper" exists yet, so both levels have to be created.
    auto out = dir_.path() / "thumbs" / "deeper" / "a.jpg";
    auto made = grab_frame_thumbnail(test::system_ffmpeg(), media_->video, 0.5, out);
    ASSERT_TRUE(made) << made.error().display();
    // ffprobe reads a JPEG as a video stream with the codec "mjpeg", so the picture's size can be
    // checked like that of a video.
    auto probe = probe_media_file(test::system_ffprobe(), out);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->video_codec, "mjpeg");
    EXPECT_EQ(probe->width, 320);  // never wider than the source
    EXPECT_EQ(probe->height, 180);

    // A wide source is brought down to 480 pixels with an even height; an old file is replaced.
    auto wide = test::make_video(dir_.path(), "wide.mp4", {.duration_sec = 1, .width = 960, .height = 540, .with_audio = false});
    ASSERT_TRUE(wide) << wide.error().display();
    auto before = std::filesystem::file_size(out);
    ASSERT_TRUE(grab_frame_thumbnail(test::system_ffmpeg(), *wide, 0.2, out));
    auto scaled = probe_media_file(test::system_ffprobe(), out);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 480);
    EXPECT_EQ(scaled->height, 270);
    EXPECT_NE(std::filesystem::file_size(out), before);
}

TEST_F(FfmpegMediaTest, ThumbnailPastTheEndRetriesAtTheStart) {
    auto log = dir_.path() / "times.txt";
    // The real ffmpeg, behind a script that notes each seek time it is given.
    auto wrapper = test::write_fake_tool(dir_.path() / "ffmpeg", fmt::format(R"(prev=
for a in "$@"; do [ "$prev" = "-ss" ] && echo "$a" >> '{}'; prev="$a"; done
exec '{}' "$@"
)", log.string(), test::system_ffmpeg().string()));
    auto out = dir_.path() / "late.jpg";
    auto made = grab_frame_thumbnail(wrapper, media_->video, 10.0, out);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
    // The clip lasts about 2 s, so the seek to 10 s finds no picture and a second run starts at 0.
    // Times are passed with three decimals.
    EXPECT_EQ(test::recorded_text(log), "10.000\n0.000\n");
}

TEST_F(FfmpegMediaTest, ThumbnailFailures) {
    auto broken = grab_frame_thumbnail(test::system_ffmpeg(), media_->corrupt, 1.0, dir_.path() / "b.jpg");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(broken.error().display().starts_with("Failed to create a thumbnail: ")) << broken.error().display();
    EXPECT_NE(broken.error().display().find("Invalid data found when processing input"), std::string::npos);
    // The line end that closes the tool's text is cut off.
    EXPECT_NE(broken.error().display().back(), '\n');

    auto no_tool = grab_frame_thumbnail(dir_.path() / "no-ffmpeg", media_->video, 1.0, dir_.path() / "c.jpg");
    ASSERT_FALSE(no_tool);
    EXPECT_EQ(no_tool.error().kind(), ErrorKind::Io);

    // The folder cannot be made where a file stands.
    std::ofstream(dir_.path() / "blocker") << "x";
    // "blocker" is a plain file, so making the picture's folder fails, and that is reported as an
    // Io error.
    auto no_folder = grab_frame_thumbnail(test::system_ffmpeg(), media_->video, 1.0, dir_.path() / "blocker" / "d.jpg");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace qb::ffmpeg
