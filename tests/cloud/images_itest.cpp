// Cloud image generation against the stand-in: a real PNG of the aspect asked for arrives at the
// output path, opaque or transparent, and the service's refusals become generation error kinds.
#include "cloud/images.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cloud/test_clock.hpp"
#include "platform/platform.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace qb::cloud {
namespace {

using nlohmann::json;
using Kind = GenerationErrorKind;

// Width, height and pixel format of a picture as ffprobe decodes it.
struct Probed {
    int width = 0;
    int height = 0;
    std::string pix_fmt;
    std::string codec;
};

// Runs ffprobe on the first video stream and reads its JSON. If the process cannot be run, an
// expectation is recorded and a default Probed comes back, so the caller's comparisons fail on
// zeros instead of touching a missing result.
Probed probe(const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    spec.argv = {qb::test::system_ffprobe().string(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=width,height,pix_fmt,codec_name", "-of", "json", file.string()};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    if (!out) return {};
    // value() supplies 0 or an empty string for a key ffprobe leaves out, so a missing field shows
    // up as a failed comparison in the test.
    auto stream = json::parse(out->stdout_text)["streams"][0];
    return {stream.value("width", 0), stream.value("height", 0), stream.value("pix_fmt", ""),
            stream.value("codec_name", "")};
}

// The RGBA bytes of one pixel, decoded by ffmpeg.
std::string pixel_rgba(const std::filesystem::path& file, int x, int y) {
    platform::ProcessSpec spec;
    // The crop cuts a 1x1 window at x, y and format=rgba converts it, so the raw output is exactly
    // four bytes with alpha at index 3. A source without an alpha channel reads as 255 there.
    spec.argv = {qb::test::system_ffmpeg().string(), "-v", "error", "-i", file.string(), "-vf",
                 "crop=1:1:" + std::to_string(x) + ":" + std::to_string(y) + ",format=rgba", "-f", "rawvideo", "-"};
    auto out = platform::run_process(spec, std::chrono::seconds(60));
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return out ? out->stdout_text : std::string();
}

// Fixture with an account already signed in. Its tests share one session, one output path and one
// list of progress lines, so a later generate() in the same test works on the same file.
struct CloudImagesItest : qb::test::StandinSuite {
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        // The scope is not part of the session and outlasts a single test; it is cleared here and
        // in TearDown so that one test's tier cannot reach the next one's request body.
        set_cloud_scope(std::nullopt);
        auto started = cloud_auth_start(session, "ida@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("ida@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud_auth_verify(session, *code));
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    void TearDown() override { set_cloud_scope(std::nullopt); }

    GenerationStatus generate(std::string_view prompt, std::string_view aspect, bool transparent,
                              std::optional<std::string> input = std::nullopt) {
        return generate_cloud_image(session, prompt, aspect, transparent, input, output,
                                    [this](std::string_view line) { lines.emplace_back(line); });
    }
    // Returns the bodies of the image requests in the order logged. The log holds each body as
    // text, hence the second parse.
    std::vector<json> submissions() {
        std::vector<json> out;
        auto log = standin->requests("/v1/ai/image");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log) out.push_back(json::parse(r["body"].get<std::string>()));
        return out;
    }

    qb::test::TempDir temp;
    // Members are initialised in declaration order: this path needs temp, and session below needs
    // store and clock, so they must stay above their users.
    std::filesystem::path output = temp.path() / "images" / "scene-1.png";
    std::shared_ptr<qb::test::MemoryCredentialStore> store = std::make_shared<qb::test::MemoryCredentialStore>();
    test::TestClock clock;
    CloudSession session{store, standin ? standin->base_url() : "", clock.clock()};
    std::vector<std::string> lines;
};

TEST_F(CloudImagesItest, OpaquePictureOfEachAspect) {
    const std::tuple<std::string_view, int, int> aspects[] = {{"16:9", 768, 432}, {"9:16", 432, 768}, {"1:1", 512, 512}};
    // Only the tier, "premium", shows up in the request body, as its quality; the job and product
    // ids do not.
    set_cloud_scope(CloudCallScope{"job-8", "premium", "prod-2"});
    for (auto [aspect, width, height] : aspects) {
        auto made = generate("A lighthouse at dusk", aspect, false);
        ASSERT_TRUE(made) << made.error().message;
        auto info = probe(output);
        EXPECT_EQ(info.codec, "png") << aspect;
        EXPECT_EQ(info.width, width) << aspect;
        EXPECT_EQ(info.height, height) << aspect;
        EXPECT_EQ(info.pix_fmt, "rgb24") << aspect;
        auto corner = pixel_rgba(output, 1, 1);
        ASSERT_EQ(corner.size(), 4u);
        EXPECT_EQ(static_cast<unsigned char>(corner[3]), 255);
    }
    set_cloud_scope(std::nullopt);
    auto sent = submissions();
    ASSERT_EQ(sent.size(), 3u);
    // The whole object is compared, so an extra key fails too: without an input picture there must
    // be no inputImage.
    EXPECT_EQ(sent[0], (json{{"aspect", "16:9"}, {"background", "opaque"}, {"count", 1}, {"draft", true},
                             {"prompt", "A lighthouse at dusk"}, {"quality", "premium"}}));
    // The submission line of the paid job reaches the caller's progress.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("/v1/ai/image"), std::string::npos) << lines[0];
}

TEST_F(CloudImagesItest, TransparentCutOutFromAnInputPicture) {
    // A real photo: a yellow subject on a dark backdrop; the cut-out comes back at its size.
    platform::ProcessSpec spec;
    // The box covers x 110 to 209 and y 70 to 169 of a 320x240 frame. Pixel (160, 120) therefore
    // lies on the subject and (2, 2) on the backdrop.
    spec.argv = {qb::test::system_ffmpeg().string(), "-v", "error", "-f", "lavfi", "-i",
                 "color=c=0x203040:s=320x240,drawbox=x=110:y=70:w=100:h=100:color=0xf0d020:t=fill", "-frames:v", "1",
                 "-f", "image2pipe", "-c:v", "mjpeg", "-"};
    auto jpeg = platform::run_process(spec, std::chrono::seconds(60));
    ASSERT_TRUE(jpeg && jpeg->exit.success());
    auto input = "data:image/jpeg;base64," + base::base64_encode(jpeg->stdout_text);
    auto made = generate("A portrait of a keeper", "1:1", true, input);
    ASSERT_TRUE(made) << made.error().message;
    auto info = probe(output);
    // The input's 320x240 wins over the "1:1" that was asked for.
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.pix_fmt, "rgba");
    auto corner = pixel_rgba(output, 2, 2);
    auto middle = pixel_rgba(output, 160, 120);
    ASSERT_EQ(corner.size(), 4u);
    ASSERT_EQ(middle.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(corner[3]), 0);
    EXPECT_EQ(static_cast<unsigned char>(middle[3]), 255);
    EXPECT_EQ(submissions().at(0)["inputImage"], input);
}

TEST_F(CloudImagesItest, RefusalsBecomeGenerationErrors) {
    // A session over its own empty store has no sign-in, whereas the fixture's session does.
    auto signed_out_session = CloudSession(std::make_shared<qb::test::MemoryCredentialStore>(), standin->base_url());
    auto signed_out = generate_cloud_image(signed_out_session, "x", "1:1", false, std::nullopt, output, {});
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().kind, Kind::sign_in);
    // The refusal comes before any image request is sent.
    EXPECT_TRUE(submissions().empty());

    ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                 json{{"path", "/v1/ai/image"}, {"status", 400}, {"code", "validation"},
                                      {"message", "prompt: too long"}}));
    auto rejected = generate("x", "1:1", false);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), (GenerationError{Kind::rejected, "Invalid request: prompt: too long"}));

    // With no credit available the same call is refused as unavailable; the balance is restored
    // afterwards so that the next refusal can only come from the aspect.
    ASSERT_TRUE(standin->control("POST", "/_standin/account", json{{"email", "ida@example.com"}, {"available", 0}}));
    auto poor = generate("x", "1:1", false);
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error(),
              (GenerationError{Kind::unavailable, "Not enough AI credit. Top up in Account \u2192 AI credit."}));
    ASSERT_TRUE(standin->control("POST", "/_standin/account", json{{"email", "ida@example.com"}, {"available", 100}}));

    // The stand-in's own check of the body: an aspect it does not make.
    auto odd = generate("x", "4:3", false);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind, Kind::rejected);

    // Three results of a job that succeeded yet names no usable picture: an empty list, a url that
    // is a number, and null in place of an object. The script is set again for each round.
    for (const auto& result : {json{{"images", json::array()}}, json{{"images", {{{"url", 5}}}}}, json(nullptr)}) {
        ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script",
                                     json{{"outcomes", {{{"outcome", "succeeded"}, {"result", result}}}}}));
        auto empty = generate("x", "1:1", false);
        ASSERT_FALSE(empty) << result.dump();
        EXPECT_EQ(empty.error(), (GenerationError{Kind::failed, "ORVANTE Cloud returned no image."})) << result.dump();
    }

    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script",
                                 json{{"outcomes", {{{"outcome", "failed"}, {"errorCode", "provider_unavailable"},
                                                     {"errorMessage", "gpu melted"}}}}}));
    // The job was accepted and then ended badly, so the kind is failed, although a
    // provider_unavailable refusal of the request itself sorts as unavailable.
    auto failed = generate("x", "1:1", false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::failed);
    // Every call in this test used the same output path, so one check at the end covers them all.
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(CloudImagesItest, ADownloadThatFailsLeavesNoFile) {
    ASSERT_TRUE(standin->control(
        "POST", "/_standin/jobs/script",
        json{{"outcomes",
              {{{"outcome", "succeeded"}, {"result", {{"images", {{{"url", standin->base_url() + "/files/none"}}}}}}}}}}));
    auto missing = generate("x", "1:1", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::failed);
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace qb::cloud
