// Film mode over a fixture production: a storyboard with stills and a clip made by ffmpeg inside
// the data folder, voice word timings and the fixture catalogue, planned against a golden plan and
// summary; then the run rules one by one (no plate component, a clip, the failure latch, the
// callout budget, the atmosphere limit) and the assets stage's two still passes after a shot list
// whose picture budget turned a far shot into a plate.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cinematic/film_mode.hpp"
#include "cinematic/shot_planner.hpp"
#include "motion_design/catalog.hpp"
#include "pipeline/pipeline.hpp"
#include "runner/runner.hpp"
#include "state/app_state.hpp"
#include "styles/style_preset.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "test_paths.hpp"

namespace qb::cinematic::film_mode_itests {
namespace {

using Json = nlohmann::json;

// The published state's data folder: component pictures are kept only inside it.
class FilmModeRun : public ::testing::Test {
protected:
    // gtest runs this once before the first test of the suite. A state that is already published
    // is kept, so this also works after other suites in the same process. The ffmpeg media are
    // made once and shared, since each test copies what it needs.
    static void SetUpTestSuite() {
        if (!global_app_state()) {
            // Static locals live until the process ends, so the folder and the state outlast this
            // function and the suite. made is built after dir and is therefore destroyed before
            // it.
            static test::TempDir dir;
            static auto made = test::make_test_state(dir.path());
            publish_global_app_state(made.state);
        }
        // One still and one clip made by ffmpeg, copied under the names each test needs.
        media_ = std::make_unique<test::TempDir>();
        auto made_still = test::make_still(media_->path(), "still.jpg");
        auto made_clip = test::make_video(media_->path(), "clip.mp4",
                                          {.duration_sec = 0.4, .width = 32, .height = 18, .with_audio = false});
        ASSERT_TRUE(made_still) << made_still.error().display();
        ASSERT_TRUE(made_clip) << made_clip.error().display();
    }

    static void TearDownTestSuite() { media_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(global_app_state());
        // The counter gives every test its own folder, so names such as a.jpg can be used again in
        // the next test without a clash.
        root_ = global_app_state()->data_dir / "productions" / fmt::format("film-{}", ++counter_);
        std::filesystem::create_directories(root_);
        auto read = motion_design::read_motion_catalog(std::filesystem::path(test::fixtures_dir) / "motion");
        ASSERT_TRUE(read) << read.error().display();
        fixture_catalogue_ = std::move(*read);
    }

    // The error_code overload keeps a failed clean-up from throwing or failing the test.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Returns the path even when the copy failed: ASSERT cannot be used in a function that returns
    // a value, so EXPECT records the failure and the test goes on.
    std::string copy_of(const char* made, const std::string& name) const {
        std::error_code ec;
        // Without copy options an existing target is an error, so a test can use each file name
        // once.
        std::filesystem::copy_file(media_->path() / made, root_ / name, ec);
        EXPECT_FALSE(ec) << ec.message();
        return (root_ / name).string();
    }
    std::string still(const std::string& name) const { return copy_of("still.jpg", name); }
    std::string clip(const std::string& name) const { return copy_of("clip.mp4", name); }

    // The fixture catalogue with the plate's title position "upper" and the callout's "tag" shape,
    // which film mode writes.
    std::vector<json::Any> film_catalogue() const {
        // Edits a copy, so tests that pass fixture_catalogue_ itself still see a plate without
        // "upper"; the latch test depends on that.
        auto catalogue = fixture_catalogue_;
        for (auto& entry : catalogue) {
            // get() yields a reference here, so the pushed enum values land in the copied entry.
            auto& value = entry.get();
            if (value["name"] == "cinematicPlate") value["props"]["properties"]["titlePos"]["enum"].push_back("upper");
            if (value["name"] == "mdkCallout") value["props"]["properties"]["shape"]["enum"].push_back("tag");
        }
        return catalogue;
    }

    static production::SceneAsset asset_of(const std::string& path, std::string kind = "image",
                                           std::string provider = "generated") {
        production::SceneAsset asset;
        asset.path = path;
        asset.candidate.kind = std::move(kind);
        asset.candidate.provider = std::move(provider);
        return asset;
    }

    // The scene starts as an AI picture shot with a push-in and has neither picture nor voice, so
    // a test adds just what its rule needs.
    static production::StoryScene scene(std::string id, std::string narration, double seconds) {
        production::StoryScene s;
        s.id = std::move(id);
        s.narration = std::move(narration);
        s.duration_sec = seconds;
        s.cine = production::CineShot{};
        s.cine->source = "aiImage";
        s.cine->move = "push-in";
        return s;
    }

    // Voice words evenly over the scene, one per narration word.
    static void speak(production::StoryScene& s, double seconds) {
        production::SceneVoice voice;
        voice.duration_sec = seconds;
        std::vector<std::string> words;
        std::string word;
        // The added blank closes the last word; without it that word would stay in the buffer.
        for (char c : s.narration + " ") {
            if (c == ' ') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            double step = seconds / static_cast<double>(words.size());
            // A word fills nine tenths of its step and leaves a short gap. Five words over 2.4 s
            // give a step of 0.48: the first runs from 0 to 0.432, the second from 0.48 to 0.912.
            // Without words the loop does not run, so there is no division by zero.
            voice.words.push_back({.start = step * static_cast<double>(i), .end = step * (i + 0.9), .text = words[i]});
        }
        s.voice = std::move(voice);
    }

    static StyleBible bible() {
        StyleBible b;
        b.medium = "film35";
        b.grade = "cold";
        // halation appears in the cache key but not in the golden plates, whose fx list was
        // trimmed to grain and embers.
        b.fx = {"grain", "embers", "halation"};
        b.graphics_lang = "cinema";
        b.title_font = "sans";
        b.palette_hex = {"#101418", "#C0392B", "#F2EDE4"};
        return b;
    }

    static production::Production production_of(std::vector<production::StoryScene> scenes) {
        production::Production p;
        // The id fixes the first variant number: "abc" gives 6, which is where each component name
        // starts in the golden plan.
        p.id = "abc";
        p.settings.language = "en-GB";
        p.settings.visual_mode = "cinematic";
        p.storyboard.emplace();
        p.storyboard->scenes = std::move(scenes);
        return p;
    }

    struct Run {
        std::vector<FilmScenePlan> plan;
        std::vector<std::string> log;
    };
    Run run(const production::Production& p, std::span<const json::Any> catalogue, const std::string& format = "story",
            const FilmModeServices& services = {}) const {
        Run out;
        // Each line is copied into a string, since a string_view may point at text that ends with
        // the call.
        auto log = [&out](std::string_view line) { out.log.emplace_back(line); };
        out.plan = plan_film_mode(p, bible(), profiles::lookup_video_type_profile(format), catalogue, log, services);
        return out;
    }

    // One line per component: name, start, duration and the props without the theme members
    // that only copy the style bible; paths shortened to their file names.
    std::string describe(const std::vector<FilmScenePlan>& plan) const {
        std::string out;
        for (const auto& entry : plan) {
            out += entry.key + "\n";
            for (const auto& c : entry.components) {
                Json props = c.props.get();
                for (const char* key : {"__theme", "__lang", "__look", "__palette", "__font", "__medium", "__grade"})
                    props.erase(key);
                // nlohmann::json sorts object keys by default, so the text is the same on each run
                // and the golden props read in alphabetical order.
                std::string text = props.dump();
                // Removes each occurrence of the test folder with its slash, so
                // ".../film-1/s1.jpg" becomes "s1.jpg" and the golden text does not depend on the
                // temporary path.
                for (std::string::size_type at; (at = text.find(root_.string() + "/")) != std::string::npos;)
                    text.erase(at, root_.string().size() + 1);
                out += fmt::format("  {} {:.2f}+{:.2f}{} {}\n", c.name, c.start, c.duration,
                                   c.at_word ? fmt::format(" @{}", c.at_word->value) : "", text);
            }
        }
        return out;
    }

    static std::size_t count(const FilmScenePlan& entry, std::string_view name) {
        return std::count_if(entry.components.begin(), entry.components.end(),
                             [&](const auto& c) { return c.name == name; });
    }

    std::filesystem::path root_;
    // The catalogue as read from the fixture folder, filled again for each test because gtest
    // builds a new fixture object per test.
    std::vector<json::Any> fixture_catalogue_;
    // Static, because an ordinary member would start at zero again for each test.
    static inline int counter_ = 0;
    static inline std::unique_ptr<test::TempDir> media_;
};

// Nine scenes take different paths through the planner, and the plan is compared as one text, so a
// change in order, timing or a single prop shows up.
TEST_F(FilmModeRun, FixtureProductionMatchesTheGoldenPlan) {
    auto s1_still = still("s1.jpg");
    auto s1_extra_a = still("s1a.jpg");
    auto s1_extra_b = still("s1b.jpg");
    auto s3_still = still("s3.jpg");
    auto s4_still = still("s4.jpg");
    auto s6_still = still("s6.jpg");
    auto s5_clip = clip("s5.mp4");
    // A link to the still of sc4. Scene sc9 uses it and comes out like sc8, which has no picture:
    // the link is not taken as one.
    std::filesystem::create_symlink(s4_still, root_ / "s9-link.jpg");

    std::vector<production::StoryScene> scenes;
    // Thirteen words over 6 s start 0.4615 s apart. The cut targets for three shots are 2.308 and
    // 4.154; the sixth and tenth words start there, and a cut falls 0.1 s ahead of its word, which
    // gives the golden 2.208 and 4.054.
    auto s1 = scene("sc1", "At nine in the morning a burning ship drifted towards the crowded pier", 6.0);
    s1.cine->shot = "A burning freighter drifting towards the pier, sailors on deck";
    s1.asset = asset_of(s1_still);
    s1.extra_assets = {asset_of(s1_extra_a), asset_of(s1_extra_b)};
    speak(s1, 6.0);
    scenes.push_back(s1);

    auto s2 = scene("sc2", "The ship carried 2925 tons of explosives", 3.0);
    s2.cine->source = "graphic";
    s2.cine->graphic = "statCounter";
    // The source text holds a hedge word, so the golden props lack it while value and label stay.
    s2.cine->graphic_props =
        Json::parse(R"({"value": 2925, "label": "tons of explosives", "source": "reportedly the port records"})");
    speak(s2, 3.0);
    scenes.push_back(s2);

    auto s3 = scene("sc3", "Nobody on the quay knew what was in its hold", 3.0);
    s3.cine->shot = "The open cargo hold of the ship";
    s3.cine->callout_label = "the hold";
    s3.cine->callout_x = 0.4;
    s3.cine->callout_y = 0.6;
    s3.asset = asset_of(s3_still);
    speak(s3, 3.0);
    scenes.push_back(s3);

    auto s4 = scene("sc4", "Smoke rose over the harbour", 2.4);
    s4.cine->atmos = "smoke";
    s4.cine->move = "crane-up";
    s4.asset = asset_of(s4_still);
    speak(s4, 2.4);
    scenes.push_back(s4);

    // A video keeps the scene on "footage" with no plate. No callout point is set, so x and y are
    // 0.0 in the plan.
    auto s5 = scene("sc5", "Crowds gathered along the waterfront to watch the fire", 6.0);
    s5.cine->source = "footage";
    s5.cine->callout_label = "the pier";
    s5.asset = asset_of(s5_clip, "video", "pexels");
    speak(s5, 6.0);
    scenes.push_back(s5);

    // The place becomes an inset map with the coordinates; the plate beneath carries no title
    // text, just the upper title position.
    auto s6 = scene("sc6", "Halifax had never seen anything like it", 3.0);
    s6.cine->overlay_kind = "place";
    s6.cine->overlay_text = "Halifax";
    s6.cine->overlay_sub = "1917";
    s6.cine->place_lat = 44.65;
    s6.cine->place_lon = -63.57;
    s6.asset = asset_of(s6_still);
    speak(s6, 3.0);
    scenes.push_back(s6);

    // No picture is set for the portrait. The plan borrows the still of sc6, writes name and role
    // on the plate as title and kicker, and logs that the portrait was not found.
    auto s7 = scene("sc7", "Ada Vale the harbour master sounded the alarm", 3.0);
    s7.cine->source = "portrait";
    s7.cine->graphic = "portraitTitle";
    s7.cine->graphic_props = Json::parse(R"({"name": "Ada Vale", "role": "Harbour master"})");
    s7.cine->focus_x = 0.3;
    s7.cine->focus_y = 0.4;
    speak(s7, 3.0);
    scenes.push_back(s7);

    // Neither picture nor graphic: the plan fills the scene with isometricScene and puts the still
    // of sc6 behind it.
    auto s8 = scene("sc8", "Then the whole harbour disappeared in a white flash", 3.0);
    speak(s8, 3.0);
    scenes.push_back(s8);

    auto s9 = scene("sc9", "Windows broke all over the city", 3.0);
    s9.asset = asset_of((root_ / "s9-link.jpg").string());
    speak(s9, 3.0);
    scenes.push_back(s9);

    auto p = production_of(scenes);
    FilmModeServices services;
    // Two AI pictures are on record. For sc8 and sc9 the one of sc6 is nearer than that of sc1, so
    // it becomes their backdrop.
    services.ai_images = {{.id = "img-1", .kind = "aiImage", .scene_ids = {"sc1"}, .path = s1_still},
                          {.id = "img-6", .kind = "aiImage", .scene_ids = {"sc6"}, .path = s6_still}};
    auto result = run(p, film_catalogue(), "story", services);

    // Variants count up per component name from 6: the five plates run from 6 to 10, the callouts
    // and the isometric scenes from 6 to 7. In sc1 the first shot's intensity of 0.8 falls to 0.68
    // for the shots after a cut, that is 0.8 x 0.85.
    const std::string golden = R"(sc1|graphic
  cinematicPlate 0.00+6.00 {"__locale":"en","__variant":6,"fx":["grain","embers"],"image":"s1.jpg","move":"push-in","shots":[{"at":0.0,"focus":null,"image":"s1.jpg","intensity":0.8,"move":"push-in"},{"at":2.208,"focus":{"x":0.5,"y":0.46},"image":"s1a.jpg","intensity":0.68,"move":"truck-right"},{"at":4.054,"focus":{"x":0.5,"y":0.46},"image":"s1b.jpg","intensity":0.68,"move":"push-in"}]}
sc2|graphic
  statCounter 0.00+3.00 {"__locale":"en","__variant":6,"label":"tons of explosives","value":2925}
sc3|graphic
  cinematicPlate 0.00+3.00 {"__locale":"en","__variant":7,"fx":["grain","embers"],"image":"s3.jpg","move":"push-in"}
  mdkCallout 0.75+2.15 {"__locale":"en","__variant":6,"label":"the hold","r":0.11,"shape":"tag","track":true,"x":0.4,"y":0.6}
sc4|graphic
  cinematicPlate 0.00+2.40 {"__locale":"en","__variant":8,"fx":["grain","embers"],"image":"s4.jpg","move":"crane-up"}
  mdkAtmos 0.00+2.40 {"__locale":"en","__variant":6,"intensity":0.55,"kind":"smoke"}
sc5|footage
  mdkCallout 1.40+3.00 {"__locale":"en","__variant":7,"label":"the pier","r":0.11,"shape":"tag","track":true,"x":0.0,"y":0.0}
sc6|graphic
  cinematicPlate 0.00+3.00 {"__locale":"en","__variant":9,"fx":["grain","embers"],"image":"s6.jpg","move":"push-in","titlePos":"upper"}
  mdkInsetMap 0.30+2.60 {"__locale":"en","__variant":6,"label":"Halifax","lat":44.65,"lon":-63.57,"place":"Halifax","span":300,"sub":"1917"}
sc7|graphic
  cinematicPlate 0.00+3.00 {"__locale":"en","__variant":10,"fx":["grain","embers"],"image":"s6.jpg","kicker":"Harbour master","move":"truck-right","title":"Ada Vale","titlePos":"upper"}
sc8|graphic
  isometricScene 0.00+2.95 {"__backdrop":"s6.jpg","__locale":"en","__variant":6,"preset":"city"}
sc9|graphic
  isometricScene 0.00+2.95 {"__backdrop":"s6.jpg","__locale":"en","__variant":7,"preset":"city"}
)";
    EXPECT_EQ(describe(result.plan), golden);
    // back() on an empty log would be undefined, so this check must end the test.
    ASSERT_FALSE(result.log.empty());
    EXPECT_EQ(result.log.back(),
              "Film mode: 9 shots, 5 moving pictures (2.5D), 2 detail cuts within sentences, 2 graphics, 0 place/name "
              "titles");
    EXPECT_NE(std::find(result.log.begin(), result.log.end(),
                        "sc7: portrait of \"Ada Vale\" not found \u2013 a film shot with the name instead of an empty "
                        "silhouette"),
              result.log.end());
}

// Leaving the plate out of the catalogue must not cost the other components: the still stays as
// footage with its callout, and the counter stays a graphic scene.
TEST_F(FilmModeRun, WithoutThePlateComponentGraphicsAndCalloutsStay) {
    std::vector<json::Any> catalogue;
    for (const auto& entry : film_catalogue())
        if (entry.get()["name"] != "cinematicPlate") catalogue.push_back(entry);
    auto s1 = scene("sc1", "The pier", 3.0);
    s1.asset = asset_of(still("a.jpg"));
    s1.cine->callout_label = "the pier";
    auto s2 = scene("sc2", "2925 tons", 3.0);
    s2.cine->graphic = "statCounter";
    s2.cine->graphic_props = Json::parse(R"({"value": 2925})");
    auto result = run(production_of({s1, s2}), catalogue);
    ASSERT_EQ(result.plan.size(), 2u);
    EXPECT_EQ(result.plan[0].key, "sc1|footage");
    ASSERT_EQ(result.plan[0].components.size(), 1u);
    EXPECT_EQ(result.plan[0].components[0].name, "mdkCallout");
    EXPECT_EQ(result.plan[1].key, "sc2|graphic");
    // One notice for the whole run, not one per scene, and then the summary.
    ASSERT_EQ(result.log.size(), 2u);
    EXPECT_EQ(result.log[0],
              "Film mode: the cinematicPlate component is not available yet \u2013 pictures move with classic Ken "
              "Burns moves");
    EXPECT_EQ(result.log[1],
              "Film mode: 2 shots, 0 moving pictures (2.5D), 0 detail cuts within sentences, 1 graphics, 0 place/name "
              "titles");

    // An empty storyboard still gets the notice, as this catalogue has no plate either, and the
    // summary.
    auto empty = run(production_of({}), {});
    EXPECT_TRUE(empty.plan.empty());
    EXPECT_EQ(empty.log.size(), 2u);
    // Without a storyboard nothing is planned and nothing is logged, unlike the empty storyboard
    // above.
    production::Production none;
    auto nothing = run(none, film_catalogue());
    EXPECT_TRUE(nothing.plan.empty());
    EXPECT_TRUE(nothing.log.empty());
}

TEST_F(FilmModeRun, AFailedPlateLatchesForTheRestOfTheRun) {
    // The fixture's plate knows no "upper" title position, so a plate with a title fails.
    auto s1 = scene("sc1", "Ada Vale", 3.0);
    s1.asset = asset_of(still("a.jpg"));
    s1.cine->overlay_kind = "name";
    s1.cine->overlay_text = "Ada Vale";
    auto s2 = scene("sc2", "The pier", 3.0);
    s2.asset = asset_of(still("b.jpg"));
    // Control run: sc2 by itself gets its plate from the same catalogue, so its loss below comes
    // from the failure in sc1.
    auto alone = run(production_of({s2}), fixture_catalogue_);
    ASSERT_EQ(alone.plan.size(), 1u);
    EXPECT_EQ(alone.plan[0].key, "sc2|graphic");

    // The title of sc1 asks for "upper", validation fails, and sc2 then gets no plate although its
    // own would pass.
    auto result = run(production_of({s1, s2}), fixture_catalogue_);
    ASSERT_EQ(result.plan.size(), 2u);
    EXPECT_EQ(result.plan[0].key, "sc1|footage");
    EXPECT_EQ(result.plan[1].key, "sc2|footage");
    EXPECT_EQ(count(result.plan[1], "cinematicPlate"), 0u);
    // rfind with position 0 is a prefix test; the validator's own wording between the parentheses
    // is left open.
    EXPECT_EQ(result.log[0].rfind("sc1: cinematicPlate failed validation (", 0), 0u) << result.log[0];
    EXPECT_NE(result.log[0].find(") \u2013 pictures will use Ken Burns moves"), std::string::npos) << result.log[0];
}

TEST_F(FilmModeRun, CalloutsKeepTheirBudgetAndNeverFollowEachOther) {
    auto picture = still("a.jpg");
    std::vector<production::StoryScene> scenes;
    for (int i = 0; i < 10; ++i) {
        auto s = scene(fmt::format("sc{}", i + 1), "The pier", 3.0);
        s.asset = asset_of(picture);
        s.cine->callout_label = "the pier";
        scenes.push_back(s);
    }
    scenes.push_back(scene("sc11", "The hold", 1.8));
    scenes.back().asset = asset_of(picture);
    scenes.back().cine->callout_label = "the hold";
    auto result = run(production_of(scenes), film_catalogue());
    // Every other scene takes one, and after index 6 the four are used up: index 8 keeps its
    // distance and still gets none.
    std::vector<std::size_t> with_callout;
    for (std::size_t i = 0; i < result.plan.size(); ++i)
        if (count(result.plan[i], "mdkCallout") > 0) with_callout.push_back(i);
    // 11 picture shots x 0.35 = 3.85 → 4 callouts at most.
    EXPECT_EQ(with_callout, (std::vector<std::size_t>{0, 2, 4, 6}));

    // Back to ten equal scenes, planned in a format that gives no callouts whatever the labels
    // ask.
    scenes.resize(10);
    auto format = profiles::lookup_video_type_profile("explainer");
    std::vector<std::string> log;
    auto none = plan_film_mode(production_of(scenes), bible(), format, film_catalogue(),
                               [&log](std::string_view line) { log.emplace_back(line); });
    for (const auto& entry : none) EXPECT_EQ(count(entry, "mdkCallout"), 0u) << entry.key;
}

TEST_F(FilmModeRun, AtMostThreeAtmosphereLayersNeverAdjacent) {
    auto picture = still("a.jpg");
    std::vector<production::StoryScene> scenes;
    for (int i = 0; i < 8; ++i) {
        auto s = scene(fmt::format("sc{}", i + 1), "Embers", 3.0);
        s.asset = asset_of(picture);
        // Scenes 3 and 5, counted from 0, ask for nothing. Of the six that ask, 1 loses to its
        // neighbour 0, then 2 and 4 follow; 6 has no neighbour with a layer but comes after the
        // third.
        if (i != 3 && i != 5) s.cine->atmos = "embers";
        scenes.push_back(s);
    }
    auto result = run(production_of(scenes), film_catalogue());
    std::vector<std::size_t> with_atmos;
    for (std::size_t i = 0; i < result.plan.size(); ++i)
        if (count(result.plan[i], "mdkAtmos") > 0) with_atmos.push_back(i);
    EXPECT_EQ(with_atmos, (std::vector<std::size_t>{0, 2, 4}));
}

TEST_F(FilmModeRun, AClipGetsNoPlateAndAShortCallout) {
    // All three scenes last 9 s, long enough to reach both length limits: 3.0 s on a clip and 7.0
    // s on a still.
    auto s1 = scene("sc1", "Crowds gathered", 9.0);
    s1.asset = asset_of(clip("c.mp4"), "video", "pexels");
    s1.cine->callout_label = "the crowd";
    auto s2 = scene("sc2", "The pier", 9.0);
    s2.asset = asset_of(still("a.jpg"));
    // sc2 asks as well, right after the callout of sc1, and callouts do not follow each other; so
    // the limit for a still is read from sc3.
    s2.cine->callout_label = "the pier";
    auto s3 = scene("sc3", "The pier", 9.0);
    s3.asset = asset_of(still("b.jpg"));
    s3.cine->callout_label = "the pier";
    auto result = run(production_of({s1, s2, s3}), film_catalogue());
    ASSERT_EQ(result.plan.size(), 3u);
    EXPECT_EQ(result.plan[0].key, "sc1|footage");
    ASSERT_EQ(result.plan[0].components.size(), 1u);
    EXPECT_EQ(result.plan[0].components[0].name, "mdkCallout");
    EXPECT_DOUBLE_EQ(result.plan[0].components[0].duration, 3.0);
    ASSERT_EQ(count(result.plan[2], "mdkCallout"), 1u);
    EXPECT_DOUBLE_EQ(result.plan[2].components[1].duration, 7.0);
}

TEST_F(FilmModeRun, VisualTypesNeedAGeneratedStillAndUnknownGraphicsStayFilmShots) {
    auto typed = [&](std::string id, std::string provider) {
        auto s = scene(std::move(id), "Ada Vale", 3.0);
        // The file name uses s.id, because id was moved into the scene on the line above.
        s.asset = asset_of(still(s.id + ".jpg"), "image", std::move(provider));
        s.cine->visual_type = "portrait";
        s.cine->overlay_kind = "name";
        s.cine->overlay_text = "Ada Vale";
        s.cine->overlay_sub = "Harbour master";
        return s;
    };
    // Asks for a callout, smoke and an overlay text, yet with an unknown graphic named the plan
    // keeps just the plate.
    auto unknown = scene("sc3", "The pier", 3.0);
    unknown.asset = asset_of(still("sc3.jpg"));
    unknown.cine->graphic = "noSuchGraphic";
    unknown.cine->callout_label = "the pier";
    unknown.cine->atmos = "smoke";
    unknown.cine->overlay_text = "Halifax";
    auto result = run(production_of({typed("sc1", "wikimedia"), typed("sc2", "generated"), unknown}), film_catalogue());
    ASSERT_EQ(result.plan.size(), 3u);
    // The archive still stays on "footage" with its name card, while the generated one gets a
    // plate; the two scenes differ in nothing but id, file and provider.
    EXPECT_EQ(result.plan[0].key, "sc1|footage");
    EXPECT_EQ(count(result.plan[0], "cinematicPlate"), 0u);
    // A visual type gets its name tag from the core name card.
    EXPECT_EQ(count(result.plan[0], "coreName"), 1u);
    EXPECT_EQ(result.plan[1].key, "sc2|graphic");
    ASSERT_EQ(count(result.plan[1], "cinematicPlate"), 1u);
    // The name is asked for on sc2 too, but the plate of a visual type carries no title lines.
    const auto& plate = result.plan[1].components[0].props.get();
    EXPECT_FALSE(plate.contains("title"));
    EXPECT_FALSE(plate.contains("kicker"));
    EXPECT_FALSE(plate.contains("titlePos"));
    ASSERT_EQ(result.plan[2].components.size(), 1u);
    EXPECT_EQ(result.plan[2].components[0].name, "cinematicPlate");
    EXPECT_EQ(result.log.back(),
              "Film mode: 3 shots, 2 moving pictures (2.5D), 0 detail cuts within sentences, 1 graphics, 0 place/name "
              "titles");
}

// The motion step's film format carries the style's scaling to the cache key (the type's own
// table gives it unscaled).
TEST_F(FilmModeRun, TheStyledFormatKeysTheCache) {
    auto s1 = scene("sc1", "The pier", 6.0);
    s1.asset = asset_of(still("a.jpg"));
    s1.extra_assets = {asset_of(still("b.jpg"))};
    auto p = production_of({s1});
    p.settings.video_type = "story";
    styles::StylePreset slow;
    slow.pace.avg_shot_sec = 3.6;
    slow.motion.intensity = 0.5;
    // 2.3 s x 1.2 = 2.76 s of hold; 0.9 x (0.75 + 0.25) of motion.
    EXPECT_EQ(film_mode_cache_key(bible(), runner::film_format(p, slow), p),
              "cine2|film35|cold|cinema|grain,embers,halation|story|2.76|0.90|1");
    // The motion factor of 0.75 + 0.25 is 1, so 0.90 appears in both keys and just the hold
    // differs, 2.30 against 2.76.
    EXPECT_EQ(film_mode_cache_key(bible(), profiles::lookup_video_type_profile("story"), p),
              "cine2|film35|cold|cinema|grain,embers,halation|story|2.30|0.90|1");
}

// The shot list's picture budget makes the second AI shot a plate of the first, across an
// archive photo; the assets stage's passes in their order then copy the plate and take it away
// again, so the scene has neither picture nor graphic when film mode plans it.
TEST_F(FilmModeRun, APlateAcrossAnotherPictureEndsWithoutPicture) {
    // The narrations hold 9, 9 and 3 words and together use up the 21 words of the script section
    // below.
    const auto answer = Json::parse(R"({"scenes": [
        {"narration": "word word word word word word word word word", "move": "push-in"},
        {"narration": "word word word word word word word word word", "source": "archivePhoto", "move": "pull-out",
         "searchQueries": ["halifax harbour 1917"]},
        {"narration": "word word word", "move": "crane-up"}]})");
    production::Script script;
    production::ScriptSection section;
    section.id = "s1";
    for (int i = 0; i < 21; ++i) section.text += i == 0 ? "word" : " word";
    script.sections.push_back(section);
    script.estimated_sec = 21;
    auto scenes = plan_shots(answer, script, {}, fixture_catalogue_, 0, 3, 1,
                             profiles::lookup_video_type_profile("documentary"), [](std::string_view) {});
    ASSERT_EQ(scenes.size(), 3u);
    ASSERT_EQ(scenes[2].cine->source, "samePlate");
    ASSERT_EQ(scenes[2].cine->plate_of, "sc1");
    ASSERT_EQ(scenes[1].cine->source, "archivePhoto");

    // sc3 gets no picture here; the fill below copies the one of sc1.
    scenes[0].asset = asset_of(still("ai.jpg"));
    scenes[1].asset = asset_of(still("archive.jpg"), "image", "wikimedia");
    EXPECT_EQ(fill_same_plate_pictures(scenes), 1u);
    ASSERT_TRUE(scenes[2].asset.has_value());
    std::vector<std::string> warnings;
    // Must run after the fill, since the repeat exists once the plate is copied. The link to sc1
    // does not save the picture, because sc2 lies between them.
    EXPECT_EQ(remove_repeated_pictures(scenes, [&](std::string_view line) { warnings.emplace_back(line); }), 1u);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Repeat check: sc3 would show the same picture as sc1 \u2192 picture "
                                                  "removed, the scene gets its own graphic"}));
    EXPECT_FALSE(scenes[2].asset.has_value());
    EXPECT_TRUE(scenes[2].cine->graphic.empty());

    // Film mode then gives the scene only the illustrated fallback of a scene without a picture.
    auto result = run(production_of(scenes), film_catalogue(), "documentary");
    ASSERT_EQ(result.plan.size(), 3u);
    EXPECT_EQ(result.plan[2].key, "sc3|graphic");
    ASSERT_EQ(result.plan[2].components.size(), 1u);
    EXPECT_EQ(result.plan[2].components[0].name, "horizonScene");
}

}  // namespace
}  // namespace qb::cinematic::film_mode_itests
