// The storyboard step with fake planners in the neighbour slots: the choice of route by visual
// mode and video type, the summaries and log lines of each route, the style bible of film mode
// and the look of the visual plan with their grades, and the failures that keep the old
// storyboard: no script, a missing planner and a cancelled writer.
#include "motion/pages.hpp"
#include "motion_design/catalog.hpp"
#include "pipeline_fixture.hpp"
#include "settings/settings.hpp"
#include "test_paths.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

using test_support::PipelineTest;
using test_support::statuses_of;

production::StoryScene scene_of(std::string id) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.narration = "Salt.";
    return scene;
}

production::StoryScene shot_of(std::string id, std::string source, std::string visual_type = "",
                               std::string graphic = "") {
    auto scene = scene_of(std::move(id));
    production::CineShot shot;
    shot.source = std::move(source);
    shot.visual_type = std::move(visual_type);
    shot.graphic = std::move(graphic);
    scene.cine = shot;
    return scene;
}

json bible(std::string method) {
    return {{"medium", "film35"},         {"palette", "teal and amber"},
            {"light", "low sun"},         {"era", "1911"},
            {"place", "Skerry Rock"},     {"grade", "warm"},
            {"method", std::move(method)}};
}

class StoryboardStep : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // The planners are offered the catalogue of the library the build installs beside the
        // program.
        motion::set_motion_resource_dir(qb::test::binary_dir);
        update_neighbours([this](Neighbours& n) {
            n.write_storyboard = [this](const settings::AppSettings&, std::string_view topic,
                                        const production::ProductionSettings& context, const production::Script&,
                                        const styles::StylePreset& style, const InfoLog&,
                                        const CancelCheck&) -> Result<std::vector<production::StoryScene>> {
                calls.push_back("classic " + context.video_type + " " + std::string(topic).substr(0, 3) + " " +
                                style.id);
                return classic_answer;
            };
            n.plan_visuals = [this](const settings::AppSettings&, const production::Production&,
                                    const production::Script&, std::span<const qb::json::Any> components,
                                    const InfoLog&) -> Result<VisualPlan> {
                calls.push_back(fmt::format("visual plan with {} components", components.size()));
                return plan_answer;
            };
            n.plan_shot_list =
                [this](const settings::AppSettings&, std::string_view, const production::ProductionSettings&,
                       const production::Script&, const styles::StylePreset&, const StyleBibleValue& used,
                       std::span<const qb::json::Any>, const InfoLog&) -> Result<std::vector<production::StoryScene>> {
                calls.push_back("shot list on " + used.get().value("method", ""));
                return shots_answer;
            };
            n.proofread_graphic_texts = [this](const settings::AppSettings&, production::Production& p,
                                               std::span<const qb::json::Any>, const InfoLog&) {
                calls.push_back(fmt::format("proofread {} scenes", p.storyboard ? p.storyboard->scenes.size() : 0));
            };
            n.load_style_bible = [this](const std::filesystem::path&, std::string_view id) {
                auto it = stored_bibles.find(std::string(id));
                return it == stored_bibles.end() ? std::nullopt : std::optional<StyleBibleValue>(it->second);
            };
            n.save_style_bible = [this](const std::filesystem::path&, std::string_view id,
                                        const StyleBibleValue& value) -> Status {
                if (!save_works) return fail(AppError::io("disk full"));
                stored_bibles[std::string(id)] = value;
                return {};
            };
            n.create_style_bible = [this](const settings::AppSettings&, const production::Production&,
                                          const std::filesystem::path&, const InfoLog&) {
                calls.push_back("new style bible");
                return StyleBibleValue(bible("film:made"));
            };
            n.grade_for_look = [](const StyleBibleValue&) {
                return std::vector<std::pair<std::string, double>>{{"contrast", 1.1}, {"saturation", 0.9}};
            };
        });
        classic_answer = std::vector<production::StoryScene>{scene_of("sc1"), scene_of("sc2"), scene_of("sc3")};
        (*classic_answer)[1].graphic = production::GraphicSpec{};
    }

    // A production with a script whose later stages are done, so that stale marks show.
    production::Production production_with(std::string visual_mode, std::string video_type,
                                           std::optional<std::string> resolved = std::nullopt) {
        return make_production([&](production::Production& p) {
            p.settings.visual_mode = visual_mode;
            p.settings.video_type = video_type;
            p.video_type_resolved = resolved;
            if (resolved) p.video_type_reason = "test";
            production::Script script;
            script.sections = {{"s1", "hook", "Salt.", 2.0, std::nullopt, {}}};
            script.estimated_sec = 2;
            p.script = script;
            p.storyboard = production::Storyboard{{scene_of("old")}};
            for (auto& s : p.stages) s.status = "done";
        });
    }

    // Runs the step inside its started stage; answers the step's result.
    Status run_step(const production::Production& p) {
        run = run_of(p, "production");
        EXPECT_TRUE(start_stage(run->ctx, "storyboard", 0.09));
        return run_storyboard_step(run->ctx);
    }

    std::vector<std::string> infos() {
        std::vector<std::string> out;
        for (auto& line : log_of(run->job_id))
            if (line.starts_with("info: ")) out.push_back(line.substr(6));
        return out;
    }
    bool logged(const std::string& line) {
        auto lines = infos();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string summary_of(const std::string& id) {
        return production::find_stage_state(stored(id), "storyboard")->summary.value_or("");
    }

    std::unique_ptr<StageRun> run;
    std::vector<std::string> calls;
    Result<std::vector<production::StoryScene>> classic_answer;
    Result<VisualPlan> plan_answer = VisualPlan{};
    Result<std::vector<production::StoryScene>> shots_answer = std::vector<production::StoryScene>{};
    std::map<std::string, StyleBibleValue> stored_bibles;
    bool save_works = true;
};

TEST_F(StoryboardStep, MixedTakesTheClassicRouteWhateverTheType) {
    for (auto type : {"motivation", "documentary", "top_list", "auto"}) {
        SCOPED_TRACE(type);
        calls.clear();
        auto p = production_with("mixed", type);
        auto done = run_step(p);
        ASSERT_TRUE(done) << done.error().display();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].starts_with("classic ")) << calls[0];
        auto after = stored(p.id);
        ASSERT_TRUE(after.storyboard);
        EXPECT_EQ(after.storyboard->scenes.size(), 3u);
        EXPECT_EQ(summary_of(p.id), "3 scenes \u00b7 1 with graphics");
        EXPECT_EQ(statuses_of(after), "done done done stale stale stale stale stale stale");
    }
}

TEST_F(StoryboardStep, RoutesOfTheOtherVisualModes) {
    struct Row {
        std::string type;
        std::optional<std::string> resolved;
        std::string first_call;
    };
    auto catalogue = motion_design::load_motion_catalog();
    ASSERT_TRUE(catalogue) << catalogue.error().display();
    const auto visual_plan = fmt::format("visual plan with {} components", catalogue->size());
    for (const auto& row : std::vector<Row>{{"auto", "motivation", "new style bible"},
                                            {"auto", "documentary", visual_plan},
                                            {"top_list", std::nullopt, "new style bible"},
                                            {"news", std::nullopt, visual_plan}}) {
        SCOPED_TRACE(row.type + " " + row.resolved.value_or("-"));
        calls.clear();
        stored_bibles.clear();
        auto done = run_step(production_with("cinematic", row.type, row.resolved));
        ASSERT_TRUE(done) << done.error().display();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], row.first_call);
    }
}

TEST_F(StoryboardStep, AnUnresolvedAutoCountsAsExplainer) {
    production::Production p;
    p.settings.visual_mode = "cinematic";
    p.settings.video_type = "auto";
    EXPECT_TRUE(needs_visual_plan(p));
    p.video_type_resolved = "motivation";
    EXPECT_FALSE(needs_visual_plan(p));
    p.video_type_resolved = "top_list";
    EXPECT_FALSE(needs_visual_plan(p));
    p.settings.video_type = "documentary";
    EXPECT_TRUE(needs_visual_plan(p));
    p.settings.visual_mode = "mixed";
    EXPECT_FALSE(needs_visual_plan(p));
}

TEST_F(StoryboardStep, FilmModeCountsItsShotsAndProofreadsAfterStoring) {
    std::vector<production::StoryScene> shots;
    for (int i = 0; i < 6; ++i) shots.push_back(shot_of(fmt::format("sc{}", i + 1), "aiImage"));
    shots.push_back(shot_of("sc7", "samePlate"));
    shots.push_back(shot_of("sc8", "samePlate"));
    shots.push_back(shot_of("sc9", "graphic"));
    shots.push_back(shot_of("sc10", "portrait"));
    shots_answer = shots;

    auto p = production_with("cinematic", "motivation");
    auto done = run_step(p);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(calls, (std::vector<std::string>{"new style bible", "shot list on film:made", "proofread 10 scenes"}));
    EXPECT_TRUE(
        logged("Film mode \u2013 style bible: film35 \u00b7 teal and amber \u00b7 light low sun \u00b7 1911 "
               "Skerry Rock \u00b7 grade warm"));
    EXPECT_TRUE(
        logged("Film mode \u2013 plan: 10 shots (6 stills, 0 real archive photos, 2 continuing, 0 video, 2 "
               "graphics), style film35"));
    EXPECT_EQ(summary_of(p.id), "10 shots \u00b7 6 film stills \u00b7 2 graphics");
    auto after = stored(p.id);
    EXPECT_EQ(after.overrides.grade, (std::map<std::string, double>{{"contrast", 1.1}, {"saturation", 0.9}}));
    EXPECT_EQ(statuses_of(after), "done done done stale stale stale stale stale stale");
}

TEST_F(StoryboardStep, FilmModeReusesAStoredStyleBibleAndLeavesTheGrade) {
    shots_answer = std::vector<production::StoryScene>{shot_of("sc1", "footage"), shot_of("sc2", "archivePhoto")};
    auto p = production_with("cinematic", "top_list");
    stored_bibles[p.id] = bible("film:stored");
    auto done = run_step(p);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(calls[0], "shot list on film:stored");
    EXPECT_TRUE(stored(p.id).overrides.grade.empty());
    EXPECT_EQ(summary_of(p.id), "2 shots \u00b7 1 archive photo \u00b7 1 video");
}

TEST_F(StoryboardStep, AStyleBibleThatCannotBeSavedIsLoggedAndUsed) {
    save_works = false;
    auto done = run_step(production_with("cinematic", "motivation"));
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_TRUE(logged("Could not save the style bible (File: disk full)"));
    EXPECT_EQ(calls[1], "shot list on film:made");
}

TEST_F(StoryboardStep, VisualPlanStoresTheLookAndCountsItsVisuals) {
    VisualPlan plan;
    plan.scenes = {shot_of("sc1", "", "real_footage"),  shot_of("sc2", "", "real_footage"),
                   shot_of("sc3", "", "archive_photo"), shot_of("sc4", "", "portrait", "corePortrait"),
                   shot_of("sc5", "", "ai_image"),      scene_of("sc6")};
    plan.look = bible("plan-v3:real");
    plan_answer = plan;
    auto p = production_with("cinematic", "documentary");
    auto done = run_step(p);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(summary_of(p.id),
              "6 ideas \u00b7 2 real footage \u00b7 1 archive photo \u00b7 1 portrait \u00b7 1 graphic \u00b7 1 "
              "illustration");
    EXPECT_TRUE(
        logged("Look of the video: film35 \u00b7 teal and amber \u00b7 light low sun \u00b7 1911 Skerry Rock "
               "\u00b7 grade warm (real material first)"));
    EXPECT_EQ(stored_bibles[p.id], StyleBibleValue(bible("plan-v3:real")));
    EXPECT_EQ(stored(p.id).overrides.grade.at("contrast"), 1.1);

    plan.look = bible("plan-v3:illustrated");
    plan_answer = plan;
    save_works = false;
    ASSERT_TRUE(run_step(p));
    EXPECT_TRUE(logged("Could not save the look of the video (File: disk full)"));
    EXPECT_TRUE(
        logged("Look of the video: film35 \u00b7 teal and amber \u00b7 light low sun \u00b7 1911 Skerry Rock "
               "\u00b7 grade warm (illustrated)"));
}

TEST_F(StoryboardStep, NoScriptFailsBeforeAnyAgent) {
    auto p = production_with("mixed", "explainer");
    p.script.reset();
    store(p);
    auto done = run_step(p);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), AppError::invalid("Script is missing."));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stored(p.id).storyboard->scenes[0].id, "old");
}

TEST_F(StoryboardStep, AnEmptyPlannerSlotFailsTheStepInsteadOfFallingBack) {
    update_neighbours([](Neighbours& n) { n.plan_visuals = nullptr; });
    auto p = production_with("cinematic", "documentary");
    auto done = run_step(p);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), "The visual planner is not available in this build yet.");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(stored(p.id).storyboard->scenes[0].id, "old");
}

TEST_F(StoryboardStep, AWriterErrorKeepsTheStoryboardAndTheLaterStages) {
    for (auto error : {AppError::cancelled(), AppError::other("AI returned no scenes.")}) {
        classic_answer = fail(error);
        auto p = production_with("mixed", "explainer");
        auto done = run_step(p);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), error);
        auto after = stored(p.id);
        EXPECT_EQ(after.storyboard->scenes[0].id, "old");
        EXPECT_EQ(statuses_of(after), "done done running done done done done done done");
        EXPECT_EQ(run->ctx.production.storyboard->scenes[0].id, "old");
    }
}

}  // namespace
}  // namespace qb::pipeline
