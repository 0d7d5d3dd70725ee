// The voice stage on the real local engine, espeak-ng speaking short Czech and German texts:
// reuse by narration key (and its limits: a changed speed, a deleted file, a linked file), the
// save after every new scene and a cancel that the next run resumes from, the speed fit, the
// choice and storage of the default voice with the licence line of retired local voices, the
// skips and the summaries, and a scene without text that the synthesis refuses. The default
// voice rules, the speed fit and the words-per-second estimate are cases in voice.cases.
#include <sstream>

#include <fmt/ranges.h>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "pipeline_fixture.hpp"
#include "support/case_file.hpp"
#include "support/cloud_standin.hpp"
#include "support/memory_credential_store.hpp"
#include "support/recording_sink.hpp"
#include "test_paths.hpp"
#include "voice/voice.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;
using test_support::PipelineTest;
using test_support::statuses_of;

namespace fs = std::filesystem;

production::StoryScene scene_of(std::string id, std::string narration, std::string tone = "calm") {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.narration = std::move(narration);
    scene.tone = std::move(tone);
    scene.duration_sec = 4.0;
    return scene;
}

// A sink that cancels the running job once the stage reports the scene it names, which it does
// after its cancel check and before that scene is spoken.
class CancellingSink : public qb::test::RecordingSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        bool hit = !message.empty() && payload_json.find(message) != std::string::npos;
        qb::test::RecordingSink::emit(event, std::move(payload_json));
        if (hit && cancel) cancel->store(true);
    }
    std::string message;
    std::shared_ptr<std::atomic<bool>> cancel;
};

class VoiceStage : public PipelineTest {
protected:
    // The job queue takes its sink once, at the harness's set-up: the cancelling one, idle until
    // a test names a message.
    void SetUp() override {
        sink = cancelling;
        PipelineTest::SetUp();
    }

    // A production with a script, three scenes and its later stages done, so that stale marks
    // show. Every narration has fewer than six words, so that no run teaches the voice a speaking
    // rate that a later run of the same program would read.
    production::Production three_scenes(const std::function<void(production::Production&)>& edit = {}) {
        return make_production([&](production::Production& p) {
            p.settings.voice_id = "piper:cs_CZ-jirka-medium";
            p.settings.language = "cs-CZ";
            p.storyboard = production::Storyboard{{scene_of("sc1", "Sůl přichází z hor."),
                                                   scene_of("sc2", "Řeky ji nesou do moře.", "tense"),
                                                   scene_of("sc3", "Voda odpaří, sůl zůstane.")}};
            for (auto& s : p.stages) s.status = "done";
            if (edit) edit(p);
        });
    }

    // Runs the stage inside its started stage on the stored production; answers its result.
    // The cancelling sink is armed with the run's cancel flag.
    Status run_stage(const std::string& id) {
        run = run_of(stored(id), "production");
        cancelling->cancel = run->job.cancel;
        EXPECT_TRUE(start_stage(run->ctx, "voice", 0.27));
        return run_voice_stage(run->ctx, 0.27, 0.33);
    }

    // Whether the last run logged the line at level "info".
    bool logged(const std::string& line) {
        auto lines = log_of(run->job_id);
        return std::find(lines.begin(), lines.end(), "info: " + line) != lines.end();
    }
    production::StageState stage_of(const std::string& id) {
        return *production::find_stage_state(stored(id), "voice");
    }
    // How many scenes the last run handed to the synthesis: the stage reports each one first.
    std::size_t spoken() {
        std::size_t n = 0;
        for (const auto& line : progress_of(run->job_id)) n += line.find("Voiceover: scene ") != std::string::npos;
        return n;
    }
    // The file name the synthesis gives a narration spoken with this voice, speed and style.
    static std::string voice_file(std::string_view voice, double speed, std::string_view style, std::string_view text) {
        return fmt::format("voice_{}.wav",
                           voice::voice_file_key(voice, speed, style, voice::normalize_voice_text(text)));
    }
    // The narration's length the stage sums up: that of every scene's stored voice.
    static double narration_sec(const production::Production& p) {
        double total = 0.0;
        for (const auto& scene : p.storyboard->scenes)
            if (scene.voice) total += scene.voice->duration_sec;
        return total;
    }

    std::shared_ptr<CancellingSink> cancelling = std::make_shared<CancellingSink>();
    std::unique_ptr<StageRun> run;
};

TEST_F(VoiceStage, ASecondRunTakesEverySceneFromTheCacheWithoutACallASaveOrProgress) {
    auto p = three_scenes();
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(spoken(), 3u);
    auto after = stored(p.id);
    const auto& scenes = after.storyboard->scenes;
    for (const auto& scene : scenes) {
        ASSERT_TRUE(scene.voice);
        EXPECT_GT(scene.voice->duration_sec, 0.5);
        EXPECT_DOUBLE_EQ(scene.duration_sec, scene.voice->duration_sec);
        // Every scene speaks in the first scene's tone.
        EXPECT_EQ(fs::path(scene.voice->path).filename(),
                  voice_file("piper:cs_CZ-jirka-medium", 1.0, "calm", scene.narration));
    }
    EXPECT_EQ(scenes[1].voice->key, narration_key("piper:cs_CZ-jirka-medium", 1.0, "Řeky ji nesou do moře."));
    EXPECT_EQ(scenes[1].voice->words.size(), 5u);
    EXPECT_EQ(scenes[1].voice->timing_source, "provider");
    EXPECT_EQ(statuses_of(after), "done done done done done done stale stale stale");
    const double total = narration_sec(after);
    EXPECT_EQ(stage_of(p.id).summary, fmt::format("3 scenes \u00b7 {} of narration", format_duration_text(total)));
    EXPECT_TRUE(
        logged(fmt::format("Voiceover: voice piper:cs_CZ-jirka-medium, {:.1f} s (3 new, 0 from cache)", total)));
    EXPECT_EQ(progress_of(run->job_id),
              (std::vector<std::string>{"0.27 Voiceover \u2026", "0.27 Voiceover: scene 1/3",
                                        "0.29 Voiceover: scene 2/3", "0.31 Voiceover: scene 3/3"}));

    auto saves_before = saves_of(p.id);
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(spoken(), 0u);
    EXPECT_TRUE(
        logged(fmt::format("Voiceover: voice piper:cs_CZ-jirka-medium, {:.1f} s (0 new, 3 from cache)", total)));
    // Only the stage's start and finish are saved; no scene reports progress.
    EXPECT_EQ(saves_of(p.id) - saves_before, 2u);
    EXPECT_EQ(progress_of(run->job_id), std::vector<std::string>{"0.27 Voiceover \u2026"});
    EXPECT_EQ(stored(p.id).storyboard->scenes, scenes);
}

TEST_F(VoiceStage, AChangedSpeedSpeaksEverySceneAgain) {
    auto p = three_scenes();
    ASSERT_TRUE(run_stage(p.id));
    auto changed = stored(p.id);
    changed.settings.voice_speed = 1.05;
    store(changed);
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(spoken(), 3u);
    auto after = stored(p.id);
    const auto& first = after.storyboard->scenes[0];
    EXPECT_EQ(first.voice->key, base::sha256_hex("piper:cs_CZ-jirka-medium|1.050|Sůl přichází z hor."));
    EXPECT_EQ(fs::path(first.voice->path).filename(),
              voice_file("piper:cs_CZ-jirka-medium", 1.05, "calm", "Sůl přichází z hor."));
}

TEST_F(VoiceStage, ADeletedOrLinkedFileIsSpokenAgain) {
    auto p = three_scenes();
    ASSERT_TRUE(run_stage(p.id));
    auto scenes = stored(p.id).storyboard->scenes;
    fs::remove(scenes[0].voice->path);
    // A link to a file with the same bytes still is no file of ours.
    fs::path second = scenes[1].voice->path;
    fs::rename(second, dir.path() / "moved.wav");
    fs::create_symlink(dir.path() / "moved.wav", second);
    ASSERT_TRUE(run_stage(p.id));
    // The first two scenes went to the synthesis again, the third did not.
    EXPECT_EQ(progress_of(run->job_id), (std::vector<std::string>{"0.27 Voiceover \u2026", "0.27 Voiceover: scene 1/3",
                                                                  "0.29 Voiceover: scene 2/3"}));
    auto after = stored(p.id);
    EXPECT_TRUE(fs::is_regular_file(after.storyboard->scenes[0].voice->path));
    const double total = narration_sec(after);
    EXPECT_TRUE(
        logged(fmt::format("Voiceover: voice piper:cs_CZ-jirka-medium, {:.1f} s (2 new, 1 from cache)", total)));
    EXPECT_EQ(stage_of(p.id).summary, fmt::format("3 scenes \u00b7 {} of narration", format_duration_text(total)));
}

TEST_F(VoiceStage, ACancelBeforeTheThirdSceneKeepsTheFirstTwoForTheNextRun) {
    auto p = three_scenes();
    // The cancel comes while the second scene is being spoken.
    cancelling->message = "Voiceover: scene 2/3";
    auto cancelled = run_stage(p.id);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(spoken(), 2u);
    auto after = stored(p.id);
    EXPECT_TRUE(after.storyboard->scenes[0].voice);
    EXPECT_TRUE(after.storyboard->scenes[1].voice);
    EXPECT_FALSE(after.storyboard->scenes[2].voice);
    // Nothing was finished, so nothing later is stale yet.
    EXPECT_EQ(statuses_of(after), "done done done done running done done done done");

    cancelling->message.clear();
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(progress_of(run->job_id),
              (std::vector<std::string>{"0.27 Voiceover \u2026", "0.31 Voiceover: scene 3/3"}));
    EXPECT_TRUE(stored(p.id).storyboard->scenes[2].voice);
    EXPECT_TRUE(logged(fmt::format("Voiceover: voice piper:cs_CZ-jirka-medium, {:.1f} s (1 new, 2 from cache)",
                                   narration_sec(stored(p.id)))));
}

TEST_F(VoiceStage, TheSpeedIsFittedToTheScriptsPaceWithoutChangingTheStoredSpeed) {
    // The Czech voice has no learned rate and speaks the language's 2.05 words per second.
    struct Row {
        double script_rate;
        double used_speed;
        std::optional<std::string> line;
    };
    for (const auto& row : std::vector<Row>{
             {2.5, 1.1,
              "Voice speed 1.00 \u2192 1.10: the script was written for 2.50 words/s, this voice speaks 2.05"},
             {2.04, 1.0, std::nullopt},
             {0.0, 1.0, std::nullopt}}) {
        SCOPED_TRACE(row.script_rate);
        auto p = three_scenes([&](production::Production& p) {
            if (row.script_rate > 0) {
                production::Script script;
                script.words_per_sec = row.script_rate;
                p.script = script;
            }
        });
        ASSERT_TRUE(run_stage(p.id));
        auto after = stored(p.id);
        const auto& first = after.storyboard->scenes[0];
        ASSERT_TRUE(first.voice);
        EXPECT_EQ(fs::path(first.voice->path).filename(),
                  voice_file("piper:cs_CZ-jirka-medium", row.used_speed, "calm", first.narration));
        EXPECT_DOUBLE_EQ(after.settings.voice_speed, 1.0);
        bool fitted = false;
        for (const auto& line : log_of(run->job_id)) fitted |= line.starts_with("info: Voice speed ");
        EXPECT_EQ(fitted, row.line.has_value());
        if (row.line) {
            EXPECT_TRUE(logged(*row.line));
        }
    }
}

TEST_F(VoiceStage, ARetiredLocalVoiceGivesWayToTheDefaultOfTheLanguageWhichIsStored) {
    auto p = three_scenes([](production::Production& p) { p.settings.voice_id = "piper:en_US-lessac-medium"; });
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_TRUE(logged(
        "Voice piper:en_US-lessac-medium is no longer available (its licence does not allow commercial use) \u2013 "
        "using the default voice for the language."));
    auto after = stored(p.id);
    EXPECT_EQ(after.settings.voice_id, "piper:cs_CZ-jirka-medium");
    EXPECT_EQ(fs::path(after.storyboard->scenes[0].voice->path).filename(),
              voice_file("piper:cs_CZ-jirka-medium", 1.0, "calm", "Sůl přichází z hor."));

    // A local voice whose licence allows commercial use stays, whatever the language.
    auto german = three_scenes([](production::Production& p) {
        p.settings.voice_id = "piper:de_DE-thorsten-medium";
        p.storyboard->scenes = {scene_of("sc1", "Salz kommt aus den Bergen.")};
    });
    ASSERT_TRUE(run_stage(german.id));
    auto german_after = stored(german.id);
    EXPECT_EQ(german_after.settings.voice_id, "piper:de_DE-thorsten-medium");
    EXPECT_EQ(fs::path(german_after.storyboard->scenes[0].voice->path).filename(),
              voice_file("piper:de_DE-thorsten-medium", 1.0, "calm", "Salz kommt aus den Bergen."));
}

TEST_F(VoiceStage, AnAbsentVoiceIsChosenAndStored) {
    auto p = three_scenes([](production::Production& p) {
        p.settings.voice_id.reset();
        p.settings.language = "de-AT";
        p.storyboard->scenes = {scene_of("sc1", "Salz kommt aus den Bergen.")};
    });
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(stored(p.id).settings.voice_id, "piper:de_DE-thorsten-medium");
}

TEST_F(VoiceStage, SwitchedOffOrWithoutAVoiceTheStageIsSkippedAndNothingIsStale) {
    auto off = three_scenes([](production::Production& p) { p.settings.voice_id = "none"; });
    ASSERT_TRUE(run_stage(off.id));
    EXPECT_EQ(stage_of(off.id).status, "skipped");
    EXPECT_EQ(stage_of(off.id).summary, "No voiceover (switched off)");
    EXPECT_EQ(statuses_of(stored(off.id)), "done done done done skipped done done done done");

    // No French voice and no local English one.
    auto french = three_scenes([](production::Production& p) {
        p.settings.voice_id.reset();
        p.settings.language = "fr-FR";
    });
    ASSERT_TRUE(run_stage(french.id));
    EXPECT_EQ(stage_of(french.id).status, "skipped");
    EXPECT_EQ(stage_of(french.id).summary, "No voiceover");
    EXPECT_FALSE(stored(french.id).settings.voice_id);
    EXPECT_EQ(statuses_of(stored(french.id)), "done done done done skipped done done done done");
    EXPECT_EQ(spoken(), 0u);
}

// The summary counts one scene in the singular and formats the narration's length (the whole
// minutes of that format are cases of the stage driver's own).
TEST_F(VoiceStage, SummariesOfOneSceneAndWithoutAStoryboard) {
    auto one = three_scenes([](production::Production& p) { p.storyboard->scenes = {scene_of("sc1", "Sůl.")}; });
    ASSERT_TRUE(run_stage(one.id));
    const double total = narration_sec(stored(one.id));
    EXPECT_EQ(stage_of(one.id).summary, fmt::format("1 scene \u00b7 {} of narration", format_duration_text(total)));
    EXPECT_TRUE(
        logged(fmt::format("Voiceover: voice piper:cs_CZ-jirka-medium, {:.1f} s (1 new, 0 from cache)", total)));

    // Without a storyboard nothing is spoken, but the edit is stale all the same.
    auto none = three_scenes([](production::Production& p) { p.storyboard.reset(); });
    ASSERT_TRUE(run_stage(none.id));
    EXPECT_EQ(stage_of(none.id).summary, "0 s of narration");
    EXPECT_EQ(statuses_of(stored(none.id)), "done done done done done done stale stale stale");
}

// The second scene has no text, which the synthesis refuses, and the stage fails with its error
// while the first scene stays spoken.
TEST_F(VoiceStage, AnEmptyNarrationFailsTheStageAfterTheScenesBeforeIt) {
    auto p = three_scenes([](production::Production& p) {
        p.storyboard->scenes = {scene_of("sc1", "Sůl přichází z hor."), scene_of("sc2", "")};
    });
    auto failed = run_stage(p.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "The voice text is empty.");
    auto first = stored(p.id).storyboard->scenes[0];
    ASSERT_TRUE(first.voice);
    EXPECT_TRUE(fs::is_regular_file(first.voice->path));
    EXPECT_GT(first.voice->duration_sec, 0.5);
    EXPECT_EQ(first.duration_sec, first.voice->duration_sec);
    EXPECT_EQ(fs::path(first.voice->path).parent_path(), production::production_dir(state->data_dir, p.id) / "voice");
}

// ---------------------------------------------------------------- a cloud voice

// A cloud voice signed in to the stand-in, whose speech answers may come without word times.
class VoiceStageCloud : public test_support::PipelineFixture<qb::test::StandinSuite> {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        if (HasFatalFailure()) return;
        // The cloud voice reads the running program's settings: those of this test's state.
        ASSERT_TRUE(publish_global_app_state(state));
        voice::forget_cloud_voices();
        session = std::make_shared<cloud::CloudSession>(credentials, standin->base_url());
        cloud::install_cloud_session(session);
        ASSERT_TRUE(cloud::cloud_auth_start(*session, "vera@example.com"));
        auto code = standin->latest_code("vera@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
    }
    void TearDown() override {
        PipelineFixture::TearDown();
        voice::forget_cloud_voices();
        cloud::install_cloud_session(nullptr);
    }

    std::shared_ptr<qb::test::MemoryCredentialStore> credentials = std::make_shared<qb::test::MemoryCredentialStore>();
    std::shared_ptr<cloud::CloudSession> session;
};

// The service may answer with the audio alone. Its words then get times the studio estimates
// from the text and the audio's length, and the voiceover line says that the captions rest on
// them.
TEST_F(VoiceStageCloud, SpeechWithoutWordTimesIsTimedByEstimateAndTheLineSaysSo) {
    // A real answer gives a real voice file; the two scenes' answers give that file without words.
    // Every job answers at once, without the polls of a queued job.
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script", json{{"outcomes", {"immediate"}}}));
    auto first = cloud::run_cloud_job(*session, "/v1/ai/tts",
                                      json{{"voice", "cs-vera"}, {"text", "Sůl přichází z hor."}, {"speed", 1.0}}, {});
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_FALSE((*first)["words"].empty());
    const json audio_only = {{"outcome", "immediate"},
                             {"result", {{"audioUrl", (*first)["audioUrl"]}, {"format", "wav"}}}};
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script", json{{"outcomes", {audio_only, audio_only}}}));

    auto p = make_production([](production::Production& p) {
        p.settings.voice_id = "cloud:cs-vera";
        p.settings.language = "cs-CZ";
        p.storyboard =
            production::Storyboard{{scene_of("sc1", "Sůl přichází z hor."), scene_of("sc2", "Řeky ji nesou do moře.")}};
        for (auto& s : p.stages) s.status = "done";
    });
    auto run = run_of(stored(p.id), "production");
    ASSERT_TRUE(start_stage(run->ctx, "voice", 0.27));
    auto done = run_voice_stage(run->ctx, 0.27, 0.33);
    ASSERT_TRUE(done) << done.error().display();

    auto after = stored(p.id);
    double total = 0.0;
    for (const auto& scene : after.storyboard->scenes) {
        SCOPED_TRACE(scene.id);
        ASSERT_TRUE(scene.voice);
        EXPECT_EQ(scene.voice->timing_source, "estimated");
        // Every word of the narration has its time, in order, within the audio.
        ASSERT_EQ(scene.voice->words.size(), base::split_white(scene.narration).size());
        for (std::size_t i = 0; i < scene.voice->words.size(); ++i) {
            EXPECT_LE(scene.voice->words[i].end, scene.voice->duration_sec + 1e-6);
            if (i > 0) EXPECT_GE(scene.voice->words[i].start, scene.voice->words[i - 1].start);
        }
        total += scene.voice->duration_sec;
    }
    auto lines = log_of(run->job_id);
    const auto line = fmt::format(
        "info: Voiceover: voice cloud:cs-vera, {:.1f} s (2 new, 0 from cache), word timings estimated", total);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << fmt::format("{}", fmt::join(lines, "\n"));
}

// The words-per-second estimate, the default voice rules and the speed fit as data.
TEST(VoiceCases, DefaultVoiceSpeedFitAndWordsPerSecond) {
    test_support::use_test_voice_data();
    qb::test::check_case_file(
        fs::path(qb::test::fixtures_dir) / "pipeline" / "voice.cases", [](const qb::test::Case& c) -> std::string {
            std::istringstream command(c.command);
            std::string verb;
            command >> verb;
            if (verb == "fit") {
                std::string u, t, o;
                command >> u >> t >> o;
                auto fitted =
                    fitted_voice_speed(qb::test::case_number(u), qb::test::case_number(t), qb::test::case_number(o));
                return fitted ? fmt::format("{}", *fitted) : "unchanged";
            }
            // The voice list: one "provider id language" a line.
            std::vector<voice::VoiceInfo> list;
            std::istringstream lines(c.input);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                voice::VoiceInfo v;
                fields >> v.provider >> v.id >> v.language;
                list.push_back(v);
            }
            // "" on the command line is the empty text.
            auto word = [&command] {
                std::string w;
                command >> w;
                return w == "\"\"" ? std::string() : w;
            };
            auto language = word();
            std::string answer;
            if (verb == "default") {
                answer = default_voice_id(language, list).value_or("none");
            } else if (verb == "wps") {
                auto voice = word();
                auto speed = word();
                production::ProductionSettings settings;
                settings.language = language;
                if (voice != "-") settings.voice_id = voice;
                settings.voice_speed = qb::test::case_number(speed);
                answer = fmt::format("{}", voice_words_per_second(settings, list));
            } else {
                answer = "unknown command " + verb;
            }
            return answer;
        });
}

}  // namespace
}  // namespace qb::pipeline
