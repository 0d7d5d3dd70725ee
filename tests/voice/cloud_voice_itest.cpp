// Cloud voices against the stand-in: real speech with the service's word times through the same
// post-processing, the catalogue merged after the local voices and cached for 600 s, the preview
// job, and the refusals while signed out.
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "cost/cost.hpp"
#include "jobs/jobs.hpp"
#include "runner/cost_commands.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "voice/voice.hpp"
#include "voice/voice_env.hpp"

namespace qb::voice {
namespace {

using nlohmann::json;

class CloudVoices : public qb::test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(test::shared_state());
        // A catalogue cached by an earlier test would be served without a request and upset the
        // request counts.
        forget_cloud_voices();
        cloud::set_cloud_scope(std::nullopt);
        // The session takes its time from the test clock, so the 600 s expiry is reached with
        // clock.advance instead of waiting.
        session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), clock.clock());
        cloud::install_cloud_session(session);
    }
    void TearDown() override {
        cloud::set_cloud_scope(std::nullopt);
        forget_cloud_voices();
        test::install_signed_out_session();
    }

    void sign_in() {
        ASSERT_TRUE(cloud::cloud_auth_start(*session, "vita@example.com"));
        auto code = standin->latest_code("vita@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
        // Clears the log of the sign-in's own requests, so that sent() shows only what the test
        // itself causes.
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    // Returns the logged request bodies for a path in log order. An empty body becomes a null
    // value, because json::parse throws on an empty string.
    std::vector<json> sent(std::string_view path) {
        std::vector<json> out;
        auto log = standin->requests(path);
        // EXPECT rather than ASSERT, which can only be used in a function returning void.
        EXPECT_TRUE(log);
        if (log)
            for (const auto& r : *log)
                out.push_back(r["body"].get<std::string>().empty() ? json()
                                                                   : json::parse(r["body"].get<std::string>()));
        return out;
    }

    std::shared_ptr<qb::test::MemoryCredentialStore> store = std::make_shared<qb::test::MemoryCredentialStore>();
    // Declared before the session and so destroyed after it; the session was built on this clock.
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
    qb::test::TempDir temp;
};

TEST_F(CloudVoices, CloudVoiceSpeaksWithTheServicesWordTimes) {
    sign_in();
    const std::string text = "Dobrý večer. Dnes vám povím příběh o starém majáku na pobřeží, kde se zastavil čas.";
    std::vector<std::string> lines;
    // The request has no field for the quality tier; the "premium" in the body checked below comes
    // from this scope.
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-7", "premium", std::nullopt});
    auto made = synthesize_voice(VoiceRequest{"cloud:cs-vera", text, std::nullopt, 1.0}, temp.path() / "voice",
                                 qb::test::system_ffmpeg(), qb::test::system_ffprobe(),
                                 [&](std::string_view line) { lines.emplace_back(line); });
    cloud::set_cloud_scope(std::nullopt);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->timing_source, "provider");
    test::expect_finished_voice(*made, text);

    auto bodies = sent("/v1/ai/tts");
    ASSERT_EQ(bodies.size(), 1u);
    // Compares the whole object, so an extra or missing field fails too. Language and style are
    // sent as null, not left out.
    EXPECT_EQ(bodies[0], (json{{"language", nullptr},
                               {"quality", "premium"},
                               {"speed", 1.0},
                               {"style", nullptr},
                               {"text", text},
                               {"voice", "cs-vera"}}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().substr(0, 20), "Voice cloud:cs-vera:");
    // is_empty throws for a missing folder, so this also needs the raw folder to have been
    // created.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "voice" / "raw"));

    // The scope is cleared by now, yet the voice made as "premium" is found again: the tier is not
    // part of the cache key.
    auto again = synthesize_voice(VoiceRequest{"cloud:cs-vera", text, std::nullopt, 1.0}, temp.path() / "voice",
                                  qb::test::system_ffmpeg(), qb::test::system_ffprobe(), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *made);
    EXPECT_EQ(sent("/v1/ai/tts").size(), 1u) << "a cached voice sends nothing";
}

TEST_F(CloudVoices, ReplyFormatPicksTheRawFilesExtension) {
    sign_in();
    // The path has no extension; cloud_tts appends one according to the reply's format, so "key"
    // becomes "key.wav".
    auto raw = temp.path() / "raw" / "key";
    auto spoken = cloud_tts("de-lena", "Guten Tag.", 1.0, std::nullopt, raw, {});
    ASSERT_TRUE(spoken) << spoken.error().display();
    EXPECT_EQ(spoken->path, raw.string() + ".wav");
    ASSERT_EQ(spoken->words.size(), 2u);
    EXPECT_EQ(spoken->words[1].text, "Tag.");

    // Any other format name, "WAV" too, counts as MP3: only "wav" selects WAV. The audio comes
    // from an echo job's file, since only the download matters here.
    auto echo = cloud::run_cloud_job(*session, "/v1/ai/echo", json{{"fileBytes", 100}}, {});
    ASSERT_TRUE(echo) << echo.error().display();
    auto file_url = (*echo)["file"]["url"].get<std::string>();
    // The next two speech jobs use up these outcomes in order: the first has audio and the format
    // "WAV", the second has "wav" but no audioUrl.
    ASSERT_TRUE(standin->control(
        "POST", "/_standin/jobs/script",
        json{{"outcomes",
              json::array({json{{"outcome", "succeeded"}, {"result", {{"audioUrl", file_url}, {"format", "WAV"}}}},
                           json{{"outcome", "succeeded"}, {"result", {{"format", "wav"}}}}})}}));
    auto upper = cloud_tts("de-lena", "Guten Tag.", 1.0, std::nullopt, temp.path() / "raw" / "upper", {});
    ASSERT_TRUE(upper) << upper.error().display();
    EXPECT_EQ(upper->path, (temp.path() / "raw" / "upper.mp3").string());
    // The 100 bytes are the fileBytes asked of the echo job, so the download was stored unchanged.
    EXPECT_EQ(std::filesystem::file_size(upper->path), 100u);
    EXPECT_TRUE(upper->words.empty());
    // A job that succeeded but names no audio is still an error.
    auto none = cloud_tts("de-lena", "Guten Tag.", 1.0, std::nullopt, temp.path() / "raw" / "none", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "ORVANTE Cloud returned no audio.");
}

TEST_F(CloudVoices, CatalogueFollowsTheLocalVoicesAndIsCachedFor600s) {
    sign_in();
    auto voices = list_voices();
    ASSERT_EQ(voices.size(), 2u + 7u);
    EXPECT_EQ(voices[0].id, "piper:cs_CZ-jirka-medium");
    EXPECT_EQ(voices[1].id, "piper:de_DE-thorsten-medium");
    EXPECT_EQ(voices[2], (VoiceInfo{"cloud:cs-vera", "quillbay", "Věra", "cs-CZ", "female", false, false}));
    std::set<std::string> languages;
    // Starts at 2 to skip the local voices. Seven cloud voices giving seven language prefixes
    // means that no two share a language.
    for (std::size_t i = 2; i < voices.size(); ++i) languages.insert(voices[i].language.substr(0, 2));
    EXPECT_EQ(languages, (std::set<std::string>{"cs", "sk", "de", "en", "fr", "es", "pl"}));

    clock.advance(std::chrono::seconds(599));
    EXPECT_EQ(list_voices(), voices);
    EXPECT_EQ(sent("/v1/ai/voices").size(), 1u) << "a second call within 600 s sends nothing";
    // The rate lookups send no request of their own, and an id that is not in the catalogue gets
    // 2.4.
    EXPECT_EQ(voice_speaking_rate("cloud:en-oliver"), 2.6);
    EXPECT_EQ(voice_speaking_rate("cloud:fr-camille"), 2.4);
    EXPECT_EQ(voice_speaking_rate("cloud:unknown"), 2.4);
    EXPECT_EQ(sent("/v1/ai/voices").size(), 1u);

    // Expired, and the service fails: no cloud voices, and the next call asks again.
    clock.advance(std::chrono::seconds(2));
    // 599 + 2 = 601 s have passed since the fetch, so the next call must ask the service and meets
    // this failure.
    ASSERT_TRUE(standin->control("POST", "/_standin/inject", json{{"path", "/v1/ai/voices"}, {"status", 500}}));
    EXPECT_EQ(list_voices().size(), 2u);
    EXPECT_EQ(list_voices().size(), 9u);
    // One first fetch, one that failed and one that worked again: the failure was not cached as an
    // empty catalogue.
    EXPECT_EQ(sent("/v1/ai/voices").size(), 3u);

    // The estimate sees the same catalogue.
    auto catalogue = runner::priced_voices();
    EXPECT_EQ(catalogue.size(), 9u);
    // The local voices are Czech and German, so a Polish text without a chosen voice can only
    // resolve to the cloud provider.
    EXPECT_EQ(cost::resolve_voice_provider(std::nullopt, "pl-PL", catalogue), "quillbay");
}

TEST_F(CloudVoices, PreviewJobOfACloudVoiceRunsWithTheBalancedTier) {
    sign_in();
    auto state = test::shared_state();
    // Registered before the workers start, so that none of them can take a voice job that has no
    // handler yet.
    register_voice_job_handlers(state->job_queue);
    ASSERT_TRUE(jobs::start_job_workers(state, nullptr));
    auto job = preview_voice(*state, "cloud:de-lena", "So klingt diese Stimme.");
    ASSERT_TRUE(job) << job.error().display();
    jobs::JobStatus status = jobs::JobStatus::queued;
    // Polls for at most 1200 x 50 ms = 60 s; a job still unfinished then fails the status check
    // below.
    for (int i = 0; i < 1200 && !jobs::is_finished(status); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = jobs::get_job(*state, job->id)->status;
    }
    ASSERT_EQ(status, jobs::JobStatus::completed) << jobs::get_job(*state, job->id)->error.value_or("");
    auto result = jobs::get_job_result(*state, job->id);
    ASSERT_TRUE(result);
    std::filesystem::path wav = (*result)["path"].get<std::string>();
    EXPECT_EQ(wav.parent_path(), state->data_dir / "voice-previews");
    EXPECT_EQ(test::probe_wav(wav).sample_rate, 48000);
    auto bodies = sent("/v1/ai/tts");
    ASSERT_EQ(bodies.size(), 1u);
    // No call scope is set in this test, so the tier comes from the preview job itself.
    EXPECT_EQ(bodies[0]["quality"], "balanced");
}

TEST_F(CloudVoices, SignedOutThereAreNoCloudVoices) {
    auto voices = list_voices();
    ASSERT_EQ(voices.size(), 2u);
    // The three entry points refuse differently: the list just leaves cloud voices out, direct
    // speech asks for a sign-in, and the preview does not know the id and returns no job.
    auto spoken = cloud_tts("cs-vera", "Ahoj", 1.0, std::nullopt, temp.path() / "raw", {});
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().display(), "Sign in to your account to use ORVANTE voices.");
    auto preview = preview_voice(*test::shared_state(), "cloud:cs-vera", "Ahoj");
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().display(), "Unknown voice.");
    EXPECT_TRUE(sent("/v1/").empty()) << "nothing is sent while signed out";
}

}  // namespace
}  // namespace qb::voice
