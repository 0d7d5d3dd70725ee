// The "script_section" job with the section rewrite asking the cloud stand-in: the new text, its
// spoken length at the voice's pace, the script's total, the later stages marked stale, and the
// failures (no script, a section the script lacks) that leave the script as it was.
#include <future>

#include "standin_pipeline.hpp"
#include "voice/voice.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

using test_support::StandinPipelineTest;
using test_support::statuses_of;

class ScriptSectionJob : public StandinPipelineTest {
protected:
    void SetUp() override {
        StandinPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        // The voice has learned to speak 2 words per second: eight words in four seconds.
        voice::record_speaking_rate("cloud:test-voice", "one two three four five six seven eight", 4.0);
        start_workers();
    }

    production::Production with_script() {
        return make_production([](production::Production& p) {
            production::Script script;
            script.sections = {{"s1", "hook", "Why is the sea salty?", 2.0, std::nullopt, {}},
                               {"s2", "build", "Rivers carry salt.", 1.5, std::nullopt, {}}};
            script.estimated_sec = 3.5;
            p.script = script;
            p.settings.voice_id = "cloud:test-voice";
            p.settings.voice_speed = 1.0;
            for (auto& s : p.stages) s.status = "done";
        });
    }

    std::string run(const production::Production& p, std::string section_id, std::optional<std::string> instruction) {
        auto job = production::regenerate_script_section(*state, p.id, section_id, instruction);
        EXPECT_TRUE(job) << (job ? "" : job.error().display());
        return job ? wait_finished(job->id) + (job->id.empty() ? "" : "|" + job->id) : "";
    }

    const std::string answer = "Every river carries a little salt to the sea.";
};

TEST_F(ScriptSectionJob, TheNewTextReplacesTheSectionAndTheLaterStagesGoStale) {
    queue_answer("script", {{"json", {{"text", answer}}}});
    auto p = with_script();
    auto outcome = run(p, "s2", std::string("Add the sea."));
    ASSERT_TRUE(outcome.starts_with("completed|")) << outcome;
    // The writer read the whole script with the section marked, and the user's instruction.
    auto texts = sent_texts("script");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("[s1] Why is the sea salty?\n[s2 \u2190 REWRITE] Rivers carry salt."), std::string::npos)
        << texts[0];
    EXPECT_NE(texts[0].find("Instruction: Add the sea."), std::string::npos) << texts[0];
    auto after = stored(p.id);
    ASSERT_TRUE(after.script);
    EXPECT_EQ(after.script->sections[1].text, "Every river carries a little salt to the sea.");
    EXPECT_DOUBLE_EQ(after.script->sections[1].est_sec, 9 / 2.0);
    EXPECT_DOUBLE_EQ(after.script->estimated_sec, 2.0 + 4.5);
    EXPECT_EQ(after.script->sections[0].text, "Why is the sea salty?");
    EXPECT_EQ(statuses_of(after), "done done stale stale stale stale stale stale stale");
}

TEST_F(ScriptSectionJob, ACancelWhileTheWriterAnswersKeepsTheOldText) {
    queue_answer("script", {{"json", {{"text", answer}}}});
    auto p = with_script();
    std::string outcome;
    {
        // The hook is in place before the job exists: a worker may send the writer's call at once.
        auto id = std::make_shared<std::promise<std::string>>();
        CancelAtNextAiCall cancel(*this, [this, known = id->get_future().share()] {
            (void)jobs::cancel_job(*state, known.get());
        });
        auto job = production::regenerate_script_section(*state, p.id, "s2", std::nullopt);
        ASSERT_TRUE(job) << job.error().display();
        id->set_value(job->id);
        outcome = wait_finished(job->id);
    }
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(sent().size(), 1u);
    auto after = stored(p.id);
    ASSERT_TRUE(after.script);
    EXPECT_EQ(after.script->sections[1].text, "Rivers carry salt.") << "a cancelled rewrite changes nothing";
    EXPECT_EQ(statuses_of(after), statuses_of(p));
}

TEST_F(ScriptSectionJob, FailuresLeaveTheScriptAsItWas) {
    auto bare = make_production();
    auto outcome = run(bare, "s1", std::nullopt);
    ASSERT_TRUE(outcome.starts_with("failed|")) << outcome;
    EXPECT_EQ(job(outcome.substr(7)).error, "Script is missing.");

    auto p = with_script();
    outcome = run(p, "s9", std::nullopt);
    ASSERT_TRUE(outcome.starts_with("failed|")) << outcome;
    EXPECT_EQ(job(outcome.substr(7)).error, "NOT_FOUND: Section does not exist.");
    EXPECT_TRUE(sent().empty()) << "neither job asked the writer";
    auto after = stored(p.id);
    EXPECT_EQ(after.script->sections[1].text, "Rivers carry salt.");
    EXPECT_DOUBLE_EQ(after.script->estimated_sec, 3.5);
    EXPECT_EQ(statuses_of(after).substr(0, 9), "done done");
}

}  // namespace
}  // namespace qb::pipeline
