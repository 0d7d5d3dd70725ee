// The research and script steps with their agents asking the cloud stand-in: the skip of
// research, the summaries and log lines, the stale marking, the video type of "auto" productions,
// the production's style with its fallback and reference lessons, the speaking rate the writer is
// given, the run's quality profile, and production runs cancelled while the research, the writer
// or the voice waits on the service.
#include <fmt/ranges.h>

#include "agents/research.hpp"
#include "profiles/profile.hpp"
#include "references/reference_videos.hpp"
#include "settings/settings.hpp"
#include "standin_pipeline.hpp"
#include "support/fake_service.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

using test_support::PipelineTest;
using test_support::StandinPipelineTest;
using test_support::statuses_of;

// Makes the first `confirmed` facts "confirmed" and the rest "likely", so research_of(3, 1, 1)
// holds Fact 1 confirmed, Facts 2 and 3 likely, and one source. A `confirmed` above `facts` adds
// nothing, because the loop ends at `facts`. Source ids count from 1, and the facts carry empty
// citation lists.
production::Research research_of(std::size_t facts, std::size_t confirmed, std::size_t sources) {
    production::Research r;
    r.method = "web+pages";
    for (std::size_t i = 0; i < facts; ++i)
        r.facts.push_back({fmt::format("Fact {}", i + 1), i < confirmed ? "confirmed" : "likely", {}});
    for (std::size_t i = 0; i < sources; ++i)
        r.sources.push_back({static_cast<std::uint32_t>(i + 1), "Source", "https://example.org/", std::nullopt});
    return r;
}

// Lets a test call a single step directly on a run's context, without the workers, and then
// compare three views of the result: the context in memory, the stored production, and what was
// logged or sent to the service.
class StepsTest : public StandinPipelineTest {
protected:
    // The caller has to keep the returned pointer for as long as it uses `ctx`, since the context
    // lives inside the run.
    std::unique_ptr<StageRun> run_for(const production::Production& p) { return run_of(p, "production"); }

    // The script step as the runner's stage table runs it, with the style the planners read.
    static Status script_step(StageContext& ctx) {
        // Finds the entry by name rather than by position, so a reordered table does not change
        // which body runs. The 0.04 is the same number the tests hand to start_stage for the
        // script.
        for (const auto& entry : runner::production_stages())
            if (entry.name == "script") return entry.body(ctx, 0.04, 0.1);
        // A renamed stage comes back as an ordinary error, so the caller's assertion on the status
        // stops the test with this text.
        return fail(AppError::other("The stage table has no script stage."));
    }

    // Keeps the order of the log and cuts the six characters of "info: ", so back() is the newest
    // info line and expected texts are written without the level.
    std::vector<std::string> infos(const std::string& job_id) {
        std::vector<std::string> out;
        for (auto& line : log_of(job_id))
            if (line.starts_with("info: ")) out.push_back(line.substr(6));
        return out;
    }

    // The system texts of the research requests the service received.
    std::vector<std::string> research_systems() {
        // Filters by purpose because the chooser's and the writer's requests land in the same
        // list. A request without a system text still adds an empty string, so the positions match
        // those of the research requests.
        std::vector<std::string> out;
        for (const auto& body : sent())
            if (body.value("purpose", "") == "research") out.push_back(body.value("system", ""));
        return out;
    }
};

// With depth "none" and no source address the step succeeds without asking the service. It must
// also clear research left from an earlier run, otherwise a skipped stage would sit beside old
// facts.
TEST_F(StepsTest, ResearchTurnedOffWithoutSourcesIsSkippedAndDropsTheOldResearch) {
    auto p = make_production([](production::Production& p) {
        p.settings.research_depth = "none";
        p.settings.video_type = "facts";
        p.research = research_of(1, 1, 1);
        // All stages begin as "done", so a wrong stale marking would show up in the status list
        // below.
        for (auto& s : p.stages) s.status = "done";
    });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    ASSERT_TRUE(run_research_step(run->ctx));
    auto after = stored(p.id);
    EXPECT_EQ(after.research, std::nullopt);
    auto research = *production::find_stage_state(after, "research");
    EXPECT_EQ(research.status, "skipped");
    EXPECT_EQ(research.summary, "No research (turned off)");
    EXPECT_TRUE(research.finished_at);
    // The list follows the stage order with research first: one "skipped" and eight untouched
    // "done".
    EXPECT_EQ(statuses_of(after), "skipped done done done done done done done done") << "nothing marked stale";
    EXPECT_TRUE(sent().empty()) << "nothing was asked";
}

// A source address outweighs the depth "none": the step reads the page, asks the service and ends
// "done" instead of "skipped".
TEST_F(StepsTest, ResearchTurnedOffWithASourceAddressStillRuns) {
    qb::test::FakeService pages{{.hosts = {"salt.example.org"}}};
    qb::test::FakeReply page;
    page.body =
        "<!doctype html><html><head><title>Why the sea is salty</title></head><body><article><p>Rivers wash "
        "minerals out of the rocks and carry them to the sea.</p><p>The water evaporates and the salt stays "
        "behind, year after year.</p></article></body></html>";
    page.content_type = "text/html; charset=utf-8";
    pages.on("GET", "/why", page);
    auto p = make_production([&](production::Production& p) {
        p.settings.research_depth = "none";
        p.settings.video_type = "facts";
        p.settings.source_urls = {pages.url("/why")};
    });
    // The answers have to be queued before the step runs, as its requests go out during the call.
    queue_research(1, 1, 1);
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    auto result = run_research_step(run->ctx);
    ASSERT_TRUE(result) << result.error().display();
    // Exactly one request is expected, so reading the same address a second time would fail here
    // too.
    EXPECT_EQ(pages.count("/why"), 1u) << "the given address was read";
    auto texts = sent_texts("research");
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts[0].find(p.prompt), std::string::npos) << "the dossier is asked about the topic";
    EXPECT_EQ(production::find_stage_state(stored(p.id), "research")->status, "done");
}

// Runs the whole step once per case and checks the three places its counts reach: the stage
// summary, the stored research and the log line.
TEST_F(StepsTest, ResearchSummariesLogLinesAndStaleMarks) {
    struct Case {
        // `facts` and `confirmed` shape the queued answer and `pages` the number of pages behind
        // it.
        std::size_t facts, confirmed, pages;
        // What the fact sheet's citations leave of the pages.
        std::size_t sources;
        std::string summary;
    };
    const std::string method(agents::research_method_label);
    // The middle case has one page but no fact to cite it, so its source count falls from 1 to 0
    // and the summary says that nothing was found.
    for (const auto& c : std::vector<Case>{{5, 0, 1, 1, "5 facts \u00b7 1 source"},
                                           {0, 0, 1, 0, "Research found nothing"},
                                           {12, 9, 5, 5, "12 facts (9 verified) \u00b7 5 sources"}}) {
        queue_research(c.facts, c.confirmed, c.pages);
        auto p = make_production([](production::Production& p) {
            p.settings.video_type = "facts";
            for (auto& s : p.stages) s.status = "done";
            // One later stage is "skipped" rather than "done", to prove that the marking turns
            // only finished stages stale: index 4 must come out unchanged in the list below.
            p.stages[4].status = "skipped";
        });
        auto run = run_for(p);
        ASSERT_TRUE(start_stage(run->ctx, "research", 0));
        auto result = run_research_step(run->ctx);
        ASSERT_TRUE(result) << result.error().display();
        auto after = stored(p.id);
        EXPECT_EQ(production::find_stage_state(after, "research")->summary, c.summary);
        ASSERT_TRUE(after.research);
        EXPECT_EQ(after.research->facts.size(), c.facts);
        EXPECT_EQ(after.research->sources.size(), c.sources);
        EXPECT_EQ(after.research->method, method);
        EXPECT_EQ(statuses_of(after), "done stale stale stale skipped stale stale stale stale");
        // The log line is plainer than the summary: it prints zero counts and has no singular. The
        // first case logs "5 facts (0 confirmed), 1 sources" where the summary reads "5 facts · 1
        // source".
        auto line = fmt::format("Research: {} facts ({} confirmed), {} sources, method {}", c.facts, c.confirmed,
                                c.sources, method);
        auto lines = infos(run->job_id);
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

// Checks the wording alone, without a run. A part whose count is zero is left out, so (0, 0, 2)
// gives just "2 sources" and (1, 1, 0) has no source part. Only when both facts and sources are
// zero does the text say that nothing was found.
TEST(ResearchSummary, CountsFactsVerifiedFactsAndSources) {
    struct Case {
        production::Research research;
        std::string summary;
    };
    for (const auto& c : std::vector<Case>{{research_of(5, 0, 1), "5 facts \u00b7 1 source"},
                                           {research_of(0, 0, 0), "Research found nothing"},
                                           {research_of(1, 1, 0), "1 fact (1 verified)"},
                                           {research_of(12, 9, 5), "12 facts (9 verified) \u00b7 5 sources"},
                                           {research_of(0, 0, 2), "2 sources"}})
        EXPECT_EQ(research_summary_text(c.research), c.summary);
}

// On failure the step hands the error back and leaves the context as it was. The old research
// survives, and the stage still reads "running" because the step itself does not settle it.
TEST_F(StepsTest, AResearchErrorEndsTheStepAndKeepsTheEarlierResearch) {
    // The web search found no page, and the production gives none.
    queue_answer("research", {{"text", "Nothing to cite."}, {"webSources", json::array()}});
    auto earlier = research_of(2, 1, 1);
    auto p = make_production([&](production::Production& p) {
        p.settings.video_type = "facts";
        p.research = earlier;
    });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    auto result = run_research_step(run->ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "Research found no verifiable source. Try making the topic more specific or adding a URL.");
    EXPECT_EQ(run->ctx.production.research, earlier);
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "research")->status, "running");
}

// The research step replaces an earlier choice even though one is present, while the script step
// reuses what the context holds. Both steps therefore run on the same context here, one after the
// other.
TEST_F(StepsTest, AnAutoTypeIsChosenAgainByEveryResearchButKeptByTheScript) {
    queue_answer("director", {{"json", {{"type", "facts"}, {"reason", "Several surprising facts."}}}});
    queue_research(2, 1, 1);
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "auto";
        p.video_type_resolved = "mystery";
        p.video_type_reason = "an earlier choice";
    });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    auto researched = run_research_step(run->ctx);
    ASSERT_TRUE(researched) << researched.error().display();
    // Counts the chooser's requests so far. It is called after each step, so a second choice by
    // the script would raise it from 1 to 2.
    auto choices = [&] {
        std::size_t n = 0;
        for (const auto& body : sent()) n += body.value("purpose", "") == "director";
        return n;
    };
    EXPECT_EQ(choices(), 1u);
    auto systems = research_systems();
    ASSERT_FALSE(systems.empty());
    const auto& focus = profiles::video_type_profile("facts").research_focus;
    // Guards the check that follows: if both types had the same focus text, finding it in the
    // request would not tell the new choice from the old one.
    ASSERT_NE(focus, profiles::video_type_profile("mystery").research_focus);
    EXPECT_NE(systems[0].find(focus), std::string::npos) << "the agents see the chosen type";
    auto after = stored(p.id);
    EXPECT_EQ(after.video_type_resolved, "facts");
    EXPECT_EQ(after.video_type_reason, "Several surprising facts.");
    auto name = profiles::find_video_type("facts").name;
    auto lines = infos(run->job_id);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("Video type chosen by AI: {} (facts) \u2013 Several surprising facts.", name)),
              lines.end());

    // No new run is made, so the script step sees the type that the research step left in this
    // context.
    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    auto scripted = script_step(run->ctx);
    ASSERT_TRUE(scripted) << scripted.error().display();
    EXPECT_EQ(choices(), 1u) << "the script keeps the choice";
    EXPECT_EQ(run->ctx.production.video_type_resolved, "facts");
}

// A failed chooser call is not an error of the step: the type comes from the words of the prompt
// instead, together with the guess's own reason.
TEST_F(StepsTest, WithoutAnAnswerOfTheChooserTheKeywordGuessDecides) {
    // The chooser's answer is no JSON, so its call fails.
    queue_answer("director", {{"text", "A list, I think."}});
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "auto";
        p.prompt = "Top 10 deepest lakes in the world";
    });
    // The expectation comes from the guess function itself, so the test keeps holding when the
    // keyword rules or their reasons change.
    auto guess = profiles::guess_video_type_from_prompt(p.prompt, p.settings.narrative);
    auto run = run_for(p);
    resolve_video_type(run->ctx, false);
    // The test saves nothing after the call, so resolve_video_type has stored the choice itself.
    // For a fixed type it changes only the context.
    EXPECT_EQ(stored(p.id).video_type_resolved, guess.id);
    EXPECT_EQ(stored(p.id).video_type_reason, guess.reason);
}

// A cancel must not be taken for a chooser that failed. The keyword guess would then fill in a
// type, and the next run would have a choice the service never made.
TEST_F(StepsTest, ACancelDuringTheChoiceOfTheTypeLeavesItOpenAndTheResearchAsksNothing) {
    queue_answer("director", {{"json", {{"type", "facts"}, {"reason", "Several surprising facts."}}}});
    queue_research(2, 1, 1);
    auto p = make_production([](production::Production& p) { p.settings.video_type = "auto"; });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    Status researched;
    {
        // The inner block ends the hook together with the step, so it cannot act on anything after
        // it.
        CancelAtNextAiCall cancel(*this, run->job.cancel);
        researched = run_research_step(run->ctx);
    }
    ASSERT_FALSE(researched);
    EXPECT_EQ(researched.error().kind(), ErrorKind::Cancelled) << researched.error().display();
    // The answers queued for the research stay unused: the single request is the chooser's.
    EXPECT_EQ(sent().size(), 1u) << "only the chooser was asked";
    EXPECT_EQ(run->ctx.production.video_type_resolved, std::nullopt) << "the next run asks again";
    EXPECT_EQ(stored(p.id).video_type_resolved, std::nullopt);
}

// A cancel while the research or the writer of a production run waits on a slow answer of the
// service: the run ends "cancelled" within a second, the stage is pending again, and no stage
// after it starts.
TEST_F(StepsTest, ACancelWhileARunsResearchOrWriterWaitsEndsItCancelledWithinASecond) {
    // These two stages do their real work. A later stage that started would be recorded in
    // body_calls(), which has to stay empty.
    use_real_bodies({"research", "script"});
    start_workers();
    for (std::string stage : {"research", "script"}) {
        SCOPED_TRACE(stage);
        if (stage == "research")
            queue_research(2, 1, 1);
        else
            queue_answer("script", {{"json", script_draft("")}});
        auto p = make_production([&](production::Production& p) {
            p.settings.video_type = "facts";
            // A run that begins at the script needs the research already there and marked done.
            if (stage == "script") {
                p.research = research_of(3, 1, 1);
                production::find_stage_state(p, "research")->status = "done";
            }
        });
        // Atomic because the hook sets it while this thread polls it. It is declared before the
        // hook that refers to it, so it is destroyed after it.
        std::atomic<bool> held{false};
        // This hook cancels nothing. It only reports that the AI call has been reached, and the
        // cancel follows through the job below.
        CancelAtNextAiCall hold(*this, [&] { held.store(true); });
        auto job = production::run_production(*state, p.id, stage, std::nullopt);
        ASSERT_TRUE(job) << job.error().display();
        // Waiting here makes sure the cancel meets a stage that is asking the service. An earlier
        // cancel could stop the run before the call and would prove nothing about the wait.
        ASSERT_TRUE(eventually([&] { return held.load(); })) << fmt::format("{}", fmt::join(log_of(job->id), "\n"));
        auto cancel = cancel_and_time(job->id, fmt::format("the {} stage's AI call", stage));
        EXPECT_EQ(cancel.status, "cancelled");
        EXPECT_LT(cancel.took, std::chrono::milliseconds(1000));
        auto after = stored(p.id);
        EXPECT_EQ(after.status, "cancelled");
        EXPECT_EQ(production::find_stage_state(after, stage)->status, "pending");
        // The message is evaluated only when the expectation fails, that is when the list has an
        // entry, so front() is not called on an empty list.
        EXPECT_TRUE(body_calls().empty()) << body_calls().front().stage;
    }
}

// A cancel while the voice stage of a production run waits on a slow speech answer of the
// service: the run ends "cancelled" within a second, the stage is pending again with no voice for
// its scene, and no stage after it starts.
TEST_F(StepsTest, ACancelWhileARunsVoiceWaitsOnTheSpeechEndsItCancelledWithinASecond) {
    // The service's voices read the settings of the process-wide state, published once per
    // process (each integration case runs in a process of its own).
    ASSERT_TRUE(publish_global_app_state(state));
    // Only the voice does its real work, so a stage started after it would be recorded in
    // body_calls().
    use_real_bodies({"voice"});
    start_workers();
    auto p = make_production([](production::Production& p) {
        p.settings.voice_id = "cloud:cs-vera";
        p.settings.language = "cs-CZ";
        production::StoryScene scene;
        scene.id = "sc1";
        scene.narration = "Sůl přichází z hor.";
        scene.duration_sec = 4.0;
        p.storyboard = production::Storyboard{{scene}};
        // Only the voice is left pending, and the one narrated scene gives it exactly one speech
        // to ask for.
        for (auto& s : p.stages) s.status = "done";
        production::find_stage_state(p, "voice")->status = "pending";
    });
    // The delay of 1500 ms is longer than the 1000 ms allowed below, so a run cancelled early in
    // the wait cannot pass by simply sitting it out. With a count of 1 only the first speech
    // request is held.
    ASSERT_TRUE(standin->control(
        "POST", "/_standin/inject",
        json{{"method", "POST"}, {"path", "/v1/ai/tts"}, {"delayMs", 1500}, {"delayOnly", true}, {"count", 1}}));
    auto job = production::run_production(*state, p.id, std::string("voice"), std::nullopt);
    ASSERT_TRUE(job) << job.error().display();
    // The service drops the injection when it takes the request, before its wait.
    ASSERT_TRUE(eventually([&] {
        // A failed control call counts as "not yet" and is tried again. An answer without the
        // "injections" key counts as empty.
        auto left = standin->control("GET", "/_standin/inject");
        return left && left->value("injections", json::array()).empty();
    })) << fmt::format("{}", fmt::join(log_of(job->id), "\n"));
    auto cancel = cancel_and_time(job->id, "the speech of a scene");
    EXPECT_EQ(cancel.status, "cancelled");
    EXPECT_LT(cancel.took, std::chrono::milliseconds(1000));
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "cancelled");
    EXPECT_EQ(production::find_stage_state(after, "voice")->status, "pending");
    // The scene must not keep a voice from a speech request that was given up.
    EXPECT_FALSE(after.storyboard->scenes[0].voice);
    EXPECT_TRUE(body_calls().empty()) << body_calls().front().stage;
}

// Checks the script step by itself: the cancel has to come back as an error of kind Cancelled, not
// as a weak draft that the writer goes on to improve.
TEST_F(StepsTest, ACancelWhileTheWriterWaitsOnItsDraftAsksForNoReviewOrRevision) {
    // Unanswered, the draft is followed by the writer's review of it and its revisions.
    queue_answer("script", {{"json", script_draft("")}});
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "facts";
        p.research = research_of(3, 1, 1);
        for (auto& s : p.stages) s.status = "done";
    });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    Status scripted;
    {
        CancelAtNextAiCall cancel(*this, run->job.cancel);
        scripted = script_step(run->ctx);
    }
    ASSERT_FALSE(scripted);
    EXPECT_EQ(scripted.error().kind(), ErrorKind::Cancelled) << scripted.error().display();
    EXPECT_EQ(sent().size(), 1u) << "no AI call after the cancel";
    // `p` is the production as it was created, so the stored script has not been touched by the
    // abandoned draft.
    EXPECT_EQ(stored(p.id).script, p.script);
}

// With a fixed type the earlier choice and its reason are dropped from the context, so later steps
// on it cannot follow a type picked while the setting was "auto".
TEST_F(StepsTest, AFixedTypeClearsAnEarlierChoiceAndIsLogged) {
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "facts";
        p.video_type_resolved = "mystery";
        p.video_type_reason = "from the auto days";
    });
    auto run = run_for(p);
    resolve_video_type(run->ctx, false);
    EXPECT_EQ(run->ctx.production.video_type_resolved, std::nullopt);
    EXPECT_EQ(run->ctx.production.video_type_reason, std::nullopt);
    EXPECT_EQ(stored(p.id).video_type_resolved, "mystery") << "stored with the stage's next save";
    // The whole list is compared, so the type is logged exactly once and no other info line is
    // written.
    auto lines = infos(run->job_id);
    EXPECT_EQ(lines,
              std::vector<std::string>{fmt::format("Video type: {} (facts)", profiles::find_video_type("facts").name)});

    // An id the catalogue does not know shows its fallback entry.
    run->ctx.production.settings.video_type = "opera";
    resolve_video_type(run->ctx, true);
    // Looking up "x", another unknown id, yields the same fallback entry. The log shows that
    // entry's id "explainer" and not the unknown "opera".
    EXPECT_EQ(infos(run->job_id).back(),
              fmt::format("Video type: {} (explainer)", profiles::find_video_type("x").name));
    EXPECT_TRUE(sent().empty()) << "a fixed type asks no chooser";
}

// Follows one draft through the step: the script is stored and equals the one in the context, the
// summary and the log line are derived from it, and the finished stages after it turn stale.
TEST_F(StepsTest, TheScriptStepStoresTheScriptWithItsSummaryAndMarksLaterStagesStale) {
    queue_answer("script", {{"json", script_draft("")}});
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "facts";
        p.settings.voice_speed = 1.25;
        // No voice of the list speaks French, nor is there a local English one.
        p.settings.language = "fr-FR";
        p.research = research_of(3, 1, 1);
        for (auto& s : p.stages) s.status = "done";
    });
    auto run = run_for(p);
    // Read before the step, because the job's title would change with a script title and must stay
    // the same for an empty one.
    auto title_before = job(run->job_id).title;
    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    auto result = script_step(run->ctx);
    ASSERT_TRUE(result) << result.error().display();
    auto after = stored(p.id);
    ASSERT_TRUE(after.script);
    ASSERT_FALSE(after.script->sections.empty());
    EXPECT_EQ(run->ctx.production.script, after.script);
    EXPECT_EQ(production::find_stage_state(after, "script")->summary, script_summary_of(*after.script));
    // Research and script are "done" and the seven stages after them "stale": the marking starts
    // behind the stage that ran and leaves the earlier one alone.
    EXPECT_EQ(statuses_of(after), "done done stale stale stale stale stale stale stale");
    EXPECT_EQ(after.title, p.title) << "an empty script title keeps the production's";
    EXPECT_EQ(job(run->job_id).title, title_before);
    auto texts = sent_texts("script");
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts[0].find("Fact 1"), std::string::npos) << "the writer is given the research";
    EXPECT_DOUBLE_EQ(after.script->words_per_sec, 3.0)
        << "2.4 words per second at speed 1.25 without a voice for the language";
    // Built from the stored script, so the test does not depend on its exact length. The seconds
    // are rounded to whole numbers.
    auto line = fmt::format("Script: {} sections, \u2248{:.0f} s (target {:.0f} s), length revisions: {}",
                            after.script->sections.size(), after.script->estimated_sec, after.script->target_sec,
                            after.script->revisions);
    auto lines = infos(run->job_id);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// The production takes the full title, the job only its first 50 characters after "Production: ".
TEST_F(StepsTest, AScriptTitleRenamesTheProductionAndTheJobByCharacters) {
    const std::string title = "Warum das Meer salzig ist \u2013 und die Flüsse nicht, ein Blick in 50 Zeichen";
    queue_answer("script", {{"json", script_draft(title)}});
    // The German local voice is the default of the language; uncalibrated, it speaks at the
    // language's 2.3 words per second.
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "facts";
        p.settings.language = "de-DE";
    });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    auto result = script_step(run->ctx);
    ASSERT_TRUE(result) << result.error().display();
    auto after = stored(p.id);
    EXPECT_EQ(after.title, title);
    // The cut falls after the space behind "nicht,", which is the 50th character. The dash takes
    // three bytes in UTF-8 and the "ü" two, so those 50 characters are 53 bytes, and a cut at 50
    // bytes would already end at "nich".
    EXPECT_EQ(job(run->job_id).title, "Production: Warum das Meer salzig ist \u2013 und die Flüsse nicht, ");
    ASSERT_TRUE(after.script);
    EXPECT_EQ(production::find_stage_state(after, "script")->summary, script_summary_of(*after.script));
    EXPECT_DOUBLE_EQ(after.script->words_per_sec, 2.3);
}

// An analysed, enabled reference video of a style whose lessons say `summary`.
references::Reference analysed_reference(std::string id, std::string style_id, std::string summary) {
    references::Reference r;
    r.id = std::move(id);
    r.title = "A reference";
    r.style_id = std::move(style_id);
    r.enabled = true;
    r.status = "done";
    // The analysis must hold a value before its members are set through the arrow below.
    r.analysis = references::RefAnalysis{};
    r.analysis->avg_shot_sec = 4;
    r.analysis->lessons.summary = std::move(summary);
    r.created_at = "2026-01-01T00:00:00Z";
    return r;
}

// Compares the two ways to load a style. load_production_style gives the stored description, and
// runner::load_style_with_lessons appends the reference block to it. Both replace the missing id
// with "documentary".
TEST_F(StepsTest, AStyleThatNoLongerExistsFallsBackToDocumentaryWithTheReferenceLessons) {
    auto p = make_production([](production::Production& p) { p.settings.style_id = "user-deleted1"; });
    auto run = run_for(p);
    // Without reference videos the description is the style's own.
    auto own = load_production_style(run->ctx);
    ASSERT_TRUE(own) << own.error().display();
    EXPECT_EQ(own->id, "documentary");
    auto plain = runner::load_style_with_lessons(run->ctx);
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->id, "documentary");
    EXPECT_EQ(plain->description, own->description);

    // A reference of the style the production falls back to teaches it; one of the deleted
    // style does not.
    ASSERT_TRUE(references::save_reference(*state, analysed_reference("ref-doc", "documentary", "Hold shots longer")));
    ASSERT_TRUE(references::save_reference(*state, analysed_reference("ref-gone", "user-deleted1", "Cut on beats")));
    // The same context is loaded a second time, so the lessons are looked up on each load and a
    // reference saved in between takes effect.
    auto style = runner::load_style_with_lessons(run->ctx);
    ASSERT_TRUE(style) << style.error().display();
    EXPECT_EQ(style->id, "documentary");
    auto lessons = references::reference_prompt_block(*state, "documentary");
    ASSERT_TRUE(lessons);
    // The lessons follow the style's own description after a blank line and replace none of it.
    EXPECT_EQ(style->description, own->description + "\n\n" + *lessons);
    EXPECT_NE(lessons->find("Hold shots longer"), std::string::npos) << *lessons;
    EXPECT_EQ(lessons->find("Cut on beats"), std::string::npos) << *lessons;
    // The steps that only read the style's settings load it as it is stored.
    EXPECT_EQ(load_production_style(run->ctx)->description, own->description);
}

// The run's profile is put together from the stored settings, the production's quality tier and
// the run's cap on AI clips. The test changes one of them at a time.
TEST_F(StepsTest, TheQualityProfileIsTheTiersWithDeveloperModeOffAndTheCap) {
    auto stored_settings = settings::default_app_settings();
    stored_settings.developer_byok = true;
    stored_settings.ai_image_quality = "medium";
    ASSERT_TRUE(settings::save_settings(state->db, stored_settings));
    auto p = make_production([](production::Production& p) { p.settings.quality = "premium"; });
    auto run = run_for(p);
    auto profile = run_quality_profile(run->ctx);
    // Developer mode was saved as on just above, so the "off" here comes from the run and not from
    // the settings.
    EXPECT_FALSE(profile.developer_byok);
    EXPECT_EQ(profile.cloud_url, settings::default_cloud_url());
    ASSERT_TRUE(profile.quality_profile);
    EXPECT_EQ(profile.quality_profile->max_ai_clips, 2u);
    EXPECT_EQ(profile.ai_image_quality, "medium");

    // The cap can only lower the tier's number: with 2 clips for "premium", a cap of 1 gives 1 and
    // a cap of 7 still gives 2.
    run->ctx.ai_clip_cap = 1;
    EXPECT_EQ(run_quality_profile(run->ctx).quality_profile->max_ai_clips, 1u);
    run->ctx.ai_clip_cap = 7;
    EXPECT_EQ(run_quality_profile(run->ctx).quality_profile->max_ai_clips, 2u);
    run->ctx.production.settings.quality = "economy";
    // Without the cap the 0 below can only come from the tier.
    run->ctx.ai_clip_cap.reset();
    auto economy = run_quality_profile(run->ctx);
    EXPECT_EQ(economy.quality_profile->max_ai_clips, 0u);
    // The saved "medium" holds for "premium" but gives way to "low" here, so the tier limits the
    // image quality as well.
    EXPECT_EQ(economy.ai_image_quality, "low");
}

}  // namespace
}  // namespace qb::pipeline
