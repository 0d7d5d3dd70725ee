// The storyboard step with its planners asking the cloud stand-in and the style bible in the
// production's folder: the choice of route by visual mode and video type, the summaries and log
// lines of each route, the style bible of film mode and the look of the visual plan with their
// grades and saves, and the failures that keep the old storyboard: no script and a cancelled or
// failed writer.
#include <algorithm>
#include <filesystem>

#include "cinematic/image_prompts.hpp"
#include "cinematic/style_bible.hpp"
#include "production/store.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "standin_pipeline.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test_support::StandinPipelineTest;
using test_support::statuses_of;

// Makes a scene with little more than an id. The tests store one named "old" before the step runs,
// so its id shows afterwards whether the storyboard was replaced or kept.
production::StoryScene scene_of(std::string id) {
    production::StoryScene scene;
    scene.id = std::move(id);
    scene.narration = "Salt.";
    return scene;
}

// A style bible as a test stores it: a film look with the method given.
cinematic::StyleBible bible_with(std::string method) {
    // The look is fixed and the method is left to the caller, so a test can recognise its own
    // bible by the method after the step has run.
    cinematic::StyleBible bible;
    bible.medium = "film35";
    bible.medium_desc = "35 mm film stills with soft grain";
    bible.palette = "teal and amber";
    bible.light = "low sun";
    bible.era = "1911";
    bible.place = "Skerry Rock";
    bible.grade = "warm";
    bible.method = std::move(method);
    return bible;
}

// The grade a bible writes into the overrides.
std::map<std::string, double> grade_of(const cinematic::StyleBible& bible) {
    // The expected grade is computed with the same function that derives it from a bible, so the
    // tests check that the right bible's grade was stored, not the numbers themselves. The names
    // are copied into strings the map owns.
    std::map<std::string, double> out;
    for (const auto& [name, value] : cinematic::grade_for_look(bible)) out[std::string(name)] = value;
    return out;
}

// look_summary takes the bible as a JSON value, so the bible is written to JSON first. The result
// is dereferenced unchecked, which presumes that the writing succeeds.
StyleBibleValue value_of(const cinematic::StyleBible& bible) { return StyleBibleValue(*qb::json::write_value(bible)); }

class StoryboardStep : public StandinPipelineTest {
protected:
    void SetUp() override {
        StandinPipelineTest::SetUp();
        if (HasFatalFailure()) return;
    }

    // A production with a script of twelve sentences whose later stages are done, so that stale
    // marks show.
    production::Production production_with(std::string visual_mode, std::string video_type,
                                           std::optional<std::string> resolved = std::nullopt) {
        // Both the setting and the resolved type can be given, because an "auto" production takes
        // its route from the resolved one. Without a resolved type the reason stays unset too.
        return make_production([&](production::Production& p) {
            p.prompt = "The Halifax explosion of 1917";
            p.settings.visual_mode = visual_mode;
            p.settings.video_type = video_type;
            p.video_type_resolved = resolved;
            if (resolved) p.video_type_reason = "test";
            const std::vector<std::string> sentences = {
                "A burning ship drifted toward the crowded Halifax pier.",
                "The Mont-Blanc carried 2,925 tons of explosives in its hold.",
                "Nobody on the quay knew what the ship carried.",
                "Children ran down to the water to watch the fire.",
                "Vince Coleman, a railway dispatcher, stayed at his telegraph key.",
                "He warned an incoming train just in time.",
                "At 9:04 the ship exploded in a white flash.",
                "The blast flattened the whole Richmond district of the city.",
                "A wave of harbour water climbed the snowy streets.",
                "Boston sent a relief train through the snowstorm that night.",
                "Halifax still sends a Christmas tree to Boston every year.",
                "The explosion remains the largest accidental blast of its age.",
            };
            production::Script script;
            script.title = "The day Halifax vanished";
            script.words_per_sec = 2.5;
            production::ScriptSection first{"s1", "hook", "", 0.0, std::nullopt, {}};
            production::ScriptSection second{"s2", "build", "", 0.0, std::nullopt, {}};
            for (std::size_t i = 0; i < sentences.size(); ++i) {
                // The first six sentences go to s1 and the other six to s2, at 3 s each. Each
                // section therefore lasts 18 s and the script 36 s, the estimate set below.
                auto& section = i < 6 ? first : second;
                // The section's text is its beats joined by single spaces, with no space in front
                // of the first, so text and beats tell the same story to whichever of them a
                // planner reads.
                section.text += (section.text.empty() ? "" : " ") + sentences[i];
                section.est_sec += 3.0;
                section.beats.push_back({sentences[i], "", ""});
            }
            script.sections = {first, second};
            script.estimated_sec = 36;
            p.script = script;
            // The step has something to replace, so a failure can be seen to leave it alone.
            p.storyboard = production::Storyboard{{scene_of("old")}};
            for (auto& s : p.stages) s.status = "done";
        });
    }

    // Runs the step inside its started stage; answers the step's result.
    Status run_step(const production::Production& p) {
        // The run is kept in the fixture because the log is read after the step has returned. A
        // second call replaces the first run, and with it the job whose log is read.
        run = run_of(p, "production");
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns a Status. The step finishes the stage itself when it succeeds, so there is
        // no finish_stage call here.
        EXPECT_TRUE(start_stage(run->ctx, "storyboard", 0.09));
        return runner::run_storyboard_step(run->ctx);
    }

    // Keeps the info lines of the latest run and cuts off the six characters of "info: ", so tests
    // compare the bare message.
    std::vector<std::string> infos() {
        std::vector<std::string> out;
        for (auto& line : log_of(run->job_id))
            if (line.starts_with("info: ")) out.push_back(line.substr(6));
        return out;
    }
    // Matches a whole line. Tests that know no more than the beginning of a message search infos()
    // themselves.
    bool logged(const std::string& line) {
        auto lines = infos();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Reads the summary from the database, not from the run's context. The text is copied out
    // before the temporary production goes away, and a stage without a summary answers an empty
    // string.
    std::string summary_of(const std::string& id) {
        return production::find_stage_state(stored(id), "storyboard")->summary.value_or("");
    }
    // The purposes of the text requests, in order.
    std::vector<std::string> purposes() {
        // A request without a purpose is listed as an empty string, so positions in the list still
        // match the order of the requests.
        std::vector<std::string> out;
        for (const auto& body : sent()) out.push_back(body.value("purpose", ""));
        return out;
    }
    std::optional<cinematic::StyleBible> stored_bible(const std::string& id) {
        return cinematic::load_style_bible(state->data_dir, id);
    }
    // Makes the bible's file a folder, so that no bible can be saved there.
    void block_bible_file(const std::string& id) {
        // Creating a folder below the bible's path makes the path itself a folder that is not
        // empty, so a file can neither be written there nor be moved over it.
        fs::create_directories(cinematic::style_bible_path(state->data_dir, id) / "blocked");
    }

    // Null until a run is made; infos() and logged() dereference it, so a test must call run_step
    // or run_of first.
    std::unique_ptr<StageRun> run;
};

// Counts the scenes that pass a test. count_if answers a signed number, and the cast gives the
// size type that counted_item and the comparisons take.
template <class Test>
std::size_t count_of(const std::vector<production::StoryScene>& scenes, Test test) {
    return static_cast<std::size_t>(std::count_if(scenes.begin(), scenes.end(), test));
}

// A count of zero answers nothing instead of "0 videos", which lets joined() drop the part. A
// count of one takes the singular.
std::optional<std::string> some(std::size_t count, std::string_view singular, std::string_view plural) {
    if (count == 0) return std::nullopt;
    return counted_item(count, singular, plural);
}

std::string joined(const std::vector<std::optional<std::string>>& items) {
    std::string out;
    for (const auto& item : items)
        if (item) out += (out.empty() ? "" : " \u00b7 ") + *item;
    return out;
}

TEST_F(StoryboardStep, MixedTakesTheClassicRouteWhateverTheType) {
    for (auto type : {"motivation", "documentary", "top_list", "auto"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
        auto p = production_with("mixed", type);
        auto done = run_step(p);
        ASSERT_TRUE(done) << done.error().display();
        // The classic writer asks once or twice (after the chooser of an "auto" type), and no
        // style bible is made.
        auto asked = purposes();
        // type is a plain C string, so it is wrapped in a string_view to compare the text and not
        // the pointers. One leading "director" request is dropped for "auto", and whatever remains
        // must be the writer's.
        if (std::string_view(type) == "auto" && !asked.empty() && asked[0] == "director") asked.erase(asked.begin());
        ASSERT_FALSE(asked.empty());
        for (const auto& purpose : asked) EXPECT_EQ(purpose, "storyboard");
        EXPECT_FALSE(stored_bible(p.id));
        auto after = stored(p.id);
        ASSERT_TRUE(after.storyboard);
        const auto& scenes = after.storyboard->scenes;
        ASSERT_FALSE(scenes.empty());
        EXPECT_NE(scenes[0].id, "old");
        auto graphics = count_of(scenes, [](const production::StoryScene& s) { return s.graphic.has_value(); });
        EXPECT_EQ(summary_of(p.id),
                  joined({counted_item(scenes.size(), "scene", "scenes"),
                          graphics > 0 ? std::optional(fmt::format("{} with graphics", graphics)) : std::nullopt}));
        // The storyboard is the third stage. The two before it keep their status, and the six
        // after it turn from "done" to "stale" because they were made from the old storyboard.
        EXPECT_EQ(statuses_of(after), "done done done stale stale stale stale stale stale");
    }
}

TEST_F(StoryboardStep, RoutesOfTheOtherVisualModes) {
    struct Row {
        std::string type;
        std::optional<std::string> resolved;
        // The first request: the style bible of film mode, or the visual plan.
        std::string first_purpose;
        // The noun of the route's summary.
        std::string counted;
    };
    // An "auto" setting follows the resolved type, and a type set by hand counts as it is.
    // Motivation and top_list lead to film mode, documentary and news to the visual plan.
    for (const auto& row : std::vector<Row>{{"auto", "motivation", "director", "shots"},
                                            {"auto", "documentary", "storyboard", "ideas"},
                                            {"top_list", std::nullopt, "director", "shots"},
                                            {"news", std::nullopt, "storyboard", "ideas"}}) {
        SCOPED_TRACE(row.type + " " + row.resolved.value_or("-"));
        ASSERT_TRUE(standin->control("DELETE", "/_standin/requests"));
        auto p = production_with("cinematic", row.type, row.resolved);
        auto done = run_step(p);
        ASSERT_TRUE(done) << done.error().display();
        auto asked = purposes();
        ASSERT_FALSE(asked.empty());
        // The first request already tells the routes apart: film mode begins with the style bible,
        // and the plan goes straight to its writer.
        EXPECT_EQ(asked[0], row.first_purpose);
        auto summary = summary_of(p.id);
        auto scenes = stored(p.id).storyboard->scenes.size();
        // Just the beginning is compared, since the parts that follow depend on what the planner
        // chose. The nouns in the rows are plural, so a plan needs more than one scene to match.
        EXPECT_TRUE(summary.starts_with(fmt::format("{} {}", scenes, row.counted))) << summary;
    }
}

TEST_F(StoryboardStep, AnUnresolvedAutoCountsAsExplainer) {
    production::Production p;
    p.settings.visual_mode = "cinematic";
    p.settings.video_type = "auto";
    // No run is needed here, because the choice of route reads nothing but the settings and the
    // resolved type. The production is changed step by step, so each check builds on the one
    // before.
    EXPECT_TRUE(needs_visual_plan(p));
    p.video_type_resolved = "motivation";
    EXPECT_FALSE(needs_visual_plan(p));
    p.video_type_resolved = "top_list";
    EXPECT_FALSE(needs_visual_plan(p));
    // The resolved type is still top_list, which would mean film mode, so a true answer shows that
    // a type set by hand wins over the resolved one.
    p.settings.video_type = "documentary";
    EXPECT_TRUE(needs_visual_plan(p));
    // The type is still documentary; the mixed mode alone is enough to rule the visual plan out.
    p.settings.visual_mode = "mixed";
    EXPECT_FALSE(needs_visual_plan(p));
}

TEST_F(StoryboardStep, FilmModeMakesAndKeepsAStyleBibleCountsItsShotsAndProofreadsAfterStoring) {
    auto p = production_with("cinematic", "motivation");
    // One still per sentence, the first with a misspelt place on screen, which the proofreader
    // corrects.
    json shots = json::array();
    // Counts across both sections, so that the moves alternate through all twelve shots and the
    // overlay lands on the first shot of the first section alone.
    std::size_t n = 0;
    for (const auto& section : p.script->sections)
        for (const auto& beat : section.beats) {
            json shot = {{"sectionId", section.id},
                         {"narration", beat.text},
                         {"source", "aiImage"},
                         {"shot", "Wide view of a wooden harbour town in winter, 1917, smoke on the water."},
                         {"move", n % 2 == 0 ? "push-in" : "pull-out"}};
            if (n == 0) shot["overlay"] = {{"kind", "place"}, {"text", "Halifx harbour"}, {"sub", ""}};
            shots.push_back(std::move(shot));
            ++n;
        }
    queue_answer("storyboard", {{"json", {{"scenes", shots}}}});
    queue_answer(
        "review",
        {{"json",
          {{"items", json::array({{{"id", "sc1/overlay"}, {"text", "Halifax harbour"}, {"note", "spelling"}}})}}}});
    auto done = run_step(p);
    ASSERT_TRUE(done) << done.error().display();
    auto bible = stored_bible(p.id);
    ASSERT_TRUE(bible) << "the new style bible is saved";
    auto asked = purposes();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], "director");
    EXPECT_EQ(asked[1], "storyboard");
    // The expected line is built from the bible read back from the folder, so the log and the
    // saved file must agree.
    EXPECT_TRUE(logged(fmt::format("Film mode \u2013 style bible: {}", look_summary(value_of(*bible)))));

    auto after = stored(p.id);
    const auto& scenes = after.storyboard->scenes;
    // Counts by the source recorded in a scene's film data; a scene without such data counts for
    // none of the sources.
    auto of_source = [&](std::string_view source) {
        return count_of(scenes, [&](const production::StoryScene& s) { return s.cine && s.cine->source == source; });
    };
    auto stills = of_source("aiImage");
    auto archive = of_source("archivePhoto");
    auto footage = of_source("footage");
    // Film mode counts portraits among the graphics, unlike the summary of the visual plan, which
    // lists them as a part of their own.
    auto graphics = of_source("graphic") + of_source("portrait");
    // The log line names every kind even at zero, and it alone mentions the continuing shots. The
    // stage summary below leaves out the kinds that did not occur.
    EXPECT_TRUE(
        logged(fmt::format("Film mode \u2013 plan: {} shots ({} stills, {} real archive photos, {} continuing, "
                           "{} video, {} graphics), style {}",
                           scenes.size(), stills, archive, of_source("samePlate"), footage, graphics, bible->medium)));
    EXPECT_EQ(summary_of(p.id), joined({some(scenes.size(), "shot", "shots"), some(stills, "film still", "film stills"),
                                        some(archive, "archive photo", "archive photos"),
                                        some(footage, "video", "videos"), some(graphics, "graphic", "graphics")}));
    // A newly made bible writes its grade into the production's overrides. The reuse test below
    // shows the other side, where a stored bible leaves them untouched.
    EXPECT_EQ(after.overrides.grade, grade_of(*bible));
    EXPECT_EQ(statuses_of(after), "done done done stale stale stale stale stale stale");
    // The proofreader reads the shots once they are the storyboard, and its correction is stored.
    EXPECT_EQ(asked.back(), "review");
    auto texts = sent_texts("review");
    ASSERT_EQ(texts.size(), 1u);
    // The proofreader must have been sent the misspelt text. Together with the corrected text
    // checked below, that shows the change came from its answer and not from the plan.
    EXPECT_NE(texts[0].find("Halifx harbour"), std::string::npos) << texts[0];
    ASSERT_TRUE(scenes[0].cine);
    EXPECT_EQ(scenes[0].cine->overlay_text, "Halifax harbour");
}

TEST_F(StoryboardStep, FilmModeReusesAStoredStyleBibleAndLeavesTheGrade) {
    auto p = production_with("cinematic", "top_list");
    // Saved before the step runs, so the step finds a bible in place. Its method is the mark that
    // shows afterwards that the file was not written over by a new one.
    ASSERT_TRUE(cinematic::save_style_bible(state->data_dir, p.id, bible_with("film:stored")));
    auto done = run_step(p);
    ASSERT_TRUE(done) << done.error().display();
    auto asked = purposes();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "director"), 0) << "no new style bible";
    EXPECT_EQ(stored_bible(p.id)->method, "film:stored");
    EXPECT_TRUE(stored(p.id).overrides.grade.empty());
    // The expected text is made from a bible with an empty method while the stored one has
    // "film:stored", so the match also requires that the method has no part in the look's summary.
    EXPECT_TRUE(logged(fmt::format("Film mode \u2013 style bible: {}", look_summary(value_of(bible_with(""))))));
}

TEST_F(StoryboardStep, AStyleBibleThatCannotBeSavedIsLoggedAndUsed) {
    auto p = production_with("cinematic", "motivation");
    block_bible_file(p.id);
    auto done = run_step(p);
    ASSERT_TRUE(done) << done.error().display();
    auto lines = infos();
    // The message goes on in brackets with the cause of the failure, which depends on the system,
    // so the search stops at the opening bracket.
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.starts_with("Could not save the style bible ("); }),
        lines.end());
    EXPECT_FALSE(stored_bible(p.id));
    EXPECT_FALSE(stored(p.id).storyboard->scenes.empty());
    EXPECT_NE(stored(p.id).storyboard->scenes[0].id, "old") << "the shot list is made on the unsaved bible";
}

TEST_F(StoryboardStep, VisualPlanStoresTheLookAndCountsItsVisuals) {
    auto p = production_with("cinematic", "documentary");
    auto done = run_step(p);
    ASSERT_TRUE(done) << done.error().display();
    auto look = stored_bible(p.id);
    ASSERT_TRUE(look) << "the look is saved as the style bible";
    // The plan keeps its look in the same file as film mode keeps its bible; the method is what
    // identifies it as the plan's.
    EXPECT_EQ(look->method, "plan-v3:real");
    auto after = stored(p.id);
    const auto& scenes = after.storyboard->scenes;
    auto of_type = [&](std::string_view type) {
        return count_of(scenes, [&](const production::StoryScene& s) { return s.cine && s.cine->visual_type == type; });
    };
    // Graphics are counted by content and not by visual type, so a scene that shows an archive
    // photo and carries a graphic counts in both parts. The parts may therefore add up to more
    // than the number of ideas.
    auto graphics =
        count_of(scenes, [](const production::StoryScene& s) { return s.cine && !s.cine->graphic.empty(); });
    EXPECT_EQ(
        summary_of(p.id),
        joined({some(scenes.size(), "idea", "ideas"), some(of_type("real_footage"), "real footage", "real footage"),
                some(of_type("archive_photo"), "archive photo", "archive photos"),
                some(of_type("portrait"), "portrait", "portraits"), some(graphics, "graphic", "graphics"),
                some(of_type("ai_image"), "illustration", "illustrations")}));
    EXPECT_TRUE(logged(fmt::format("Look of the video: {} (real material first)", look_summary(value_of(*look)))));
    EXPECT_EQ(after.overrides.grade, grade_of(*look));

    // A look that cannot be saved is logged, and the plan is still stored.
    auto q = production_with("cinematic", "documentary");
    block_bible_file(q.id);
    ASSERT_TRUE(run_step(q));
    auto lines = infos();
    EXPECT_NE(std::find_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.starts_with("Could not save the look of the video ("); }),
              lines.end());
    EXPECT_NE(stored(q.id).storyboard->scenes[0].id, "old");
}

TEST_F(StoryboardStep, NoScriptFailsBeforeAnyAgent) {
    auto p = production_with("mixed", "explainer");
    p.script.reset();
    // The change was made to the test's copy alone, so it is stored again to let the database and
    // the context agree that there is no script.
    store(p);
    auto done = run_step(p);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), AppError::invalid("Script is missing."));
    // The check for a script comes before any request, so a production without one costs no call
    // to the service. The stage itself had already started by then.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(stored(p.id).storyboard->scenes[0].id, "old");
}

TEST_F(StoryboardStep, AWriterErrorKeepsTheStoryboardAndTheLaterStages) {
    struct Case {
        bool cancelled;
        AppError error;
    };
    // The two ways a writer can fail are told apart by the error that comes back: a cancellation
    // is passed on as such, and refused calls end in the message about missing scenes.
    for (const auto& c :
         std::vector<Case>{{true, AppError::cancelled()}, {false, AppError::other("AI returned no scenes.")}}) {
        SCOPED_TRACE(c.cancelled ? "cancelled" : "refused");
        auto p = production_with("mixed", "explainer");
        if (!c.cancelled) {
            // Nothing to split into scenes when both calls fail.
            for (auto& section : p.script->sections) {
                // The sections lose their words but the script itself remains, so the step gets
                // past its check for a missing script and reaches the writer.
                section.text.clear();
                section.beats.clear();
            }
            store(p);
        }
        // The start is written out here instead of using run_step, because the flag or the
        // refusals must be set after the stage has started and before the step runs.
        run = run_of(p, "production");
        ASSERT_TRUE(start_stage(run->ctx, "storyboard", 0.09));
        if (c.cancelled) {
            run->job.cancel->store(true);
        } else {
            // The service refuses for want of credit.
            ASSERT_TRUE(standin->control("POST", "/_standin/inject",
                                         json{{"path", "/v1/ai/llm"},
                                              {"status", 402},
                                              {"code", "insufficient_credits"},
                                              {"message", "No credit left."},
                                              {"count", 5}}));
        }
        auto done = runner::run_storyboard_step(run->ctx);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.error);
        auto after = stored(p.id);
        EXPECT_EQ(after.storyboard->scenes[0].id, "old");
        // The storyboard stays "running" because the step hands its error back without closing the
        // stage. The six later stages are still "done": they turn stale when a new storyboard is
        // stored, which did not happen.
        EXPECT_EQ(statuses_of(after), "done done running done done done done done done");
        // The context's production must keep the old storyboard as well, since a later save from
        // it would otherwise store a half-made one.
        EXPECT_EQ(run->ctx.production.storyboard->scenes[0].id, "old");
    }
}

}  // namespace
}  // namespace qb::pipeline
