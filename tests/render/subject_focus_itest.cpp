// The subject focus of stills and clips made at test time, through an ffmpeg that counts its runs.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "render/subject_focus.hpp"
#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::render {
namespace {

// A portrait crop of a landscape source: 9:16.
constexpr double portrait = 1080.0 / 1920.0;

class SubjectFocus : public ::testing::Test {
protected:
    void SetUp() override {
        // Every run is counted, then handed to the real ffmpeg.
        ffmpeg_ = test::write_fake_tool(dir_.path() / "bin" / "ffmpeg",
                                        "echo run >> '" + (dir_.path() / "runs.txt").string() + "'\nexec '" +
                                            test::system_ffmpeg().string() + "' \"$@\"\n");
    }

    std::size_t runs() const {
        auto text = test::recorded_text(dir_.path() / "runs.txt");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // A picture made by one lavfi graph whose output is [out].
    std::string make(const std::string& name, const std::string& graph, bool still) {
        const auto file = dir_.path() / name;
        std::vector<std::string> argv = {
            test::system_ffmpeg().string(), "-nostdin", "-v", "error", "-y", "-filter_complex", graph, "-map", "[out]"};
        if (still)
            argv.insert(argv.end(), {"-frames:v", "1", "-update", "1"});
        else
            argv.insert(argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
        argv.push_back(file.string());
        auto out = platform::run_process({.argv = argv});
        EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
        return file.string();
    }

    test::TempDir dir_;
    std::filesystem::path ffmpeg_;
};

TEST_F(SubjectFocus, ABusySubjectAtTheLeftOfAFlatLandscapeStill) {
    const auto still = make("left.png", "color=c=gray:s=640x360[g];testsrc2=s=120x360[t];[g][t]overlay=0:0[out]", true);
    // 96 x 54 frames; a 9:16 window is round(0.5625 x 54) = 30 columns wide.
    auto focus = subject_focus_track(ffmpeg_, still, 0, true, portrait);
    ASSERT_TRUE(focus);
    EXPECT_NEAR(*focus, (30 / 2.0) / 96, 0.02);
    // Half the source's width: 48 columns.
    auto half = subject_focus_track(ffmpeg_, still, 0, true, -0.5);
    ASSERT_TRUE(half);
    EXPECT_NEAR(*half, (48 / 2.0) / 96, 0.02);
    EXPECT_EQ(runs(), 2u);
    // Asked again, the cache answers.
    EXPECT_EQ(subject_focus_track(ffmpeg_, still, 0, true, portrait), focus);
    EXPECT_EQ(runs(), 2u);
}

TEST_F(SubjectFocus, FlatAndPortraitSourcesAnswerTheMiddle) {
    const auto flat = make("flat.png", "color=c=gray:s=640x360[out]", true);
    const auto tall = make("tall.png", "testsrc2=s=180x320[out]", true);
    EXPECT_FALSE(subject_focus_track(ffmpeg_, flat, 0, true, portrait));
    EXPECT_FALSE(subject_focus_track(ffmpeg_, tall, 0, true, portrait));
    EXPECT_EQ(runs(), 2u);
    EXPECT_FALSE(subject_focus_track(ffmpeg_, flat, 0, true, portrait));
    EXPECT_FALSE(subject_focus_track(ffmpeg_, tall, 0, true, portrait));
    EXPECT_EQ(runs(), 2u);
}

TEST_F(SubjectFocus, AClipIsAnalysedOncePerInPoint) {
    const auto clip = make("right.mp4",
                           "color=c=gray:s=640x360:r=25:d=2[g];testsrc2=s=120x360:r=25:d=2[t];"
                           "[g][t]overlay=520:0:shortest=1[out]",
                           false);
    // The subject fills the last 18 of 96 columns; the last column never scores, so the best
    // window ends one column short of the edge.
    auto at_start = subject_focus_track(ffmpeg_, clip, 0, false, portrait);
    ASSERT_TRUE(at_start);
    EXPECT_NEAR(*at_start, (65 + 30 / 2.0) / 96, 0.03);
    // In-points that differ only in the third decimal share one analysis.
    EXPECT_EQ(subject_focus_track(ffmpeg_, clip, 0.004, false, portrait), at_start);
    EXPECT_EQ(runs(), 1u);
    auto later = subject_focus_track(ffmpeg_, clip, 0.5, false, portrait);
    ASSERT_TRUE(later);
    EXPECT_NEAR(*later, *at_start, 0.03);
    EXPECT_EQ(runs(), 2u);
}

TEST_F(SubjectFocus, AMissingFileIsTheMiddleAndIsNotAnalysedAgain) {
    const auto missing = (dir_.path() / "missing.mp4").string();
    EXPECT_FALSE(subject_focus_track(ffmpeg_, missing, 0, false, portrait));
    EXPECT_FALSE(subject_focus_track(ffmpeg_, missing, 0, false, portrait));
    EXPECT_EQ(runs(), 1u);
    // An ffmpeg that cannot start answers the middle too.
    EXPECT_FALSE(subject_focus_track(dir_.path() / "no-such-ffmpeg", missing, 1, false, portrait));
}

}  // namespace
}  // namespace qb::render
