// The stand-in's image-to-video kind: a short portrait H.264 clip without sound made from the
// request's own still, as long as asked, priced per second, and the bodies it refuses.
#include <fstream>

#include "base/base.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "standin/standin_fixture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

class StandinVideoKind : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        token_ = password_account("ida@example.com");
    }
    std::string still_url() {
        auto still = make_still(temp_.path(), "still.png", "teal");
        EXPECT_TRUE(still);
        std::ifstream in(*still, std::ios::binary);
        // Stream buffer iterators copy every byte; formatted reading would skip bytes that look
        // like whitespace.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return "data:image/png;base64," + base::base64_encode(bytes);
    }
    std::string token_;
    TempDir temp_;
};

TEST_F(StandinVideoKind, AClipOfTheStillAsLongAsAsked) {
    json body{{"quality", "economy"},
              {"prompt", "slow push-in on the harbour"},
              {"inputImage", still_url()},
              {"durationSec", 3},
              {"aspect", "9:16"}};
    auto done = run_job("/v1/ai/video", body, token_);
    ASSERT_EQ(done["status"], "succeeded") << done.dump();
    // A clip costs what its model charges per second, whatever the tier.
    EXPECT_EQ(done["price"], 12);
    auto url = done["result"]["videoUrl"].get<std::string>();
    ASSERT_TRUE(url.starts_with(sd().base_url() + "/files/")) << url;
    // call takes a path, so the base address checked just above is cut off.
    auto file = call("GET", url.substr(sd().base_url().size()));
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), "video/mp4");
    auto clip = temp_.path() / "clip.mp4";
    // The temporary stream closes with this statement, so ffprobe finds the whole file.
    std::ofstream(clip, std::ios::binary) << file.body;
    auto probe = ffmpeg::probe_media_file(system_ffprobe(), clip);
    ASSERT_TRUE(probe) << probe.error().display();
    EXPECT_EQ(probe->video_codec, "h264");
    EXPECT_EQ(probe->audio_streams, 0u);
    // 288 by 512 is the requested 9:16, at 32 pixels per unit.
    EXPECT_EQ(probe->width, 288);
    EXPECT_EQ(probe->height, 512);
    // Both values are optional and must be set before they are dereferenced below.
    ASSERT_TRUE(probe->fps && probe->duration_sec);
    EXPECT_NEAR(*probe->fps, 24.0, 0.01);
    EXPECT_NEAR(*probe->duration_sec, 3.0, 0.1);
    EXPECT_EQ(wallet(token_)["available"], 1000 - 12);
}

TEST_F(StandinVideoKind, BodiesItCannotAnimateAreRefused) {
    auto image = still_url();
    // In turn: no image, a blank prompt, a web address in place of a data URL, 2 s, 11 s, and a
    // landscape aspect.
    for (const auto& bad :
         {json{{"prompt", "x"}, {"durationSec", 3}}, json{{"prompt", " "}, {"inputImage", image}, {"durationSec", 3}},
          json{{"prompt", "x"}, {"inputImage", "https://example.com/a.png"}, {"durationSec", 3}},
          json{{"prompt", "x"}, {"inputImage", image}, {"durationSec", 2}},
          json{{"prompt", "x"}, {"inputImage", image}, {"durationSec", 11}},
          json{{"prompt", "x"}, {"inputImage", image}, {"durationSec", 3}, {"aspect", "16:9"}}}) {
        EXPECT_EQ(call("POST", "/v1/ai/video", bad, token_).status, 400) << bad.dump().substr(0, 120);
    }
    // The full 1000 credits show that no refused body was charged.
    EXPECT_EQ(wallet(token_)["available"], 1000);
}

}  // namespace
}  // namespace qb::test
