// The cut-out's rules without ffmpeg: the instruction, the signature comparison, the trim box
// and the error line of a failed ffmpeg run.
#include "imagegen/cutout.hpp"

#include <gtest/gtest.h>

namespace qb::imagegen {
namespace {

// A grey signature of one value and an RGBA signature whose first `subject` pixels have the
// given grey colour and full alpha, the rest clear.
std::string grey_signature(unsigned char value) { return std::string(signature_pixel_count, static_cast<char>(value)); }
std::string model_signature(std::size_t subject, unsigned char value, unsigned char alpha = 255) {
    std::string out;
    for (std::size_t i = 0; i < signature_pixel_count; ++i) {
        bool on = i < subject;
        out += static_cast<char>(on ? value : 0);
        out += static_cast<char>(on ? value : 0);
        out += static_cast<char>(on ? value : 0);
        out += static_cast<char>(on ? alpha : 0);
    }
    return out;
}

TEST(Cutout, InstructionNamesThePersonOrTheMainSubject) {
    EXPECT_EQ(cut_out_instruction("Ada Lovelace"),
              "Remove the background completely and make it fully transparent. Keep the person (Ada Lovelace) exactly "
              "as in the photo – same pose, same position, same size, same framing, nothing redrawn or moved. Output "
              "only the cut-out subject.");
    EXPECT_NE(cut_out_instruction("").find("Keep the main subject exactly"), std::string::npos);
}

TEST(Cutout, CanvasFollowsThePhotosOrientation) {
    EXPECT_EQ(orientation_size(1200, 800), (ImageSize{1536, 1024}));
    EXPECT_EQ(aspect_text(1536, 1024), "16:9");
    EXPECT_EQ(orientation_size(800, 1200), (ImageSize{1024, 1536}));
    EXPECT_EQ(orientation_size(1000, 1050), (ImageSize{1024, 1024}));
}

TEST(Cutout, SignatureDeviation) {
    // Every subject pixel 44 of 255 apart (0.17) is past the limit; 40 apart (0.157) is not.
    auto far = compare_signatures(grey_signature(100), model_signature(864, 144));
    EXPECT_TRUE(far.enough_pixels);
    EXPECT_NEAR(far.deviation, 44.0 / 255.0, 1e-9);
    EXPECT_GT(far.deviation, max_mask_deviation);
    auto near = compare_signatures(grey_signature(100), model_signature(864, 140));
    EXPECT_NEAR(near.deviation, 40.0 / 255.0, 1e-9);
    EXPECT_LT(near.deviation, max_mask_deviation);
    // Only pixels of alpha 200 or more count, and 20 of them are needed.
    auto few = compare_signatures(grey_signature(0), model_signature(19, 255));
    EXPECT_FALSE(few.enough_pixels);
    auto enough = compare_signatures(grey_signature(0), model_signature(20, 255));
    EXPECT_TRUE(enough.enough_pixels);
    EXPECT_DOUBLE_EQ(enough.deviation, 1.0);
    auto faint = compare_signatures(grey_signature(0), model_signature(864, 255, 199));
    EXPECT_FALSE(faint.enough_pixels);
    // Luminance weights of the model's colour.
    std::string red = model_signature(864, 0);
    for (std::size_t i = 0; i < 864; ++i) red[4 * i] = static_cast<char>(255);
    EXPECT_NEAR(compare_signatures(grey_signature(0), red).deviation, 0.299, 1e-9);
}

TEST(Cutout, TrimBoxWithItsMargin) {
    const std::uint32_t w = 1024, h = 1536;
    std::string alpha(static_cast<std::size_t>(w) * h, '\0');
    auto paint = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned char value) {
        for (auto y = y0; y <= y1; ++y)
            for (auto x = x0; x <= x1; ++x) alpha[static_cast<std::size_t>(y) * w + x] = static_cast<char>(value);
    };
    paint(100, 50, 300, 900, 255);
    EXPECT_EQ(opaque_crop_box(alpha, w, h), (CropBox{217, 867, 92, 42}));
    // Alpha of 24 is not opaque; 25 is.
    paint(0, 0, 5, 5, 24);
    EXPECT_EQ(opaque_crop_box(alpha, w, h), (CropBox{217, 867, 92, 42}));
    paint(1020, 1530, 1023, 1535, 25);
    EXPECT_EQ(opaque_crop_box(alpha, w, h), (CropBox{932, 1494, 92, 42}));
    // Touching the border: no negative offset, no size past the picture.
    std::string edge(100 * 50, '\0');
    for (std::uint32_t y = 0; y < 50; ++y) edge[y * 100 + 99] = edge[y * 100 + 3] = static_cast<char>(255);
    EXPECT_EQ(opaque_crop_box(edge, 100, 50), (CropBox{100, 50, 0, 0}));
    // Empty, one pixel wide or of the wrong length: nothing to trim.
    EXPECT_FALSE(opaque_crop_box(std::string(100, '\0'), 10, 10));
    std::string column(100, '\0');
    for (int y = 0; y < 10; ++y) column[y * 10 + 4] = static_cast<char>(255);
    EXPECT_FALSE(opaque_crop_box(column, 10, 10));
    EXPECT_FALSE(opaque_crop_box(std::string(99, '\xff'), 10, 10));
    EXPECT_FALSE(opaque_crop_box({}, 0, 0));
}

TEST(Cutout, LastErrorLineOfFfmpeg) {
    EXPECT_EQ(last_error_line("first problem\nsecond problem\n"), "second problem");
    EXPECT_EQ(last_error_line("first\r\nlast\r\n"), "last");
    EXPECT_EQ(last_error_line("only"), "only");
    EXPECT_EQ(last_error_line("a\n\n"), "");
    EXPECT_EQ(last_error_line(std::string(300, 'x')), std::string(200, 'x'));
    EXPECT_EQ(last_error_line("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace qb::imagegen
