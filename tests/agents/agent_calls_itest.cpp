// The calling convention of every agent against the cloud stand-in: a strict schema through the
// real gateway comes back as JSON the answer readers take, answers that hold no JSON fail, roles
// that share a purpose take its queued answers in call order, the tier is the job's, and a
// cancelled job sends nothing. Inside a job, the context writes to the job's log.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_fixture.hpp"
#include "agents/agents.hpp"
#include "agents/research.hpp"
#include "agents/script_stage.hpp"
#include "base/text.hpp"
#include "jobs/jobs.hpp"
#include "production/production.hpp"
#include "styles/style_preset.hpp"
#include "support/test_state.hpp"

namespace qb::agents {
namespace {

using nlohmann::json;

const std::string story_prompt = "The keeper climbed ninety steps every night to light the lamp above the harbour";

// The answer schema of a story script's sentences.
json sentences_schema() {
    auto sentence = object_schema({{"text", string_schema()},
                                   {"see", string_schema()},
                                   {"visual", enum_schema({"real_footage", "archive_photo", "portrait", "map", "number",
                                                           "quote_document", "timeline", "ai_image"})}},
                                  {"text", "see", "visual"});
    return object_schema({{"title", string_schema()}, {"sentences", array_schema(sentence)}}, {"title", "sentences"});
}

json corrections_schema() {
    auto correction = object_schema({{"n", integer_schema()}, {"text", string_schema()}}, {"n", "text"});
    return object_schema({{"language", array_schema(correction)}}, {"language"});
}

llm::LlmRequest request_of(llm::LlmRole role, json schema, std::uint32_t max_tokens) {
    llm::LlmRequest request;
    request.role = role;
    request.system = "You write story scripts sentence by sentence.";
    request.parts = {llm::LlmPart::text(story_prompt)};
    request.schema = qb::json::Any(std::move(schema));
    request.max_tokens = max_tokens;
    return request;
}

std::set<std::string_view> words_of(std::string_view text) {
    auto words = base::split_white(text);
    return {words.begin(), words.end()};
}

using AgentCalls = test::AgentStandinTest;

TEST_F(AgentCalls, StrictSchemaAnswerReadsAsStoryBeats) {
    auto ctx = context();
    auto answer = ctx.request(request_of(llm::LlmRole::script, sentences_schema(), 12000));
    ASSERT_TRUE(answer) << answer.error().display();

    // The stand-in fills every required key from the prompt's words; the reader keeps them all.
    const auto& items = list_member(answer_json(*answer), "sentences");
    ASSERT_FALSE(items.empty()) << answer_json(*answer).dump();
    auto beats = read_story_beats(items);
    ASSERT_EQ(beats.size(), items.size());
    auto prompt_words = words_of(story_prompt);
    for (const auto& beat : beats) {
        for (const auto& word : words_of(beat.text)) EXPECT_TRUE(prompt_words.count(word)) << word;
        EXPECT_FALSE(beat.see.empty());
    }
    EXPECT_TRUE(text_member(answer_json(*answer), "title"));

    // The schema went out unchanged, with the purpose of the role and the thread's tier.
    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["schema"], sentences_schema());
    EXPECT_EQ(bodies[0]["schema"]["properties"]["sentences"]["items"]["required"], json({"text", "see", "visual"}));
    EXPECT_EQ(bodies[0]["purpose"], "script");
    EXPECT_EQ(bodies[0]["quality"], "balanced");
    EXPECT_EQ(bodies[0]["maxTokens"], 12000);
    // The gateway's own lines reach the agent's sink.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ORVANTE Cloud /v1/ai/llm: 2 credits");
}

TEST_F(AgentCalls, AnswerWithoutJsonFailsTheCall) {
    queue_answer("script", {{"text", "Sorry, I cannot write that story."}});
    auto answer = context().request(request_of(llm::LlmRole::script, sentences_schema(), 12000));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ErrorKind::Other);
    EXPECT_EQ(answer.error().display(), "AI did not return valid JSON.");
}

TEST_F(AgentCalls, RolesSharingAPurposeTakeItsAnswersInCallOrder) {
    cloud::set_cloud_scope(cloud::CloudCallScope{"job-premium", "premium", std::nullopt});
    queue_answer("script",
                 {{"json",
                   {{"title", "The keeper"},
                    {"sentences",
                     {{{"text", "The keeper  climbed\nninety steps."}, {"see", " the stairs "}, {"visual", "map"}},
                      {{"text", "   "}, {"see", "nothing"}, {"visual", "map"}}}}}}});
    queue_answer("script", {{"json",
                             {{"language",
                               {{{"n", 1}, {"text", " Strážce vystoupal devadesát schodů. "}},
                                {{"n", 0}, {"text", "Nic."}},
                                {{"n", 2.5}, {"text", "Nic."}}}}}}});
    auto ctx = context();

    auto draft = ctx.request(request_of(llm::LlmRole::script, sentences_schema(), 12000));
    ASSERT_TRUE(draft) << draft.error().display();
    auto beats = read_story_beats(list_member(answer_json(*draft), "sentences"));
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0], (production::ScriptBeat{"The keeper climbed ninety steps.", "the stairs", "map"}));

    auto critique = ctx.request(request_of(llm::LlmRole::script_critique, corrections_schema(), 4000));
    ASSERT_TRUE(critique) << critique.error().display();
    std::vector<NumberedCorrection> corrections;
    for (const auto& item : list_member(answer_json(*critique), "language"))
        if (auto correction = read_numbered_correction(item)) corrections.push_back(*correction);
    EXPECT_EQ(corrections, (std::vector<NumberedCorrection>{{1, "Strážce vystoupal devadesát schodů."}}));

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["purpose"], "script");
    EXPECT_EQ(bodies[0]["maxTokens"], 12000);
    EXPECT_EQ(bodies[1]["purpose"], "script");
    EXPECT_EQ(bodies[1]["maxTokens"], 4000);
    for (const auto& body : bodies) EXPECT_EQ(body["quality"], "premium");
}

TEST_F(AgentCalls, CancelledJobSendsNothing) {
    cancelled = true;
    auto ctx = context();
    EXPECT_EQ(ctx.check_cancel().error().kind(), ErrorKind::Cancelled);
    auto answer = ctx.request(request_of(llm::LlmRole::script, sentences_schema(), 12000));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "Cancelled by user");
    EXPECT_TRUE(sent().empty());
}

// The context a stage step gives its agent takes the job's cancel check into the agent, so that a
// cancel while a stage runs sends no further paid call.
TEST_F(AgentCalls, TheStageAgentsOfACancelledJobSendNothing) {
    const LogSink log = [this](std::string_view line) { lines.emplace_back(line); };
    const CancelTest cancelled_job = [] { return true; };
    auto agent = stage_agent_context({}, log, cancelled_job);
    production::ProductionSettings settings;
    styles::StylePreset style;

    auto guess = choose_video_type(agent, story_prompt, settings);
    EXPECT_FALSE(guess.id.empty());

    const std::optional<production::Research> no_research;
    auto script = write_script(agent, ScriptWriterInput{story_prompt, settings, no_research, style}, 2.5);
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().kind(), ErrorKind::Cancelled);

    production::Script written;
    written.sections = {{"s1", "hook", "Anna climbed the tower.", 1.0, std::nullopt, {}},
                        {"s2", "payoff", "Dawn came.", 1.0, std::nullopt, {}}};
    auto section = rewrite_script_section(agent, settings, written, "s2", std::nullopt);
    ASSERT_FALSE(section);
    EXPECT_EQ(section.error().kind(), ErrorKind::Cancelled);

    EXPECT_TRUE(sent().empty());
}

TEST(JobAgentContext, LinesGoToTheJobLogAndTheCancelFlagStopsIt) {
    qb::test::TempDir dir;
    auto made = qb::test::make_test_state(dir.path());
    ASSERT_TRUE(made.state);
    auto job = jobs::create_job(*made.state, "production", "Lighthouses");
    ASSERT_TRUE(job) << job.error().display();
    jobs::JobContext running{job->id, made.state, nullptr, std::make_shared<std::atomic<bool>>(false)};

    settings::AppSettings app;
    app.quality_profile = settings::QualityProfile{};
    app.quality_profile->max_words_per_idea = 8;
    auto ctx = job_agent_context(running, app);
    EXPECT_EQ(ctx.settings, app);
    ctx.say("Video type: Explainer (how it works) (explainer)");
    EXPECT_TRUE(ctx.check_cancel());
    running.cancel->store(true);
    EXPECT_EQ(ctx.check_cancel().error().kind(), ErrorKind::Cancelled);

    auto logs = jobs::get_job_logs(*made.state, job->id);
    ASSERT_TRUE(logs) << logs.error().display();
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0].level, "info");
    EXPECT_EQ((*logs)[0].text, "Video type: Explainer (how it works) (explainer)");
}

}  // namespace
}  // namespace qb::agents
