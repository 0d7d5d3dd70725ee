// Cut-outs through ffmpeg and the cloud stand-in: a generated photo with a subject becomes an
// RGBA PNG of its own pixels, smaller than its canvas; a redrawn subject is refused by the mask
// check; and the trim crops a crafted PNG to its opaque area plus the margin.
#include "imagegen/cutout.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "imagegen/cloud_pictures_fixture.hpp"
#include "platform/platform.hpp"
#include "support/media_maker.hpp"

namespace qb::imagegen {
namespace {

using nlohmann::json;

ImageTools cutout_tools() { return {qb::test::system_ffmpeg(), qb::test::system_ffprobe()}; }

// Writes one frame of an ffmpeg input (the arguments before the output) to `output`, with
// `input_bytes` on standard input when given.
void cutout_write_frame(std::vector<std::string> input, const std::filesystem::path& output,
                        std::optional<std::string> input_bytes = std::nullopt) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffmpeg().string(), "-v", "error", "-y"};
    spec.argv.insert(spec.argv.end(), input.begin(), input.end());
    spec.argv.insert(spec.argv.end(), {"-frames:v", "1", output.string()});
    spec.stdin_data = std::move(input_bytes);
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    ASSERT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
}

// A picture of a lavfi source.
void cutout_make_picture(const std::string& source, const std::filesystem::path& output) {
    cutout_write_frame({"-f", "lavfi", "-i", source}, output);
}

// Raw RGBA pixels as a PNG.
void cutout_png_of(int width, int height, std::string rgba, const std::filesystem::path& output) {
    cutout_write_frame({"-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                        std::to_string(width) + "x" + std::to_string(height), "-i", "pipe:0"},
                       output, std::move(rgba));
}

struct CutoutProbed {
    int width = 0;
    int height = 0;
    std::string pix_fmt;
};

CutoutProbed cutout_probe(const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffprobe().string(), "-v",  "error", "-select_streams", "v:0", "-show_entries",
                 "stream=width,height,pix_fmt",       "-of", "json",  file.string()};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    if (!out || !out->exit.success()) return {};
    auto stream = json::parse(out->stdout_text)["streams"][0];
    return {stream.value("width", 0), stream.value("height", 0), stream.value("pix_fmt", "")};
}

// The R, G, B, A bytes of one pixel.
std::string cutout_pixel(const std::filesystem::path& file, int x, int y) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffmpeg().string(),
                 "-v",
                 "error",
                 "-i",
                 file.string(),
                 "-vf",
                 "crop=1:1:" + std::to_string(x) + ":" + std::to_string(y) + ",format=rgba",
                 "-f",
                 "rawvideo",
                 "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

std::vector<std::string> cutout_names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CutoutItest : public fixtures::CloudPicturesTest {
protected:
    void SetUp() override {
        CloudPicturesTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(work_dir);
        // A photo with a subject: a yellow figure on a dark blue backdrop, narrower than the
        // canvas's proportion, so that the canvas pads it with white above and below.
        cutout_make_picture("color=c=0x1a2a55:s=400x480,drawbox=x=140:y=150:w=120:h=180:color=0xf0d020:t=fill", photo);
    }

    qb::test::TempDir photos;
    std::filesystem::path photo = photos.path() / "portrait.png";
    std::filesystem::path work_dir = imagegen_cache_dir(temp.path());
    std::filesystem::path output = work_dir / (image_cache_key({"cutout", "portrait", "v1"}) + ".png");
};

TEST_F(CutoutItest, TheSubjectOfAPhotoIsCutOutWithItsOwnPixels) {
    auto cut = cut_out_subject(photo, "", cutout_tools(), work_dir, output,
                               [this](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(cut) << cut.error().display();

    auto jobs = image_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["aspect"], "9:16");
    EXPECT_EQ(jobs[0]["background"], "transparent");
    EXPECT_EQ(jobs[0]["prompt"], cut_out_instruction(""));
    EXPECT_TRUE(jobs[0]["inputImage"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));

    auto probed = cutout_probe(output);
    EXPECT_EQ(probed.pix_fmt, "rgba");
    // The canvas is 1024×1536; the photo fills it at 2.56 times its size, so the 120×180 figure
    // becomes about 307×461, and the trim keeps 8 pixels around it.
    EXPECT_LT(probed.width, 1024);
    EXPECT_LT(probed.height, 1536);
    EXPECT_NEAR(probed.width, 307 + 16, 6);
    EXPECT_NEAR(probed.height, 461 + 16, 6);
    auto centre = cutout_pixel(output, probed.width / 2, probed.height / 2);
    ASSERT_EQ(centre.size(), 4u);
    EXPECT_NEAR(static_cast<unsigned char>(centre[0]), 0xf0, 12);
    EXPECT_NEAR(static_cast<unsigned char>(centre[1]), 0xd0, 12);
    EXPECT_NEAR(static_cast<unsigned char>(centre[2]), 0x20, 12);
    EXPECT_EQ(static_cast<unsigned char>(centre[3]), 255);
    auto corner = cutout_pixel(output, 1, 1);
    ASSERT_EQ(corner.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(corner[3]), 0);
    // Only the cut-out is left in the work folder.
    EXPECT_EQ(cutout_names_in(work_dir), std::vector<std::string>{output.filename().string()});
}

TEST_F(CutoutItest, ARedrawnSubjectIsRefused) {
    ASSERT_TRUE(standin->control("POST", "/_standin/images/mismatching-cutouts", json{{"count", 1}}));
    auto cut = cut_out_subject(photo, "Ada Lovelace", cutout_tools(), work_dir, output, {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, GenErrorKind::Other);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(cut.error().message, match,
                         std::regex(R"(AI mask does not match the photo \(deviation (\d+) %\) – cutout not used)")))
        << cut.error().message;
    EXPECT_GT(std::stoi(match[1]), 16);
    EXPECT_EQ(image_jobs().at(0)["prompt"], cut_out_instruction("Ada Lovelace"));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(cutout_names_in(work_dir).empty());
}

TEST_F(CutoutItest, CloudRefusalsAndUnreadablePhotos) {
    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/image"},
                                      {"status", 402},
                                      {"code", "insufficient_credits"},
                                      {"message", "Not enough credit"}}));
    auto poor = cut_out_subject(photo, "", cutout_tools(), work_dir, output, {});
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error().kind, GenErrorKind::Balance);
    EXPECT_TRUE(cutout_names_in(work_dir).empty());

    // No photo at all has no size; a file that only claims to be a PNG probes as 0×0, which
    // ffmpeg then refuses.
    EXPECT_EQ(cut_out_subject(photos.path() / "missing.png", "", cutout_tools(), work_dir, output, {}).error(),
              (GenError{GenErrorKind::Other, "cannot determine the photo size"}));
    auto broken = photos.path() / "broken.png";
    ASSERT_TRUE(base::write_file_atomic(broken, "not a picture"));
    auto unreadable = cut_out_subject(broken, "", cutout_tools(), work_dir, output, {});
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message.starts_with("FFmpeg: ")) << unreadable.error().message;
    EXPECT_TRUE(cutout_names_in(work_dir).empty());
}

TEST(CutoutTools, TrimCropsACraftedPngToItsOpaqueBoxAndMargin) {
    qb::test::TempDir dir;
    auto png = dir.path() / "crafted.png";
    // Opaque from column 100 to 300 and row 50 to 900, clear elsewhere.
    std::string rgba(1024u * 1536u * 4u, '\0');
    for (int y = 50; y <= 900; ++y)
        for (int x = 100; x <= 300; ++x)
            rgba.replace((static_cast<std::size_t>(y) * 1024 + x) * 4, 4, "\xc8\x28\x5a\xff");
    cutout_png_of(1024, 1536, std::move(rgba), png);
    auto tools = cutout_tools();
    EXPECT_EQ(probe_image_size(tools.ffprobe, png), (ImageSize{1024, 1536}));
    trim_transparent_border(tools, png);
    auto probed = cutout_probe(png);
    EXPECT_EQ(probed.width, 217);
    EXPECT_EQ(probed.height, 867);
    EXPECT_EQ(probed.pix_fmt, "rgba");
    EXPECT_EQ(static_cast<unsigned char>(cutout_pixel(png, 8, 8).at(3)), 255);
    EXPECT_EQ(static_cast<unsigned char>(cutout_pixel(png, 7, 7).at(3)), 0);
    EXPECT_EQ(cutout_names_in(dir.path()), std::vector<std::string>{"crafted.png"});

    // A picture without an opaque area, or no picture at all, stays as it is.
    auto clear = dir.path() / "clear.png";
    cutout_png_of(64, 64, std::string(64u * 64u * 4u, '\0'), clear);
    auto before = base::read_file(clear);
    trim_transparent_border(tools, clear);
    EXPECT_EQ(base::read_file(clear), before);
    auto text = dir.path() / "text.png";
    ASSERT_TRUE(base::write_file_atomic(text, "plain words"));
    trim_transparent_border(tools, text);
    EXPECT_EQ(*base::read_file(text), "plain words");
}

TEST(CutoutTools, QuietRunsReportFfmpegsLastLine) {
    auto tools = cutout_tools();
    auto failed = run_ffmpeg_quiet(tools.ffmpeg, {"-i", "/nonexistent/photo.png", "/tmp/never.png"});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("FFmpeg: ")) << failed.error().message;
    EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos) << failed.error().message;
    auto missing = run_ffmpeg_quiet("/nonexistent/ffmpeg", {"-version"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("FFmpeg: ")) << missing.error().message;
    EXPECT_FALSE(signature_pixels(tools.ffmpeg, "/nonexistent/photo.png", "scale=24:36,format=gray"));
}

}  // namespace
}  // namespace qb::imagegen
