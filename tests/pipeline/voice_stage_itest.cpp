// The voice stage on a fake synthesis that writes small WAV files and counts its calls: reuse
// by narration key (and its limits: a changed speed, a deleted file, a linked file), the save
// after every new scene and a cancel that the next run resumes from, the speed fit, the choice
// and storage of the default voice with the licence line of local voices, the skips and the
// summaries; one run on the real local engine for a scene without text. The default voice
// rules, the speed fit and the words-per-second estimate are cases in voice.cases.
#include <sstream>

#include "base/base.hpp"
#include "lib/voice_sound.hpp"
#include "pipeline_fixture.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"
#include "voice/voice.hpp"

namespace qb::pipeline {
namespace {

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

std::vector<std::string> words_of(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class VoiceStage : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // The real slots of the voice and sound subsystems, then fakes for the voice list, the
        // rates and the synthesis; the licence test stays the voice subsystem's own.
        install_voice_and_sound();
        update_neighbours([this](Neighbours& n) {
            n.list_voices = [this] { return voices; };
            n.voice_speaking_rate = [this](std::string_view id) {
                auto it = rates.find(std::string(id));
                return it == rates.end() ? 2.5 : it->second;
            };
            n.synthesize_voice = [this](const NarrationRequest& request, const fs::path& out_dir, const fs::path&,
                                        const fs::path&, const InfoLog&) -> Result<SpokenNarration> {
                ++synth_calls;
                requests.push_back(request);
                if (on_call) on_call(synth_calls);
                fs::create_directories(out_dir);
                auto path = out_dir / fmt::format("n{}.wav", synth_calls);
                auto written = base::write_file_atomic(path, "RIFF....WAVEfmt ");
                if (!written) return fail(written.error());
                SpokenNarration spoken;
                spoken.path = path.string();
                auto words = words_of(request.text);
                spoken.duration_sec = seconds_per_word * static_cast<double>(words.size());
                for (std::size_t i = 0; i < words.size(); ++i)
                    spoken.words.push_back({seconds_per_word * static_cast<double>(i),
                                            seconds_per_word * static_cast<double>(i + 1), words[i]});
                spoken.timing_source = timing_source;
                return spoken;
            };
        });
    }

    // A production with a script, three scenes and its later stages done, so that stale marks show.
    production::Production three_scenes(const std::function<void(production::Production&)>& edit = {}) {
        return make_production([&](production::Production& p) {
            p.settings.voice_id = "piper:cs_CZ-jirka-medium";
            p.settings.language = "cs-CZ";
            p.storyboard = production::Storyboard{{scene_of("sc1", "Sůl přichází z hor."),
                                                   scene_of("sc2", "Řeky ji nesou do moře.", "tense"),
                                                   scene_of("sc3", "Voda se odpaří a sůl zůstane.")}};
            for (auto& s : p.stages) s.status = "done";
            if (edit) edit(p);
        });
    }

    // Runs the stage inside its started stage on the stored production; answers its result.
    Status run_stage(const std::string& id) {
        run = run_of(stored(id), "production");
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

    std::vector<VoiceListing> voices{{"piper:cs_CZ-jirka-medium", "piper", "cs-CZ"},
                                     {"piper:de_DE-thorsten-medium", "piper", "de-DE"}};
    std::map<std::string, double> rates;
    double seconds_per_word = 0.5;
    std::string timing_source = "provider";
    int synth_calls = 0;
    std::vector<NarrationRequest> requests;
    std::function<void(int call)> on_call;
    std::unique_ptr<StageRun> run;
};

TEST_F(VoiceStage, ASecondRunTakesEverySceneFromTheCacheWithoutACallASaveOrProgress) {
    auto p = three_scenes();
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(synth_calls, 3);
    auto after = stored(p.id);
    const auto& scenes = after.storyboard->scenes;
    EXPECT_DOUBLE_EQ(scenes[0].duration_sec, 2.0);
    EXPECT_DOUBLE_EQ(scenes[2].duration_sec, 3.0);
    ASSERT_TRUE(scenes[1].voice);
    EXPECT_EQ(scenes[1].voice->key, narration_key("piper:cs_CZ-jirka-medium", 1.0, "Řeky ji nesou do moře."));
    EXPECT_EQ(scenes[1].voice->words.size(), 5u);
    EXPECT_EQ(scenes[1].voice->timing_source, "provider");
    // Every scene speaks in the first scene's tone.
    for (const auto& r : requests) EXPECT_EQ(r.style, "calm");
    EXPECT_EQ(statuses_of(after), "done done done done done done stale stale stale");
    EXPECT_EQ(stage_of(p.id).summary, "3 scenes \u00b7 8 s of narration");
    EXPECT_TRUE(logged("Voiceover: voice piper:cs_CZ-jirka-medium, 7.5 s (3 new, 0 from cache)"));
    EXPECT_EQ(progress_of(run->job_id),
              (std::vector<std::string>{"0.27 Voiceover \u2026", "0.27 Voiceover: scene 1/3",
                                        "0.29 Voiceover: scene 2/3", "0.31 Voiceover: scene 3/3"}));

    auto saves_before = saves_of(p.id);
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(synth_calls, 3);
    EXPECT_TRUE(logged("Voiceover: voice piper:cs_CZ-jirka-medium, 7.5 s (0 new, 3 from cache)"));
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
    EXPECT_EQ(synth_calls, 6);
    EXPECT_DOUBLE_EQ(requests.back().speed, 1.05);
    EXPECT_EQ(stored(p.id).storyboard->scenes[0].voice->key,
              base::sha256_hex("piper:cs_CZ-jirka-medium|1.050|Sůl přichází z hor."));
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
    EXPECT_EQ(synth_calls, 5);
    EXPECT_EQ(requests[3].text, scenes[0].narration);
    EXPECT_EQ(requests[4].text, scenes[1].narration);
    EXPECT_TRUE(logged("Voiceover: voice piper:cs_CZ-jirka-medium, 7.5 s (2 new, 1 from cache)"));
    EXPECT_EQ(stage_of(p.id).summary, "3 scenes \u00b7 8 s of narration");
}

TEST_F(VoiceStage, ACancelBeforeTheThirdSceneKeepsTheFirstTwoForTheNextRun) {
    auto p = three_scenes();
    on_call = [this](int call) {
        if (call == 2) run->job.cancel->store(true);
    };
    auto cancelled = run_stage(p.id);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(synth_calls, 2);
    auto after = stored(p.id);
    EXPECT_TRUE(after.storyboard->scenes[0].voice);
    EXPECT_TRUE(after.storyboard->scenes[1].voice);
    EXPECT_FALSE(after.storyboard->scenes[2].voice);
    // Nothing was finished, so nothing later is stale yet.
    EXPECT_EQ(statuses_of(after), "done done done done running done done done done");

    on_call = {};
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(synth_calls, 3);
    EXPECT_EQ(requests.back().text, "Voda se odpaří a sůl zůstane.");
    EXPECT_TRUE(logged("Voiceover: voice piper:cs_CZ-jirka-medium, 7.5 s (1 new, 2 from cache)"));
}

TEST_F(VoiceStage, TheSpeedIsFittedToTheScriptsPaceWithoutChangingTheStoredSpeed) {
    struct Row {
        double script_rate;
        double used_speed;
        std::optional<std::string> line;
    };
    for (const auto& row : std::vector<Row>{
             {2.5, 1.1,
              "Voice speed 1.00 \u2192 1.10: the script was written for 2.50 words/s, this voice speaks 2.00"},
             {2.04, 1.0, std::nullopt},
             {0.0, 1.0, std::nullopt}}) {
        SCOPED_TRACE(row.script_rate);
        rates["piper:cs_CZ-jirka-medium"] = 2.0;
        requests.clear();
        auto p = three_scenes([&](production::Production& p) {
            if (row.script_rate > 0) {
                production::Script script;
                script.words_per_sec = row.script_rate;
                p.script = script;
            }
        });
        ASSERT_TRUE(run_stage(p.id));
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_DOUBLE_EQ(requests[0].speed, row.used_speed);
        EXPECT_DOUBLE_EQ(stored(p.id).settings.voice_speed, 1.0);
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
    EXPECT_EQ(stored(p.id).settings.voice_id, "piper:cs_CZ-jirka-medium");
    EXPECT_EQ(requests[0].voice, "piper:cs_CZ-jirka-medium");

    // A local voice whose licence allows commercial use stays, whatever the language.
    auto german = three_scenes([](production::Production& p) { p.settings.voice_id = "piper:de_DE-thorsten-medium"; });
    ASSERT_TRUE(run_stage(german.id));
    EXPECT_EQ(stored(german.id).settings.voice_id, "piper:de_DE-thorsten-medium");
    EXPECT_EQ(requests.back().voice, "piper:de_DE-thorsten-medium");
}

TEST_F(VoiceStage, AnAbsentVoiceIsChosenAndStored) {
    auto p = three_scenes([](production::Production& p) {
        p.settings.voice_id.reset();
        p.settings.language = "de-AT";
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
    EXPECT_EQ(synth_calls, 0);
}

TEST_F(VoiceStage, SummariesOfOneSceneAndOfWholeMinutesAndWithoutAStoryboard) {
    seconds_per_word = 42.2;
    timing_source = "estimated";
    auto one = three_scenes([](production::Production& p) { p.storyboard->scenes = {scene_of("sc1", "Sůl.")}; });
    ASSERT_TRUE(run_stage(one.id));
    EXPECT_EQ(stage_of(one.id).summary, "1 scene \u00b7 42 s of narration");
    EXPECT_TRUE(
        logged("Voiceover: voice piper:cs_CZ-jirka-medium, 42.2 s (1 new, 0 from cache), word timings estimated"));

    seconds_per_word = 60.15;
    auto two = three_scenes([](production::Production& p) {
        p.storyboard->scenes = {scene_of("sc1", "Sůl."), scene_of("sc2", "Moře.")};
    });
    ASSERT_TRUE(run_stage(two.id));
    EXPECT_EQ(stage_of(two.id).summary, "2 scenes \u00b7 2 min of narration");

    // Without a storyboard nothing is spoken, but the edit is stale all the same.
    auto none = three_scenes([](production::Production& p) { p.storyboard.reset(); });
    ASSERT_TRUE(run_stage(none.id));
    EXPECT_EQ(stage_of(none.id).summary, "0 s of narration");
    EXPECT_EQ(statuses_of(stored(none.id)), "done done done done done done stale stale stale");
}

TEST_F(VoiceStage, WithoutTheSynthesisTheStageFailsNamingIt) {
    update_neighbours([](Neighbours& n) { n.synthesize_voice = {}; });
    auto p = three_scenes();
    auto failed = run_stage(p.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "The voice synthesis is not available in this build yet.");
}

// The real local engine speaks the first scene; the second has no text, which the synthesis
// refuses, and the stage fails with its error while the first scene stays spoken.
TEST_F(VoiceStage, AnEmptyNarrationFailsTheStageAfterTheScenesBeforeIt) {
    // The synthesis learns the voice's speaking rate into the application data folder, which
    // is fixed once per process: a folder of the test program's own, kept until it ends.
    static const auto* data_dir = new qb::test::TempDir();
    voice::set_app_data_dir(data_dir->path());
    install_voice_and_sound();
    update_neighbours([this](Neighbours& n) { n.list_voices = [this] { return voices; }; });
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

// The words-per-second estimate, the default voice rules and the speed fit as data.
TEST(VoiceCases, DefaultVoiceSpeedFitAndWordsPerSecond) {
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
            std::vector<VoiceListing> list;
            std::istringstream lines(c.input);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                VoiceListing v;
                fields >> v.provider >> v.id >> v.language;
                list.push_back(v);
            }
            update_neighbours([&](Neighbours& n) {
                n.list_voices = [list] { return list; };
                n.voice_speaking_rate = [](std::string_view id) { return id.starts_with("piper:") ? 2.0 : 3.0; };
                n.is_noncommercial_voice = [](std::string_view name) { return name.starts_with("old"); };
            });
            // "" on the command line is the empty text.
            auto word = [&command] {
                std::string w;
                command >> w;
                return w == "\"\"" ? std::string() : w;
            };
            auto language = word();
            std::string answer;
            if (verb == "default") {
                answer = default_voice_id(language).value_or("none");
            } else if (verb == "wps") {
                auto voice = word();
                auto speed = word();
                qb::jobs::JobContext job;
                StageContext ctx{std::nullopt, {}, job};
                ctx.production.settings.language = language;
                if (voice != "-") ctx.production.settings.voice_id = voice;
                ctx.production.settings.voice_speed = qb::test::case_number(speed);
                answer = fmt::format("{}", voice_words_per_second(ctx));
            } else {
                answer = "unknown command " + verb;
            }
            update_neighbours([](Neighbours& n) { n = Neighbours{}; });
            return answer;
        });
}

}  // namespace
}  // namespace qb::pipeline
