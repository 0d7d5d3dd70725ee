// The build step's gatherings on fake services: B-roll from a stock source on its own host name
// with the cloud stand-in as the picture editor (its own judgement, and a queued 69 that
// downloads nothing), a cue whose file is there never searched again, a cancel between cues;
// the music bed from fake Openverse and ccMixter hosts, looped to the edit and credited; and the
// production record of a first and a later build.
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/asset_search.hpp"
#include "autoedit/build_step.hpp"
#include "autoedit/store.hpp"
#include "base/base.hpp"
#include "cloud/cloud.hpp"
#include "cloud/test_clock.hpp"
#include "db/db.hpp"
#include "llm/llm.hpp"
#include "production/store.hpp"
#include "settings/settings.hpp"
#include "sound/licensed_music.hpp"
#include "state/app_state.hpp"
#include "standin_fixture.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "voice/voice.hpp"

namespace qb::autoedit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeReply;

// Runs ffmpeg to make a file; answers its bytes.
std::string made_media(const fs::path& file, std::vector<std::string> args) {
    std::vector<std::string> argv = {test::system_ffmpeg().string(), "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    // ffmpeg applies output options to the file named after them, so the file must come last.
    argv.push_back(file.string());
    auto out = platform::run_process({.argv = argv}, std::chrono::seconds(60));
    // EXPECT is used because ASSERT cannot return from a function that gives a value. After a
    // failed run the caller still goes on, with an empty string if no file can be read.
    EXPECT_TRUE(out && out->exit.success()) << (out ? out->stderr_text : out.error().display());
    return base::read_file(file).value_or("");
}

// Sixteen words, one every half second, each 0.4 s long. The cue over words 2 to 7 that the tests
// use therefore runs from 1.0 to 3.9 s, and the last word ends at 7.9 s, inside the 8 s duration.
Transcript coffee_transcript() {
    Transcript t;
    t.language = "en";
    const char* texts[] = {"Today",  "we",  "roast", "coffee", "beans", "in",    "a",    "pan.",
                           "Then",   "we",  "grind", "them",   "and",   "brew.", "Easy", "enough."};
    for (std::uint64_t k = 0; k < std::size(texts); ++k)
        t.words.push_back(Word{k, texts[k], 0.5 * k, 0.5 * k + 0.4, WordKind::word});
    t.duration = 8.0;
    return t;
}

// Puts fakes around the build step: a search table answering from `stock`, two HTTPS hosts serving
// one clip and one thumbnail, and a log. A test fills `stock`, makes a project with project_with,
// takes a context and runs the step, then looks at the plan, the log and the requests that
// arrived.
class BuildStepItest : public standin_fixture::AutoEditStandinTest {
protected:
    BuildStepItest() : AutoEditStandinTest("job-build") {}
    void SetUp() override {
        AutoEditStandinTest::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function, so the failure
        // has to be asked for here before its state is used.
        if (HasFatalFailure()) return;

        // The stock source (in the encyclopedia's slot, which a signed-out search and one without a
        // key ask for video): the candidates listed for the query; the other sources find nothing.
        saved_sources = assets::asset_search_sources();
        // The sources are set outside this object, so they are saved first and put back in
        // TearDown.
        assets::update_asset_search_sources([this](assets::AssetSearchSources& s) {
            auto none = [](const assets::ProviderQuery&) -> Result<std::vector<assets::AssetCandidate>> {
                return std::vector<assets::AssetCandidate>{};
            };
            // These sources answer with an empty list and not with an error, so a search sees
            // nothing found, not a failing service.
            s.pexels = s.pixabay = s.openverse = s.nasa = s.archive = s.youtube = none;
            s.wikimedia = [this](const assets::ProviderQuery& q) -> Result<std::vector<assets::AssetCandidate>> {
                // The lock covers `stock` and the list of queries in case searches run on other
                // threads. The tests read both without it, after the step has returned.
                std::lock_guard lock(mutex);
                stock_queries.push_back(q);
                // Indexing makes an empty entry for an unknown query, so a query no test has
                // listed finds nothing. The copy leaves the listed candidates untouched when the
                // query is filled in below.
                auto found = stock[q.query];
                for (auto& c : found) c.query = q.query;
                return found;
            };
        });
        // A real three-second H.264 clip, so that whatever inspects the download finds a readable
        // video. The length a search reports is set separately in candidate().
        clip_bytes = made_media(temp.path() / "beans.mp4", {"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=3", "-c:v",
                                                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        thumb_bytes = made_media(temp.path() / "beans.jpg", {"-f", "lavfi", "-i", "testsrc=s=320x180", "-frames:v", "1"});
        // One path serves each candidate: they differ only in the query string, so counting
        // requests for this path counts the downloads of all of them together.
        videos.on("GET", "/beans.mp4", FakeReply::bytes(clip_bytes));
        images.on("GET", "/beans.jpg", FakeReply::bytes(thumb_bytes));
    }
    void TearDown() override {
        // The search lambdas hold `this`, so they must be replaced before the fixture is
        // destroyed.
        assets::update_asset_search_sources([this](assets::AssetSearchSources& s) { s = saved_sources; });
        AutoEditStandinTest::TearDown();
    }
    void sign_in() { AutoEditStandinTest::sign_in("build@example.com"); }

    // Makes a search result such as "wikimedia:video:roast". A test chooses the kind and the
    // length, which decide whether the clip can fill a cue; no length means that the source did
    // not tell it.
    assets::AssetCandidate candidate(std::string key, std::string kind, std::optional<double> seconds,
                                     std::string title, std::string provider = "wikimedia") {
        assets::AssetCandidate c;
        // The id is put together before provider and kind are moved away.
        c.id = fmt::format("{}:{}:{}", provider, kind, key);
        c.provider = std::move(provider);
        c.kind = std::move(kind);
        // The key keeps the addresses of two candidates apart although both lead to the same
        // bytes.
        c.url = videos.url("/beans.mp4") + "?k=" + key;
        c.thumb_url = images.url("/beans.jpg");
        c.duration_sec = seconds;
        c.title = std::move(title);
        c.author = "Ana Roast";
        c.license = "CC BY 4.0";
        c.license_url = "https://creativecommons.org/licenses/by/4.0/";
        // Reads the member and not the parameter, which is already moved from. A candidate made
        // for "pexels" thus asks for no credit.
        c.attribution_required = c.provider == "wikimedia";
        return c;
    }

    // Saves a project whose plan keeps all sixteen words and holds the given cues. A test that
    // changes the project afterwards has to save it again if the step should find the change on
    // disk.
    AutoEdit project_with(std::vector<BrollCue> cues) {
        AutoEdit p;
        p.id = "2e3d4c5b-6a79-4b88-9c7d-1e2f3a4b5c6d";
        p.title = "Coffee at home";
        p.source = SourceInfo{"/videos/coffee.mp4", 8.0, 1920, 1080, 25.0, true, 0};
        p.options = default_autoedit_options();
        p.stages = init_autoedit_stages();
        p.transcript = coffee_transcript();
        EditPlan plan;
        plan.style.id = "calm-premium";
        plan.keep = {{0, 15}};
        plan.broll = std::move(cues);
        // A note that is there from the start, so the tests can tell whether the step adds to the
        // notes or replaces them.
        plan.notes = {"Plan checked."};
        plan.music_mood = "calm";
        p.plan = plan;
        EXPECT_TRUE(save_autoedit(state->data_dir, nullptr, p));
        return p;
    }
    // Each call empties the log, so the lines belong to the latest context. The callbacks point
    // back into the fixture: every context writes to the same log and shares the count of cancel
    // checks, which is not reset here.
    StepContext context() {
        log.clear();
        return StepContext{settings::load_settings(state->db),
                           *state,
                           [this](std::string_view line) { log.emplace_back(line); },
                           [](double, std::string_view) {},
                           [this] { return cancel_after >= 0 && cancel_checks++ >= cancel_after; },
                           nullptr};
    }
    // Matches whole lines only, with their quotes and dashes.
    bool logged(std::string_view line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    std::string all_lines() const { return fmt::format("{}", fmt::join(log, "\n")); }
    void queue_scores(std::string_view purpose, int subject, int context, int quality, int coherence,
                      std::string reason) {
        json entry = {{"index", 0},         {"subject", subject},     {"context", context},
                      {"quality", quality}, {"coherence", coherence}, {"anachronism", false},
                      {"watermark", false}};
        // A failing ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(standin->control(
            "POST", "/_standin/llm/answers",
            json{{"purpose", purpose}, {"json", {{"candidates", json::array({entry})}, {"reason", reason}}}}));
    }

    test::CleanHttpSeam seam;
    test::FakeService videos{{.tls = true, .hosts = {"videos.pexels.com"}}};
    test::FakeService images{{.tls = true, .hosts = {"images.pexels.com"}}};
    assets::AssetSearchSources saved_sources;
    std::mutex mutex;
    std::map<std::string, std::vector<assets::AssetCandidate>> stock;  // by query
    std::vector<assets::ProviderQuery> stock_queries;
    std::string clip_bytes, thumb_bytes;
    std::vector<std::string> log;
    // How many cancel checks answer no before one answers yes. With 1 the first check passes and
    // the second cancels; a negative number never cancels and does not count the checks either.
    int cancel_after = -1;
    int cancel_checks = 0;
};

TEST_F(BuildStepItest, ACutawayGetsTheFirstFittingClipWithItsCreditAndNote) {
    sign_in();
    stock["coffee beans roasting"] = {candidate("pic", "image", std::nullopt, "Coffee beans photo"),
             candidate("short", "video", 2.9, "Coffee beans short"), candidate("unknown", "video", std::nullopt, "Beans"),
             candidate("roast", "video", 8.0, "Coffee beans roasting in a pan")};
    // Words 2 to 7 span 2.9 s, just the length of the short candidate, which is nevertheless kept
    // from the editor.
    auto p = project_with({BrollCue{2, 7, "coffee beans roasting", "cutaway"}});
    auto ctx = context();
    ASSERT_TRUE(prepare_broll(p, ctx, 1080, 1920, {}));

    const auto& cue = p.plan->broll[0];
    // ASSERT, because the next lines dereference the path.
    ASSERT_TRUE(cue.path) << all_lines();
    EXPECT_TRUE(fs::is_regular_file(*cue.path));
    // The stored file holds the same bytes as the served clip.
    EXPECT_EQ(base::read_file(*cue.path).value_or(""), clip_bytes);
    EXPECT_EQ(cue.credit, "wikimedia \u00b7 CC BY 4.0");
    EXPECT_TRUE(logged("B-roll \u201ecoffee beans roasting\u201c: Coffee beans roasting in a pan (wikimedia)"))
        << all_lines();
    // The footage note goes behind the note that was there, and its prefix is one of those from
    // which the production's credits are later read.
    EXPECT_EQ(p.plan->notes, (std::vector<std::string>{
                                 "Plan checked.", "Footage source: Coffee beans roasting in a pan \u2013 Ana Roast (CC BY 4.0)"}));
    // Upright output and only cutaways: portrait footage was asked for.
    ASSERT_FALSE(stock_queries.empty());
    EXPECT_TRUE(stock_queries[0].portrait);
    EXPECT_TRUE(stock_queries[0].video);
    EXPECT_EQ(stock_queries[0].query, "coffee beans roasting");
    // Only the long video was shown to the editor.
    auto scored = standin->requests("/v1/ai/llm");
    ASSERT_TRUE(scored);
    ASSERT_EQ(scored->size(), 1u);
    // The request body shows what the editor was told: the titles of the candidates and the speech
    // around the cue.
    const std::string body = (*scored)[0]["body"];
    EXPECT_NE(body.find("Coffee beans roasting in a pan"), std::string::npos);
    EXPECT_EQ(body.find("Coffee beans short"), std::string::npos);
    // The narration reaches three words past the cue on either side, as far as there are words:
    // from word 0, since only two come before, to word 10, "grind".
    EXPECT_NE(body.find("Today we roast coffee beans in a pan. Then we grind"), std::string::npos);
    EXPECT_EQ(videos.count("/beans.mp4"), 1u);

    // A second run finds the file there: no search, no line, the credit kept.
    stock_queries.clear();
    // The new context empties the log, so the check for no lines concerns this run alone.
    auto again = context();
    ASSERT_TRUE(prepare_broll(p, again, 1080, 1920, {}));
    EXPECT_TRUE(stock_queries.empty());
    EXPECT_TRUE(log.empty()) << all_lines();
    EXPECT_EQ(p.plan->broll[0].credit, "wikimedia \u00b7 CC BY 4.0");
}

// Both judgements, the first and the review, are queued with 69, so the clip is turned down twice
// and never fetched.
TEST_F(BuildStepItest, AScoreOf69DownloadsNothingAndASplitCueAsksForNoPortraitFootage) {
    sign_in();
    stock["coffee beans roasting"] = {candidate("roast", "video", 8.0, "Coffee beans roasting in a pan", "pexels")};
    queue_scores("director", 40, 25, 4, 0, "The beans are out of focus.");
    // The reason of this second answer is the one that appears in the log.
    queue_scores("review", 40, 25, 4, 0, "Still out of focus.");
    // "grinder" is not in `stock`, so the second cue finds nothing. Its "split" layout matters for
    // the first cue too: although the output is upright as in the test above, no query of the plan
    // may ask for portrait footage.
    auto p = project_with({BrollCue{2, 7, "coffee beans roasting", "cutaway"}, BrollCue{9, 12, "grinder", "split"}});
    const auto before = *p.plan;
    stock_queries.clear();
    auto ctx = context();
    ASSERT_TRUE(prepare_broll(p, ctx, 1080, 1920, {}));
    EXPECT_EQ(videos.count("/beans.mp4"), 0u) << all_lines();
    EXPECT_FALSE(p.plan->broll[0].path);
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(logged("B-roll \"coffee beans roasting\": no shot fits well enough (Still out of focus.) \u2013 keeping "
                       "the speaker"))
        << all_lines();
    // The cue gives two lines: why the shot was refused, and that the cue stays without footage.
    EXPECT_TRUE(logged("B-roll \"coffee beans roasting\": nothing suitable found \u2013 keeping the speaker"));
    EXPECT_EQ(p.plan->notes, before.notes);
    ASSERT_FALSE(stock_queries.empty());
    EXPECT_TRUE(std::none_of(stock_queries.begin(), stock_queries.end(), [](const auto& q) { return q.portrait; }));
}

// Signed out nobody can check the shots: no cue starts a search, each says why it keeps the
// speaker, and the plan stays as it was.
TEST_F(BuildStepItest, SignedOutNoCueSearchesForFootageItCouldNotCheck) {
    // A fitting clip is on offer, so the lack of queries below comes from being signed out and not
    // from an empty source.
    stock["coffee beans roasting"] = {candidate("roast", "video", 8.0, "Coffee beans roasting in a pan")};
    auto p = project_with({BrollCue{2, 7, "coffee beans roasting", "cutaway"}, BrollCue{9, 12, "grinder", "cutaway"}});
    const auto before = *p.plan;
    auto ctx = context();
    ASSERT_TRUE(prepare_broll(p, ctx, 1080, 1920, {}));
    EXPECT_TRUE(stock_queries.empty());
    EXPECT_EQ(videos.count("/beans.mp4"), 0u);
    // The whole plan is compared, so neither a path nor a credit nor a note may have been added.
    EXPECT_EQ(*p.plan, before);
    for (std::string query : {"coffee beans roasting", "grinder"}) {
        // The text in brackets is the sign-in message of the llm module, so a change to its
        // wording does not break this test.
        EXPECT_TRUE(logged(fmt::format("B-roll \"{}\": could not check the shots ({}) \u2013 keeping the speaker", query,
                                       llm::sign_in_text)))
            << all_lines();
        EXPECT_TRUE(logged(fmt::format("B-roll \"{}\": nothing suitable found \u2013 keeping the speaker", query)))
            << all_lines();
    }
}

TEST_F(BuildStepItest, ACancelBetweenCuesKeepsThePlanAsItWas) {
    sign_in();
    stock["coffee beans roasting"] = {candidate("roast", "video", 8.0, "Coffee beans roasting in a pan")};
    auto p = project_with({BrollCue{2, 7, "coffee beans roasting", "cutaway"}, BrollCue{9, 12, "coffee grinder", "cutaway"}});
    const auto before = *p.plan;
    // The first check lets the step go on and the second stops it. Set this before the step runs,
    // as the context's callback reads the member at each check.
    cancel_after = 1;
    auto ctx = context();
    auto outcome = prepare_broll(p, ctx, 1080, 1920, {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Cancelled);
    // Paths, credits and notes all stay as they were, so nothing gathered before the cancel may
    // show in a half-filled plan.
    EXPECT_EQ(*p.plan, before);
}

TEST_F(BuildStepItest, AMusicBedFromTheArchivesIsLoopedToTheEditAndCredited) {
    // The fake clock is in place before the search pacing is reset, and both come before the first
    // request.
    test::FakeClock clock;
    sound::reset_music_search_pacing();
    const auto data_home = temp.path() / "data";
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (temp.path() / "cache").c_str(), 1);
    // The folder must exist before the database file can be made in it. The environment is pointed
    // at the temporary folder first, so that data and cache paths derived from it stay inside the
    // test.
    fs::create_directories(voice::app_data_dir());
    ASSERT_TRUE(db::open_library_db(voice::app_data_dir() / "library.db"));
    // One service plays three hosts: the two archives that are searched and the one that the found
    // track is downloaded from.
    test::FakeService archives{{.tls = true, .hosts = {"api.openverse.org", "ccmixter.org", "prod-1.storage.jamendo.com"}}};
    // Real MP3 bytes, a 220 Hz tone, because the track is decoded to make the bed. The length in
    // the search answer below is given on its own, in milliseconds.
    const std::string track = made_media(temp.path() / "bed.mp3", {"-f", "lavfi", "-i",
                                                                   "aevalsrc=exprs='0.3*sin(2*PI*220*t)':s=44100:d=6",
                                                                   "-c:a", "libmp3lame", "-b:a", "128k"});
    json answer = {{"result_count", 1},
                   {"page_count", 1},
                   {"page_size", 20},
                   {"page", 1},
                   {"results",
                    json::array({{{"id", "ov-bed"},
                                  {"title", "Slow Morning"},
                                  {"creator", "Lena Vale"},
                                  {"license", "by"},
                                  {"license_version", "4.0"},
                                  {"license_url", "https://creativecommons.org/licenses/by/4.0/"},
                                  {"source", "jamendo"},
                                  {"foreign_landing_url", "https://www.jamendo.com/track/ov-bed"},
                                  {"url", "https://prod-1.storage.jamendo.com/tracks/ov-bed.mp3"},
                                  {"duration", 30000},
                                  {"tags", json::array({{{"name", "calm"}}, {{"name", "relaxing"}}, {{"name", "soft"}},
                                                        {{"name", "ambient"}}, {{"name", "instrumental"}}})},
                                  {"genres", json::array({"ambient"})}}})}};
    archives.on("GET", "/v1/audio/", FakeReply::json(answer.dump()));
    // The second archive answers with an empty list, so the track can only come from the first.
    archives.on("GET", "/api/query", FakeReply::json("[]"));
    archives.on("GET", "/tracks/ov-bed.mp3", FakeReply::bytes(track));

    // Words from 0 to 37.8 s: 37.8 + 0.2 + 2 = 40 s of music from a 30 s track.
    auto p = project_with({});
    // Only the end of the last word moves. The plan keeps words 0 to 15 as one range, so the kept
    // time grows from 7.9 to 37.8 s.
    p.transcript->words.back().end = 37.8;
    // project_with has already saved the shorter transcript, so the stored copy is brought up to
    // date.
    ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, p));
    auto ctx = context();
    auto bed = prepare_music_bed(p, ctx, *p.transcript, *p.plan);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    // The environment is restored before this check, since a failing ASSERT returns at once and
    // would leave the variables set for later tests.
    ASSERT_TRUE(bed) << all_lines();
    EXPECT_DOUBLE_EQ(bed->length, 40.0);
    EXPECT_TRUE(fs::is_regular_file(bed->path)) << bed->path;
    // The bed lies in the project's own music folder, apart from the temporary folders the test
    // made for the search.
    EXPECT_EQ(fs::path(bed->path).parent_path(), *autoedit_dir(state->data_dir, p.id) / "music");
    // The label is made from the answer: title, creator, licence with its version, and the source
    // with the archive it was found through.
    EXPECT_EQ(bed->label, "\"Slow Morning\" \u2013 Lena Vale (CC BY 4.0, Jamendo via Openverse)");
    ASSERT_TRUE(bed->credit);
    EXPECT_NE(bed->credit->find("Slow Morning"), std::string::npos);
    EXPECT_TRUE(logged(fmt::format("Music: {}", bed->label))) << all_lines();
    // The bed does not carry the name that the track had on its host.
    EXPECT_NE(fs::path(bed->path).filename(), "ov-bed.mp3");

    // The production takes the bed and its credit after the footage credits.
    p.plan->notes.push_back("Zdroj z\u00e1b\u011bru: Mlýnek \u2013 Jan (CC0)");
    // The scene of 4.2 s only gives the production a timeline; the bed keeps its own length of 40
    // s.
    timeline::Timeline t;
    t.scenes.push_back(timeline::Scene{"s0", 4.2});
    auto id = store_edit_production(p, ctx, t, bed);
    ASSERT_TRUE(id) << id.error().display();
    auto stored = production::load_production(*state, *id);
    ASSERT_TRUE(stored);
    // The prefix is cut from the footage note, "Plan checked." gives no credit as it has no such
    // prefix, and the music credit comes last.
    EXPECT_EQ(stored->credits, (std::vector<std::string>{"Mlýnek \u2013 Jan (CC0)", *bed->credit}));
    EXPECT_EQ(stored->music_label, bed->label);
    EXPECT_EQ(stored->music_path, bed->path);
}

TEST_F(BuildStepItest, TheProductionIsMadeOnTheFirstBuildAndKeptOnTheNext) {
    auto p = project_with({});
    auto ctx = context();
    timeline::Timeline t;
    // Longer than the production settings take: 312 s is stored as 180, and the 4.2 s of the later
    // build as 10.
    t.scenes.push_back(timeline::Scene{"s0", 312.0});
    auto first = store_edit_production(p, ctx, t, std::nullopt);
    ASSERT_TRUE(first) << first.error().display();
    auto made = production::load_production(*state, *first).value();
    EXPECT_EQ(made.status, "draft");
    EXPECT_EQ(made.title, "Coffee at home");
    // Only the file name of the source path goes into the prompt, not its folder.
    EXPECT_EQ(made.prompt, "AI edit: coffee.mp4");
    EXPECT_EQ(made.settings.video_type, "explainer");
    EXPECT_EQ(made.settings.visual_mode, "mixed");
    EXPECT_EQ(made.settings.language, "en");
    EXPECT_DOUBLE_EQ(made.settings.duration_sec, 180);
    // The link back from the production to the edit it was made from.
    EXPECT_EQ(made.settings.video_type_options.at("autoEditId").get(), json(p.id));
    // An edit brings its own recorded video, so the stages that would have made one count as
    // skipped. Only render and review are left to do.
    for (const auto& stage : made.stages) {
        if (stage.stage == "edit") {
            EXPECT_EQ(stage.status, "done");
            EXPECT_EQ(stage.summary, "Timeline from AI edit");
        } else if (stage.stage == "render" || stage.stage == "review") {
            EXPECT_EQ(stage.status, "pending");
        } else {
            EXPECT_EQ(stage.status, "skipped") << stage.stage;
            EXPECT_EQ(stage.summary, "AI edit \u2013 recorded video");
        }
    }
    EXPECT_TRUE(fs::is_directory(production::production_dir(state->data_dir, *first)));

    // After a render the next build keeps the id and marks render and review outdated.
    for (auto& stage : made.stages)
        if (stage.stage == "render" || stage.stage == "review") stage.status = "done";
    // A label from an earlier build; the next build has no music bed and must clear it, not keep
    // it.
    made.music_label = "old";
    ASSERT_TRUE(production::save_production(*state, nullptr, made));
    // store_edit_production returns the id and the test puts it into the project; it is through
    // this id that the next build finds the production again.
    p.production_id = *first;
    t.scenes[0].duration = 4.2;
    auto second = store_edit_production(p, ctx, t, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    auto again = production::load_production(*state, *second).value();
    EXPECT_DOUBLE_EQ(again.settings.duration_sec, 10);
    EXPECT_FALSE(again.music_label);
    for (const auto& stage : again.stages) {
        // Both stages were done, so "stale" shows that the new timeline made their results
        // outdated. The other stages are not checked again.
        if (stage.stage == "render" || stage.stage == "review") {
            EXPECT_EQ(stage.status, "stale");
        }
    }

    // A production that is gone is replaced by a new one.
    ASSERT_TRUE(production::delete_production(*state, *first));
    // The project still carries the id of the deleted production, so the step has to notice that
    // nothing is stored under it.
    auto third = store_edit_production(p, ctx, t, std::nullopt);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *first);
}

}  // namespace
}  // namespace qb::autoedit
