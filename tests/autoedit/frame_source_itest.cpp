// The raw frame source against fake decoders: whole frames in order, the short piece at the end
// dropped, a decoder held back by a consumer that does not take its frames, and a stop that ends
// a decoder which would run on.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/frame_source.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;

class FrameSourceTest : public ::testing::Test {
protected:
    fs::path decoder(const std::string& body) { return test::write_fake_tool(dir.path() / "ffmpeg", body); }
    test::TempDir dir;
};

TEST_F(FrameSourceTest, WholeFramesArriveInOrderAndAShortEndIsDropped) {
    // Three 2 × 1 frames (6 bytes each) whose bytes count up, then 4 bytes of a fourth.
    auto ffmpeg = decoder("printf 'abcdefghijklmnopqrstuv'\necho 'a last word' >&2\n");
    auto source = RawFrameSource::start(ffmpeg, {"-f", "rawvideo", "pipe:1"}, 2, 1);
    ASSERT_TRUE(source) << source.error().display();
    std::vector<std::string> frames;
    std::string frame;
    while ((*source)->next(frame) == RawFrameSource::Wait::frame) frames.push_back(frame);
    EXPECT_EQ(frames, (std::vector<std::string>{"abcdef", "ghijkl", "mnopqr"}));
    EXPECT_TRUE((*source)->finish().success());
    EXPECT_EQ((*source)->error_text(), "a last word\n");
    EXPECT_EQ((*source)->next(frame), RawFrameSource::Wait::end);
}

TEST_F(FrameSourceTest, ADecoderWaitsForAConsumerThatDoesNotTakeItsFrames) {
    // 10 MB of 30,000-byte frames; the decoder notes when it has written them all.
    const auto written = dir.path() / "written";
    auto ffmpeg = decoder(fmt::format("head -c 10000000 /dev/zero\ntouch '{}'\n", written.string()));
    auto source = RawFrameSource::start(ffmpeg, {}, 100, 100);
    ASSERT_TRUE(source) << source.error().display();
    std::string frame;
    ASSERT_EQ((*source)->next(frame), RawFrameSource::Wait::frame);
    EXPECT_EQ(frame.size(), 30000u);
    // A few frames wait in the queue and the pipe; the rest is still with the decoder.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(written));
    std::size_t count = 1;
    while ((*source)->next(frame) == RawFrameSource::Wait::frame) ++count;
    EXPECT_EQ(count, 333u);
    (*source)->finish();
    EXPECT_TRUE(fs::exists(written));
}

TEST_F(FrameSourceTest, ACancelWhileWaitingAndAStopEndTheDecoder) {
    auto ffmpeg = decoder("exec sleep 300\n");
    auto source = RawFrameSource::start(ffmpeg, {}, 2, 2);
    ASSERT_TRUE(source) << source.error().display();
    int asked = 0;
    std::string frame;
    EXPECT_EQ((*source)->next(frame, [&] { return ++asked == 2; }), RawFrameSource::Wait::cancelled);
    (*source)->stop();
    EXPECT_TRUE((*source)->finish().killed);
    EXPECT_EQ((*source)->next(frame), RawFrameSource::Wait::end);
}

TEST_F(FrameSourceTest, ADecoderThatCannotStartIsAToolError) {
    auto ffmpeg = test::write_fake_tool(dir.path() / "ffmpeg", "exit 0\n", /*executable=*/false);
    auto source = RawFrameSource::start(ffmpeg, {}, 2, 2);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().kind(), ErrorKind::Tool);
    EXPECT_TRUE(source.error().display().starts_with("FFmpeg failed to start: ")) << source.error().display();
}

}  // namespace
}  // namespace qb::autoedit
