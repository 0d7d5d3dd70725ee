// The pure parts of the HTML overlay road: image formats of the frame encoder, the parts list and
// its grain line, the grain request, the JPEG switch, the probe's times and edge density, the
// background grid of one sample and the depth-map cache beside a picture.
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion/html_overlay.hpp"
#include "support/temp_dir.hpp"

namespace qb::motion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write(const fs::path& path, std::string_view bytes) {
    // Binary mode keeps the byte counts and the \r\n endings exact, which the parts list and depth
    // map tests rely on. Opening truncates, so a test can rewrite the same path, and the stream
    // closes on return, before the file is read back.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Builds the first 30 bytes of a PNG: 8 of signature, 4 of chunk length, the IHDR tag at offset
// 12, 8 zero bytes for width and height, then depth at offset 24 and colour type at 25. The
// explicit lengths matter, because a plain C string would end at the first zero byte.
std::string png_header(char depth, char colour) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR" + std::string(8, '\0') + depth + colour + std::string(4, '\0');
    return bytes;
}

TEST(PageFrameEncoder, FormatsComeFromTheFlagAndTheHeader) {
    EXPECT_EQ(page_image_format(true, png_header(8, 6)), (PageImageFormat{1, 0, 0}));
    EXPECT_EQ(page_image_format(false, png_header(8, 6)), (PageImageFormat{0, 8, 6}));
    EXPECT_EQ(page_image_format(false, png_header(16, 2)), (PageImageFormat{0, 16, 2}));
    // 25 bytes still hold the depth at offset 24 but not the colour type at 25, and a cut header
    // reports neither.
    EXPECT_EQ(page_image_format(false, png_header(8, 6).substr(0, 25)), (PageImageFormat{0, 0, 0}));
    std::string no_ihdr = png_header(8, 6);
    // Offset 12 is the chunk tag, after 8 signature and 4 length bytes. The depth and colour bytes
    // stay in place, so only the wrong tag can make the result zero.
    no_ihdr.replace(12, 4, "IDAT");
    EXPECT_EQ(page_image_format(false, no_ihdr), (PageImageFormat{0, 0, 0}));
    EXPECT_EQ(page_part_path("/x/abc", 2), fs::path("/x/abc.2.mov"));
}

TEST(PageFrameEncoder, OnlyLowerCaseJpgFilesCountAndTheSizeSuffixHasNoSpaces) {
    test::TempDir dir;
    for (const char* name : {"f0001.jpg", "f0002.jpg", "f0001.JPG", ".jpg", "f0001.jpeg", "a.jpg.txt"})
        write(dir.path() / name, "x");
    EXPECT_EQ(count_jpg_files(dir.path()), 2U);
    // A directory that does not exist counts as holding no frames and must not throw.
    EXPECT_EQ(count_jpg_files(dir.path() / "missing"), 0U);
    EXPECT_EQ(internal_size_suffix(540, 960), ", internally 540\u00d7960");
}

TEST(OverlayPartsList, GrainAndUpscaleLinesReadBack) {
    test::TempDir dir;
    write(dir.path() / "k.0.mov", "a");
    write(dir.path() / "k.1.mov", "b");
    struct Case {
        std::string tail;
        bool upscale;
        std::optional<OverlayGrain> grain;
    };
    // The tails follow two valid part names. A stray word in a grain line is skipped, so "5 x 1 2"
    // still gives 5, 1 and 2, while "5 1" has too few numbers and gives no grain. Other lines
    // starting with # are ignored and are not taken for parts.
    const std::vector<Case> cases = {
        {"", false, std::nullopt},
        {"#upscale\n", true, std::nullopt},
        {"#grain 17 1.2000 6.4500\n", false, OverlayGrain{17, 1.2, 6.45}},
        {"#grain 5 x 1 2\n", false, OverlayGrain{5, 1, 2}},
        {"#grain 5 1\n", false, std::nullopt},
        {"#other words\r\n#upscale\r\n", true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The body mixes a \r\n ending, a blank line and padded names. All of them must reduce to
        // the same two parts, joined to the directory of the list.
        write(dir.path() / "k.parts", "k.0.mov\r\n\n  k.1.mov  \n" + c.tail);
        auto read = read_overlay_parts_list(dir.path() / "k.parts");
        ASSERT_TRUE(read) << c.tail;
        EXPECT_EQ(read->parts, (std::vector<fs::path>{dir.path() / "k.0.mov", dir.path() / "k.1.mov"}));
        EXPECT_EQ(read->upscale, c.upscale) << c.tail;
        ASSERT_EQ(read->grain.has_value(), c.grain.has_value()) << c.tail;
        if (c.grain) {
            EXPECT_EQ(read->grain->strength, c.grain->strength);
            EXPECT_DOUBLE_EQ(read->grain->start, c.grain->start);
            EXPECT_DOUBLE_EQ(read->grain->end, c.grain->end);
        }
    }
    // The text written reads back the same.
    HtmlOverlay overlay{OverlayGrain{17, 1.2, 6.45}, true, {dir.path() / "k.0.mov"}};
    // Parts are written by file name alone, without their directory, then the upscale line, then
    // the grain with four decimals for its times.
    EXPECT_EQ(overlay_parts_list_text(overlay), "k.0.mov\n#upscale\n#grain 17 1.2000 6.4500\n");
}

TEST(OverlayPartsList, TheRunsOfShownFramesReadBackAndAListWithoutThemBlendsEveryFrame) {
    test::TempDir dir;
    write(dir.path() / "k.0.mov", "a");
    HtmlOverlay overlay{std::nullopt, false, {dir.path() / "k.0.mov"}, {{0, 12}, {40, 75}}};
    const std::string text = overlay_parts_list_text(overlay);
    EXPECT_EQ(text, "k.0.mov\n#shown 0 12\n#shown 40 75\n");
    write(dir.path() / "k.parts", text);
    auto read = read_overlay_parts_list(dir.path() / "k.parts");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->shown, overlay.shown);
    // A list written before the runs were kept, or with a run that makes no sense, knows none of
    // them: its overlay is laid over every frame, as it was.
    for (const char* tail : {"", "#shown 12 12\n", "#shown 30 10\n", "#shown x 4\n"}) {
        // The three runs are empty (12 to 12), backwards (30 to 10) and not a number. Each is
        // dropped on its own, and the list with its part stays readable.
        write(dir.path() / "k.parts", std::string("k.0.mov\n") + tail);
        read = read_overlay_parts_list(dir.path() / "k.parts");
        ASSERT_TRUE(read) << tail;
        EXPECT_TRUE(read->shown.empty()) << tail;
    }
}

TEST(OverlayPartsList, AMissingPartOrAnEmptyListIsAMiss) {
    test::TempDir dir;
    write(dir.path() / "k.0.mov", "a");
    // k.0.mov exists and k.1.mov does not: one absent part voids the whole list instead of
    // shortening it.
    write(dir.path() / "k.parts", "k.0.mov\nk.1.mov\n");
    EXPECT_FALSE(read_overlay_parts_list(dir.path() / "k.parts"));
    write(dir.path() / "k.parts", "#upscale\n");
    EXPECT_FALSE(read_overlay_parts_list(dir.path() / "k.parts"));
    // A directory bearing a part's name exists on disk but is no file, so it must count as missing
    // too.
    fs::create_directory(dir.path() / "k.2.mov");
    write(dir.path() / "k.parts", "k.0.mov\nk.2.mov\n");
    EXPECT_FALSE(read_overlay_parts_list(dir.path() / "k.parts"));
    EXPECT_FALSE(read_overlay_parts_list(dir.path() / "none.parts"));
}

TEST(OverlayGrain, ItemsOfTheGrainAnswerMakeOneRequest) {
    // Element 0 runs from 2 to 5 and element 1 from 1 to 2. The expected end of 5.05 is the latest
    // end plus 0.05.
    const json spec = {{"elements", {{{"start", 2}, {"duration", 3}}, {{"start", 1}, {"duration", 1}}}}};
    struct Case {
        json grain;
        std::optional<OverlayGrain> expected;
    };
    // With both elements the request spans them: start 1 comes from element 1 and end 5.05 from
    // element 0. Strength stays within bounds at the extremes, 2 for amount 1 and 40 for amount
    // 100. A zero amount, an index that is negative, fractional or past the last element, items
    // that are not objects, and a null answer all give no request.
    const std::vector<Case> cases = {
        {json::parse(R"([{"index":0,"amount":1}])"), OverlayGrain{2, 2, 5.05}},
        {json::parse(R"([{"index":0,"amount":100}])"), OverlayGrain{40, 2, 5.05}},
        {json::parse(R"([{"index":0,"amount":1},{"index":1,"amount":12}])"), OverlayGrain{20, 1, 5.05}},
        {json::parse(R"([{"index":0,"amount":0}])"), std::nullopt},
        {json::parse(R"([{"index":-1,"amount":3}])"), std::nullopt},
        {json::parse(R"([{"index":0.5,"amount":3}])"), std::nullopt},
        {json::parse(R"([{"index":2,"amount":3}])"), std::nullopt},
        {json::parse(R"(["x", 3])"), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto grain = overlay_grain(spec, c.grain);
        ASSERT_EQ(grain.has_value(), c.expected.has_value()) << c.grain.dump();
        if (!grain) continue;
        EXPECT_EQ(grain->strength, c.expected->strength) << c.grain.dump();
        EXPECT_DOUBLE_EQ(grain->start, c.expected->start);
        EXPECT_NEAR(grain->end, c.expected->end, 1e-9);
    }
}

TEST(OverlayJpeg, OnlyATrimmedZeroTurnsJpegOff) {
    const char* saved = std::getenv("QUILLBAY_HTML_JPEG");
    // The value is copied at once because setenv may invalidate the pointer from getenv.
    // Afterwards that pointer serves only to tell whether the variable was set.
    const std::string keep = saved ? saved : "";
    for (auto [value, on] : std::vector<std::pair<std::string, bool>>{
             {" 0 ", false}, {"0", false}, {"false", true}, {"00", true}, {"", true}}) {
        setenv("QUILLBAY_HTML_JPEG", value.c_str(), 1);
        EXPECT_EQ(html_jpeg_enabled(), on) << "'" << value << "'";
    }
    // Unset is a separate case from every value tried above. It also leaves the environment right
    // if the variable was absent at the start, so only a saved value needs putting back.
    unsetenv("QUILLBAY_HTML_JPEG");
    EXPECT_TRUE(html_jpeg_enabled());
    if (saved) setenv("QUILLBAY_HTML_JPEG", keep.c_str(), 1);
}

TEST(MotionProbe, TimesStayInsideTheComponent) {
    // A failed ASSERT leaves only this lambda, not the test, but that is enough to keep the loop
    // from indexing past the shorter vector.
    auto near = [](std::vector<double> got, std::vector<double> want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9);
    };
    // The first two times are 45% and 75% of the length. The last is no fixed share: 0.95 of 1 but
    // 9.7 of 10. A zero length gives three zeros.
    near(probe_times(1), {0.45, 0.75, 0.95});
    near(probe_times(0), {0, 0, 0});
    near(probe_times(10), {4.5, 7.5, 9.7});
}

TEST(MotionProbe, EdgeDensityOfFlatAndStripedPictures) {
    constexpr int w = 8, h = 6;
    std::vector<std::uint8_t> flat(w * h * 4, 0), stripes(w * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = (x % 2) ? 255 : 0;
            for (int c = 0; c < 3; ++c) stripes[(y * w + x) * 4 + c] = v;
            stripes[(y * w + x) * 4 + 3] = 255;
        }
    EXPECT_EQ(edge_density(flat, w, h), 0.0);
    // Neighbours left and right are equal in 1-pixel stripes; 2-pixel stripes differ.
    EXPECT_EQ(edge_density(stripes, w, h), 0.0);
    // With stripes two pixels wide, x - 1 and x + 1 always fall in different stripes: around x = 2
    // they are black (1) and white (3). So every pixel with both neighbours is an edge and the
    // density is 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) stripes[(y * w + x) * 4 + c] = ((x / 2) % 2) ? 255 : 0;
    EXPECT_DOUBLE_EQ(edge_density(stripes, w, h), 1.0);
    // A picture two pixels wide has no pixel with a neighbour on both sides, so the result must be
    // 0 and not a division by zero.
    EXPECT_EQ(edge_density(stripes, 2, 2), 0.0);
    // Seven bytes hold one whole RGBA pixel. The incomplete second one is dropped, and the alpha
    // of 9 does not affect the luma of 0.299 * 255, about 76.2.
    const auto luma = rgba_luma(std::vector<std::uint8_t>{255, 0, 0, 9, 0, 0, 255}, 4);
    ASSERT_EQ(luma.size(), 1U);
    EXPECT_NEAR(luma[0], 0.299f * 255, 1e-3);
}

TEST(BackgroundMap, GreyIsFlatAndACheckerboardIsBusy) {
    // 36 * 64 is 2304 pixels, or 16 for each of the 144 cells.
    std::vector<std::uint8_t> grey(36 * 64, 128), checker(36 * 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 36; ++x) checker[y * 36 + x] = ((x + y) % 2) ? 255 : 0;
    std::vector<double> luma(144, 0), detail(144, 0);
    add_background_sample(grey, luma, detail);
    for (int i = 0; i < 144; ++i) {
        EXPECT_NEAR(luma[i], 128.0 / 255.0, 1e-9);
        EXPECT_EQ(detail[i], 0.0);
    }
    std::vector<double> luma2(144, 0), detail2(144, 0);
    add_background_sample(checker, luma2, detail2);
    for (int i = 0; i < 144; ++i) {
        // Half of the checkerboard's pixels are white, so each cell averages 0.5, while its detail
        // reaches the full 1.0.
        EXPECT_NEAR(luma2[i], 0.5, 1e-9);
        EXPECT_EQ(detail2[i], 1.0);
    }
}

TEST(DepthMaps, MapsLieBesideThePictureAndMustBeLargeAndFresh) {
    test::TempDir dir;
    EXPECT_EQ(depth_map_path(dir.path() / "shot03.jpg"), dir.path() / "shot03.depth.png");
    const fs::path picture = dir.path() / "shot03.jpg";
    write(picture, "jpeg");
    // 64 bytes is the largest size still refused as a map; the 65 written below is the smallest
    // accepted.
    write(dir.path() / "shot03.depth.png", std::string(64, 'x'));
    EXPECT_FALSE(cached_depth_map(picture));
    write(dir.path() / "shot03.depth.png", std::string(65, 'x'));
    // Equal times count as fresh. Setting them explicitly also keeps the result independent of the
    // clock's resolution.
    fs::last_write_time(dir.path() / "shot03.depth.png", fs::last_write_time(picture));
    EXPECT_EQ(cached_depth_map(picture), dir.path() / "shot03.depth.png");
    // Moving the picture 5 seconds past its map makes the map stale without the test having to
    // wait.
    fs::last_write_time(picture, fs::last_write_time(picture) + std::chrono::seconds(5));
    EXPECT_FALSE(cached_depth_map(picture));
}

TEST(DepthMaps, OnlyAllowedPicturesWithoutADepthTakePart) {
    test::TempDir dir;
    write(dir.path() / "a.jpg", "a");
    write(dir.path() / "b.jpg", "b");
    // The roots and the picture paths are both canonical, so a temp directory reached through a
    // symlink still matches and the returned paths compare equal.
    const std::vector<fs::path> roots = {fs::canonical(dir.path())};
    const std::string a = (fs::canonical(dir.path()) / "a.jpg").string();
    const std::string b = (fs::canonical(dir.path()) / "b.jpg").string();
    EXPECT_EQ(element_depth_picture(json{{"image", a}}, roots), fs::path(a));
    // A depth of only spaces counts as none, whereas any other text, as in the next check, takes
    // the picture out.
    EXPECT_EQ(element_depth_picture(json{{"image", a}, {"depth", "   "}}, roots), fs::path(a));
    EXPECT_FALSE(element_depth_picture(json{{"image", a}, {"depth", "/x.png"}}, roots));
    EXPECT_FALSE(element_depth_picture(json{{"image", "/etc/hostname"}}, roots));
    EXPECT_FALSE(element_depth_picture(json{{"image", a + ".missing"}}, roots));
    EXPECT_FALSE(element_depth_picture(json("text"), roots));
    // The plate's own image comes first, then b from the first shot. The second shot already has a
    // depth and the 3 is no object, so both are passed over.
    const json props = {{"image", a}, {"shots", {{{"image", b}}, {{"image", a}, {"depth", "d.png"}}, 3}}};
    EXPECT_EQ(plate_depth_pictures(props, roots), (std::vector<fs::path>{a, b}));

    // Two plates of one picture ask for it once, in path order.
    timeline::Scene scene;
    timeline::Graphic plate;
    plate.kind = timeline::GraphicKindComponent{"cinematicPlate", json{{"image", b}}};
    // The order matters below: indexes 0 and 1 show b, 2 shows a, and 3 is a colorField that also
    // shows a.
    scene.graphics = {plate, plate};
    plate.kind = timeline::GraphicKindComponent{"cinematicPlate", json{{"image", a}}};
    scene.graphics.push_back(plate);
    plate.kind = timeline::GraphicKindComponent{"colorField", json{{"image", a}}};
    scene.graphics.push_back(plate);
    EXPECT_EQ(pending_depth_pictures(scene, roots), (std::vector<fs::path>{a, b}));

    // Props gain the path of a valid map; the others stay as they were.
    write(dir.path() / "a.depth.png", std::string(100, 'p'));
    // Only a has a map, and at 100 bytes it is large enough. Index 2 therefore gains a depth,
    // index 0 has no map to point to, and index 3 stays unchanged although its picture has one,
    // because it is not a cinematicPlate.
    annotate_depth_props(scene.graphics, roots);
    const auto& plate_props = std::get<timeline::GraphicKindComponent>(scene.graphics[2].kind).props.get();
    EXPECT_EQ(plate_props["depth"], (fs::canonical(dir.path()) / "a.depth.png").string());
    EXPECT_FALSE(std::get<timeline::GraphicKindComponent>(scene.graphics[0].kind).props.get().contains("depth"));
    EXPECT_FALSE(std::get<timeline::GraphicKindComponent>(scene.graphics[3].kind).props.get().contains("depth"));
}

}  // namespace
}  // namespace qb::motion
