// The motion design step with fake designers: the film-title table, the text behind a scene's
// motion key and the style keys, the catalogue hash, applying a plan, a mixed run that designs
// once and then skips, the fallback that keeps the keys, and film mode's blank-frame check with
// its thresholds, its probe cache (reused, discarded for a new motion library), the private
// browser profile folder of the probe and a cancel that skips only the check.
#include <sys/stat.h>

#include "base/base.hpp"
#include "pipeline_fixture.hpp"
#include "platform/platform.hpp"
#include "support/case_file.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::PipelineTest;

TEST(FilmTitle, ReadTheCaseTable) {
    qb::test::check_case_file(
        fs::path(qb::test::fixtures_dir) / "pipeline" / "film_title.cases", [](const qb::test::Case& c) -> std::string {
            if (c.command != "title") throw std::runtime_error("unknown command " + c.command);
            auto component = production::parse_component_spec(c.input);
            if (!component) throw std::runtime_error(component.error().text());
            auto title = film_title_from_component(*component);
            if (!title) return "none";
            return fmt::format("props: {}\n{} start {} duration {} atWord {}", title->props.get().dump(), title->name,
                               title->start, title->duration, title->at_word ? "some" : "none");
        });
}

production::StoryScene scene_of(std::string id, std::string narration = "Salt comes from rocks.") {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.narration = std::move(narration);
    return scene;
}

TEST(MotionKeys, TheKeyDigestsTheScenesInputsInItsFixedText) {
    auto scene = scene_of("sc1");
    scene.layout = "split";
    production::SceneVoice voice;
    voice.duration_sec = 2.35;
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

TEST(MotionKeys, TheCatalogueHashIgnoresKeyOrderAndSeesEveryChange) {
    std::vector<qb::json::Any> one{json::parse(R"({"name": "mdkTitle", "family": "text", "min": 2})")};
    std::vector<qb::json::Any> same{json::parse(R"({"min": 2, "family": "text", "name": "mdkTitle"})")};
    std::vector<qb::json::Any> other{json::parse(R"({"name": "mdkTitle", "family": "text", "min": 3})")};
    auto hash = motion_catalog_hash(one);
    EXPECT_EQ(hash, base::sha256_hex(R"([{"family":"text","min":2,"name":"mdkTitle"}])").substr(0, 16));
    EXPECT_EQ(motion_catalog_hash(same), hash);
    EXPECT_NE(motion_catalog_hash(other), hash);

    std::vector<qb::json::Any> mixed{json::parse(R"({"name": "a", "family": "doc-anim"})"),
                                     json::parse(R"({"name": "b", "family": "text"})"),
                                     json::parse(R"({"name": "c"})")};
    auto kept = catalog_without_doc_anim(mixed);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].get()["name"], "b");
    EXPECT_EQ(kept[1].get()["name"], "c");
}

production::ComponentSpec component(std::string name, double duration, json props = json::object()) {
    production::ComponentSpec c;
    c.name = std::move(name);
    c.duration = duration;
    c.props = std::move(props);
    return c;
}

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

    auto existing = existing_scene_designs(board);
    ASSERT_EQ(existing.size(), 2u);
    EXPECT_EQ(existing[0].key, "sc2|blackout");
    EXPECT_EQ(existing[1].key, "sc3|footage");
}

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

// The catalogue every run of the step below loads.
std::vector<qb::json::Any> test_catalogue() {
    return {json::parse(R"({"name": "mdkTitle", "family": "text"})"),
            json::parse(R"({"name": "mdkDocAnim", "family": "doc-anim"})")};
}

class MotionStep : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        update_neighbours([this](Neighbours& n) {
            n.load_motion_catalog = []() -> Result<std::vector<qb::json::Any>> { return test_catalogue(); };
            n.motion.design_motion_graphics = [this](const settings::AppSettings&, const production::Production&,
                                                     const styles::StylePreset&, std::span<const qb::json::Any> catalog,
                                                     const jobs::JobContext&) -> Result<DesignPlan> {
                ++designs;
                catalogue_sizes.push_back(catalog.size());
                if (design_error) return fail(*design_error);
                return DesignPlan{{"sc1|graphic", {component("mdkTitle", 2, {{"title", "Salt"}})}},
                                  {"sc2|blackout", {}}};
            };
            n.motion.design_motion_for_bare_scenes = [this](const settings::AppSettings&, const production::Production&,
                                                            const styles::StylePreset&, std::span<const qb::json::Any>,
                                                            DesignPlan& plan, const InfoLog&, const CancelCheck&) {
                fallback_saw = plan.size();
                plan.push_back({"sc2|graphic", {component("mdkIllustration", 3)}});
            };
            n.motion.report_content_mix = [this](const std::vector<production::StoryScene>&,
                                                 const profiles::VideoTypeProfile&, const InfoLog&) { ++mix_reports; };
        });
    }

    production::Production mixed_production() {
        return make_production([](production::Production& p) {
            p.settings.visual_mode = "mixed";
            p.storyboard = production::Storyboard{{scene_of("sc1"), scene_of("sc2", "Rain.")}};
            p.storyboard->scenes[1].components = {component("mdkOld", 2)};
            p.storyboard->scenes[1].visual_mode = "graphic";
        });
    }

    void run_step(production::Production& p, const std::string& kind = "edit") {
        auto run = run_of(p, kind);
        auto style = load_production_style(run->ctx);
        ASSERT_TRUE(style) << style.error().display();
        run_motion_design_step(run->ctx, *style);
        last_log = log_of(run->job_id);
        last_saves = saves_of(p.id);
        p = run->ctx.production;
    }

    int designs = 0;
    int mix_reports = 0;
    std::optional<std::size_t> fallback_saw;
    std::vector<std::size_t> catalogue_sizes;
    std::optional<AppError> design_error;
    std::vector<std::string> last_log;
    std::size_t last_saves = 0;
};

TEST_F(MotionStep, AMixedRunDesignsOnceAndAnUnchangedStoryboardIsNotDesignedAgain) {
    auto p = mixed_production();
    auto saves_before = saves_of(p.id);
    run_step(p);
    EXPECT_EQ(designs, 1);
    EXPECT_EQ(catalogue_sizes, std::vector<std::size_t>{1});
    const auto& scenes = p.storyboard->scenes;
    EXPECT_EQ(scenes[0].visual_mode, "graphic");
    ASSERT_EQ(scenes[0].components.size(), 1u);
    EXPECT_EQ(scenes[1].visual_mode, "blackout");
    EXPECT_TRUE(scenes[1].components.empty());
    auto hash = motion_catalog_hash(test_catalogue());
    for (const auto& scene : scenes) EXPECT_EQ(scene.motion_key, scene_motion_key(scene, mixed_style_key(p), hash));
    EXPECT_EQ(last_log.back(), "info: Motion design: 1 components, 1 dramatic black scenes, 1 graphic scenes");
    EXPECT_EQ(mix_reports, 1);
    EXPECT_GT(last_saves, saves_before);
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);

    auto saves_after_first = last_saves;
    run_step(p);
    EXPECT_EQ(designs, 1);
    EXPECT_EQ(mix_reports, 2);
    EXPECT_GT(last_saves, saves_after_first);

    // A changed narration designs all scenes again.
    p.storyboard->scenes[1].narration = "Heavy rain.";
    run_step(p);
    EXPECT_EQ(designs, 2);
}

TEST_F(MotionStep, AFailedDesignFallsBackAndKeepsTheOldKeys) {
    design_error = AppError::other("The designer answered nothing usable.");
    auto p = mixed_production();
    p.storyboard->scenes[0].motion_key = "earlier";
    run_step(p);
    EXPECT_EQ(fallback_saw, 1u);  // the existing design of sc2
    const auto& scenes = p.storyboard->scenes;
    EXPECT_EQ(scenes[1].visual_mode, "graphic");
    ASSERT_EQ(scenes[1].components.size(), 1u);
    EXPECT_EQ(scenes[1].components[0].name, "mdkIllustration");
    EXPECT_EQ(scenes[0].motion_key, "earlier");
    EXPECT_EQ(scenes[1].motion_key, "");
    EXPECT_NE(std::find(last_log.begin(), last_log.end(),
                        "warn: Motion design failed (The designer answered nothing usable.) \u2013 scenes without "
                        "footage get illustrated graphics."),
              last_log.end());

    design_error.reset();
    run_step(p);
    EXPECT_EQ(designs, 2);
}

TEST_F(MotionStep, WithoutACatalogueTheScenesStayAsTheyAre) {
    update_neighbours([](Neighbours& n) { n.load_motion_catalog = {}; });
    auto p = mixed_production();
    auto before = p.storyboard;
    run_step(p);
    EXPECT_EQ(p.storyboard, before);
    EXPECT_EQ(designs, 0);
    EXPECT_EQ(last_log, std::vector<std::string>{"info: Motion component library is not available \u2013 basic "
                                                 "graphics will be used."});
}

// The relief maker answers as the real one does: a map type with places gets the picture and
// crop under "relief" and a true answer; every other component is left alone.
TEST_F(MotionStep, AMixedMapGetsItsReliefPictureAndTheMapIsCredited) {
    std::vector<std::string> asked;
    update_neighbours([&](Neighbours& n) {
        n.motion.design_motion_graphics = [](const settings::AppSettings&, const production::Production&,
                                             const styles::StylePreset&, std::span<const qb::json::Any>,
                                             const jobs::JobContext&) -> Result<DesignPlan> {
            json places = json::array({{{"lat", 50.08}, {"lon", 14.42}}, {{"lat", 48.21}, {"lon", 16.37}}});
            return DesignPlan{{"sc1|graphic", {component("coreMap", 3, {{"title", "Salt road"}, {"places", places}})}},
                              {"sc2|graphic", {component("mdkTitle", 2, {{"title", "Salt"}})}}};
        };
        n.motion.build_relief_map = [&](const fs::path& data_dir, std::string_view name, qb::json::Any& props,
                                        const jobs::JobContext&) {
            asked.emplace_back(name);
            if (name != "coreMap") return false;
            props.get()["relief"] = {{"image", (data_dir / "asset-cache" / "relief" / "relief-1.jpg").string()},
                                     {"south", 44.0},
                                     {"west", 8.0},
                                     {"north", 54.0},
                                     {"east", 22.0}};
            return true;
        };
    });
    auto p = mixed_production();
    run_step(p);
    EXPECT_EQ(asked, (std::vector<std::string>{"coreMap", "mdkTitle"}));
    const auto& scene = p.storyboard->scenes[0];
    ASSERT_EQ(scene.components.size(), 1u);
    const json relief = scene.components[0].props.get().value("relief", json());
    EXPECT_EQ(relief.value("north", 0.0), 54.0) << relief.dump();
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);
    EXPECT_NE(
        std::find(last_log.begin(), last_log.end(), "info: Maps: 1\u00d7 real satellite relief (NASA Blue Marble)"),
        last_log.end())
        << ::testing::PrintToString(last_log);
    build_credits_text(p, {}, std::nullopt);
    EXPECT_NE(std::find(p.credits.begin(), p.credits.end(),
                        "Map relief: NASA Blue Marble (NASA Earth Observatory / GIBS), public domain"),
              p.credits.end())
        << ::testing::PrintToString(p.credits);
}

// What the fake probe saw of its browser profile folder.
struct ProbeCall {
    std::vector<std::string> names;
    fs::path profile_dir;
    bool existed = false;
    unsigned mode = 0;
};

class FilmMode : public MotionStep {
protected:
    void SetUp() override {
        MotionStep::SetUp();
        if (HasFatalFailure()) return;
        update_neighbours([this](Neighbours& n) {
            n.load_style_bible = [](const fs::path&, std::string_view) -> std::optional<StyleBibleValue> {
                return StyleBibleValue(json{{"medium", "film35"}, {"graphicsLang", "cs"}});
            };
            n.motion.scaled_visual_profile = [](const production::Production&, const styles::StylePreset&) {
                return VisualProfile{json::object(), 0.5};
            };
            n.motion.cine_shot_cache_key = [](const StyleBibleValue&, const VisualProfile&,
                                              const production::Production&) { return std::string("cine-1"); };
            n.motion.plan_film_mode = [this](const production::Production&, const StyleBibleValue&,
                                             const VisualProfile&, std::span<const qb::json::Any> catalog,
                                             const jobs::JobContext&, const InfoLog&) {
                ++plans;
                catalogue_sizes.push_back(catalog.size());
                return film_plan;
            };
            n.motion.bespoke_limit = [](const settings::AppSettings&) { return std::uint32_t{2}; };
            n.motion.design_bespoke_animations = [this](const settings::AppSettings&, const production::Production&,
                                                        const StyleBibleValue&, double share, DesignPlan&,
                                                        const fs::path&, const jobs::JobContext& job) {
                shares.push_back(share);
                if (cancel_in_bespoke) job.cancel->store(true);
            };
            n.motion.bespoke_cache_key = [](const production::ComponentSpec& c) {
                return c.name + "|" + c.props.get().dump();
            };
            n.motion.component_layout_hint = [](std::string_view name) -> std::optional<std::string> {
                return name == "mdkMap" ? "fullscreen-graphic" : "overlay";
            };
            n.motion.motion_library_fingerprint = [this] { return fingerprint; };
            n.motion.probe_motion_components = [this](const std::vector<ProbeRequest>& requests,
                                                      const fs::path& profile_dir) -> Result<std::vector<ProbeResult>> {
                ProbeCall call;
                call.profile_dir = profile_dir;
                struct stat info {};
                call.existed = ::stat(profile_dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
                call.mode = info.st_mode & 0777;
                std::vector<ProbeResult> results;
                for (const auto& r : requests) {
                    call.names.push_back(r.name);
                    results.push_back(ProbeResult{details.at(r.name), {}});
                }
                probes.push_back(call);
                if (probe_error) return fail(*probe_error);
                return results;
            };
            n.motion.save_motion_history = [this](const production::Production&, std::string_view lang,
                                                  const DesignPlan& plan) {
                history.push_back(fmt::format("{} {}", lang, plan.size()));
            };
        });
        film_plan = {{"sc1|graphic",
                      {component("mdkMap", 4, {{"places", json::array({{{"name", "Hallstatt"}}, {{"name", "Linz"}}})}}),
                       component("mdkPin", 2, {{"label", "a"}}), component("mdkArrow", 2, {{"label", "b"}}),
                       component("mdkFlash", 0.3), component("cinematicPlate", 5)}},
                     {"sc2", {component("mdkMap", 3, {{"image", "plain.png"}})}}};
        details = {{"mdkMap", 0.002}, {"mdkPin", 0.002}, {"mdkArrow", 0.0005}, {"mdkFlash", 0.0}};
    }

    production::Production film_production() {
        return make_production([](production::Production& p) {
            p.settings.visual_mode = "cinematic";
            p.storyboard = production::Storyboard{{scene_of("sc1"), scene_of("sc2", "Rain.")}};
        });
    }

    fs::path probe_cache(const production::Production& p) {
        return production::production_dir(state->data_dir, p.id) / "bespoke" / "probe.json";
    }

    std::vector<std::string> names_of(const production::StoryScene& scene) {
        std::vector<std::string> out;
        for (const auto& c : scene.components) out.push_back(c.name);
        return out;
    }

    DesignPlan film_plan;
    std::map<std::string, std::optional<double>> details;
    std::string fingerprint = "motionlib-1";
    std::optional<AppError> probe_error;
    bool cancel_in_bespoke = false;
    int plans = 0;
    std::vector<ProbeCall> probes;
    std::vector<double> shares;
    std::vector<std::string> history;
};

TEST_F(FilmMode, BlankGraphicsAreReplacedOrRemovedByTheirThresholds) {
    auto p = film_production();
    run_step(p);
    ASSERT_EQ(plans, 1);
    EXPECT_EQ(catalogue_sizes, std::vector<std::size_t>{2});
    ASSERT_EQ(probes.size(), 1u);
    // Neither the 0.3 s graphic nor the plate is probed, and the map of sc2 is one of its own.
    EXPECT_EQ(probes[0].names, (std::vector<std::string>{"mdkMap", "mdkPin", "mdkArrow", "mdkMap"}));

    const auto& scenes = p.storyboard->scenes;
    EXPECT_EQ(names_of(scenes[0]), (std::vector<std::string>{"filmTitle", "mdkPin", "mdkFlash", "cinematicPlate"}));
    EXPECT_EQ(scenes[0].components[0].props.get(), json::parse(R"({"title": "Hallstatt → Linz"})"));
    EXPECT_EQ(scenes[0].components[0].duration, 4);
    EXPECT_EQ(scenes[0].visual_mode, "graphic");
    // A blank full-screen graphic without facts for a title goes.
    EXPECT_TRUE(scenes[1].components.empty());
    EXPECT_EQ(scenes[1].visual_mode, "footage");
    for (const auto& scene : scenes)
        EXPECT_EQ(scene.motion_key, scene_motion_key(scene, "cine-1", motion_catalog_hash(test_catalogue())));

    std::vector<std::string> expected{
        "info: sc1: graphic mdkMap draws (almost) nothing (0.20 % detail) \u2013 replaced by a film title with its "
        "facts",
        "info: sc1: graphic mdkArrow draws (almost) nothing (0.05 % detail) \u2013 removed",
        "info: sc2: graphic mdkMap draws (almost) nothing (0.20 % detail) \u2013 removed",
        "info: Blank-frame check: 3 graphic(s) replaced or removed",
    };
    std::vector<std::string> found;
    for (const auto& line : last_log)
        if (line.find("draws (almost)") != std::string::npos || line.find("Blank-frame") != std::string::npos)
            found.push_back(line);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(history, std::vector<std::string>{"cs 2"});
    EXPECT_EQ(shares, std::vector<double>{0.5});
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);
}

TEST_F(FilmMode, TheProbeRunsInAFreshPrivateProfileFolderThatIsRemovedAfterwards) {
    auto p = film_production();
    run_step(p);
    ASSERT_EQ(probes.size(), 1u);
    auto root = platform::private_work_dir();
    ASSERT_TRUE(root) << root.error().display();
    EXPECT_EQ(probes[0].profile_dir.parent_path(), *root);
    EXPECT_TRUE(probes[0].existed);
    EXPECT_EQ(probes[0].mode, 0700u);
    EXPECT_FALSE(fs::exists(probes[0].profile_dir));
    EXPECT_EQ(probes[0].profile_dir.string().find(fs::temp_directory_path().string() + "/quillbay-probe-edge"),
              std::string::npos);
}

TEST_F(FilmMode, TheProbeCacheIsReusedForTheSameLibraryAndDiscardedForANewOne) {
    auto p = film_production();
    run_step(p);
    ASSERT_EQ(probes.size(), 1u);
    auto cache = json::parse(*base::read_file(probe_cache(p)));
    EXPECT_EQ(cache["__runtime"], "motionlib-1");
    EXPECT_EQ(cache["mdkArrow|{\"label\":\"b\"}"], json::parse(R"({"detail": 0.0005, "errors": []})"));

    // A new run (the keys reset) probes nothing: every graphic has its entry.
    for (auto& scene : p.storyboard->scenes) scene.motion_key.clear();
    run_step(p);
    EXPECT_EQ(plans, 2);
    EXPECT_EQ(probes.size(), 1u);
    EXPECT_EQ(names_of(p.storyboard->scenes[0]),
              (std::vector<std::string>{"filmTitle", "mdkPin", "mdkFlash", "cinematicPlate"}));

    // A new motion library makes the old measurements worthless.
    fingerprint = "motionlib-2";
    for (auto& scene : p.storyboard->scenes) scene.motion_key.clear();
    run_step(p);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[1].names.size(), 4u);
    EXPECT_EQ(json::parse(*base::read_file(probe_cache(p)))["__runtime"], "motionlib-2");

    // An unreadable cache is started anew too.
    base::write_file_atomic(probe_cache(p), "{broken");
    for (auto& scene : p.storyboard->scenes) scene.motion_key.clear();
    run_step(p);
    EXPECT_EQ(probes.size(), 3u);
}

TEST_F(FilmMode, AFailedProbeKeepsEveryGraphicAndWritesNoCache) {
    probe_error = AppError::tool("Chromium did not start");
    auto p = film_production();
    run_step(p);
    EXPECT_EQ(names_of(p.storyboard->scenes[0]),
              (std::vector<std::string>{"mdkMap", "mdkPin", "mdkArrow", "mdkFlash", "cinematicPlate"}));
    EXPECT_FALSE(fs::exists(probe_cache(p)));
    EXPECT_NE(std::find(last_log.begin(), last_log.end(),
                        "info: Blank-frame check unavailable (Chromium did not start) \u2013 graphics go in unchecked"),
              last_log.end());
    EXPECT_FALSE(fs::exists(probes.at(0).profile_dir));
}

TEST_F(FilmMode, ACancelSkipsOnlyTheCheck) {
    cancel_in_bespoke = true;
    auto p = film_production();
    run_step(p);
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(names_of(p.storyboard->scenes[0]),
              (std::vector<std::string>{"mdkMap", "mdkPin", "mdkArrow", "mdkFlash", "cinematicPlate"}));
    EXPECT_FALSE(p.storyboard->scenes[0].motion_key.empty());
    EXPECT_EQ(stored(p.id).storyboard, p.storyboard);
}

TEST_F(FilmMode, ShotsWithAVisualTypeCapTheBespokeShareAndUnchangedKeysPlanNothing) {
    auto p = film_production();
    production::CineShot shot;
    shot.visual_type = "real_footage";
    p.storyboard->scenes[1].cine = shot;
    run_step(p);
    EXPECT_EQ(shares, std::vector<double>{0.35});
    run_step(p);
    EXPECT_EQ(plans, 1);
}

}  // namespace
}  // namespace qb::pipeline
