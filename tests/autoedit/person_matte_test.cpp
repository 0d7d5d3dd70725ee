// The arithmetic of person mattes: the segmenter's input size, the guided filter's radius, where the
// column lies in the full frame, the column of text behind the head, the cached file names, the
// frame snapping, the head top read back from grey frames, and the packaged model files' check.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <iostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "autoedit/head_mattes.hpp"
#include "autoedit/matte_net.hpp"
#include "autoedit/person_matte.hpp"
#include "base/base.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;

TEST(MatteModelInput, TheSegmentersOwnInputSize) {
    EXPECT_EQ(matte_model_input_size(false), std::make_pair(256U, 256U));
    EXPECT_EQ(matte_model_input_size(true), std::make_pair(256U, 144U));
}

TEST(MatteGuide, RadiusGrowsWithTheColumn) {
    EXPECT_EQ(matte_guide_radius(768, 1080), 5);
    EXPECT_EQ(matte_guide_radius(80, 90), 3);
    EXPECT_EQ(matte_guide_radius(1920, 1080), 7);
    // 375 / 150 = 2.5 is below 3 anyway; 1125 / 150 = 7.5 rounds to 8.
    EXPECT_EQ(matte_guide_radius(1125, 2000), 8);
}

TEST(MatteKeys, AboutTenSegmentedFramesASecond) {
    const std::vector<std::pair<double, std::size_t>> cases = {{5, 1},  {10, 1}, {12, 1}, {24, 2}, {25, 2}, {29.97, 2},
                                                               {30, 3}, {50, 5}, {60, 6}, {0, 1},  {NAN, 1}};
    for (const auto& [fps, interval] : cases) EXPECT_EQ(matte_key_interval(fps), interval) << fps;
}

// A 256 × 144 probability with a certain disc of radius 40 centred at (cx, 72).
std::string disc_probability(int cx) {
    std::string plane(256 * 144, '\0');
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x)
            if ((x - cx) * (x - cx) + (y - 72) * (y - 72) <= 40 * 40) plane[std::size_t(y) * 256 + x] = '\xFF';
    return plane;
}

TEST(MatteKeys, ASwayIsBlendedAndAStepACutOrAnotherSizeIsSegmented) {
    const std::string key = disc_probability(128);
    EXPECT_FALSE(matte_keys_differ(key, key));
    // A speaker swaying a pixel of the model's (three or four of a 1080-row source's) between
    // two keys.
    EXPECT_FALSE(matte_keys_differ(key, disc_probability(129)));
    // A step to the side, a cut to an empty scene, a column of another shape.
    EXPECT_TRUE(matte_keys_differ(key, disc_probability(150)));
    EXPECT_TRUE(matte_keys_differ(key, std::string(key.size(), '\0')));
    EXPECT_TRUE(matte_keys_differ(key, key.substr(0, 256 * 100)));
    // Two empty keys are the same scene.
    EXPECT_FALSE(matte_keys_differ(std::string(key.size(), '\0'), std::string(key.size(), '\0')));
}

TEST(MatteKeys, TheFramesBetweenTwoKeysBlendThemByTheirPlace) {
    const std::string first = {'\x00', '\x64', '\xFF'};
    const std::string second = {'\xFF', '\x64', '\x00'};
    EXPECT_EQ(blend_matte_keys(first, second, 0.0), first);
    EXPECT_EQ(blend_matte_keys(first, second, 1.0), second);
    const std::string third = blend_matte_keys(first, second, 1.0 / 3.0);
    EXPECT_EQ(static_cast<unsigned char>(third[0]), 85);
    EXPECT_EQ(static_cast<unsigned char>(third[1]), 100);
    EXPECT_EQ(static_cast<unsigned char>(third[2]), 170);
}

// A noisy rgb24 frame of `width` × `height`, darker left of `edge` than right of it.
std::string guide_frame(std::uint32_t width, std::uint32_t height, std::uint32_t edge) {
    std::string rgb(std::size_t{width} * height * 3, '\0');
    std::uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % 24);
    };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* px = &rgb[(std::size_t{y} * width + x) * 3];
            const bool bright = x >= edge;
            px[0] = static_cast<char>((bright ? 200 : 40) + noise());
            px[1] = static_cast<char>((bright ? 170 : 70) + noise());
            px[2] = static_cast<char>((bright ? 120 : 90) + noise());
        }
    return rgb;
}

// The contrib module's filter, and the fast one in full and subsampled.
struct GuidedFilterCase {
    const char* name;
    std::function<std::vector<float>(std::string_view, const std::vector<float>&, std::uint32_t, std::uint32_t)> run;
};

std::vector<GuidedFilterCase> guided_filter_cases() {
    return {
        {"contrib", [](std::string_view rgb, const std::vector<float>& plane, std::uint32_t w,
                       std::uint32_t h) { return guided_filter(rgb, plane, w, h, 4, 1e-4); }},
        {"fast, full size", [](std::string_view rgb, const std::vector<float>& plane, std::uint32_t w,
                               std::uint32_t h) { return fast_guided_filter(rgb, plane, w, h, 4, 1e-4, 1); }},
        {"fast, subsampled by 2", [](std::string_view rgb, const std::vector<float>& plane, std::uint32_t w,
                                     std::uint32_t h) { return fast_guided_filter(rgb, plane, w, h, 4, 1e-4, 2); }}};
}

TEST(MatteGuide, TheFilterKeepsALinearPlaneAndSharpensASoftEdgeAlongTheGuide) {
    ASSERT_TRUE(contrib_guided_filter_available()) << "libopencv-contrib is not installed";
    for (const auto& filter : guided_filter_cases()) {
        SCOPED_TRACE(filter.name);
        constexpr std::uint32_t w = 48, h = 40, edge = 24;
        const auto rgb = guide_frame(w, h, edge);
        auto colour = [&](std::uint32_t x, std::uint32_t y, int c) {
            return static_cast<double>(static_cast<unsigned char>(rgb[(std::size_t{y} * w + x) * 3 + c]));
        };

        // A plane that is a linear function of the colours in every window is its own best fit.
        std::vector<float> linear(w * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                linear[y * w + x] = static_cast<float>(0.002 * colour(x, y, 0) - 0.001 * colour(x, y, 1) +
                                                       0.003 * colour(x, y, 2) + 0.1);
        auto same = filter.run(rgb, linear, w, h);
        ASSERT_EQ(same.size(), linear.size());
        for (std::size_t i = 0; i < same.size(); ++i) ASSERT_NEAR(same[i], linear[i], 2e-3) << i;

        // A matte that rises over eight pixels across the guide's sharp edge rises faster there; a
        // plain blur would leave the ramp as it is.
        std::vector<float> soft(w * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                soft[y * w + x] =
                    static_cast<float>(std::clamp((static_cast<double>(x) - (edge - 4.0)) / 8.0, 0.0, 1.0));
        auto sharp = filter.run(rgb, soft, w, h);
        ASSERT_EQ(sharp.size(), soft.size());
        double below = 0, above = 0;
        for (std::uint32_t y = 0; y < h; ++y) {
            below += sharp[y * w + edge - 2] / h;
            above += sharp[y * w + edge + 1] / h;
        }
        // The ramp's own values there are 0.25 and 0.625.
        EXPECT_LT(below, 0.19);
        EXPECT_GT(above, 0.71);

        // Planes that do not match the frame give nothing.
        EXPECT_TRUE(filter.run(rgb, soft, w, h + 1).empty());
        EXPECT_TRUE(filter.run(rgb.substr(3), soft, w, h).empty());
    }
}

TEST(MatteGuide, TheFastFilterInFullIsTheContribFilterAndSubsampledStaysClose) {
    ASSERT_TRUE(contrib_guided_filter_available()) << "libopencv-contrib is not installed";
    // A ragged edge (a sine along the rows) under a soft matte edge, at a column's radius.
    constexpr std::uint32_t w = 120, h = 90;
    std::string rgb(std::size_t{w} * h * 3, '\0');
    std::vector<float> soft(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const double edge = 60 + 12 * std::sin(y / 7.0);
        for (std::uint32_t x = 0; x < w; ++x) {
            char* px = rgb.data() + (std::size_t{y} * w + x) * 3;
            const bool person = x < edge;
            px[0] = static_cast<char>(person ? 190 + (x * 7 + y * 3) % 17 : 50 + (x * 5 + y * 11) % 23);
            px[1] = static_cast<char>(person ? 150 : 90);
            px[2] = static_cast<char>(person ? 120 + (y % 9) : 160);
            soft[std::size_t{y} * w + x] = static_cast<float>(std::clamp((edge + 6 - x) / 12.0, 0.0, 1.0));
        }
    }
    const auto reference = guided_filter(rgb, soft, w, h, 6, 1e-4);
    const auto full = fast_guided_filter(rgb, soft, w, h, 6, 1e-4, 1);
    const auto fast = fast_guided_filter(rgb, soft, w, h, 6, 1e-4, matte_guide_subsample(6));
    ASSERT_EQ(reference.size(), soft.size());
    ASSERT_EQ(full.size(), soft.size());
    ASSERT_EQ(fast.size(), soft.size());
    double worst_full = 0, mean_full = 0, mean_fast = 0;
    std::size_t agree = 0;
    for (std::size_t i = 0; i < soft.size(); ++i) {
        worst_full = std::max(worst_full, double(std::abs(full[i] - reference[i])));
        mean_full += std::abs(full[i] - reference[i]) / double(soft.size());
        mean_fast += std::abs(fast[i] - reference[i]) / double(soft.size());
        agree += (fast[i] > 0.5F) == (reference[i] > 0.5F);
    }
    // The contrib module inverts the colour covariance in single precision; with colours of 0..255
    // and the tiny regularisation that leaves differences of a few thousandths at worst.
    EXPECT_LT(worst_full, 1e-2);
    EXPECT_LT(mean_full, 1e-3);
    std::cout << fmt::format("full: worst {:.5f} mean {:.5f}; subsampled: mean {:.5f}, agree {:.4f}\n", worst_full,
                             mean_full, mean_fast, double(agree) / double(soft.size()));
    EXPECT_LT(mean_fast, 0.02);
    EXPECT_GT(double(agree) / double(soft.size()), 0.99);
}

TEST(MatteGuide, TheSubsampleKeepsAboutTwoPixelsOfRadius) {
    EXPECT_EQ(matte_guide_subsample(3), 1);
    EXPECT_EQ(matte_guide_subsample(4), 2);
    EXPECT_EQ(matte_guide_subsample(6), 3);
    EXPECT_EQ(matte_guide_subsample(7), 3);
    EXPECT_EQ(matte_guide_subsample(0), 1);
}

TEST(MattePaste, ColumnStaysInsideTheFrame) {
    EXPECT_EQ(matte_paste_left({.width = 768, .height = 1080, .full_width = 1920, .full_height = 1080, .x = 576}),
              576U);
    EXPECT_EQ(matte_paste_left({.width = 768, .height = 1080, .full_width = 1920, .full_height = 1080, .x = 1500}),
              1152U);
    EXPECT_EQ(matte_paste_left({.width = 1920, .height = 1080, .full_width = 1920, .full_height = 1080, .x = 10}), 0U);
}

TEST(PersonMatteLayout, FrameAndColumnInEvenPixels) {
    struct Case {
        std::uint32_t w0, h0;
        double left, right;
        MatteLayout want;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 0.2722, 0.7278, {1920, 1080, 522, 876}},
        // Larger sources are matted at 1080 lines.
        {3840, 2160, 0.25, 0.75, {1920, 1080, 480, 960}},
        // Odd sizes round down to even.
        {161, 91, 0.25, 0.75, {158, 90, 38, 82}},
        // A column too far right starts at most 64 pixels before the edge.
        {160, 90, 0.99, 1.0, {160, 90, 96, 64}},
        // Edges are clamped to the frame, a right edge left of the left one widens to 64.
        {160, 90, -0.5, 2.0, {160, 90, 0, 160}},
        {160, 90, 0.5, 0.1, {160, 90, 80, 64}},
        // A frame narrower than 64 pixels is matted whole.
        {40, 90, 0.2, 0.8, {40, 90, 0, 40}},
        // A height of 0 reads as 1 and every side is at least 2.
        {0, 0, 0.0, 1.0, {2, 2, 0, 2}},
    };
    for (const auto& c : cases) {
        const auto got = person_matte_layout(c.w0, c.h0, c.left, c.right);
        EXPECT_EQ(got.full_width, c.want.full_width) << c.w0 << "x" << c.h0;
        EXPECT_EQ(got.full_height, c.want.full_height) << c.w0 << "x" << c.h0;
        EXPECT_EQ(got.x, c.want.x) << c.w0 << "x" << c.h0 << " " << c.left;
        EXPECT_EQ(got.column_width, c.want.column_width) << c.w0 << "x" << c.h0 << " " << c.left;
    }
}

TEST(PersonMattePart, ExtensionBecomesPartMp4) {
    EXPECT_EQ(person_matte_part_path("/p/mattes/clip.mp4"), fs::path("/p/mattes/clip.part.mp4"));
    EXPECT_EQ(person_matte_part_path("/p/m-1-2-3-4.mp4"), fs::path("/p/m-1-2-3-4.part.mp4"));
    EXPECT_EQ(person_matte_part_path("/p/plain"), fs::path("/p/plain.part.mp4"));
}

TEST(PersonMatteText, FailureSentence) {
    EXPECT_EQ(person_matte_failed("ERR_ENCODER exit 1"),
              "Person mask failed (ERR_ENCODER exit 1) \xE2\x80\x93 text behind the head will not be used.");
}

TEST(HeadMatteColumn, LandscapeToPortraitNamesItsSpanAndColumn) {
    const auto column = head_matte_column(1080, 1920, 1920, 1080);
    const double left = std::min(std::max(0.5 - column.half, 0.0), column.max_left);
    const double right = std::min(left + 2 * column.half, 1.0);
    const auto [s, e] = snap_to_frames(12.0, 15.0, 25.0);
    EXPECT_EQ(head_matte_file_name(s, e, left, right), "m-12000-15000-272-728.mp4");
    // A portrait output of a portrait source shows all of it: the column is the whole width.
    const auto whole = head_matte_column(1080, 1920, 1080, 1920);
    EXPECT_DOUBLE_EQ(whole.half, 0.5);
    EXPECT_DOUBLE_EQ(whole.max_left, 0.0);
    // Zero sizes count as 1.
    const auto zero = head_matte_column(0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(zero.half, 0.5);
}

TEST(HeadMatteSpan, RateAndSnapping) {
    EXPECT_EQ(head_matte_fps(0.0), 25.0);
    EXPECT_EQ(head_matte_fps(1.0), 25.0);
    EXPECT_EQ(head_matte_fps(29.97), 29.97);
    const auto [s, e] = snap_to_frames(12.01, 14.99, 25.0);
    EXPECT_DOUBLE_EQ(s, 12.0);
    EXPECT_DOUBLE_EQ(e, 15.0);
    EXPECT_DOUBLE_EQ(snap_to_frames(-1.0, 0.5, 25.0).first, 0.0);
    EXPECT_EQ(head_matte_file_name(0.0, 0.52, 0.0, 1.0), "m-0-520-0-1000.mp4");
}

std::string grey_frame_with_rows(std::initializer_list<std::pair<int, int>> rows_and_pixels) {
    std::string frame(std::size_t{head_top_frame_width} * head_top_frame_height, '\x10');
    for (const auto& [row, pixels] : rows_and_pixels)
        for (int x = 0; x < pixels; ++x) frame[std::size_t(row) * head_top_frame_width + 30 + x] = '\xC8';
    return frame;
}

TEST(HeadTop, FirstRowWithMoreThanThreeBrightPixels) {
    // All dark: nothing found.
    EXPECT_FALSE(read_head_top(grey_frame_with_rows({})).found);
    EXPECT_FALSE(read_head_top("").found);
    // Rows 40 and 32 in two frames: of an even count the higher of the middle two, 32 / 160.
    const auto top = read_head_top(grey_frame_with_rows({{40, 10}, {100, 50}}) + grey_frame_with_rows({{32, 4}}));
    EXPECT_TRUE(top.found);
    EXPECT_DOUBLE_EQ(top.head_top, 0.2);
    // Three bright pixels are not enough; exactly 128 is not bright.
    EXPECT_DOUBLE_EQ(read_head_top(grey_frame_with_rows({{10, 3}, {50, 4}})).head_top, 50.0 / 160);
    std::string level = grey_frame_with_rows({{70, 4}});
    for (int x = 0; x < 20; ++x) level[std::size_t(5) * head_top_frame_width + x] = '\x80';
    EXPECT_DOUBLE_EQ(read_head_top(level).head_top, 70.0 / 160);
    // A short rest after the whole frames is ignored.
    const std::string rest(1000, '\xFF');
    EXPECT_DOUBLE_EQ(read_head_top(grey_frame_with_rows({{80, 8}}) + rest).head_top, 0.5);
    EXPECT_FALSE(read_head_top(rest).found);
}

// Six frames of a head whose top is at row 40 (give or take a row); in one of them a patch of
// the background joined the hair and reaches up to row 3. The head top is the head's, not the
// patch's, and the outline keeps the head's columns: the patch is in one frame of six only.
std::string grey_frame_with_block(int top, int bottom, int left, int right) {
    std::string frame(std::size_t{head_top_frame_width} * head_top_frame_height, '\x10');
    for (int row = top; row < bottom; ++row)
        for (int x = left; x < right; ++x) frame[std::size_t(row) * head_top_frame_width + std::size_t(x)] = '\xC8';
    return frame;
}

TEST(HeadTop, ABlobJoinedToTheHairInOneFrameLiftsNeitherTheTopNorTheOutline) {
    std::string frames;
    for (int k = 0; k < 6; ++k) {
        std::string frame = grey_frame_with_block(40 + k % 2, 160, 30, 66);
        if (k == 2)
            for (int row = 3; row < 41; ++row)
                for (int x = 20; x < 60; ++x) frame[std::size_t(row) * head_top_frame_width + std::size_t(x)] = '\xC8';
        frames += frame;
    }
    const auto top = read_head_top(frames);
    ASSERT_TRUE(top.found);
    EXPECT_DOUBLE_EQ(top.head_top, 40.0 / 160);
    ASSERT_EQ(top.rows.size(), head_top_frame_height);
    EXPECT_TRUE(top.rows[3].empty());
    EXPECT_TRUE(top.rows[39].empty());
    // Row 40 shows the head in three frames of six: half of them is enough.
    EXPECT_FALSE(top.rows[40].empty());
    EXPECT_DOUBLE_EQ(top.rows[100].left, 30.0 / 96);
    EXPECT_DOUBLE_EQ(top.rows[100].right, 66.0 / 96);
    // No frame shows anyone: no outline.
    EXPECT_TRUE(read_head_top(grey_frame_with_block(0, 0, 0, 0)).rows.empty());
}

// The packaged segmentation models pass; a copy with one byte changed, another name, a link, a
// folder or a missing file do not.
TEST(MatteModelCheck, OnlyThePackagedModelFilesAreAccepted) {
    const fs::path models = fs::path(test::binary_dir) / "vision" / "mediapipe" / "selfie_segmentation";
    ASSERT_EQ(matte_model_pins().size(), 2U);
    for (const auto& pin : matte_model_pins()) EXPECT_TRUE(verify_matte_model(models / std::string(pin.file_name)));
    test::TempDir dir;
    const std::string name(matte_model_pins()[1].file_name);
    auto bytes = base::read_file(models / name).value();
    ASSERT_TRUE(base::write_file_atomic(dir.path() / name, bytes));
    EXPECT_TRUE(verify_matte_model(dir.path() / name));
    ASSERT_TRUE(base::write_file_atomic(dir.path() / "model.tflite", bytes));
    EXPECT_FALSE(verify_matte_model(dir.path() / "model.tflite"));
    fs::create_directories(dir.path() / "link");
    fs::create_symlink(dir.path() / name, dir.path() / "link" / name);
    EXPECT_FALSE(verify_matte_model(dir.path() / "link" / name));
    bytes[1000] = static_cast<char>(bytes[1000] ^ 1);
    ASSERT_TRUE(base::write_file_atomic(dir.path() / name, bytes));
    EXPECT_FALSE(verify_matte_model(dir.path() / name));
    bytes.pop_back();
    ASSERT_TRUE(base::write_file_atomic(dir.path() / name, bytes));
    EXPECT_FALSE(verify_matte_model(dir.path() / name));
    EXPECT_FALSE(verify_matte_model(dir.path() / "missing.tflite"));
    fs::create_directories(dir.path() / "folder" / name);
    EXPECT_FALSE(verify_matte_model(dir.path() / "folder" / name));
}

}  // namespace
}  // namespace qb::autoedit
