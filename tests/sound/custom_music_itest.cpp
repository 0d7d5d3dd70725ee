// Custom music composed by the cloud stand-in: the brief sent as the music job, a real MP3 of
// the length asked for with a pulse the analysis finds, the track reused from the production's
// folder, and the refusals and empty answers that write no file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "sound/sound.hpp"
#include "sound/sound_fixture.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each test starts signed in, with no cloud scope, an empty request log and a temporary folder of
// its own, so the exact counts of submissions hold. A test that needs a signed-out user builds a
// second session.
struct CustomMusicItest : qb::test::StandinSuite {
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        // The scope lives outside the fixture, so one left by an earlier test would otherwise leak
        // into this one.
        cloud::set_cloud_scope(std::nullopt);
        auto started = cloud::cloud_auth_start(session, "mara@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("mara@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(session, *code));
        // Cleared last, after the sign-in calls, so the log holds just what the test itself sends.
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }

    Result<CustomMusic> generate(std::string_view brief, double seconds) {
        // Messages are stored as "level: text", the form that logged() compares whole, such as
        // "info: Music from cache".
        return generate_custom_music(session, brief, seconds, folder,
                                     [this](std::string_view level, std::string_view text) {
                                         lines.push_back(std::string(level) + ": " + std::string(text));
                                     });
    }
    std::vector<Json> submissions() {
        std::vector<Json> out;
        // The log keeps a request body as a string, so it is parsed a second time. EXPECT is used
        // because ASSERT cannot return from a function that has a result.
        auto log = standin->requests("/v1/ai/music");
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log) out.push_back(Json::parse(r["body"].get<std::string>()));
        return out;
    }
    bool logged(std::string_view line) const {
        return std::find(lines.begin(), lines.end(), std::string(line)) != lines.end();
    }

    // Members are built in this order and some use earlier ones: folder needs temp, and session
    // needs store and clock. Moving them would read members that are not yet built.
    test::CacheHome cache;
    qb::test::TempDir temp;
    fs::path folder = temp.path() / "production" / "music";
    std::shared_ptr<qb::test::MemoryCredentialStore> store = std::make_shared<qb::test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    cloud::CloudSession session{store, standin ? standin->base_url() : "", clock.clock()};
    std::vector<std::string> lines;
};

// The brief of a production with ten scenes, as the sound stage builds it.
std::string ten_scene_brief() {
    std::vector<std::string> cues = {"Documentary: restrained underscore.", "a slow start", "the first discovery"};
    std::vector<std::string> tones = {"calm", "curious", "hopeful", "uneasy", "tense",
                                      "grim", "urgent",  "defiant", "sombre", "quiet"};
    return build_music_prompt("tense documentary", std::nullopt, cues, tones);
}

TEST_F(CustomMusicItest, TheStandinComposesATrackOfTheLengthWithAPulse) {
    // With ten tones, the opening takes words 1 and 2, development 2 and 3, the peak 7 and 8 and
    // the ending 9 and 10, so "curious" appears twice. The dash at the end of each expected text
    // makes a longer slice fail too.
    auto brief = ten_scene_brief();
    EXPECT_NE(brief.find("Opening: calm, curious – "), std::string::npos) << brief;
    EXPECT_NE(brief.find("Development: curious, hopeful – "), std::string::npos);
    EXPECT_NE(brief.find("Peak: urgent, defiant – "), std::string::npos);
    EXPECT_NE(brief.find("Ending: sombre, quiet – "), std::string::npos);

    cloud::set_cloud_scope(cloud::CloudCallScope{"job-3", "premium", "prod-9"});
    auto made = generate(brief, 63.2);
    // Reset before the ASSERT below, which could otherwise leave the test with the scope still
    // set.
    cloud::set_cloud_scope(std::nullopt);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->path, custom_music_path(folder, brief, 64));
    EXPECT_EQ(made->path.parent_path(), folder);
    // The name is a hash of the whole seconds and the brief. Changing this format would make
    // tracks already in a production's folder unfindable, and they would be composed again.
    EXPECT_EQ(made->path.filename().string(), "music_" + base::sha256_hex("music|64|" + brief) + ".mp3");
    EXPECT_EQ(made->credit, "Custom music (ORVANTE Cloud, commercial use allowed)");
    EXPECT_GE(fs::file_size(made->path), 10'001u);
    EXPECT_NEAR(test::probe_duration(made->path), 64.0, 0.2);
    auto map = analyze_beats(qb::test::system_ffmpeg(), made->path);
    ASSERT_TRUE(map);
    EXPECT_GT(map->bpm, 0.0);
    EXPECT_GT(map->beats.size(), 8u);

    auto sent = submissions();
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared, so an added field fails as well. The quality comes from the
    // scope set above, and the mood is sent as null because its text is already in the prompt.
    EXPECT_EQ(
        sent[0],
        (Json{{"type", "music"}, {"quality", "premium"}, {"prompt", brief}, {"durationSec", 64.0}, {"mood", nullptr}}));

    // The same brief and length again: from the folder, with nothing sent.
    lines.clear();
    // 63.9 also rounds up to 64, so it leads to the same file name as 63.2 did.
    auto again = generate(brief, 63.9);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->path, made->path);
    EXPECT_EQ(again->credit, "Custom generated music (from cache)");
    EXPECT_TRUE(logged("info: Music from cache"));
    EXPECT_EQ(submissions().size(), 1u);
}

// Lengths round up to whole seconds and are held between 10 and 300: 4.2 becomes 10, 63.2 becomes
// 64 and 1000 becomes 300. The held value goes into both the file name and the request.
TEST_F(CustomMusicItest, LengthsAreHeldAndRoundedUp) {
    EXPECT_EQ(custom_music_seconds(4.2), 10.0);
    EXPECT_EQ(custom_music_seconds(63.2), 64.0);
    EXPECT_EQ(custom_music_seconds(1000), 300.0);
    EXPECT_NE(custom_music_path(folder, "brief", 10), custom_music_path(folder, "brief", 11));
    EXPECT_NE(custom_music_path(folder, "brief", 10), custom_music_path(folder, "brief.", 10));

    auto made = generate("Character: calm.", 4.2);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(submissions().at(0)["durationSec"], 10.0);
    EXPECT_NEAR(test::probe_duration(made->path), 10.0, 0.2);
}

TEST_F(CustomMusicItest, AShortFileIsComposedAgain) {
    auto file = custom_music_path(folder, "Character: calm.", 12);
    fs::create_directories(folder);
    // Exactly 10,000 bytes at the cached path is still too small to be reused, so the file is
    // replaced under the same name.
    ASSERT_TRUE(base::write_file_atomic(file, std::string(10'000, 'x')));
    auto made = generate("Character: calm.", 12);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->credit, "Custom music (ORVANTE Cloud, commercial use allowed)");
    EXPECT_GT(fs::file_size(file), 10'001u);
    EXPECT_EQ(submissions().size(), 1u);
}

TEST_F(CustomMusicItest, NobodySignedInSendsNothing) {
    // This session has an empty store but the same address, so a request sent by mistake would
    // still show up in submissions().
    cloud::CloudSession signed_out(std::make_shared<qb::test::MemoryCredentialStore>(), standin->base_url(),
                                   clock.clock());
    auto refused = generate_custom_music(signed_out, "Character: calm.", 30, folder, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_TRUE(submissions().empty());
    // is_empty throws for a path that does not exist, and the fixture does not create the folder,
    // so this also expects the call to have made it before refusing.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(CustomMusicItest, AnAnswerWithOnlyAUrlStillDownloadsAndOneWithoutFails) {
    // The echo job supplies a real link to a file of 20,000 bytes. The scripted answer then hands
    // out that link, and the size shows that the track was downloaded from it.
    auto echo = cloud::run_cloud_job(session, "/v1/ai/echo", Json{{"fileBytes", 20'000}}, {});
    ASSERT_TRUE(echo) << echo.error().display();
    auto url = (*echo)["file"]["url"].get<std::string>();
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script",
                                 Json{{"outcomes", {{{"outcome", "succeeded"}, {"result", {{"url", url}}}}}}}));
    auto made = generate("Character: curious.", 20);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(fs::file_size(made->path), 20'000u);

    // Three answers without a usable link: a number in place of the text, a link under another
    // key, and no result at all. None may leave a file, since a later call could take it for a
    // finished track.
    for (const auto& result : {Json{{"audioUrl", 5}}, Json{{"audio", url}}, Json(nullptr)}) {
        ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script",
                                     Json{{"outcomes", {{{"outcome", "succeeded"}, {"result", result}}}}}));
        auto empty = generate("Character: other.", 20);
        ASSERT_FALSE(empty) << result.dump();
        EXPECT_EQ(empty.error().display(), "ORVANTE Cloud returned no music.");
        EXPECT_FALSE(fs::exists(custom_music_path(folder, "Character: other.", 20)));
    }

    ASSERT_TRUE(standin->control(
        "POST", "/_standin/jobs/script",
        Json{{"outcomes",
              {{{"outcome", "failed"}, {"errorCode", "provider_unavailable"}, {"errorMessage", "composer asleep"}}}}}));
    auto failed = generate("Character: other.", 20);
    ASSERT_FALSE(failed);
    // The cloud's own failure comes back as the cloud layer words it.
    EXPECT_NE(failed.error().display(), "ORVANTE Cloud returned no music.");
    EXPECT_FALSE(fs::exists(custom_music_path(folder, "Character: other.", 20)));
}

}  // namespace
}  // namespace qb::sound
