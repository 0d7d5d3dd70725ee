// The stand-in's music kind: an MP3 of the length asked for whose tempo follows the request
// (a written "<n> bpm", else its mood words), its price by quality, and the bodies it refuses.
#include <charconv>
#include <fstream>

#include "sound/sound.hpp"
#include "sound/sound_fixture.hpp"
#include "standin/standin_fixture.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

class StandinMusicKind : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        token_ = password_account("lev@example.com");
    }
    json compose(const json& body) { return run_job("/v1/ai/music", body, token_); }
    // The track of a finished job, stored in the test's folder.
    std::filesystem::path fetch(const json& done, std::string_view name) {
        // The result holds a full address, while call() is given only the path, so the base is cut
        // off after the check that it is there.
        auto url = done["result"]["audioUrl"].get<std::string>();
        EXPECT_TRUE(url.starts_with(sd().base_url() + "/files/")) << url;
        auto file = call("GET", url.substr(sd().base_url().size()));
        EXPECT_EQ(file.status, 200);
        EXPECT_EQ(file.header("Content-Type"), "audio/mpeg");
        auto path = temp_.path() / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before another process opens it. Binary mode keeps the MP3 bytes
        // unchanged.
        std::ofstream(path, std::ios::binary) << file.body;
        return path;
    }
    std::string token_;
    TempDir temp_;
    // The analyses of these tracks stay out of the cache of whoever runs the tests.
    sound::test::CacheHome cache_;
};

TEST_F(StandinMusicKind, TracksHaveTheLengthAndTheTempoTheRequestAsksFor) {
    struct Case {
        json body;
        double bpm;
        int price;
    };
    // The first prompt says both "calm" and "90 bpm", and the written number wins. The second
    // takes 120 from "upbeat" and, with no quality given, costs 5. The third has its mood in the
    // field of its own, and leaving out the type is allowed.
    const Case cases[] = {
        {{{"type", "music"},
          {"quality", "economy"},
          {"prompt", "Character: calm. Keep it at 90 bpm."},
          {"durationSec", 12},
          {"mood", nullptr}},
         90,
         3},
        {{{"type", "music"}, {"prompt", "Character: upbeat explainer."}, {"durationSec", 10.5}}, 120, 5},
        {{{"quality", "premium"}, {"prompt", "Palette: low strings."}, {"durationSec", 12}, {"mood", "dark suspense"}},
         84,
         8},
    };
    int spent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto done = compose(c.body);
        ASSERT_EQ(done["status"], "succeeded") << done.dump();
        EXPECT_EQ(done["price"], c.price);
        spent += c.price;
        EXPECT_EQ(done["result"]["bpm"], c.bpm);
        EXPECT_EQ(done["result"]["durationSec"], c.body["durationSec"]);
        auto track = fetch(done, "track.mp3");
        platform::ProcessSpec probe;
        probe.argv = {system_ffprobe().string(),           "-v",  "error", "-show_entries",
                      "format=duration:stream=codec_name", "-of", "json",  track.string()};
        auto out = platform::run_process(probe, std::chrono::seconds(60));
        ASSERT_TRUE(out && out->exit.success());
        auto info = json::parse(out->stdout_text);
        EXPECT_EQ(info["streams"][0]["codec_name"], "mp3");
        auto duration_text = info["format"]["duration"].get<std::string>();
        double duration = 0;
        // ffprobe writes the duration as a string. If it cannot be read, the value stays 0 and the
        // length check fails.
        std::from_chars(duration_text.data(), duration_text.data() + duration_text.size(), duration);
        EXPECT_NEAR(duration, c.body["durationSec"].get<double>(), 0.2);
        // The pulse is one the studio's own analysis finds.
        auto map = sound::analyze_beats(system_ffmpeg(), track);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->bpm, c.bpm);
    }
    // The three prices add up to 16, so 984 must be left.
    EXPECT_EQ(wallet(token_)["available"], 1000 - spent);
}

TEST_F(StandinMusicKind, BodiesItCannotComposeAreRefused) {
    // Each body breaks one rule: a missing or blank prompt, a duration that is missing, too short,
    // too long or sent as a string, a mood that is a number, or another type. A null mood is no
    // such fault, as the first track above shows.
    for (const auto& bad :
         {json{{"durationSec", 30}}, json{{"prompt", "  "}, {"durationSec", 30}}, json{{"prompt", "calm"}},
          json{{"prompt", "calm"}, {"durationSec", 0.5}}, json{{"prompt", "calm"}, {"durationSec", 601}},
          json{{"prompt", "calm"}, {"durationSec", "30"}}, json{{"prompt", "calm"}, {"durationSec", 30}, {"mood", 5}},
          json{{"prompt", "calm"}, {"durationSec", 30}, {"type", "image"}}}) {
        auto r = call("POST", "/v1/ai/music", bad, token_);
        EXPECT_EQ(r.status, 400) << bad.dump();
    }
    // A refused body costs nothing, so the balance is untouched after all of them.
    EXPECT_EQ(wallet(token_)["available"], 1000);
}

}  // namespace
}  // namespace qb::test
