// The licensed-music selection end to end: fake Openverse, ccMixter and file hosts on their real
// names, the cloud stand-in as the AI gateway, and real audio made by ffmpeg (a 120 BPM
// percussion loop that the pulse test accepts and a pad that it sets aside). Also the download
// walk over the candidates with its set-aside rule, and the AI pick's answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "db/db.hpp"
#include "http/http.hpp"
#include "llm/llm.hpp"
#include "settings/settings.hpp"
#include "sound/licensed_music.hpp"
#include "sound/sound.hpp"
#include "sound/sound_fixture.hpp"
#include "support/case_file.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/memory_credential_store.hpp"
#include "test_paths.hpp"
#include "voice/voice.hpp"

namespace qb::sound {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qb::test::FakeReply;
using qb::test::FakeService;

// The two tracks every test downloads, made once per run: six seconds each, as MP3.
struct MusicAudio {
    // The tests expect a pulse in `loop` and none in `pad`. A change to either sound shifts the
    // expected log lines, skip lists and winners in both suites below.
    fs::path loop;
    fs::path pad;
};

// Both statics are set up on the first call and shared by all later ones. `dir` has to come before
// `audio`, whose initialiser writes into it. It is allocated with new and not deleted, so no
// destructor at exit takes the folder from under the paths handed out. In the selection tests the
// first call may come from inside a file handler, and the language makes that initialisation safe
// across threads.
const MusicAudio& music_audio() {
    static const auto* dir = new qb::test::TempDir();
    static const MusicAudio audio = [] {
        MusicAudio made{dir->path() / "loop.mp3", dir->path() / "pad.mp3"};
        auto encode = [](const std::string& expr, const fs::path& out) {
            // The expression sits in single quotes because a comma or colon in it would otherwise
            // be read by ffmpeg's filter syntax as a separator. Six seconds at 128 kbit/s come to
            // about 96 kB, nowhere near the 4-byte body that a later test expects to be refused as
            // too small.
            test::run_ok({qb::test::system_ffmpeg().string(), "-v", "error", "-y", "-f", "lavfi", "-i",
                          fmt::format("aevalsrc=exprs='{}':s=44100:d=6", expr), "-c:a", "libmp3lame", "-b:a", "128k",
                          out.string()});
        };
        encode(test::click_expr(120), made.loop);
        // Three steady tones with no attacks give the beat analysis nothing to lock on to. The
        // amplitudes add up to 0.65 at most, so the sum cannot clip and bring in distortion of its
        // own.
        encode("0.25*sin(2*PI*220*t)+0.2*sin(2*PI*277.18*t)+0.2*sin(2*PI*329.63*t)", made.pad);
        return made;
    }();
    return audio;
}

// A function that returns a value cannot use ASSERT, so a missing fixture is recorded as a failure
// and the caller goes on with empty text.
std::string fixture_text(std::string_view name) {
    auto text = base::read_file(fs::path(qb::test::fixtures_dir) / "sound" / "music" / std::string(name));
    EXPECT_TRUE(text) << name;
    return text.value_or("");
}

// The whole line has to match; a line that merely contains the text does not count.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Used only as the message of a failing check, so that the full log shows up next to it.
std::string all_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// ---------------------------------------------------------------- the download walk

class MusicFetchItest : public test::SoundItest {
protected:
    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock clock;
    FakeService files{{.tls = true, .hosts = {"prod-1.storage.jamendo.com"}}};
    fs::path folder = temp.path() / "music";
    settings::AppSettings settings;
    std::vector<std::string> lines;
    // The view is copied into a string of its own, because the text behind it need not outlive the
    // call.
    MusicLog log = [this](std::string_view line) { lines.emplace_back(line); };

    void SetUp() override {
        files.on("GET", "/tracks/loop.mp3", FakeReply::file(music_audio().loop));
        files.on("GET", "/tracks/pad.mp3", FakeReply::file(music_audio().pad));
        files.on("GET", "/tracks/gone.mp3", FakeReply::text("", 404));
    }
    // A candidate whose file is served as `kind` ("loop", "pad" or "gone"); `n` keeps addresses apart.
    MusicCandidate track(std::string title, std::string_view kind, int n = 0) {
        // `id` is copied from `title` before the title is moved away; the other way round it would
        // be built from a moved-from string. A non-zero `n` adds a query such as "?n=2", which
        // changes the address, and with it the target in the folder, but still reaches the same
        // served file.
        MusicCandidate c;
        c.id = title;
        c.title = std::move(title);
        c.source = "jamendo";
        c.url = files.url(fmt::format("/tracks/{}.mp3", kind)) + (n ? fmt::format("?n={}", n) : "");
        return c;
    }
};

TEST_F(MusicFetchItest, TheFirstTrackWithAPulseWinsAfterAFailedDownloadAndAPadSetAside) {
    // The test audio is checked on its own first, so an ffmpeg or analysis problem fails here and
    // not as a puzzling result of the walk. The && keeps an empty analysis from being
    // dereferenced.
    ASSERT_TRUE(analyze_beats(ffmpeg, music_audio().loop) &&
                has_clear_pulse(*analyze_beats(ffmpeg, music_audio().loop)));
    ASSERT_TRUE(analyze_beats(ffmpeg, music_audio().pad) &&
                !has_clear_pulse(*analyze_beats(ffmpeg, music_audio().pad)));

    // One candidate for each outcome, in the order the walk meets them: a 404, a file without a
    // pulse, the winner, and one that must not be reached. The last has a different address from
    // "Loop", so a download of it could not pass for a reuse of the winner's file.
    std::vector<MusicCandidate> list = {track("Gone", "gone"), track("Pad", "pad"), track("Loop", "loop"),
                                        track("Never", "loop", 2)};
    auto fetched = fetch_music_tracks(list, folder, settings, log);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(fetched->candidate.title, "Loop");
    EXPECT_EQ(fetched->path, music_target_path(folder, list[2].url));
    EXPECT_TRUE(fs::is_regular_file(fetched->path));
    // The two kinds of skip are told apart by the text: a failed download leaves the bare title, a
    // track set aside gets "(no pulse)" after it.
    EXPECT_EQ(fetched->skipped, (std::vector<std::string>{"Gone", "Pad (no pulse)"}));
    ASSERT_EQ(lines.size(), 3u) << all_lines(lines);
    EXPECT_EQ(lines[0],
              "Music \"Gone\" (Jamendo via Openverse) could not be downloaded (Music download: HTTP 404 \u2013 not "
              "found) \u2013 trying the next one");
    // Only the start and the end of the line are checked, since the exact confidence depends on
    // the decoder and the analysis. The "0." still requires a value below one.
    EXPECT_TRUE(lines[1].starts_with("Music \"Pad\": no clear regular pulse (tempo confidence 0.")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(") \u2013 the cut could not follow it, trying the next candidate")) << lines[1];
    EXPECT_EQ(lines[2], "Music \"Loop\": steady pulse 120 BPM \u2013 the cut can sit on the beat");
    EXPECT_EQ(files.count("/tracks/loop.mp3"), 1u);

    // Again: every file is already in the folder, so only the missing one is asked for.
    lines.clear();
    auto again = fetch_music_tracks(list, folder, settings, log);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, fetched->path);
    EXPECT_EQ(files.count("/tracks/loop.mp3"), 1u);
    EXPECT_EQ(files.count("/tracks/pad.mp3"), 1u);
    // A failed download leaves nothing to reuse and is not remembered, so each walk asks for it
    // again: one request per call, two in all.
    EXPECT_EQ(files.count("/tracks/gone.mp3"), 2u);
}

TEST_F(MusicFetchItest, AtMostThreeTracksWithoutAPulseAreSetAsideAndTheFirstWinsWhenNothingBetterComes) {
    std::vector<MusicCandidate> four = {track("P1", "pad", 1), track("P2", "pad", 2), track("P3", "pad", 3),
                                        track("P4", "pad", 4)};
    // P1 to P3 use up the three places for tracks set aside, so P4 is taken although it is the
    // same pad. It gets no line of its own, which is why three lines are expected and not four.
    auto fourth = fetch_music_tracks(four, folder, settings, log);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->candidate.title, "P4");
    EXPECT_EQ(fourth->skipped, (std::vector<std::string>{"P1 (no pulse)", "P2 (no pulse)", "P3 (no pulse)"}));
    EXPECT_EQ(lines.size(), 3u) << all_lines(lines);

    lines.clear();
    // Two pads stay under the limit of three, so here the walk reaches the end of the list and
    // falls back to the first one set aside. `skipped` then names only the failed download:
    // neither P1, which won after all, nor P2 is listed.
    std::vector<MusicCandidate> three = {track("P1", "pad", 1), track("Gone", "gone"), track("P2", "pad", 2)};
    auto first = fetch_music_tracks(three, folder, settings, log);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->candidate.title, "P1");
    EXPECT_EQ(first->path, music_target_path(folder, three[0].url));
    EXPECT_EQ(first->skipped, (std::vector<std::string>{"Gone"}));
    EXPECT_EQ(lines.back(), "Music: none of the candidates has a clear pulse \u2013 keeping the best-fitting one");
}

TEST_F(MusicFetchItest, WithoutFfmpegTheFirstDownloadIsKeptAndWithoutAnyDownloadTheLastErrorIsReported) {
    // With no ffmpeg at this path the pulse cannot be judged. The walk then takes the first file
    // it gets, even a pad, and logs nothing about it.
    settings.ffmpeg_path = (temp.path() / "no-such" / "ffmpeg").string();
    auto unchecked = fetch_music_tracks(std::vector{track("Pad", "pad"), track("Loop", "loop")}, folder, settings, log);
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(unchecked->candidate.title, "Pad");
    EXPECT_TRUE(unchecked->skipped.empty());
    EXPECT_TRUE(lines.empty());

    // The four bytes of "tiny" are the "4 B" in the expected error. "Gone" fails first with a 404,
    // so seeing the size error shows that the last failure is the one reported. An empty list has
    // no last failure and gets the general message.
    files.on("GET", "/tracks/small.mp3", FakeReply::bytes("tiny"));
    auto failed =
        fetch_music_tracks(std::vector{track("Gone", "gone"), track("Small", "small")}, folder, settings, log);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "suspiciously small file (4 B)");
    EXPECT_EQ(fetch_music_tracks({}, folder, settings, log).error().display(), "Failed to download the music.");
}

// ---------------------------------------------------------------- the whole selection

class MusicSelectionItest : public qb::test::StandinSuite {
protected:
    void SetUp() override {
        StandinSuite::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before `standin` is used.
        if (HasFatalFailure()) return;
        // The pacing is reset here and again in TearDown, so that searches of one test do not
        // affect the timing of the next.
        reset_music_search_pacing();
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (temp.path() / "llm-cache").c_str(), 1);
        // The old value is copied before setenv replaces it, as the pointer from getenv may not
        // survive that. If the variable was not set, the optional stays empty and TearDown removes
        // the variable instead of leaving it as an empty string.
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home = old;
        ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
        // This comes after the change of XDG_DATA_HOME, so that the library goes under the test's
        // own folder, and the folder must exist before the database file can be created in it.
        fs::create_directories(voice::app_data_dir());
        ASSERT_TRUE(db::open_library_db(voice::app_data_dir() / "library.db"));

        session = std::make_shared<cloud::CloudSession>(store, standin->base_url(), cloud_clock.clock());
        ASSERT_TRUE(cloud::cloud_auth_start(*session, "music@example.com"));
        auto code = standin->latest_code("music@example.com");
        ASSERT_TRUE(code);
        ASSERT_TRUE(cloud::cloud_auth_verify(*session, *code));
        cloud::install_cloud_session(session);
        cloud::set_cloud_scope(cloud::CloudCallScope{"job-music", "balanced", std::nullopt});
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));

        // The production id is the seed of the search plan. Another id can change which queries
        // come first, and with them the fixtures' places and the expected titles. The request has
        // to be complete before serve_archives() at the end, which builds the plan from it.
        request.production_id = "prod-mystery-1";
        request.video_type = "mystery";
        request.format = "Mystery: a low, patient pulse under the narrator.";
        request.arc = {"calm", "uneasy", "tense"};
        request.needed_sec = 90;
        serve_archives();
    }
    void TearDown() override {
        // The scope and the session are installed globally and would otherwise stay in force for
        // the next test.
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
        if (old_data_home)
            ::setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        reset_music_search_pacing();
    }

    // The plan's first three Openverse searches get an answer each, the others none; the first
    // ccMixter query gets uploads, a second one an empty body. The track files are served in the
    // order they are first asked for: the first is missing, the second is the pad, the rest the loop.
    void serve_archives() {
        // The plan is built with the same functions and the same seed as the selection uses, so
        // the answers can be keyed by the exact addresses it will ask for. A change to the
        // planning moves both sides together.
        auto moods = choose_music_moods(request, {});
        plan = plan_music_searches(moods.profiles, music_seed(request.production_id));
        const std::string_view fixtures[] = {"openverse-mystery.json", "openverse-tension.json", "openverse-dark.json"};
        for (std::size_t i = 0; i < plan.openverse.size(); ++i)
            openverse_answers[target_of(openverse_audio_url(plan.openverse[i]))] =
                i < 3 ? fixture_text(fixtures[i]) : fixture_text("openverse-empty.json");
        api.handle("GET", "/v1/audio/", [this](const qb::test::SeenRequest& r) {
            // The key is rebuilt as path plus query and must equal target_of() of the planned
            // address character for character. A search outside the plan, such as a page-1 repeat
            // of an empty later page, finds no entry and gets the empty answer.
            auto it = openverse_answers.find("/v1/audio/?" + r.query);
            return FakeReply::json(it != openverse_answers.end() ? it->second : fixture_text("openverse-empty.json"));
        });
        auto first_tag = plan.ccmixter.at(0).tag;
        api.handle("GET", "/api/query", [first_tag](const qb::test::SeenRequest& r) {
            // The "&" after the tag makes it match only as the end of the tag list: "dark" must
            // not also match a query for "dark_ambient". The tag is captured by value because the
            // handler is called long after this function has returned.
            if (r.query.find("instrumental," + first_tag + "&") != std::string::npos)
                return FakeReply::json(fixture_text("ccmixter-dark.json"));
            return FakeReply::json("  ");
        });
        for (const auto* name : {"openverse-mystery.json", "openverse-tension.json", "openverse-dark.json"}) {
            auto answer = Json::parse(fixture_text(name));
            // Every result gets a handler, also those the selection should reject, so a wrongly
            // accepted track shows up in `file_requests`.
            for (const auto& item : answer["results"]) serve_file(target_of(item["url"].get<std::string>()));
        }
        serve_file("/content/nightowl/nightowl_-_Cold_Archive.mp3");
    }
    void serve_file(const std::string& path) {
        api.handle("GET", path, [this](const qb::test::SeenRequest& r) {
            // Giving out the role and recording the request happen under one lock, so simultaneous
            // requests cannot take the same role.
            std::lock_guard lock(files_mutex);
            // The size is read before the insertion, so new paths get 0, 1, 2 and so on, while a
            // known path keeps its number. With /tracks/ov-m1.mp3, ov-m3 and ov-t3 asked for in
            // that order, the first is 0 and stays a 404 on every later request, the second is 1
            // and gets the pad, the third is 2 and gets the loop.
            auto role = file_roles.try_emplace(r.path, file_roles.size()).first->second;
            file_requests.push_back(r.path);
            if (role == 0) return FakeReply::text("", 404);
            return FakeReply::file(role == 1 ? music_audio().pad : music_audio().loop);
        });
    }
    static std::string target_of(const std::string& url) {
        auto parsed = http::parse_url(url);
        return parsed ? parsed->target : std::string();
    }

    void queue_pick(int index, std::string reason) {
        // The index counts from zero in the list shown to the AI. The purpose must be the one the
        // music pick sends, which the last test checks to be "director".
        ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers",
                                     Json{{"purpose", "director"}, {"json", {{"index", index}, {"reason", reason}}}}));
    }
    // The bodies of the text requests the stand-in received, in order.
    std::vector<Json> sent_llm() {
        std::vector<Json> out;
        auto log = standin->requests("/v1/ai/llm");
        if (log)
            for (const auto& r : *log)
                if (r["method"] == "POST") out.push_back(Json::parse(r["body"].get<std::string>()));
        return out;
    }
    // The titles of the candidate lines the AI was shown first, in order.
    std::vector<std::string> prompted_titles() {
        std::vector<std::string> titles;
        auto sent = sent_llm();
        if (sent.empty()) return titles;
        std::string text = sent[0]["parts"][0]["text"];
        // Each candidate line starts with "#", and its title runs from the first quote to the
        // quote followed by " by ". Searching for that longer ending keeps a quote inside a title
        // from cutting it short.
        for (std::size_t at = text.find("\n#"); at != std::string::npos; at = text.find("\n#", at + 1)) {
            auto open = text.find('"', at);
            auto close = text.find("\" by ", open + 1);
            titles.push_back(text.substr(open + 1, close - open - 1));
        }
        return titles;
    }
    // Counts searches only and leaves out file downloads, so the cache of searches can be checked
    // apart from the files in the folder.
    std::size_t archive_requests() const { return api.count("/v1/audio/") + api.count("/api/query"); }
    MusicRequest request_with(double needed) const {
        // Works on a copy, so that a prompt can be rebuilt for an earlier length after `request`
        // has moved on to another.
        auto copy = request;
        copy.needed_sec = needed;
        return copy;
    }
    Result<MusicChoice> choose() {
        return choose_licensed_music(settings, request, music_dir,
                                     [this](std::string_view l) { lines.emplace_back(l); });
    }

    qb::test::CleanHttpSeam seam;
    test::CacheHome cache;
    qb::test::TempDir temp;
    qb::test::FakeClock clock;
    FakeService api{{.tls = true, .hosts = {"api.openverse.org", "ccmixter.org", "prod-1.storage.jamendo.com"}}};
    std::map<std::string, std::string> openverse_answers;
    std::mutex files_mutex;
    std::map<std::string, std::size_t> file_roles;
    std::vector<std::string> file_requests;
    MusicSearchPlan plan;
    std::optional<std::string> old_data_home;
    std::shared_ptr<qb::test::MemoryCredentialStore> store = std::make_shared<qb::test::MemoryCredentialStore>();
    cloud::test::TestClock cloud_clock;
    std::shared_ptr<cloud::CloudSession> session;
    settings::AppSettings settings;
    MusicRequest request;
    // The initialiser uses `temp`, which therefore has to be declared before it.
    fs::path music_dir = temp.path() / "production" / "music";
    std::vector<std::string> lines;
};

TEST_F(MusicSelectionItest, AMysteryProductionGetsTheLoopAfterTheAIsMissingPickAndAPadWithoutPulse) {
    // Index 3 is the fourth title shown, "Enigma Corridor". The second copy is there in case the
    // second selection asks the AI again.
    queue_pick(3, "Its suspense and low pulse sit under a mystery.");
    queue_pick(3, "Its suspense and low pulse sit under a mystery.");
    auto chosen = choose();
    ASSERT_TRUE(chosen) << chosen.error().display() << "\n" << all_lines(lines);

    // The plan's searches, in order, each once, with the page-1 repeats of empty later pages.
    std::vector<std::string> asked;
    for (const auto& r : api.requests())
        if (r.path == "/v1/audio/") asked.push_back("/v1/audio/?" + r.query);
    ASSERT_GE(asked.size(), plan.openverse.size());
    std::size_t at = 0;
    // `at` only moves forward, so the planned searches must appear in their order, while extra
    // requests in between are passed over. A planned search that is missing or out of order runs
    // `at` to the end and fails.
    for (const auto& q : plan.openverse) {
        while (at < asked.size() && asked[at] != target_of(openverse_audio_url(q))) ++at;
        EXPECT_LT(at, asked.size()) << "not asked: " << openverse_audio_url(q);
    }

    // Twelve ranked candidates were shown to the AI; its pick, the fourth, was tried first.
    auto titles = prompted_titles();
    ASSERT_EQ(titles.size(), 12u) << all_lines(lines);
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 4),
              (std::vector<std::string>{"Strange Signals", "Thriller Pulse", "Tense Horizon", "Enigma Corridor"}));
    EXPECT_EQ(
        lines.at(0),
        "Music \u2013 mood: tense + mysterious + dark ambient (video type mystery); excluded 0 tracks from recent "
        "videos");
    EXPECT_TRUE(has_line(lines, "Openverse Jamendo \"dark atmosphere\" (p. 2): 0 usable")) << all_lines(lines);
    EXPECT_TRUE(has_line(lines, "ccMixter \"dark\": 1 usable")) << all_lines(lines);
    EXPECT_TRUE(has_line(lines,
                         "Music \u2013 12 candidates, best: \"Strange Signals\" 120 s (12.6), \"Thriller Pulse\" 110 s "
                         "(11.9), \"Tense Horizon\" 130 s (11.9), \"Enigma Corridor\" 150 s (11.8), \"Night Movement\" "
                         "100 s (11.2); rejected: 0 already used in past videos, 3 with vocals, 2 short clips/sound "
                         "effects, 0 off-mood, 2 with an unsuitable license"))
        << all_lines(lines);
    // The pick moves to the front and the others keep their ranking: "Enigma Corridor" first, then
    // "Strange Signals" and "Thriller Pulse". By order of request they get the 404, the pad and
    // the loop.
    EXPECT_EQ(file_requests, (std::vector<std::string>{"/tracks/ov-m1.mp3", "/tracks/ov-m3.mp3", "/tracks/ov-t3.mp3"}));
    auto tail = std::vector<std::string>(lines.end() - 4, lines.end());
    EXPECT_EQ(tail[0],
              "Music \"Enigma Corridor\" (Jamendo via Openverse) could not be downloaded (Music download: HTTP 404 "
              "\u2013 not found) \u2013 trying the next one");
    EXPECT_TRUE(tail[1].starts_with("Music \"Strange Signals\": no clear regular pulse (tempo confidence ")) << tail[1];
    EXPECT_EQ(tail[2], "Music \"Thriller Pulse\": steady pulse 120 BPM \u2013 the cut can sit on the beat");
    // The other candidates are listed in the order of the walk and not by score, so the AI's pick
    // with 11.8 stands ahead of "Strange Signals" with 12.6.
    EXPECT_EQ(tail[3],
              "Selected music: \"Thriller Pulse\" \u2013 Iron Delta (CC BY 4.0, Jamendo via Openverse, 110 s). Mood: "
              "tense (query \"suspense\"). Reason: AI: Its suspense and low pulse sit under a mystery. (earlier picks "
              "skipped \u2013 not downloadable or without a pulse: Enigma Corridor, Strange Signals (no pulse)). Other "
              "candidates: \"Enigma Corridor\" (score 11.8), \"Strange Signals\" (score 12.6), \"Tense Horizon\" "
              "(score 11.9).");
    EXPECT_EQ(chosen->label, "\"Thriller Pulse\" \u2013 Iron Delta (CC BY 4.0, Jamendo via Openverse)");
    EXPECT_EQ(chosen->credit,
              "Music: \"Thriller Pulse\" \u2013 Iron Delta (CC BY 4.0, https://creativecommons.org/licenses/by/4.0/; "
              "jamendo, https://www.jamendo.com/track/ov-t3)");
    // This is the length given by the archive; the file served here lasts only six seconds.
    EXPECT_EQ(chosen->duration_sec, 110.0);
    EXPECT_EQ(chosen->path, music_target_path(music_dir, "https://prod-1.storage.jamendo.com/tracks/ov-t3.mp3"));

    EXPECT_EQ(chosen->path.parent_path(), music_dir);
    auto history = read_music_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].production, "prod-mystery-1");
    // The time cannot be known in advance, so the entry's own value is put into the expected one
    // and the next check looks at its form. The moods are stored by their keys, unlike the words
    // in the log line.
    EXPECT_EQ(history[0], (MusicHist{"ov-t3", "https://prod-1.storage.jamendo.com/tracks/ov-t3.mp3", "Thriller Pulse",
                                     "Iron Delta", "tension+mystery+dark_ambient", "prod-mystery-1", history[0].at}));
    EXPECT_TRUE(history[0].at.ends_with("+00:00")) << history[0].at;

    // A second selection: every search from the cache, the files from the folder; only the AI's
    // missing pick is asked for again, and it still is not there.
    auto searched = archive_requests();
    auto asked_files = file_requests.size();
    auto listing = [this] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(music_dir)) names.insert(entry.path().filename().string());
        return names;
    };
    // Taken before the second run, so that the comparison shows any file it adds, leaves behind or
    // removes.
    auto before = listing();
    lines.clear();
    auto again = choose();
    ASSERT_TRUE(again) << again.error().display() << "\n" << all_lines(lines);
    EXPECT_EQ(again->path, chosen->path);
    EXPECT_EQ(again->label, chosen->label);
    EXPECT_EQ(archive_requests(), searched);
    ASSERT_EQ(file_requests.size(), asked_files + 1);
    EXPECT_EQ(file_requests.back(), file_requests.front());
    EXPECT_EQ(listing(), before);
    // Choosing again for the same production adds no second entry, and its own earlier entry does
    // not rule the track out: the same path came back.
    EXPECT_EQ(read_music_history().size(), 1u);
}

TEST_F(MusicSelectionItest, SignedOutTheRankedOrderStandsWithTheDefaultReason) {
    // Replaces the signed-in session from SetUp by one with a fresh credential store that has not
    // been through the sign-in.
    cloud::install_cloud_session(std::make_shared<cloud::CloudSession>(
        std::make_shared<qb::test::MemoryCredentialStore>(), standin->base_url(), cloud_clock.clock()));
    auto chosen = choose();
    ASSERT_TRUE(chosen) << chosen.error().display() << "\n" << all_lines(lines);
    EXPECT_TRUE(sent_llm().empty());
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("AI")) << line;
    ASSERT_FALSE(lines.empty());
    // With no pick to move forward, the ranking alone sets the order of requests. "Strange
    // Signals" now gets the 404 and "Thriller Pulse" the pad, so the third in rank wins, and the
    // reason names mood and length instead of the AI.
    EXPECT_EQ(lines.back(),
              "Selected music: \"Tense Horizon\" \u2013 Iron Delta (CC BY 4.0, Jamendo via Openverse, 130 s). Mood: "
              "tense (query \"suspense\"). Reason: best match for the \"tense\" mood and length (earlier picks skipped "
              "\u2013 not downloadable or without a pulse: Strange Signals, Thriller Pulse (no pulse)). Other "
              "candidates: \"Strange Signals\" (score 12.6), \"Thriller Pulse\" (score 11.9), \"Enigma Corridor\" "
              "(score 11.8).");
}

TEST_F(MusicSelectionItest, TheAIsAnswersKeepChooseOrRejectTheCandidates) {
    std::vector<MusicCandidate> three(3);
    for (int i = 0; i < 3; ++i) {
        three[i].title = fmt::format("Track {}", i);
        three[i].duration_sec = 100;
    }
    auto moods = std::vector<MoodProfile>{mood_profile("mystery")};
    auto log = [this](std::string_view l) { lines.emplace_back(l); };
    auto ask = [&](double needed) {
        // Each call uses another length, 61 to 64, so that no two requests are the same and a
        // remembered answer cannot stand in for a new one. The count of four sent requests below
        // depends on this.
        request.needed_sec = needed;
        return pick_music_with_ai(three, moods, request, log);
    };

    // An index of -1 turns down the whole list. It comes back as an error, unlike an unusable
    // index, which only leaves the choice open.
    queue_pick(-1, "Everything here is too cheerful.");
    auto rejected = ask(61);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().display(), "None of the tracks found fits the video's mood.");
    EXPECT_EQ(lines.back(),
              "AI: no track fits the mood (Everything here is too cheerful.) \u2013 using an ambient bed instead");

    lines.clear();
    // Three candidates have the indexes 0 to 2, so 3 is just past the end. The call still
    // succeeds, with nothing chosen and nothing logged.
    queue_pick(3, "Beyond the list.");
    auto beyond = ask(62);
    ASSERT_TRUE(beyond);
    EXPECT_FALSE(beyond->chosen);
    EXPECT_TRUE(lines.empty());

    // 2.0 is a floating-point number in JSON, not an integer. It is not read as 2: the pick counts
    // as made, but with index 0, and the reason is kept.
    ASSERT_TRUE(standin->control("POST", "/_standin/llm/answers",
                                 Json{{"purpose", "director"}, {"json", {{"index", 2.0}, {"reason", "Fraction."}}}}));
    auto fraction = ask(63);
    ASSERT_TRUE(fraction);
    EXPECT_TRUE(fraction->chosen);
    EXPECT_EQ(fraction->index, 0u);
    EXPECT_EQ(fraction->reason, "Fraction.");

    // The reason may be left out; the pick then stands with an empty one.
    ASSERT_TRUE(
        standin->control("POST", "/_standin/llm/answers", Json{{"purpose", "director"}, {"json", {{"index", 1}}}}));
    auto silent = ask(64);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->index, 1u);
    EXPECT_EQ(silent->reason, "");

    // What the AI was asked: the role's purpose, the schema, the token limit and the user text.
    auto sent = sent_llm();
    ASSERT_EQ(sent.size(), 4u);
    // The first request came from ask(61). By now `request` holds 64, so the expected text is
    // built from a copy with 61.
    const auto& body = sent[0];
    EXPECT_EQ(body["purpose"], "director");
    EXPECT_EQ(body["schema"], music_pick_schema());
    EXPECT_EQ(body["maxTokens"], 1500);
    EXPECT_EQ(body["system"], std::string(music_pick_system_text));
    EXPECT_EQ(body["parts"][0]["text"], music_pick_user_text(three, moods, request_with(61)));
}

}  // namespace
}  // namespace qb::sound
