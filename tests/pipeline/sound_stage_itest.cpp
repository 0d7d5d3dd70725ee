// The sound stage: the music folder (its order, its index by the production id, the settings
// that name no folder), licensed music found on fake archives on their real names with its real
// extension, custom music composed by the cloud stand-in for signed-in premium productions, the
// ambient bed of the real sound library (the one the test programs share), the credit cleared on
// every run, the summaries, the music length and what the music search is asked for; the file-name rule is a
// table of cases.
#include <mutex>
#include <sstream>
#include <thread>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "jobs/jobs.hpp"
#include "llm/llm.hpp"
#include "pipeline_fixture.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "sound/licensed_music.hpp"
#include "sound/sfx.hpp"
#include "sound/sound.hpp"
#include "sound/sound_fixture.hpp"
#include "styles/styles.hpp"
#include "support/case_file.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/sfx_library.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;
using test_support::PipelineFixture;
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

// Six seconds of a 120 BPM click track as MP3, made once per test program: the track the fake
// archive serves, whose pulse the download's test accepts.
const fs::path& pulse_track() {
    static const auto* dir = new qb::test::TempDir();
    static const fs::path file = [] {
        auto out = dir->path() / "pulse.mp3";
        sound::test::run_ok({qb::test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                             fmt::format("aevalsrc=exprs='{}':s=44100:d=6", sound::test::click_expr(120)), "-c:a",
                             "libmp3lame", "-b:a", "128k", out.string()});
        return out;
    }();
    return file;
}

// An Openverse answer of one CC BY track by A. Singer served from the fake file host.
std::string openverse_track(std::string_view title, double duration_sec) {
    json track{{"id", "sea-1"},
               {"title", title},
               {"creator", "A. Singer"},
               {"license", "by"},
               {"license_version", "4.0"},
               {"license_url", "https://creativecommons.org/licenses/by/4.0/"},
               {"source", "jamendo"},
               {"foreign_landing_url", "https://www.jamendo.com/track/sea-1"},
               {"url", "https://prod-1.storage.jamendo.com/tracks/sea-1.mp3"},
               {"duration", static_cast<std::int64_t>(duration_sec * 1000)},
               {"tags", json::array({{{"name", "calm"}}, {{"name", "ambient"}}, {{"name", "instrumental"}}})},
               {"genres", json::array({"soundtrack"})}};
    return json{{"result_count", 1}, {"page_count", 1}, {"page_size", 20}, {"page", 1}, {"results", {track}}}.dump();
}

constexpr std::string_view no_archive_music = R"({"result_count":0,"results":[]})";

// The music search reaches Openverse, ccMixter and the track host through fake services on their
// real names (no music found unless a test serves some), and the composer is the cloud stand-in.
class SoundStage : public PipelineFixture<qb::test::StandinSuite> {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        if (HasFatalFailure()) return;
        sound::reset_music_search_pacing();
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (dir.path() / "llm-cache").c_str(), 1);
        // Signed out until a test signs in.
        session = std::make_shared<cloud::CloudSession>(credentials, standin->base_url(), cloud_clock.clock());
        cloud::install_cloud_session(session);
        archives.handle("GET", "/v1/audio/", [this](const qb::test::SeenRequest&) {
            std::lock_guard lock(served_mutex);
            auto reply = qb::test::FakeReply::json(openverse_answer);
            reply.delay = openverse_delay;
            return reply;
        });
        archives.on("GET", "/api/query", qb::test::FakeReply::json("[]"));
        archives.handle("GET", "/tracks/sea-1.mp3", [this](const qb::test::SeenRequest&) {
            std::lock_guard lock(served_mutex);
            return served_track ? qb::test::FakeReply::file(*served_track) : qb::test::FakeReply::text("", 404);
        });
        qb::test::lend_sfx_library(state->data_dir);
    }
    void TearDown() override {
        PipelineFixture::TearDown();
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
        sound::reset_music_search_pacing();
    }

    void sign_in() {
        auto started = cloud::cloud_auth_start(*session, "ada@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("ada@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
    }
    // Openverse finds the one track, served from `file` (none: the host answers 404).
    void serve_licensed(std::string_view title, double duration_sec, std::optional<fs::path> file) {
        std::lock_guard lock(served_mutex);
        openverse_answer = openverse_track(title, duration_sec);
        served_track = std::move(file);
    }
    // The bodies of the music jobs the stand-in was given, in order.
    std::vector<json> compositions() {
        std::vector<json> out;
        auto seen = standin->requests("/v1/ai/music");
        EXPECT_TRUE(seen);
        if (seen)
            for (const auto& r : *seen) out.push_back(json::parse(r["body"].get<std::string>()));
        return out;
    }
    fs::path music_dir_of(const std::string& id) { return production::production_dir(state->data_dir, id) / "music"; }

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
    // The effects of the sound-effect library the stage finds.
    static std::size_t library_size() {
        static const std::size_t size = [] {
            auto effects = sound::synthesize_sfx(qb::test::system_ffmpeg(), qb::test::shared_sfx_library());
            EXPECT_TRUE(effects) << effects.error().display();
            return effects ? effects->size() : 0;
        }();
        return size;
    }
    std::string summary_of(const std::string& id) {
        return production::find_stage_state(stored(id), "sound")->summary.value_or("");
    }

    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock clock;
    sound::test::CacheHome cache_home;
    qb::test::FakeService archives{
        {.tls = true, .hosts = {"api.openverse.org", "ccmixter.org", "prod-1.storage.jamendo.com"}}};
    std::mutex served_mutex;
    std::string openverse_answer{no_archive_music};
    std::optional<fs::path> served_track;
    std::chrono::milliseconds openverse_delay{0};
    std::shared_ptr<qb::test::MemoryCredentialStore> credentials = std::make_shared<qb::test::MemoryCredentialStore>();
    // The composer's job is waited for on a virtual clock.
    cloud::test::TestClock cloud_clock;
    std::shared_ptr<cloud::CloudSession> session;
    std::unique_ptr<StageRun> run;
};

constexpr std::string_view nothing_found_warning =
    "warn: Could not find music online (No licensed music matching the video's mood was found.) \u2013 a soft "
    "ambient bed is better than ill-fitting music.";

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

TEST_F(SoundStage, TheMusicSearchIsAskedForTheProductionsTypeDirectionArcLookAndLength) {
    auto p = production_with([](production::Production& p) {
        p.settings.music_direction = "sparse piano";
        p.storyboard->scenes.push_back(scene_of("sc3", 2.0, std::nullopt, "calm"));
        p.storyboard->scenes.push_back(scene_of("sc4", 2.0, std::nullopt, "tense"));
        p.storyboard->scenes.push_back(scene_of("sc5", 2.0, std::nullopt, ""));
        p.storyboard->scenes.push_back(scene_of("sc6", 2.0, std::nullopt, "calm"));
    });
    auto stage = run_of(p, "production");
    auto style = load_production_style(stage->ctx);
    ASSERT_TRUE(style) << style.error().display();

    auto request = licensed_music_request(p, *style, std::nullopt);
    EXPECT_EQ(request.production_id, p.id);
    EXPECT_EQ(request.video_type, "explainer");
    EXPECT_EQ(request.direction, "sparse piano");
    EXPECT_EQ(request.format, "light curious modern underscore, steady pulse");
    EXPECT_EQ(request.arc, (std::vector<std::string>{"calm", "tense", "calm"}));
    EXPECT_DOUBLE_EQ(request.needed_sec, 10.4 + 6 + 8 + 3);
    EXPECT_FALSE(request.style_bible);

    // Without a direction of the user's, the style's music mood; the look's texts from the bible,
    // its strings only; a bible that is no object gives none.
    p.settings.music_direction.reset();
    auto looked = licensed_music_request(
        p, *style,
        StyleBibleValue(json{{"medium", "film35"}, {"grade", "teal"}, {"fx", {"grain", 3, "halation"}}, {"music", 7}}));
    EXPECT_EQ(looked.direction, style->sound.music_direction);
    ASSERT_TRUE(looked.style_bible);
    EXPECT_EQ(looked.style_bible->medium, "film35");
    EXPECT_EQ(looked.style_bible->grade, "teal");
    EXPECT_EQ(looked.style_bible->fx, (std::vector<std::string>{"grain", "halation"}));
    EXPECT_EQ(looked.style_bible->music, "");
    EXPECT_FALSE(licensed_music_request(p, *style, StyleBibleValue(json::array({"film35"}))).style_bible);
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
    EXPECT_TRUE(archives.requests().empty()) << "the folder's track needs no search";
    EXPECT_EQ(summary_of(p.id), "Music: Custom: " + expected);
    EXPECT_EQ(statuses_of(after), "done done done done done done stale stale stale");
    EXPECT_TRUE(
        logged(fmt::format("info: Sound: music Custom: {}; {} SFX in the library, 0 requested by the storyboard",
                           expected, library_size())));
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
        // The licensed search's warning is the only one: the setting itself is not mentioned.
        std::vector<std::string> warnings;
        for (const auto& line : log())
            if (!line.starts_with("info:")) warnings.push_back(line);
        EXPECT_EQ(warnings, std::vector<std::string>{std::string(nothing_found_warning)});
        EXPECT_GE(archives.count("/v1/audio/"), 1u);
    }
}

TEST_F(SoundStage, AFolderWithoutMusicFallsThroughToLicensedMusicWithItsCredit) {
    qb::test::TempDir music;
    touch(music.path() / "cover.jpg");
    set_music_dir(music.path().string());
    serve_licensed("Sea Shanty", 120, pulse_track());
    auto p = production_with([](production::Production& p) {
        p.settings.music_direction = "sparse piano";
        p.storyboard->scenes.push_back(scene_of("sc3", 2.0, std::nullopt, "calm"));
        p.storyboard->scenes.push_back(scene_of("sc4", 2.0, std::nullopt, "tense"));
        p.storyboard->scenes.push_back(scene_of("sc5", 2.0, std::nullopt, ""));
        p.storyboard->scenes.push_back(scene_of("sc6", 2.0, std::nullopt, "calm"));
    });
    ASSERT_TRUE(run_stage(p.id));
    auto after = stored(p.id);
    // The track is downloaded into the production's own music folder.
    EXPECT_EQ(
        after.music_path,
        sound::music_target_path(music_dir_of(p.id), "https://prod-1.storage.jamendo.com/tracks/sea-1.mp3").string());
    ASSERT_TRUE(after.music_path);
    EXPECT_TRUE(fs::is_regular_file(*after.music_path));
    EXPECT_EQ(after.music_label, "\"Sea Shanty\" \u2013 A. Singer (CC BY 4.0, Jamendo via Openverse)");
    const std::string credit =
        "Music: \"Sea Shanty\" \u2013 A. Singer (CC BY 4.0, https://creativecommons.org/licenses/by/4.0/; jamendo, "
        "https://www.jamendo.com/track/sea-1)";
    EXPECT_EQ(after.music_credit, credit);
    // The credits text names the music it now plays.
    EXPECT_NE(std::find(after.credits.begin(), after.credits.end(), credit), after.credits.end());
    EXPECT_EQ(summary_of(p.id), "Music: " + after.music_label.value_or(""));
    EXPECT_EQ(archives.count("/tracks/sea-1.mp3"), 1u);
    // 120 s is longer than the 27.4 s needed: nothing is extended.
    for (const auto& line : log()) EXPECT_FALSE(line.starts_with("info: Music is ")) << line;

    // The next run that finds the folder's music leaves no credit of the old track behind.
    touch(music.path() / "own.flac");
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_FALSE(stored(p.id).music_credit);
    EXPECT_EQ(stored(p.id).music_label, "Custom: own.flac");
}

// A cancel while the music search waits on a slow archive, in a production run: no search is
// sent after it, the run ends "cancelled" within a second, and the stage is not done (a
// cancelled search is no search that found nothing, to be answered with the ambient bed).
TEST_F(SoundStage, ACancelDuringTheMusicSearchEndsTheRunCancelledWithinASecond) {
    openverse_delay = std::chrono::milliseconds(400);
    use_real_bodies({"sound"});
    start_workers();
    auto p = production_with(
        [](production::Production& p) { production::find_stage_state(p, "sound")->status = "pending"; });
    auto job = production::run_production(*state, p.id, std::string("sound"), std::string("sound"));
    ASSERT_TRUE(job) << job.error().display();
    auto searches = [&] { return archives.count("/v1/audio/") + archives.count("/api/query"); };
    ASSERT_TRUE(eventually([&] { return searches() >= 2; }));
    const auto sent_before = searches();
    auto cancel = cancel_and_time(job->id, "the music search");
    EXPECT_EQ(cancel.status, "cancelled");
    EXPECT_LT(cancel.took, std::chrono::milliseconds(1000));
    // The search in flight may have reached the archive as the cancel came; none after it.
    EXPECT_LE(searches(), sent_before + 1);
    auto after = stored(p.id);
    EXPECT_NE(production::find_stage_state(after, "sound")->status, "done");
    EXPECT_EQ(after.status, "cancelled");
    auto lines = log_of(job->id);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("warn: Could not find music online");
    })) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(SoundStage, ShortLicensedMusicIsExtendedOrKeptShortWithAWarning) {
    serve_licensed("Short", 40, pulse_track());
    // 47 s of silent scenes and 3 s after them.
    auto silent = [](production::Production& p) {
        p.storyboard = production::Storyboard{{scene_of("sc1", 20.0), scene_of("sc2", 27.0)}};
    };
    auto p = production_with(silent);
    ASSERT_TRUE(run_stage(p.id));
    auto downloaded =
        sound::music_target_path(music_dir_of(p.id), "https://prod-1.storage.jamendo.com/tracks/sea-1.mp3");
    auto extended = stored(p.id).music_path;
    ASSERT_TRUE(extended);
    EXPECT_EQ(fs::path(*extended).parent_path(), music_dir_of(p.id));
    EXPECT_NE(*extended, downloaded.string());
    EXPECT_TRUE(fs::path(*extended).filename().string().ends_with("50.m4a")) << *extended;
    // The archive said 40 s; whatever the file holds, the loop makes it longer.
    EXPECT_GT(sound::test::probe_duration(*extended), sound::test::probe_duration(downloaded) + 1.0);
    EXPECT_TRUE(logged("info: Music is 40 s long \u2013 smoothly extended to 50 s"));

    // A download that is no audio at all is still the only track found, and cannot be looped.
    qb::test::TempDir junk;
    ASSERT_TRUE(base::write_file_atomic(junk.path() / "junk.mp3", std::string(200'000, 'x')));
    serve_licensed("Short", 40, junk.path() / "junk.mp3");
    auto broken = production_with(silent);
    ASSERT_TRUE(run_stage(broken.id));
    EXPECT_EQ(stored(broken.id).music_path,
              sound::music_target_path(music_dir_of(broken.id), "https://prod-1.storage.jamendo.com/tracks/sea-1.mp3")
                  .string());
    auto lines = log();
    auto found = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& line) { return line.starts_with("warn: Could not extend"); });
    ASSERT_NE(found, lines.end());
    EXPECT_TRUE(found->starts_with("warn: Could not extend the music (Music loop failed: ")) << *found;
    EXPECT_TRUE(found->ends_with(") \u2013 it will end early")) << *found;
    EXPECT_EQ(summary_of(broken.id), "Music: \"Short\" \u2013 A. Singer (CC BY 4.0, Jamendo via Openverse)");
}

TEST_F(SoundStage, PremiumProductionsOfASignedInUserTryCustomMusicBeforeTheAmbientBed) {
    auto premium = [](production::Production& p) {
        p.settings.quality = "premium";
        p.storyboard->scenes[0].music_cue = "drums enter";
    };
    // Signed out: no composer.
    auto p = production_with(premium);
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_TRUE(logged(std::string(nothing_found_warning)));
    EXPECT_TRUE(compositions().empty());
    EXPECT_EQ(stored(p.id).music_label, ambient_label);

    sign_in();
    ASSERT_TRUE(run_stage(p.id));
    // The brief of the style's music mood, no direction of the user's, the video type's music
    // direction and the scene's cue, and the one tone; 19.4 s asked for as 20.
    std::vector<std::string> cues = {"light curious modern underscore, steady pulse", "drums enter"};
    std::vector<std::string> tones = {"calm"};
    auto brief =
        sound::build_music_prompt("modern cinematic hybrid pulse, punchy drums and risers", std::nullopt, cues, tones);
    auto sent = compositions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["prompt"], brief);
    EXPECT_EQ(sent[0]["durationSec"], 20.0);
    auto after = stored(p.id);
    EXPECT_EQ(after.music_path, sound::custom_music_path(music_dir_of(p.id), brief, 20).string());
    ASSERT_TRUE(after.music_path);
    EXPECT_GE(fs::file_size(*after.music_path), sound::min_custom_music_bytes);
    EXPECT_EQ(after.music_label, sound::custom_music_credit);
    EXPECT_FALSE(after.music_credit);

    // The composer fails for the next premium production.
    ASSERT_TRUE(standin->control(
        "POST", "/_standin/jobs/script",
        json{{"outcomes",
              {{{"outcome", "failed"}, {"errorCode", "provider_unavailable"}, {"errorMessage", "composer asleep"}}}}}));
    auto busy = production_with(premium);
    ASSERT_TRUE(run_stage(busy.id));
    EXPECT_EQ(stored(busy.id).music_label, ambient_label);
    auto lines = log();
    auto warned = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("warn: Could not generate custom music (");
    });
    ASSERT_NE(warned, lines.end());
    EXPECT_TRUE(warned->ends_with(") \u2013 an ambient bed will be used.")) << *warned;
    EXPECT_EQ(compositions().size(), 2u);

    // A balanced production never asks the composer.
    auto balanced = production_with();
    ASSERT_TRUE(run_stage(balanced.id));
    EXPECT_EQ(stored(balanced.id).music_label, ambient_label);
    EXPECT_EQ(compositions().size(), 2u);
}

TEST_F(SoundStage, TheAmbientBedTakesTheOldMusicsPlaceAndTheRequestedEffectsAreCounted) {
    auto p = production_with([](production::Production& p) {
        p.music_path = "/old/music.mp3";
        p.storyboard->scenes[0].sfx = {"whoosh", "hit", "riser"};
    });
    ASSERT_TRUE(run_stage(p.id));
    auto after = stored(p.id);
    ASSERT_TRUE(after.music_path);
    EXPECT_EQ(fs::path(*after.music_path).filename(), "ambient_drone.wav");
    EXPECT_EQ(after.music_label, ambient_label);
    EXPECT_EQ(summary_of(p.id), fmt::format("Music: {} \u00b7 3 sound effects", ambient_label));
    EXPECT_TRUE(logged(fmt::format("info: Sound: music {}; {} SFX in the library, 3 requested by the storyboard",
                                   ambient_label, library_size())));
}

TEST_F(SoundStage, OneRequestedEffectAndTheLibrarysFailure) {
    auto p = production_with([](production::Production& p) { p.storyboard->scenes[1].sfx = {"whoosh"}; });
    ASSERT_TRUE(run_stage(p.id));
    EXPECT_EQ(summary_of(p.id), fmt::format("Music: {} \u00b7 1 sound effect", ambient_label));

    // A library folder that cannot be made fails the stage with the file system's error.
    const auto folder = styles::sfx_library_dir(state->data_dir);
    fs::remove(folder);
    base::write_file_atomic(folder, "not a folder");
    auto failed = run_stage(p.id);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(failed.error().display().starts_with("File: ")) << failed.error().display();
}

// The sound-effect library as the program installs it: the online music search finds nothing
// on archives that answer with empty lists, so a balanced production ends on the ambient bed, a
// real file of the library.
TEST_F(SoundStage, ABalancedProductionOnTheRealLibraryEndsOnTheAmbientBed) {
    auto p = production_with();
    ASSERT_TRUE(run_stage(p.id));
    auto after = stored(p.id);
    EXPECT_EQ(after.music_label, ambient_label);
    EXPECT_TRUE(summary_of(p.id).starts_with(fmt::format("Music: {}", ambient_label))) << summary_of(p.id);
    EXPECT_GE(archives.count("/v1/audio/"), 3u);
    EXPECT_TRUE(logged(std::string(nothing_found_warning)));
    ASSERT_TRUE(after.music_path);
    EXPECT_EQ(fs::path(*after.music_path).filename(), "ambient_drone.wav");
    // The stage keeps its library in the data folder's sound-effect folder.
    EXPECT_EQ(fs::path(*after.music_path).parent_path().parent_path(), styles::sfx_library_dir(state->data_dir));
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
