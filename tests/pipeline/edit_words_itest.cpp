// The edit in words as a job runs it, with the edit agent asking the cloud stand-in: the
// instruction trimmed, the outcome's lines in the job log at their levels, the result as the
// job's and under the last-edit key, the production saved with the agent's changes; nothing run
// and no stage touched when nothing was applied; and an agent error that reaches the job before
// anything is logged, stored or saved.
#include "llm/llm.hpp"
#include "standin_pipeline.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

using test_support::StandinPipelineTest;
using test_support::statuses_of;

class EditInWords : public StandinPipelineTest {
protected:
    production::Production finished() {
        return make_production([](production::Production& p) {
            production::Storyboard board;
            board.scenes.resize(2);
            board.scenes[0].id = "sc1";
            board.scenes[1].id = "sc2";
            p.storyboard = board;
            for (auto& s : p.stages) s.status = "done";
        });
    }

    // The job's log without the lines of the cloud call itself (its price and its job's status).
    std::vector<std::string> edit_log(const std::string& job_id) {
        std::vector<std::string> out;
        for (auto& line : log_of(job_id))
            if (!line.starts_with("info: ORVANTE Cloud ") && !line.starts_with("info: Cloud job "))
                out.push_back(std::move(line));
        return out;
    }

    std::optional<production::EditResult> last_edit(const std::string& id) {
        return production::get_last_edit_result(*state, id);
    }

    // Two changes carried out, one refused by the operation's own check and one the agent could not do.
    void queue_mixed_answer() {
        queue_edit_answer(
            json::array(
                {edit_operation("set_camera", "sc2", {{"camera", "punchIn"}}, "Dynami\u010dt\u011bj\u0161\u00ed."),
                 edit_operation("pacing", "", {{"number", 0.8}}, ""), edit_operation("zoom", "", json::object(), "")}),
            {"Nelze p\u0159idat sc\u00e9nu."});
    }
    const std::vector<std::string> applied = {"sc2: camera \u2192 punchIn \u2013 Dynami\u010dt\u011bj\u0161\u00ed.",
                                              "pause pacing \u00d70.80"};
    const std::vector<std::string> rejected = {"Nelze p\u0159idat sc\u00e9nu.", "Unknown operation zoom"};
};

TEST_F(EditInWords, TheOutcomeIsLoggedStoredAsResultAndLastEditAndTheProductionSaved) {
    queue_mixed_answer();
    auto p = finished();
    auto run = run_of(p, "edit");
    auto saves_before = saves_of(p.id);

    auto outcome = run_edit_instruction(run->ctx, "  \u00a0Slower pauses, please.\n");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(outcome->applied, applied);
    EXPECT_EQ(outcome->rejected, rejected);
    EXPECT_TRUE(outcome->needs_edit);
    EXPECT_FALSE(outcome->needs_voice);
    EXPECT_FALSE(outcome->needs_assets);

    auto bodies = sent();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["purpose"], "editor");
    auto message = bodies[0]["parts"][0]["text"].get<std::string>();
    EXPECT_NE(message.find("Slower pauses, please."), std::string::npos) << message;
    EXPECT_EQ(message.find("\u00a0Slower"), std::string::npos) << "the instruction is trimmed";
    // The built-in styles are offered, so a style change can always pick one of them.
    EXPECT_NE(bodies[0]["system"].get<std::string>().find("documentary"), std::string::npos);

    EXPECT_EQ(edit_log(run->job_id), (std::vector<std::string>{
                                         "info: Applied: sc2: camera → punchIn – Dynamičtější.",
                                         "info: Applied: pause pacing ×0.80",
                                         "warn: Not applied: Nelze přidat scénu.",
                                         "warn: Not applied: Unknown operation zoom",
                                     }));
    json expected = {{"applied", applied}, {"rejected", rejected}};
    auto result = jobs::get_job_result(*state, run->job_id);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, expected);
    auto stored_edit = last_edit(p.id);
    ASSERT_TRUE(stored_edit);
    EXPECT_EQ(stored_edit->applied, applied);
    EXPECT_EQ(stored_edit->rejected, rejected);

    EXPECT_EQ(saves_of(p.id), saves_before + 1);
    EXPECT_DOUBLE_EQ(stored(p.id).overrides.pacing, 0.8);
    // Which stages run again is the calling job's choice: recording runs none.
    EXPECT_TRUE(body_calls().empty());
}

TEST_F(EditInWords, NothingAppliedIsStillRecordedAndLeavesTheStagesAlone) {
    queue_edit_answer(json::array(), {"Tohle nejde."});
    auto p = finished();
    auto run = run_of(p, "edit");

    auto outcome = run_edit_instruction(run->ctx, "Add a new scene.");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->applied.empty());

    EXPECT_EQ(edit_log(run->job_id), (std::vector<std::string>{"warn: Not applied: Tohle nejde."}));
    auto result = jobs::get_job_result(*state, run->job_id);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (json{{"applied", json::array()}, {"rejected", {"Tohle nejde."}}}));
    auto stored_edit = last_edit(p.id);
    ASSERT_TRUE(stored_edit);
    EXPECT_TRUE(stored_edit->applied.empty());
    EXPECT_EQ(statuses_of(stored(p.id)), statuses_of(p));
    EXPECT_TRUE(body_calls().empty());
}

TEST_F(EditInWords, AnAgentErrorReachesTheJobBeforeAnythingIsLoggedStoredOrSaved) {
    queue_answer("editor", {{"text", "I would make it calmer."}});
    auto p = finished();
    auto run = run_of(p, "edit");
    auto saves_before = saves_of(p.id);

    auto outcome = run_edit_instruction(run->ctx, "Make it calmer.");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), llm::no_json_text);
    EXPECT_TRUE(edit_log(run->job_id).empty());
    auto result = jobs::get_job_result(*state, run->job_id);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_null());
    EXPECT_FALSE(last_edit(p.id));
    EXPECT_EQ(saves_of(p.id), saves_before);
}

TEST_F(EditInWords, ABlankInstructionIsRefusedWithoutCallingTheAgent) {
    auto p = finished();
    auto run = run_of(p, "edit");
    auto outcome = run_edit_instruction(run->ctx, " \t\u3000 ");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(outcome.error().display(), "Describe what should change.");
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(last_edit(p.id));
}

}  // namespace
}  // namespace qb::pipeline
