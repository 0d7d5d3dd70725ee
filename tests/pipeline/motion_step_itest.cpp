// The motion design step: the film-title table, the text behind a scene's motion key and the
// style keys, the catalogue hash, applying a plan; the blank-frame verdicts, the probe cache and
// the probe's private browser profile folder; a mixed run on the cloud stand-in that designs once
// and then skips, the fallback of a failed design that keeps the keys, and film mode's real
// planner with its probe cache reused for the same motion library and a cancel that skips only
// the check. The browser of these runs is one that cannot start, so no run draws a page.
#include <sys/stat.h>

#include "base/base.hpp"
#include "cinematic/film_mode.hpp"
#include "cinematic/style_bible.hpp"
#include "cloud/test_clock.hpp"
#include "llm/llm.hpp"
#include "motion/pages.hpp"
#include "motion_design/bespoke_choice.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/motion_history.hpp"
#include "pipeline_fixture.hpp"
#include "platform/platform.hpp"
#include "production/style_bible.hpp"
#include "runner/runner.hpp"
#include "support/case_file.hpp"
#include "support/cloud_standin.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_service.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/text_lines.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::PipelineTest;

// Each case of the file holds one component as input, and the text built here is what the case
// expects. An unknown command or a component that does not parse throws, so a broken case cannot
// pass as "none", which stands for a component that yields no film title.
TEST(FilmTitle, ReadTheCaseTable) {
    qb::test::check_case_file(
        fs::path(qb::test::fixtures_dir) / "pipeline" / "film_title.cases", [](const qb::test::Case& c) -> std::string {
            if (c.command != "title") throw std::runtime_error("unknown command " + c.command);
            auto component = production::parse_component_spec(c.input);
            if (!component) throw std::runtime_error(component.error().text());
            auto title = film_title_from_component(*component);
            if (!title) return "none";
            // The word anchor is printed only as "some" or "none", so a case fixes whether the
            // title hangs on a word but not on which one.
            return fmt::format("props: {}\n{} start {} duration {} atWord {}", title->props.get().dump(), title->name,
                               title->start, title->duration, title->at_word ? "some" : "none");
        });
}

// Only the id and the narration are set; the tests below lean on the defaults of the rest, such as
// the layout "full" in a key and the visual mode "footage" after a plan is applied.
production::StoryScene scene_of(std::string id, std::string narration = "Salt comes from rocks.") {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.narration = std::move(narration);
    return scene;
}

// The key is a digest of one text joined with "|": a version mark, narration, voice length, word
// list, asset id, layout, style key and catalogue hash. The length goes in as tenths of a second,
// so 2.35 s gives 24 and not 23. A change to the order or the spelling of this text changes the
// key of scenes already stored, and the step then designs them again.
TEST(MotionKeys, TheKeyDigestsTheScenesInputsInItsFixedText) {
    auto scene = scene_of("sc1");
    scene.layout = "split";
    production::SceneVoice voice;
    voice.duration_sec = 2.35;
    // The quotes inside the second word show that the words are written as escaped JSON strings,
    // with a comma and a space between them. Their times are left out of the expected text, so a
    // shift in timing alone does not alter the key.
    voice.words = {{0.0, 0.4, "Salt"}, {0.4, 0.9, "\"comes\""}};
    scene.voice = voice;
    production::SceneAsset asset;
    asset.candidate.id = "pexels:video:12";
    scene.asset = asset;
    auto expected = base::sha256_hex(
                        "mv9|Salt comes from rocks.|24|[\"Salt\", \"\\\"comes\\\"\"]|pexels:video:12|split|"
                        "documentary|0123456789abcdef")
                        .substr(0, 24);
    EXPECT_EQ(scene_motion_key(scene, "documentary", "0123456789abcdef"), expected);
    EXPECT_EQ(expected.size(), 24u);

    // Without a voice the length is 0 and the words "[]"; without an asset "-".
    auto bare = scene_of("sc2", "Rain.");
    EXPECT_EQ(scene_motion_key(bare, "k", "h"), base::sha256_hex("mv9|Rain.|0|[]|-|full|k|h").substr(0, 24));
}

// An explainer adds nothing to the style id, while another type is appended after "|". For "auto"
// the resolved type decides, and while nothing is resolved the plain style id is used. Scene keys
// contain this text, so a newly resolved type such as "news" makes the scenes count as changed.
TEST(MotionKeys, TheStyleKeyNamesTheVideoTypeUnlessItIsAnExplainer) {
    production::Production p;
    p.settings.style_id = "documentary";
    p.settings.video_type = "explainer";
    EXPECT_EQ(mixed_style_key(p), "documentary");
    p.settings.video_type = "top_list";
    EXPECT_EQ(mixed_style_key(p), "documentary|top_list");
    p.settings.video_type = "auto";
    p.video_type_resolved = "news";
    EXPECT_EQ(mixed_style_key(p), "documentary|news");
    p.video_type_resolved.reset();
    EXPECT_EQ(mixed_style_key(p), "documentary");
}

// The digest is taken over the compact dump of the list with the keys of each object in
// alphabetical order, cut to 16 hex digits. That is why "min" written first gives the same hash as
// "name" written first, while a 3 in place of the 2 gives another.
TEST(MotionKeys, TheCatalogueHashIgnoresKeyOrderAndSeesEveryChange) {
    std::vector<qb::json::Any> one{json::parse(R"({"name": "mdkTitle", "family": "text", "min": 2})")};
    std::vector<qb::json::Any> same{json::parse(R"({"min": 2, "family": "text", "name": "mdkTitle"})")};
    std::vector<qb::json::Any> other{json::parse(R"({"name": "mdkTitle", "family": "text", "min": 3})")};
    auto hash = motion_catalog_hash(one);
    EXPECT_EQ(hash, base::sha256_hex(R"([{"family":"text","min":2,"name":"mdkTitle"}])").substr(0, 16));
    EXPECT_EQ(motion_catalog_hash(same), hash);
    EXPECT_NE(motion_catalog_hash(other), hash);

    // Only the family "doc-anim" is filtered out. An entry without a family, like "c", must
    // survive the lookup of the absent field, and the remaining entries keep their order.
    std::vector<qb::json::Any> mixed{json::parse(R"({"name": "a", "family": "doc-anim"})"),
                                     json::parse(R"({"name": "b", "family": "text"})"),
                                     json::parse(R"({"name": "c"})")};
    auto kept = catalog_without_doc_anim(mixed);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].get()["name"], "b");
    EXPECT_EQ(kept[1].get()["name"], "c");
}

// The start and the word anchor stay at their defaults. The props default to an empty object
// rather than null, so that code reading a field by name finds an object.
production::ComponentSpec component(std::string name, double duration, json props = json::object()) {
    production::ComponentSpec c;
    c.name = std::move(name);
    c.duration = duration;
    c.props = std::move(props);
    return c;
}

// A plan key is a scene id, optionally followed by "|" and the visual mode; the bare "sc1" turns a
// graphic scene back to "footage". Scenes the plan does not name keep their components, as sc3
// does, and an entry for an id not on the board, here sc9, is passed over.
TEST(DesignPlans, AKeyNamesTheSceneAndItsVisualMode) {
    production::Storyboard board{{scene_of("sc1"), scene_of("sc2"), scene_of("sc3")}};
    board.scenes[0].visual_mode = "graphic";
    board.scenes[2].components = {component("mdkKeep", 2)};
    apply_design_plan(
        board, {{"sc2|blackout", {component("mdkBlack", 3)}}, {"sc1", {}}, {"sc9|graphic", {component("mdkLost", 2)}}});
    EXPECT_EQ(board.scenes[0].visual_mode, "footage");
    EXPECT_EQ(board.scenes[1].visual_mode, "blackout");
    ASSERT_EQ(board.scenes[1].components.size(), 1u);
    EXPECT_EQ(board.scenes[1].components[0].name, "mdkBlack");
    EXPECT_EQ(board.scenes[2].visual_mode, "footage");
    ASSERT_EQ(board.scenes[2].components.size(), 1u);

    // Reading the designs back gives keys of the same form, with the mode spelled out even for
    // footage. sc1 was planned with an empty list, so it has no components and is left out, which
    // makes two entries for three scenes.
    auto existing = existing_scene_designs(board);
    ASSERT_EQ(existing.size(), 2u);
    EXPECT_EQ(existing[0].key, "sc2|blackout");
    EXPECT_EQ(existing[1].key, "sc3|footage");
}

// JSON has no NaN, so an unknown end must be turned into null when the value is built: a NaN held
// as a number would not compare equal to the parsed null here. A scene without a voice gives an
// empty array, so a reader can loop over it without a check.
TEST(DesignPlans, VoiceWordsTravelWithTheirTimesAndUnknownTimesAsNull) {
    auto scene = scene_of("sc1");
    EXPECT_EQ(word_timings_json(scene).get(), json::array());
    production::SceneVoice voice;
    voice.words = {{0.25, std::numeric_limits<double>::quiet_NaN(), "Salt"}};
    scene.voice = voice;
    EXPECT_EQ(word_timings_json(scene).get(), json::parse(R"([{"t": 0.25, "end": null, "text": "Salt"}])"));
}

TEST(BlankFrames, TheThresholdsAndTheComponentsNeverProbed) {
    EXPECT_EQ(blank_detail_threshold("fullscreen-graphic"), 0.0025);
    EXPECT_EQ(blank_detail_threshold("overlay"), 0.0008);
    EXPECT_EQ(blank_detail_threshold(std::nullopt), 0.0008);
    for (auto name : {"mdkWipe", "bespoke", "mdkAtmos", "mdkMatchMask", "mdkLightSweep", "cinematicPlate",
                      "mdkZoomThrough", "bespokeOverlay", "ambientBackdrop"})
        EXPECT_TRUE(is_unprobed_component(name)) << name;
    EXPECT_FALSE(is_unprobed_component("mdkRouteMap"));
}

// ---------------------------------------------------------------- the blank-frame check's parts

TEST(BlankFrames, EachVerdictFollowsTheThresholdOfTheGraphicsLayout) {
    // Without a catalogue entry "bespoke" fills the frame and "bespokeOverlay" lies over the
    // picture; any other name counts as an overlay.
    DesignPlan plan{
        {"sc1|graphic",
         {component("bespoke", 4, {{"title", "Hallstatt"}, {"kicker", "Salt"}}),
          component("bespokeOverlay", 2, {{"label", "kept"}}), component("testArrow", 2, {{"label", "gone"}}),
          component("testUnmeasured", 2), component("testNull", 2)}},
        {"sc2", {component("bespoke", 3, {{"image", "plain.png"}})}}};
    json cache{{"__runtime", "lib-1"}};
    // Stores a measurement in the form the check reads: the entry sits under the graphic's own
    // cache key and holds the detail and a list of errors. The key is derived from the component,
    // so this has to run before drop_blank_graphics changes the plan.
    auto measure = [&](const production::ComponentSpec& c, json detail) {
        cache[motion_design::graphic_cache_key(c)] = json{{"detail", std::move(detail)}, {"errors", json::array()}};
    };
    measure(plan[0].components[0], 0.002);   // under 0.25 % of a full-screen graphic
    measure(plan[0].components[1], 0.002);   // over 0.08 % of an overlay
    measure(plan[0].components[2], 0.0005);  // under it
    measure(plan[0].components[4], nullptr);
    measure(plan[1].components[0], 0.002);  // full screen, but no facts for a title
    std::vector<std::string> log;
    // The result counts replaced and removed graphics together: "bespoke" of sc1 is replaced,
    // "testArrow" and "bespoke" of sc2 are removed, which makes 3. A graphic with no entry and one
    // whose detail is null both count as not measured and stay, so a failed measurement never
    // costs a graphic.
    EXPECT_EQ(runner::drop_blank_graphics(plan, cache, [&](std::string_view line) { log.emplace_back(line); }), 3u);

    std::vector<std::string> names;
    for (const auto& c : plan[0].components) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"filmTitle", "bespokeOverlay", "testUnmeasured", "testNull"}));
    // The replacement takes the place and the duration of the graphic it stands for, so the timing
    // of the scene does not move. The title comes from the props "title" and "kicker"; the
    // "bespoke" of sc2 has only an image and leaves its scene's list empty.
    EXPECT_EQ(plan[0].components[0].duration, 4);
    EXPECT_TRUE(plan[1].components.empty());
    // The lines follow the order of the plan and name the scene without its visual mode, "sc1" for
    // "sc1|graphic". The detail is shown as a percentage with two decimals, so 0.002 reads 0.20 %.
    // The sum comes last, and only when something was changed.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "sc1: graphic bespoke draws (almost) nothing (0.20 % detail) \u2013 replaced by a film title "
                       "with its facts",
                       "sc1: graphic testArrow draws (almost) nothing (0.05 % detail) \u2013 removed",
                       "sc2: graphic bespoke draws (almost) nothing (0.20 % detail) \u2013 removed",
                       "Blank-frame check: 3 graphic(s) replaced or removed"}));

    // Nothing measured below its threshold changes nothing and logs nothing.
    log.clear();
    // This cache holds nothing but the library's mark, so what is left of the plan, including the
    // film title put in above, counts as unmeasured.
    EXPECT_EQ(runner::drop_blank_graphics(plan, json{{"__runtime", "lib-1"}},
                                          [&](std::string_view line) { log.emplace_back(line); }),
              0u);
    EXPECT_TRUE(log.empty());
}

TEST(BlankFrames, TheProbeDrawsEachUnmeasuredGraphicOnceWithItsScenesWords) {
    production::Production p;
    p.storyboard = production::Storyboard{{scene_of("sc1"), scene_of("sc2", "Rain.")}};
    production::SceneVoice voice;
    voice.words = {{0.0, 0.4, "Salt"}};
    p.storyboard->scenes[0].voice = voice;
    const auto pin = component("mdkPin", 2, {{"label", "a"}});
    // Each component stands for one reason to draw or to skip: "mdkMap" and the pin are new, the
    // arrow is already in the cache, "mdkFlash" lasts 0.3 s and only longer graphics are checked,
    // and "cinematicPlate" belongs to the names never probed. The second "mdkMap" shares just its
    // name with the first.
    DesignPlan plan{
        {"sc1|graphic",
         {component("mdkMap", 4, {{"places", json::array({{{"name", "Hallstatt"}}})}}), pin,
          component("mdkArrow", 2, {{"label", "b"}}), component("mdkFlash", 0.3), component("cinematicPlate", 5)}},
        {"sc2", {component("mdkMap", 3, {{"image", "plain.png"}}), pin}}};
    // The arrow was measured before; the same pin in two scenes is drawn once.
    json cache{{"__runtime", "lib-1"},
               {motion_design::graphic_cache_key(plan[0].components[2]), {{"detail", 0.1}, {"errors", json::array()}}}};
    // Of the seven planned components three remain, in plan order: the map and the pin of sc1 and
    // the map of sc2. The pin of sc2 has the same cache key as the first and is dropped, since one
    // measurement serves both.
    auto queue = runner::probe_queue(p, plan, cache);
    std::vector<std::string> names;
    for (const auto& queued : queue) names.push_back(queued.probe.name);
    EXPECT_EQ(names, (std::vector<std::string>{"mdkMap", "mdkPin", "mdkMap"}));
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].key, motion_design::graphic_cache_key(plan[0].components[0]));
    EXPECT_EQ(queue[0].probe.duration, 4);
    EXPECT_EQ(queue[0].probe.props, plan[0].components[0].props.get());
    // A probe carries the word timings of the scene it comes from, because a graphic may be drawn
    // in step with the voice. sc2 has no voice, so its probe gets an empty array and not the words
    // of sc1.
    EXPECT_EQ(queue[0].probe.words, json::parse(R"([{"t": 0.0, "end": 0.4, "text": "Salt"}])"));
    EXPECT_EQ(queue[2].probe.words, json::array());
    // Two graphics of the same name need separate keys when their props differ, or the measurement
    // of one map would decide over the other.
    EXPECT_NE(queue[0].key, queue[2].key);
}

// Reading never fails. A cache made with another library, a damaged file and a missing file all
// give an object with just the current library's mark, so the caller can add measurements to it
// and write it back. Were the old entries kept under "lib-2", graphics would be judged by how a
// different library drew them.
TEST(BlankFrames, TheProbeCacheKeepsItsMeasurementsOnlyForTheSameLibrary) {
    qb::test::TempDir dir;
    auto file = dir.path() / "probe.json";
    const json stored{{"__runtime", "lib-1"}, {"k", {{"detail", 0.5}, {"errors", json::array()}}}};
    ASSERT_TRUE(base::write_file_atomic(file, stored.dump()));
    EXPECT_EQ(runner::read_probe_cache(file, "lib-1"), stored);
    EXPECT_EQ(runner::read_probe_cache(file, "lib-2"), (json{{"__runtime", "lib-2"}}));
    ASSERT_TRUE(base::write_file_atomic(file, "{broken"));
    EXPECT_EQ(runner::read_probe_cache(file, "lib-1"), (json{{"__runtime", "lib-1"}}));
    EXPECT_EQ(runner::read_probe_cache(dir.path() / "missing.json", "lib-1"), (json{{"__runtime", "lib-1"}}));
}

TEST(BlankFrames, TheProbeGetsAFreshPrivateProfileFolderThatGoesWithIt) {
    auto root = platform::private_work_dir();
    ASSERT_TRUE(root) << root.error().display();
    fs::path seen;
    {
        auto first = runner::ProbeProfileDir::make();
        ASSERT_TRUE(first) << first.error().display();
        // A second folder made while the first still exists must get another path; two browsers
        // sharing one profile would get in each other's way.
        auto second = runner::ProbeProfileDir::make();
        ASSERT_TRUE(second) << second.error().display();
        // The path is copied out because it is needed after the block, when the owner is gone and
        // the folder with it.
        seen = first->path();
        EXPECT_NE(seen, second->path());
        EXPECT_EQ(seen.parent_path(), *root);
        struct stat info {};
        ASSERT_EQ(::stat(seen.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask keeps the permission bits and drops the file type. Mode 0700 leaves the folder
        // to its user alone, which matters because a browser keeps cookies in its profile.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The folder is filled with a subfolder and a file, so the clean-up has to remove a whole
        // tree; removing just the empty top folder would fail here.
        fs::create_directories(seen / "Default");
        ASSERT_TRUE(base::write_file_atomic(seen / "Default" / "Cookies", "left by the browser"));
        // A moved folder is removed once, by its new owner.
        auto moved = std::move(*first);
        EXPECT_EQ(moved.path(), seen);
    }
    EXPECT_FALSE(fs::exists(seen));
}

// The cap is 0.35 and works as a minimum: 0.5 becomes 0.35, while 0.2 is already below and stays.
// One scene with a planned visual type is enough. A shot without a type does not count, and a
// production with no storyboard gives the share back unchanged.
TEST(BespokeShare, AShotWithAPlannedVisualTypeCapsTheShare) {
    production::Production p;
    p.storyboard = production::Storyboard{{scene_of("sc1"), scene_of("sc2")}};
    EXPECT_EQ(runner::bespoke_share(p, 0.5), 0.5);
    production::CineShot shot;
    p.storyboard->scenes[1].cine = shot;
    EXPECT_EQ(runner::bespoke_share(p, 0.5), 0.5);
    p.storyboard->scenes[1].cine->visual_type = "real_footage";
    EXPECT_EQ(runner::bespoke_share(p, 0.5), 0.35);
    EXPECT_EQ(runner::bespoke_share(p, 0.2), 0.2);
    EXPECT_EQ(runner::bespoke_share(production::Production{}, 0.5), 0.5);
}

// ---------------------------------------------------------------- the step

// A scene with a voice whose words are the narration's, 0.4 s apart.
production::StoryScene voiced(std::string id, std::string narration, bool footage) {
    // The narration is copied and not moved into the scene, because it is split into words further
    // down.
    auto scene = scene_of(std::move(id), narration);
    scene.section_id = "s1";
    scene.duration_sec = 5.0;
    production::SceneVoice voice;
    double t = 0.0;
    for (auto word : base::split_white(narration)) {
        voice.words.push_back({t, t + 0.3, std::string(word)});
        t += 0.4;
    }
    // The voice lasts at least 4 s and otherwise ends 0.5 s after the slot of the last word. Eight
    // words take 8 × 0.4 = 3.2 s, plus 0.5 gives 3.7, so the 4.0 applies and the voice fits into
    // the scene's 5 s.
    voice.duration_sec = std::max(4.0, t + 0.5);
    scene.voice = voice;
    if (footage) {
        production::SceneAsset asset;
        // The scene id is part of the asset id, so two scenes never share an asset and each motion
        // key depends on its own footage.
        asset.candidate.id = "pexels:video:" + scene.id;
        asset.candidate.kind = "video";
        asset.candidate.title = "harbour at dawn";
        asset.match_score = 80;
        scene.asset = asset;
    }
    return scene;
}

// The step over the library the build installs beside the program, with a browser that cannot
// start.
template <class Suite>
class StepFixture : public test_support::PipelineFixture<Suite> {
protected:
    // A fatal failure in the base's set-up only returns from that function, so it is asked for
    // before going on. The library folder must be set before the catalogue is loaded from it. This
    // class does not take the folder back, so the test that expects no library stands before the
    // first one using this fixture.
    void SetUp() override {
        test_support::PipelineFixture<Suite>::SetUp();
        if (::testing::Test::HasFatalFailure()) return;
        motion::set_motion_resource_dir(qb::test::binary_dir);
        auto loaded = motion_design::load_motion_catalog();
        ASSERT_TRUE(loaded) << loaded.error().display();
        catalogue = std::move(*loaded);
    }

    // The three scenes cover both cases of the step: the outer two have footage, while the middle
    // one has none and brings a graphic of its own, which a failed design can fall back on.
    production::Production mixed_production() {
        return this->make_production([](production::Production& p) {
            p.settings.visual_mode = "mixed";
            p.settings.video_type = "explainer";
            p.storyboard = production::Storyboard{{voiced("sc1", "In 2020 over 5000 ships crossed the harbour.", true),
                                                   voiced("sc2", "The water is calm and grey.", false),
                                                   voiced("sc3", "The crane lifts the heavy box.", true)}};
            p.storyboard->scenes[1].components = {component("mdkOld", 2)};
            p.storyboard->scenes[1].visual_mode = "graphic";
        });
    }

    // Runs the step once and hands the run's production back through p, so a second call with the
    // same p continues from the first result. The log belongs to this job alone, while the saves
    // are counted for the production and grow from run to run. A failed assertion here only leaves
    // this helper, with p and the last log as they were.
    void run_step(production::Production& p, bool cancelled = false) {
        auto run = this->run_of(p, "edit");
        // The flag is set before the step begins, so the step finds the job cancelled from its
        // first look at it.
        if (cancelled) run->job.cancel->store(true);
        auto style = load_production_style(run->ctx);
        ASSERT_TRUE(style) << style.error().display();
        run_motion_design_step(run->ctx, *style);
        last_log = this->log_of(run->job_id);
        last_saves = this->saves_of(p.id);
        p = run->ctx.production;
    }

    // Searches for a part of a line, since the stored lines start with their level, such as "info:
    // " or "warn: ".
    bool logged(std::string_view text) const {
        return std::any_of(last_log.begin(), last_log.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::vector<qb::json::Any> catalogue;
    // As a member the variable is set before SetUp runs and lasts until the fixture is destroyed,
    // so no step of a test can find a real browser on the machine.
    qb::test::ScopedEnv no_browser{"QUILLBAY_EDGE", "/nonexistent/quillbay-test-browser"};
    std::vector<std::string> last_log;
    std::size_t last_saves = 0;
};

using MotionStep = StepFixture<::testing::Test>;

TEST(MotionStepLibrary, WithoutACatalogueTheScenesStayAsTheyAre) {
    // No resource folder is set, and the test program's folder holds no library.
    ASSERT_FALSE(motion::find_motion_library());
    // The harness is used directly, without the fixture, because the fixture's set-up would
    // install the very library this test needs to be absent. Its set-up and tear-down therefore
    // have to be called by hand.
    test_support::PipelineHarness harness;
    harness.set_up();
    auto p = harness.make_production([](production::Production& p) {
        p.settings.visual_mode = "mixed";
        p.storyboard = production::Storyboard{{scene_of("sc1"), scene_of("sc2", "Rain.")}};
    });
    auto before = p.storyboard;
    auto run = harness.run_of(p, "edit");
    auto style = load_production_style(run->ctx);
    ASSERT_TRUE(style) << style.error().display();
    run_motion_design_step(run->ctx, *style);
    EXPECT_EQ(run->ctx.production.storyboard, before);
    // The whole log is compared, not just searched: the notice is the only line, so the step ends
    // there without asking for a design or reporting a summary.
    EXPECT_EQ(harness.log_of(run->job_id), std::vector<std::string>{"info: Motion component library is not available "
                                                                    "\u2013 basic graphics will be used."});
    harness.tear_down();
}

// Signed out, the designer cannot be asked: the scenes keep what they had or get the illustrated
// fallback, and the keys stay as they were, so that the next run designs again.
TEST_F(MotionStep, AFailedDesignFallsBackAndKeepsTheOldKeys) {
    auto p = mixed_production();
    // "earlier" can never equal a computed key, which has 24 hex digits, so this scene counts as
    // changed and the design is really attempted.
    p.storyboard->scenes[0].motion_key = "earlier";
    run_step(p);
    const auto& scenes = p.storyboard->scenes;
    EXPECT_EQ(scenes[0].motion_key, "earlier");
    EXPECT_EQ(scenes[1].motion_key, "");
    EXPECT_EQ(scenes[2].motion_key, "");
    EXPECT_NE(std::find(last_log.begin(), last_log.end(),
                        fmt::format("warn: Motion design failed ({}) \u2013 scenes without footage get illustrated "
                                    "graphics.",
                                    llm::sign_in_text)),
              last_log.end())
        << ::testing::PrintToString(last_log);
    // The scene without footage keeps a graphic: its own or the fallback's.
    EXPECT_FALSE(scenes[1].components.empty());
    EXPECT_TRUE(logged("Motion design: ")) << ::testing::PrintToString(last_log);
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);
}

// The relief maker answers from fakes of NASA GIBS and the Sentinel-2 service under their real
// host names: a map type with places gets its picture and crop under "relief", every other
// component is left alone, and the credits then name the relief imagery.
TEST_F(MotionStep, AMapOfThePlanGetsItsReliefPictureAndTheMapIsCredited) {
    qb::test::CleanHttpSeam seam;
    qb::test::FakeClock clock;
    qb::test::TempDir pictures;
    // Answers a map request with a plain grey picture of exactly the size asked for in WIDTH and
    // HEIGHT. The pictures are kept by size, so a size asked for again is not drawn twice. The
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    auto jpeg = [&](const qb::test::SeenRequest& seen) {
        int width = 0, height = 0;
        for (const auto& [key, value] : qb::test::query_pairs(seen.query)) {
            if (key == "WIDTH") width = std::stoi(value);
            if (key == "HEIGHT") height = std::stoi(value);
        }
        auto file = pictures.path() / fmt::format("{}x{}.jpg", width, height);
        if (!fs::exists(file)) {
            auto run = platform::run_process(
                {.argv = {qb::test::system_ffmpeg().string(), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                          "-i", fmt::format("color=c=gray:size={}x{}", width, height), "-frames:v", "1",
                          file.string()}},
                std::chrono::seconds(60));
            EXPECT_TRUE(run && run->exit.success());
        }
        return qb::test::FakeReply{.body = base::read_file(file).value_or(""), .content_type = "image/jpeg"};
    };
    qb::test::FakeService maps{{.tls = true, .hosts = {"gibs.earthdata.nasa.gov", "tiles.maps.eox.at"}}};
    maps.handle("GET", "/wms/epsg4326/best/wms.cgi", jpeg);
    maps.handle("GET", "/wms", jpeg);

    // The mixed step signed out: the design fails, the scenes keep their own graphics, and the map
    // among them gets its relief before the plan is applied.
    json places = json::array({{{"lat", 50.08}, {"lon", 14.42}, {"name", "Prague"}}});
    auto p = mixed_production();
    p.storyboard->scenes[1].components = {component("storyMap", 3, {{"title", "Salt road"}, {"places", places}}),
                                          component("mdkTitle", 2, {{"title", "Salt"}})};
    run_step(p);
    EXPECT_TRUE(logged("Maps: 1\u00d7 real satellite relief (NASA Blue Marble)")) << ::testing::PrintToString(last_log);
    const auto& designed = p.storyboard->scenes[1].components;
    ASSERT_EQ(designed.size(), 2u) << ::testing::PrintToString(last_log);
    ASSERT_EQ(designed[0].name, "storyMap");
    // A missing field gives null here instead of an exception, so the next assertion can fail with
    // the component's props in its message.
    const json relief = designed[0].props.get().value("relief", json());
    ASSERT_TRUE(relief.is_object()) << designed[0].props.get().dump();
    EXPECT_TRUE(fs::exists(relief.value("image", std::string())));
    // Both bounds fall back to 0, so a crop without them fails as well, since 0 is not greater
    // than 0.
    EXPECT_GT(relief.value("north", 0.0), relief.value("south", 0.0));
    EXPECT_FALSE(designed[1].props.get().contains("relief")) << "only a map gets a relief";
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard) << "the step saves the maps it made";

    // The credits are built from the production after the step, so this also shows that the relief
    // left in the storyboard is enough to name its source.
    build_credits_text(p, {}, std::nullopt);
    EXPECT_NE(std::find(p.credits.begin(), p.credits.end(),
                        "Map relief: NASA Blue Marble (NASA Earth Observatory / GIBS), public domain"),
              p.credits.end())
        << ::testing::PrintToString(p.credits);
}

class MixedOnTheStandin : public StepFixture<qb::test::StandinSuite> {
protected:
    void SetUp() override {
        StepFixture::SetUp();
        if (HasFatalFailure()) return;
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (dir.path() / "llm-cache").c_str(), 1);
        // The cloud jobs are polled on a virtual clock, so that the polls take no time.
        session = std::make_shared<cloud::CloudSession>(credentials, standin->base_url(), clock.clock());
        cloud::install_cloud_session(session);
        auto started = cloud::cloud_auth_start(*session, "ada@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("ada@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        cloud::set_cloud_scope(cloud::CloudCallScope{"job-motion", "balanced", std::nullopt});
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
    }
    // The scope, the session and the cache variable live outside the fixture object and would
    // reach into later tests, among them those that rely on being signed out.
    void TearDown() override {
        StepFixture::TearDown();
        cloud::set_cloud_scope(std::nullopt);
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
    }

    // How many model calls the stand-in has answered.
    std::size_t model_calls() {
        // If the list cannot be read the count is 0, but the expectation has then already failed
        // the test, so the 0 cannot pass for "no calls".
        auto seen = standin->requests("/v1/ai/llm");
        EXPECT_TRUE(seen) << (seen ? "" : seen.error().display());
        return seen && seen->is_array() ? seen->size() : 0;
    }

    // The session is built on the credentials and the clock. Members are destroyed in reverse
    // order, so both are declared before it and outlive it.
    std::shared_ptr<qb::test::MemoryCredentialStore> credentials = std::make_shared<qb::test::MemoryCredentialStore>();
    cloud::test::TestClock clock;
    std::shared_ptr<cloud::CloudSession> session;
};

TEST_F(MixedOnTheStandin, ACancelWhileTheDesignWaitsOnTheServiceLeavesTheFallbackAskingNothing) {
    // The design call is refused while the user cancels; no scene has footage or a graphic of its
    // own, so that the fallback would ask the model for their graphics.
    auto p = make_production([](production::Production& p) {
        p.settings.visual_mode = "mixed";
        p.settings.video_type = "explainer";
        p.storyboard = production::Storyboard{{voiced("sc1", "In 2020 over 5000 ships crossed the harbour.", false),
                                               voiced("sc2", "The water is calm and grey.", false),
                                               voiced("sc3", "The crane lifts the heavy box.", false)}};
    });
    auto run = run_of(p, "edit");
    auto style = load_production_style(run->ctx);
    ASSERT_TRUE(style) << style.error().display();
    {
        // Armed only for this block: when the next model call arrives, the flag is set and the
        // call is answered with a 400. The cancel thus falls into the middle of the design, which
        // setting the flag before the step could not show.
        qb::test::AtNextAiCall cancel(
            *standin, [flag = run->job.cancel] { flag->store(true); },
            qb::test::AtNextAiCall::Refusal{400, "invalid_request"});
        run_motion_design_step(run->ctx, *style);
    }
    last_log = log_of(run->job_id);
    EXPECT_TRUE(logged("Motion design failed")) << ::testing::PrintToString(last_log);
    // The one call is the refused design itself; a second would mean that the fallback asked the
    // model although the job was cancelled.
    EXPECT_EQ(model_calls(), 1u) << ::testing::PrintToString(last_log);
}

TEST_F(MixedOnTheStandin, AMixedRunDesignsOnceAndAnUnchangedStoryboardIsNotDesignedAgain) {
    auto p = mixed_production();
    auto saves_before = saves_of(p.id);
    run_step(p);
    auto calls = model_calls();
    EXPECT_GT(calls, 0u);
    EXPECT_FALSE(logged("Motion design failed")) << ::testing::PrintToString(last_log);
    const auto& scenes = p.storyboard->scenes;
    auto hash = motion_catalog_hash(catalogue);
    // The keys are computed from the scenes after the step. Components and visual mode are not
    // part of the text behind a key, so a design does not make its own key out of date, and the
    // next run finds the scenes unchanged.
    for (const auto& scene : scenes) EXPECT_EQ(scene.motion_key, scene_motion_key(scene, mixed_style_key(p), hash));
    std::size_t components = 0, blackout = 0, graphic = 0;
    for (const auto& scene : scenes) {
        components += scene.components.size();
        blackout += scene.visual_mode == "blackout";
        graphic += scene.visual_mode == "graphic";
    }
    EXPECT_GT(components, 0u);
    EXPECT_EQ(last_log.back(), fmt::format("info: Motion design: {} components, {} dramatic black scenes, {} graphic "
                                           "scenes",
                                           components, blackout, graphic));
    EXPECT_GT(last_saves, saves_before);
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);

    auto saves_after_first = last_saves;
    // The second run still saves the production, so the number of saves cannot show that the
    // design was skipped; the unchanged number of model calls does.
    run_step(p);
    EXPECT_EQ(model_calls(), calls);
    EXPECT_GT(last_saves, saves_after_first);

    // A changed narration designs the scenes again.
    p.storyboard->scenes[1].narration = "Heavy rain falls on the harbour.";
    run_step(p);
    EXPECT_GT(model_calls(), calls);
}

// ---------------------------------------------------------------- film mode

class FilmMode : public MotionStep {
protected:
    void SetUp() override {
        MotionStep::SetUp();
        if (HasFatalFailure()) return;
        // The film plan goes into the motion history of the published state's data folder.
        ASSERT_TRUE(publish_global_app_state(state));
    }

    // A film production whose style bible is stored in its folder: 35 mm film, graphics in Czech.
    production::Production film_production() {
        auto p = make_production([](production::Production& p) {
            p.settings.visual_mode = "cinematic";
            p.settings.video_type = "documentary";
            p.storyboard = production::Storyboard{{voiced("sc1", "Salt came from the mountain.", false),
                                                   voiced("sc2", "Rain washed it to the sea.", false)}};
        });
        cinematic::StyleBible bible;
        bible.medium = "film35";
        bible.medium_desc = "35 mm film stills";
        bible.grade = "cold";
        bible.graphics_lang = "cinema";
        // The bible is stored before any step runs, in the folder of the production's id, because
        // the step loads it from there. Its graphics language "cinema" is looked up again in the
        // motion history.
        EXPECT_TRUE(cinematic::save_style_bible(state->data_dir, p.id, bible));
        return p;
    }

    fs::path probe_cache(const production::Production& p) {
        return production::production_dir(state->data_dir, p.id) / "bespoke" / "probe.json";
    }

    // The cache of the library the step runs with, every graphic of the storyboard measured at
    // `detail`.
    void write_measurements(const production::Production& p, const std::string& fingerprint, double detail) {
        // The entries are made from the graphics now in the storyboard, so a step must have
        // planned them before. They are found again only if the next plan contains the same
        // graphics. The folder is created here because a run without a browser leaves no cache
        // file behind.
        json cache{{"__runtime", fingerprint}};
        for (const auto& scene : p.storyboard->scenes)
            for (const auto& c : scene.components)
                cache[motion_design::graphic_cache_key(c)] = json{{"detail", detail}, {"errors", json::array()}};
        fs::create_directories(probe_cache(p).parent_path());
        ASSERT_TRUE(base::write_file_atomic(probe_cache(p), cache.dump()));
    }

    // Counts the graphics the blank-frame check would look at, by the same two rules as the probe
    // queue: a name that is probed and a duration above 0.3 s.
    static std::size_t graphics_of(const production::Production& p) {
        std::size_t n = 0;
        for (const auto& scene : p.storyboard->scenes)
            for (const auto& c : scene.components) n += !is_unprobed_component(c.name) && c.duration > 0.3;
        return n;
    }

    // An empty key matches no computed one, so the step plans every scene again although nothing
    // in the storyboard has changed.
    static void clear_keys(production::Production& p) {
        for (auto& scene : p.storyboard->scenes) scene.motion_key.clear();
    }
};

TEST_F(FilmMode, TheFilmPlanIsAppliedKeyedAndRecordedAndAnUnchangedRunPlansNothing) {
    auto p = film_production();
    run_step(p);
    ASSERT_GT(graphics_of(p), 0u) << ::testing::PrintToString(last_log);
    // The expected key needs the film format, which depends on the loaded style, and run_step
    // keeps its style to itself. A run is opened just to load it again, and the block closes that
    // run before the next step.
    auto style = styles::StylePreset{};
    {
        auto run = run_of(p, "edit");
        auto loaded = load_production_style(run->ctx);
        ASSERT_TRUE(loaded);
        style = *loaded;
    }
    auto bible = cinematic::load_style_bible(state->data_dir, p.id);
    ASSERT_TRUE(bible);
    // In film mode this key takes the place of mixed_style_key() in the scene keys. It is made
    // from the bible, the film format and the production, so a change of the bible can lead to a
    // new plan too.
    auto key = cinematic::film_mode_cache_key(*bible, runner::film_format(p, style), p);
    for (const auto& scene : p.storyboard->scenes)
        EXPECT_EQ(scene.motion_key, scene_motion_key(scene, key, motion_catalog_hash(catalogue)));
    // The browser cannot start, so every graphic goes in unchecked and nothing is cached.
    EXPECT_TRUE(logged("Blank-frame check unavailable (")) << ::testing::PrintToString(last_log);
    EXPECT_TRUE(logged("\u2013 graphics go in unchecked"));
    EXPECT_FALSE(fs::exists(probe_cache(p)));
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);
    auto history = motion_design::load_motion_history();
    // The history keeps the plan under the bible's graphics language.
    EXPECT_TRUE(std::any_of(history.begin(), history.end(),
                            [&](const auto& entry) { return entry.id == p.id && entry.lang == "cinema"; }));

    // An unchanged film run does not save, unlike the mixed run above, and the check is not even
    // mentioned in the log. An equal storyboard alone would not show this, as a repeated plan
    // could give the same result.
    auto saves = last_saves;
    auto before = p.storyboard;
    run_step(p);
    EXPECT_EQ(last_saves, saves);
    EXPECT_EQ(p.storyboard, before);
    EXPECT_FALSE(logged("Blank-frame check"));
}

TEST_F(FilmMode, StoredMeasurementsOfTheSameLibraryAreUsedAndAnotherLibrarysAreNot) {
    auto p = film_production();
    run_step(p);
    auto planned = graphics_of(p);
    ASSERT_GT(planned, 0u);

    // Every graphic measured blank for this library: no browser is needed, and each goes.
    write_measurements(p, motion::motion_library_fingerprint(), 0.0);
    // Without this the step would find the scenes unchanged and skip the plan, and the stored
    // measurements would never be read.
    clear_keys(p);
    run_step(p);
    EXPECT_FALSE(logged("Blank-frame check unavailable")) << ::testing::PrintToString(last_log);
    // A detail of 0.0 lies below both thresholds, so the count must equal the number planned in
    // the first run. This holds only because planning the same scenes again yields graphics with
    // the same cache keys.
    EXPECT_TRUE(logged(fmt::format("Blank-frame check: {} graphic(s) replaced or removed", planned)))
        << ::testing::PrintToString(last_log);
    for (const auto& scene : p.storyboard->scenes)
        for (const auto& c : scene.components)
            EXPECT_TRUE(c.name == "filmTitle" || is_unprobed_component(c.name) || !(c.duration > 0.3)) << c.name;

    // Measurements made with another library are worth nothing: the step must probe, and with no
    // browser the graphics go in unchecked.
    auto other = film_production();
    run_step(other);
    write_measurements(other, "another-library", 0.0);
    clear_keys(other);
    run_step(other);
    EXPECT_TRUE(logged("Blank-frame check unavailable (")) << ::testing::PrintToString(last_log);
    EXPECT_EQ(graphics_of(other), planned);
}

// The job is cancelled before the step starts, yet the plan is made, applied, keyed and saved. The
// log has no line about the check at all, not even that it was unavailable, which shows that it
// was left out and not tried without a browser.
TEST_F(FilmMode, ACancelSkipsOnlyTheCheck) {
    auto p = film_production();
    run_step(p, true);
    EXPECT_GT(graphics_of(p), 0u);
    EXPECT_FALSE(logged("Blank-frame check")) << ::testing::PrintToString(last_log);
    EXPECT_FALSE(p.storyboard->scenes[0].motion_key.empty());
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);
}

}  // namespace
}  // namespace qb::pipeline
