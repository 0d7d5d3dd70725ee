// The research and script steps with fake agents in the neighbour slots: the skip of research,
// the summaries and log lines, the stale marking, the video type of "auto" productions, the
// production's style with its fallback and reference lessons, the speaking rate, empty slots,
// and the run's quality profile.
#include "pipeline_fixture.hpp"
#include "settings/settings.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

using test_support::PipelineTest;
using test_support::statuses_of;

production::Research research_of(std::size_t facts, std::size_t confirmed, std::size_t sources) {
    production::Research r;
    r.method = "web+pages";
    for (std::size_t i = 0; i < facts; ++i)
        r.facts.push_back({fmt::format("Fact {}", i + 1), i < confirmed ? "confirmed" : "likely", {}});
    for (std::size_t i = 0; i < sources; ++i)
        r.sources.push_back({static_cast<std::uint32_t>(i + 1), "Source", "https://example.org/", std::nullopt});
    return r;
}

class StepsTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        update_neighbours([this](Neighbours& n) {
            n.run_research = [this](const settings::AppSettings&, std::string_view topic,
                                    const production::ProductionSettings& context, const InfoLog&,
                                    const CancelCheck&) -> Result<production::Research> {
                research_topics.emplace_back(topic);
                research_contexts.push_back(context.video_type);
                return research_answer;
            };
            n.write_script =
                [this](const settings::AppSettings&, std::string_view, const production::ProductionSettings&,
                       const std::optional<production::Research>& research, const styles::StylePreset& style,
                       double words_per_second, const InfoLog&, const CancelCheck&) -> Result<production::Script> {
                script_research = research;
                script_style = style;
                script_rate = words_per_second;
                return script_answer;
            };
        });
        script_answer.title = "";
        script_answer.sections = {{"s1", "hook", "Salt.", 2.0, std::nullopt, {}},
                                  {"s2", "body", "More salt.", 3.0, std::nullopt, {}}};
        script_answer.estimated_sec = 65;
        script_answer.target_sec = 60;
        script_answer.revisions = 2;
    }

    std::unique_ptr<StageRun> run_for(const production::Production& p) { return run_of(p, "production"); }

    std::vector<std::string> infos(const std::string& job_id) {
        std::vector<std::string> out;
        for (auto& line : log_of(job_id))
            if (line.starts_with("info: ")) out.push_back(line.substr(6));
        return out;
    }

    Result<production::Research> research_answer = research_of(5, 0, 1);
    production::Script script_answer;
    std::vector<std::string> research_topics;
    std::vector<std::string> research_contexts;
    std::optional<production::Research> script_research;
    styles::StylePreset script_style;
    double script_rate = 0;
};

TEST_F(StepsTest, ResearchTurnedOffWithoutSourcesIsSkippedAndDropsTheOldResearch) {
    auto p = make_production([](production::Production& p) {
        p.settings.research_depth = "none";
        p.settings.video_type = "facts";
        p.research = research_of(1, 1, 1);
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
    EXPECT_EQ(statuses_of(after), "skipped done done done done done done done done") << "nothing marked stale";
    EXPECT_TRUE(research_topics.empty());
}

TEST_F(StepsTest, ResearchTurnedOffWithASourceAddressStillRuns) {
    auto p = make_production([](production::Production& p) {
        p.settings.research_depth = "none";
        p.settings.source_urls = {"https://example.org/salt"};
    });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    ASSERT_TRUE(run_research_step(run->ctx));
    EXPECT_EQ(research_topics, std::vector<std::string>{p.prompt});
    EXPECT_EQ(production::find_stage_state(stored(p.id), "research")->status, "done");
}

TEST_F(StepsTest, ResearchSummariesLogLinesAndStaleMarks) {
    struct Case {
        production::Research research;
        std::string summary;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{
             {research_of(5, 0, 1), "5 facts \u00b7 1 source",
              "Research: 5 facts (0 confirmed), 1 sources, method web+pages"},
             {research_of(0, 0, 0), "Research found nothing",
              "Research: 0 facts (0 confirmed), 0 sources, method web+pages"},
             {research_of(1, 1, 0), "1 fact (1 verified)",
              "Research: 1 facts (1 confirmed), 0 sources, method web+pages"},
             {research_of(12, 9, 5), "12 facts (9 verified) \u00b7 5 sources",
              "Research: 12 facts (9 confirmed), 5 sources, method web+pages"},
             {research_of(0, 0, 2), "2 sources", "Research: 0 facts (0 confirmed), 2 sources, method web+pages"}}) {
        research_answer = c.research;
        auto p = make_production([](production::Production& p) {
            p.settings.video_type = "explainer";
            for (auto& s : p.stages) s.status = "done";
            p.stages[4].status = "skipped";
        });
        auto run = run_for(p);
        ASSERT_TRUE(start_stage(run->ctx, "research", 0));
        ASSERT_TRUE(run_research_step(run->ctx));
        auto after = stored(p.id);
        EXPECT_EQ(production::find_stage_state(after, "research")->summary, c.summary);
        EXPECT_EQ(after.research, c.research);
        EXPECT_EQ(statuses_of(after), "done stale stale stale skipped stale stale stale stale");
        auto lines = infos(run->job_id);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
    }
}

TEST_F(StepsTest, AResearchErrorEndsTheStepAndKeepsTheEarlierResearch) {
    research_answer = fail(AppError::invalid("Research found no verifiable source."));
    auto earlier = research_of(2, 1, 1);
    auto p = make_production([&](production::Production& p) { p.research = earlier; });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    auto result = run_research_step(run->ctx);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Research found no verifiable source.");
    EXPECT_EQ(run->ctx.production.research, earlier);
    EXPECT_EQ(production::find_stage_state(run->ctx.production, "research")->status, "running");
}

TEST_F(StepsTest, AnAutoTypeIsChosenAgainByEveryResearchButKeptByTheScript) {
    int choices = 0;
    update_neighbours([&](Neighbours& n) {
        n.choose_video_type = [&](const settings::AppSettings&, std::string_view, const production::ProductionSettings&,
                                  const InfoLog&, const CancelCheck&) {
            ++choices;
            return profiles::TypeGuess{"mystery", "An unsolved question."};
        };
    });
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "auto";
        p.video_type_resolved = "facts";
        p.video_type_reason = "an earlier choice";
    });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    ASSERT_TRUE(run_research_step(run->ctx));
    EXPECT_EQ(choices, 1);
    EXPECT_EQ(research_contexts, std::vector<std::string>{"mystery"}) << "the agents see the chosen type";
    auto after = stored(p.id);
    EXPECT_EQ(after.video_type_resolved, "mystery");
    EXPECT_EQ(after.video_type_reason, "An unsolved question.");
    auto name = profiles::find_video_type("mystery").name;
    auto lines = infos(run->job_id);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("Video type chosen by AI: {} (mystery) \u2013 An unsolved question.", name)),
              lines.end());

    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    ASSERT_TRUE(run_script_step(run->ctx));
    EXPECT_EQ(choices, 1) << "the script keeps the choice";
    EXPECT_EQ(run->ctx.production.video_type_resolved, "mystery");
}

TEST_F(StepsTest, WithoutTheChooserTheKeywordGuessDecides) {
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "auto";
        p.prompt = "Top 10 deepest lakes in the world";
    });
    auto guess = profiles::guess_video_type_from_prompt(p.prompt, p.settings.narrative);
    auto run = run_for(p);
    resolve_video_type(run->ctx, false);
    EXPECT_EQ(stored(p.id).video_type_resolved, guess.id);
    EXPECT_EQ(stored(p.id).video_type_reason, guess.reason);
}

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
    auto lines = infos(run->job_id);
    EXPECT_EQ(lines,
              std::vector<std::string>{fmt::format("Video type: {} (facts)", profiles::find_video_type("facts").name)});

    // An id the catalogue does not know shows its fallback entry.
    run->ctx.production.settings.video_type = "opera";
    resolve_video_type(run->ctx, true);
    EXPECT_EQ(infos(run->job_id).back(),
              fmt::format("Video type: {} (explainer)", profiles::find_video_type("x").name));
}

TEST_F(StepsTest, TheScriptStepStoresTheScriptWithItsSummaryAndMarksLaterStagesStale) {
    auto p = make_production([](production::Production& p) {
        p.settings.video_type = "explainer";
        p.settings.voice_speed = 1.25;
        // No voice of the list speaks French, nor is there a local English one.
        p.settings.language = "fr-FR";
        p.research = research_of(3, 1, 1);
        for (auto& s : p.stages) s.status = "done";
    });
    auto run = run_for(p);
    auto title_before = job(run->job_id).title;
    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    ASSERT_TRUE(run_script_step(run->ctx));
    auto after = stored(p.id);
    EXPECT_EQ(after.script, script_answer);
    EXPECT_EQ(production::find_stage_state(after, "script")->summary, "2 parts \u00b7 about 1 min 5 s (target 1 min)");
    EXPECT_EQ(statuses_of(after), "done done stale stale stale stale stale stale stale");
    EXPECT_EQ(after.title, p.title) << "an empty script title keeps the production's";
    EXPECT_EQ(job(run->job_id).title, title_before);
    EXPECT_EQ(script_research, p.research);
    EXPECT_DOUBLE_EQ(script_rate, 3.0) << "2.4 words per second at speed 1.25 without a voice for the language";
    auto lines = infos(run->job_id);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Script: 2 sections, \u224865 s (target 60 s), length revisions: 2"),
        lines.end());
}

TEST_F(StepsTest, AScriptTitleRenamesTheProductionAndTheJobByCharacters) {
    script_answer.title = "Warum das Meer salzig ist \u2013 und die Flüsse nicht, ein Blick in 50 Zeichen";
    script_answer.sections.clear();
    script_answer.estimated_sec = 0;
    script_answer.target_sec = 45;
    // The German local voice is the default of the language; uncalibrated, it speaks at the
    // language's 2.3 words per second.
    auto p = make_production([](production::Production& p) { p.settings.language = "de-DE"; });
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    ASSERT_TRUE(run_script_step(run->ctx));
    EXPECT_EQ(stored(p.id).title, script_answer.title);
    EXPECT_EQ(job(run->job_id).title, "Production: Warum das Meer salzig ist \u2013 und die Flüsse nicht, ");
    EXPECT_EQ(production::find_stage_state(stored(p.id), "script")->summary, "about 0 s (target 45 s)");
    EXPECT_DOUBLE_EQ(script_rate, 2.3);
}

TEST_F(StepsTest, AStyleThatNoLongerExistsFallsBackToDocumentaryWithTheReferenceLessons) {
    std::vector<std::string> asked;
    update_neighbours([&](Neighbours& n) {
        n.reference_prompt_block = [&](AppState&, std::string_view style_id) -> std::optional<std::string> {
            asked.emplace_back(style_id);
            return std::string("REFERENCE LESSONS: hold shots longer.");
        };
    });
    auto p = make_production([](production::Production& p) { p.settings.style_id = "user-deleted1"; });
    auto run = run_for(p);
    auto style = load_production_style(run->ctx);
    ASSERT_TRUE(style) << style.error().display();
    EXPECT_EQ(style->id, "documentary");
    EXPECT_EQ(asked, std::vector<std::string>{"documentary"});
    EXPECT_TRUE(style->description.ends_with("\n\nREFERENCE LESSONS: hold shots longer.")) << style->description;

    // Without the reference slot the description is the style's own.
    update_neighbours([](Neighbours& n) { n.reference_prompt_block = {}; });
    auto plain = load_production_style(run->ctx);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->description + "\n\nREFERENCE LESSONS: hold shots longer.", style->description);
}

TEST_F(StepsTest, AnEmptySlotFailsItsStep) {
    update_neighbours([](Neighbours& n) { n = Neighbours{}; });
    auto p = make_production();
    auto run = run_for(p);
    ASSERT_TRUE(start_stage(run->ctx, "research", 0));
    auto research = run_research_step(run->ctx);
    ASSERT_FALSE(research);
    EXPECT_EQ(research.error().display(), "Research is not available in this build yet.");
    ASSERT_TRUE(start_stage(run->ctx, "script", 0.04));
    auto script = run_script_step(run->ctx);
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().display(), "Script writing is not available in this build yet.");
    EXPECT_EQ(stored(p.id).script, std::nullopt);
}

TEST_F(StepsTest, TheQualityProfileIsTheTiersWithDeveloperModeOffAndTheCap) {
    auto stored_settings = settings::default_app_settings();
    stored_settings.developer_byok = true;
    stored_settings.ai_image_quality = "medium";
    ASSERT_TRUE(settings::save_settings(state->db, stored_settings));
    auto p = make_production([](production::Production& p) { p.settings.quality = "premium"; });
    auto run = run_for(p);
    auto profile = run_quality_profile(run->ctx);
    EXPECT_FALSE(profile.developer_byok);
    EXPECT_EQ(profile.cloud_url, settings::default_cloud_url());
    ASSERT_TRUE(profile.quality_profile);
    EXPECT_EQ(profile.quality_profile->max_ai_clips, 2u);
    EXPECT_EQ(profile.ai_image_quality, "medium");

    run->ctx.ai_clip_cap = 1;
    EXPECT_EQ(run_quality_profile(run->ctx).quality_profile->max_ai_clips, 1u);
    run->ctx.ai_clip_cap = 7;
    EXPECT_EQ(run_quality_profile(run->ctx).quality_profile->max_ai_clips, 2u);
    run->ctx.production.settings.quality = "economy";
    run->ctx.ai_clip_cap.reset();
    auto economy = run_quality_profile(run->ctx);
    EXPECT_EQ(economy.quality_profile->max_ai_clips, 0u);
    EXPECT_EQ(economy.ai_image_quality, "low");
}

}  // namespace
}  // namespace qb::pipeline
