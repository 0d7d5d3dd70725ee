// The sound stage: the music folder (its order, its index by the production id, the settings
// that name no folder), licensed music through a fake search with its extension, custom music
// for premium productions, the ambient bed of the real sound library, no music at all, the
// credit cleared on every run, the summaries and the music length; the file-name rule is a
// table of cases.
#include <sstream>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "lib/stage_services.hpp"
#include "lib/voice_sound.hpp"
#include "pipeline_fixture.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "sound/sound_fixture.hpp"
#include "support/case_file.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;
using test_support::PipelineTest;
using test_support::statuses_of;

namespace fs = std::filesystem;

constexpr std::string_view ambient_label = "Generated ambient bed (no license restrictions)";

production::StoryScene scene_of(std::string id, double duration_sec, std::optional<double> voice_sec = {},
                                std::string tone = "calm") {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.duration_sec = duration_sec;
    scene.tone = std::move(tone);
    if (voice_sec) {
        production::SceneVoice voice;
        voice.duration_sec = *voice_sec;
        scene.voice = voice;
    }
    return scene;
}

void touch(const fs::path& file) { ASSERT_TRUE(base::write_file_atomic(file, "not really music")); }

class SoundStage : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // Signed out until a test keeps a session in the credential store.
        cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(credentials, "https://cloud.test"));
        update_neighbours([this](Neighbours& n) {
            n.synthesize_sfx = [this](const fs::path&, const fs::path& sfx_dir) -> Result<std::vector<PreparedSound>> {
                library_dirs.push_back(sfx_dir);
                return library;
            };
            n.choose_licensed_music = [this](const settings::AppSettings&, const MusicRequest& request,
                                             const fs::path& cache_dir, const InfoLog&) -> Result<MusicChoice> {
                calls.push_back("licensed");
                requests.push_back(request);
                music_cache_dirs.push_back(cache_dir);
                return licensed;
            };
            n.loop_music_to_length = [this](const fs::path&, const fs::path& file, double duration_sec,
                                            double needed_sec) -> Result<fs::path> {
                calls.push_back(fmt::format("loop {} {} {}", file.filename().string(), duration_sec, needed_sec));
                if (!loop_works) return fail(AppError::other("Music loop failed: no bars"));
                return fs::path(file).replace_filename("long.m4a");
            };
            n.build_music_prompt = [this](std::string_view mood, const std::optional<std::string>& direction,
                                          std::span<const std::string> cues, std::span<const std::string> moods) {
                std::string brief = fmt::format("mood {} / direction {} / cues", mood, direction.value_or("-"));
                for (const auto& c : cues) brief += " [" + c + "]";
                brief += " / moods";
                for (const auto& m : moods) brief += " [" + m + "]";
                briefs.push_back(brief);
                return brief;
            };
            n.generate_custom_music = [this](const settings::AppSettings&, std::string_view, double length_sec,
                                             const fs::path&, const jobs::JobContext&) -> Result<MusicChoice> {
                calls.push_back(fmt::format("custom {:.1f}", length_sec));
                return custom;
            };
        });
    }

    // A production with a storyboard of two scenes and its later stages done.
    production::Production production_with(const std::function<void(production::Production&)>& edit = {}) {
        return make_production([&](production::Production& p) {
            p.storyboard = production::Storyboard{{scene_of("sc1", 4.0, 10.0), scene_of("sc2", 6.0)}};
            for (auto& s : p.stages) s.status = "done";
            if (edit) edit(p);
        });
    }

    void set_music_dir(std::optional<std::string> folder) {
        auto s = settings::load_settings(state->db);
        s.music_dir = std::move(folder);
        ASSERT_TRUE(settings::save_settings(state->db, s));
    }

    Status run_stage(const std::string& id) {
        run = run_of(stored(id), "production");
        EXPECT_TRUE(start_stage(run->ctx, "sound", 0.33));
        // As the stage table runs it: the credits follow the music it chose.
        return runner::run_sound_stage_with_credits(run->ctx);
    }

    std::vector<std::string> log() { return log_of(run->job_id); }
    bool logged(const std::string& line) {
        auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string summary_of(const std::string& id) {
        return production::find_stage_state(stored(id), "sound")->summary.value_or("");
    }

    std::vector<PreparedSound> library{{"whoosh", "/lib/whoosh.wav"}, {"ambient_drone", "/lib/ambient_drone.wav"}};
    Result<MusicChoice> licensed = fail(AppError::other("search is offline"));
    Result<MusicChoice> custom = MusicChoice{"/music/composed.mp3", "Custom music (composed)", std::nullopt, 0.0};
    bool loop_works = true;
    std::shared_ptr<qb::test::MemoryCredentialStore> credentials = std::make_shared<qb::test::MemoryCredentialStore>();
    std::vector<std::string> calls;
    std::vector<std::string> briefs;
    std::vector<MusicRequest> requests;
    std::vector<fs::path> library_dirs;
    std::vector<fs::path> music_cache_dirs;
    std::unique_ptr<StageRun> run;
};

TEST(MusicFolder, TheTrackIsPickedByTheByteSumOfTheIdFromTheBytewiseOrder) {
    qb::test::TempDir dir;
    for (auto name : {"b.mp3", "A.wav", "notes.txt"}) touch(dir.path() / name);
    // 97 + 98 = 195, and 195 modulo 2 is 1: the second of A.wav, b.mp3.
    auto picked = pick_music_folder_track(dir.path(), "ab");
    ASSERT_TRUE(picked) << picked.error().display();
    ASSERT_TRUE(*picked);
    EXPECT_EQ((*picked)->filename(), "b.mp3");
    auto other = pick_music_folder_track(dir.path(), "aa");
    ASSERT_TRUE(other && *other);
    EXPECT_EQ((**other).filename(), "A.wav");
    // Bytes above 127 count as unsigned: 0xC3 0xA9 ("é") sums to 195 + 169 = 364, an even number.
    auto accented = pick_music_folder_track(dir.path(), "\xc3\xa9");
    ASSERT_TRUE(accented && *accented);
    EXPECT_EQ((**accented).filename(), "A.wav");

    qb::test::TempDir none;
    touch(none.path() / "cover.jpg");
    auto empty = pick_music_folder_track(none.path(), "ab");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);

    auto missing = pick_music_folder_track(dir.path() / "gone", "ab");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST(MusicFolder, FileNamesCases) {
    qb::test::check_case_file(
        fs::path(qb::test::fixtures_dir) / "pipeline" / "music_files.cases", [](const qb::test::Case& c) {
            std::string out;
            std::istringstream lines(c.input);
            for (std::string name; std::getline(lines, name);)
                out += fmt::format("{}{} {}", out.empty() ? "" : "\n", name, is_music_file_name(name) ? "music" : "-");
            return out;
        });
}

TEST(MusicLength, VoicedScenesAddTheirTailAndEveryVideoThreeSeconds) {
    production::Production p;
    p.settings.duration_sec = 45.0;
    EXPECT_DOUBLE_EQ(music_length_needed(p), 48.0);
    p.storyboard =
        production::Storyboard{{scene_of("sc1", 9.0, 10.0), scene_of("sc2", 9.0, 12.5), scene_of("sc3", 4.0)}};
    EXPECT_NEAR(music_length_needed(p), 30.3, 1e-9);
    p.storyboard->scenes.clear();
    EXPECT_DOUBLE_EQ(music_length_needed(p), 3.0);
}

TEST_F(SoundStage, TheMusicFolderComesFirstAndClearsAnOldCredit) {
    qb::test::TempDir music;
    for (auto name : {"b.mp3", "A.wav", "notes.txt"}) touch(music.path() / name);
    set_music_dir(music.path().string());
    auto p = production_with([](production::Production& p) {
        p.music_credit = "Old track by someone, CC BY";
        p.credits = {"Old track by someone, CC BY"};
    });
    std::uint64_t sum = 0;
    for (unsigned char c : p.id) sum += c;
    std::string expected = sum % 2 == 0 ? "A.wav" : "b.mp3";

    ASSERT_TRUE(run_stage(p.id));
    auto after = stored(p.id);
    EXPECT_EQ(after.music_path, (music.path() / expected).string());
    EXPECT_EQ(after.music_label, "Custom: " + expected);
    EXPECT_FALSE(after.music_credit);
    // The old attribution left the credits text with its music.
    EXPECT_EQ(std::find(after.credits.begin(), after.credits.end(), "Old track by someone, CC BY"),
              after.credits.end());
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_EQ(summary_of(p.id), "Music: Custom: " + expected);
    EXPECT_EQ(statuses_of(after), "done done done done done done stale stale stale");
    EXPECT_TRUE(
        logged("info: Sound: music Custom: " + expected + "; 2 SFX in the library, 0 requested by the storyboard"));
    EXPECT_EQ(library_dirs, std::vector<fs::path>{state->data_dir / "sfx"});
}

TEST_F(SoundStage, AMusicFolderSettingThatNamesNoFolderIsPassedOverSilently) {
    qb::test::TempDir music;
    touch(music.path() / "track.mp3");
    for (auto setting : {(music.path() / "track.mp3").string(), (music.path() / "gone").string()}) {
        SCOPED_TRACE(setting);
        set_music_dir(setting);
        auto p = production_with();
        ASSERT_TRUE(run_stage(p.id));
        EXPECT_EQ(stored(p.id).music_label, ambient_label);
        auto lines = log();
        // Only the licensed search's warning and the stage's own line.
        ASSERT_EQ(lines.size(), 2u) << lines[0];
        EXPECT_EQ(lines[0],
                  "warn: Could not find music online (search is offline) \u2013 a soft ambient bed is better "
                  "than ill-fitting music.");
    }
}

TEST_F(SoundStage, AFolderWithoutMusicFallsThroughToLicensedMusicWithItsCredit) {
    qb::test::TempDir music;
    touch(music.path() / "cover.jpg");
    set_music_dir(music.path().string());
    licensed = MusicChoice{"/cache/found.mp3", "Found: Sea shanty", "Sea shanty by A. Singer, CC BY 4.0", 0.0};
    auto p = production_with([](production::Production& p) {
        p.settings.music_direction = "sparse piano";
        p.storyboard->scenes.push_back(scene_of("sc3", 2.0, std::nullopt, "calm"));
        p.storyboard->scenes.push_back(scene_of("sc4", 2.0, std::nullopt, "tense"));
        p.storyboard->scenes.push_back(scene_of("sc5", 2.0, std::nullopt, ""));
        p.storyboard->scenes.push_back(scene_of("sc6", 2.0, std::nullopt, "calm"));
    });
    ASSERT_TRUE(run_stage(p.id));
    auto after = stored(p.id);
    EXPECT_EQ(after.music_path, "/cache/found.mp3");
    EXPECT_EQ(after.music_label, "Found: Sea shanty");
    EXPECT_EQ(after.music_credit, "Sea shanty by A. Singer, CC BY 4.0");
    // The credits text names the music it now plays.
    EXPECT_NE(std::find(after.credits.begin(), after.credits.end(), "Sea shanty by A. Singer, CC BY 4.0"),
              after.credits.end());
    // A duration of 0 is not extended.
    EXPECT_EQ(calls, std::vector<std::string>{"licensed"});
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.production_id, p.id);
    EXPECT_EQ(request.video_type_id, "explainer");
    EXPECT_EQ(request.brief, "sparse piano");
    EXPECT_EQ(request.music_hint, "light curious modern underscore, steady pulse");
    EXPECT_EQ(request.mood_words, (std::vector<std::string>{"calm", "tense", "calm"}));
    EXPECT_DOUBLE_EQ(request.length_needed_sec, 10.4 + 6 + 8 + 3);
    EXPECT_FALSE(request.style_bible);
    EXPECT_EQ(music_cache_dirs, std::vector<fs::path>{production::production_dir(state->data_dir, p.id) / "music"});

    // The next run that finds the folder's music leaves no credit of the old track behind.
    touch(music.path() / "own.flac");
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_FALSE(stored(p.id).music_credit);
    EXPECT_EQ(stored(p.id).music_label, "Custom: own.flac");
}

TEST_F(SoundStage, ShortLicensedMusicIsExtendedOrKeptShortWithAWarning) {
    licensed = MusicChoice{"/cache/short.mp3", "Found: Short", std::nullopt, 40.0};
    // 47 s of silent scenes and 3 s after them.
    auto p = production_with([](production::Production& p) {
        p.storyboard = production::Storyboard{{scene_of("sc1", 20.0), scene_of("sc2", 27.0)}};
    });
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(stored(p.id).music_path, "/cache/long.m4a");
    EXPECT_TRUE(logged("info: Music is 40 s long \u2013 smoothly extended to 50 s"));
    EXPECT_EQ(calls.back(), "loop short.mp3 40 50");

    loop_works = false;
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(stored(p.id).music_path, "/cache/short.mp3");
    EXPECT_TRUE(logged("warn: Could not extend the music (Music loop failed: no bars) \u2013 it will end early"));
    EXPECT_EQ(summary_of(p.id), "Music: Found: Short");
}

TEST_F(SoundStage, PremiumProductionsOfASignedInUserTryCustomMusicBeforeTheAmbientBed) {
    auto premium = [](production::Production& p) {
        p.settings.quality = "premium";
        p.storyboard->scenes[0].music_cue = "drums enter";
    };
    // Signed out: no composer.
    auto p = production_with(premium);
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(calls, std::vector<std::string>{"licensed"});
    EXPECT_EQ(stored(p.id).music_label, ambient_label);

    ASSERT_TRUE(credentials->write(secrets::cloud_refresh_entry, "refresh-1"));
    calls.clear();
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(calls, (std::vector<std::string>{"licensed", "custom 19.4"}));
    auto after = stored(p.id);
    EXPECT_EQ(after.music_path, "/music/composed.mp3");
    EXPECT_EQ(after.music_label, "Custom music (composed)");
    EXPECT_FALSE(after.music_credit);
    EXPECT_EQ(briefs.back(),
              "mood modern cinematic hybrid pulse, punchy drums and risers / direction - / cues [light curious modern "
              "underscore, "
              "steady pulse] [drums enter] / moods [calm]");

    custom = fail(AppError::other("The composer is busy"));
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(stored(p.id).music_label, ambient_label);
    EXPECT_TRUE(
        logged("warn: Could not generate custom music (The composer is busy) \u2013 an ambient bed will be used."));

    // A balanced production never asks the composer.
    calls.clear();
    auto balanced = production_with();
    ASSERT_TRUE(run_stage(balanced.id));
    EXPECT_EQ(calls, std::vector<std::string>{"licensed"});
}

TEST_F(SoundStage, WithoutTheAmbientBedThereIsNoMusic) {
    library = {{"whoosh", "/lib/whoosh.wav"}};
    auto p = production_with([](production::Production& p) {
        p.music_path = "/old/music.mp3";
        p.storyboard->scenes[0].sfx = {"whoosh", "hit", "riser"};
    });
    ASSERT_TRUE(run_stage(p.id));
    auto after = stored(p.id);
    EXPECT_FALSE(after.music_path);
    EXPECT_EQ(after.music_label, "no music");
    EXPECT_EQ(summary_of(p.id), "No music \u00b7 3 sound effects");
    EXPECT_TRUE(logged("info: Sound: music no music; 1 SFX in the library, 3 requested by the storyboard"));
}

TEST_F(SoundStage, OneRequestedEffectAndTheLibrarysFailure) {
    auto p = production_with([](production::Production& p) { p.storyboard->scenes[1].sfx = {"whoosh"}; });
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(summary_of(p.id), fmt::format("Music: {} \u00b7 1 sound effect", ambient_label));

    update_neighbours([](Neighbours& n) {
        n.synthesize_sfx = [](const fs::path&, const fs::path&) -> Result<std::vector<PreparedSound>> {
            return fail(AppError::io("disk full"));
        };
    });
    auto failed = run_stage(p.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "File: disk full");

    update_neighbours([](Neighbours& n) { n.synthesize_sfx = {}; });
    failed = run_stage(p.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "The sound-effect library is not available in this build yet.");
}

// The subsystems' own slots, as the program installs them: the online music search finds
// nothing on archives that answer with empty lists, so a balanced production ends on the
// ambient bed, a real file of the library.
TEST_F(SoundStage, ABalancedProductionOnTheRealLibraryEndsOnTheAmbientBed) {
    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock clock;
    sound::test::CacheHome cache_home;
    qb::test::FakeService archives{{.tls = true, .hosts = {"api.openverse.org", "ccmixter.org"}}};
    archives.on("GET", "/v1/audio/", qb::test::FakeReply::json(R"({"result_count":0,"results":[]})"));
    archives.on("GET", "/api/query", qb::test::FakeReply::json("[]"));
    update_neighbours([](Neighbours& n) { n = Neighbours{}; });
    install_voice_and_sound();
    install_stage_services();
    auto p = production_with();
    ASSERT_TRUE(run_stage(p.id));
    auto after = stored(p.id);
    EXPECT_EQ(after.music_label, ambient_label);
    EXPECT_TRUE(summary_of(p.id).starts_with(fmt::format("Music: {}", ambient_label))) << summary_of(p.id);
    EXPECT_GE(archives.count("/v1/audio/"), 3u);
    EXPECT_TRUE(
        logged("warn: Could not find music online (No licensed music matching the video's mood was found.) "
               "\u2013 a soft ambient bed is better than ill-fitting music."));
    ASSERT_TRUE(after.music_path);
    EXPECT_EQ(fs::path(*after.music_path).filename(), "ambient_drone.wav");
    auto probe = ffmpeg::probe_media_file(qb::test::system_ffprobe(), *after.music_path);
    ASSERT_TRUE(probe) << probe.error().display();
    auto report = json::parse(probe->probe_json);
    const auto& stream = report["streams"][0];
    EXPECT_EQ(stream["codec_type"], "audio");
    EXPECT_EQ(stream["sample_rate"], "48000");
    EXPECT_EQ(stream["channels"], 2);
}

}  // namespace
}  // namespace qb::pipeline
