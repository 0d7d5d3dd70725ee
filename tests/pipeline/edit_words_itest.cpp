// The edit in words as a job runs it, with a fake agent in its slot: the instruction trimmed,
// the outcome's lines in the job log at their levels, the result as the job's and under the
// last-edit key, the production saved with the agent's changes; nothing run and no stage touched
// when nothing was applied; and an agent error that reaches the job before anything is logged,
// stored or saved.
#include "pipeline_fixture.hpp"

namespace qb::pipeline {
namespace {

using nlohmann::json;

using test_support::PipelineTest;
using test_support::statuses_of;

class EditInWords : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        update_neighbours([this](Neighbours& n) {
            n.plan_edit_operations = [this](const settings::AppSettings&, production::Production& production,
                                            std::span<const styles::StylePreset> styles, std::string_view instruction,
                                            const InfoLog&, const CancelCheck&) -> Result<production::EditOutcome> {
                ++calls_made;
                seen_instruction = instruction;
                for (const auto& style : styles) seen_styles.push_back(style.id);
                if (!answer) return fail(answer.error());
                production.overrides.pacing = 0.8;
                return *answer;
            };
        });
    }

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

    std::optional<production::EditResult> last_edit(const std::string& id) {
        return production::get_last_edit_result(*state, id);
    }

    Result<production::EditOutcome> answer = production::EditOutcome{
        {"sc2: camera → punchIn – Dynamičtější.", "pause pacing ×0.80"},
        {"Nelze přidat scénu.", "Unknown operation zoom"},
        false,
        false,
        true,
    };
    int calls_made = 0;
    std::string seen_instruction;
    std::vector<std::string> seen_styles;
};

TEST_F(EditInWords, TheOutcomeIsLoggedStoredAsResultAndLastEditAndTheProductionSaved) {
    auto p = finished();
    auto run = run_of(p, "edit");
    auto saves_before = saves_of(p.id);

    auto outcome = run_edit_instruction(run->ctx, "  \u00a0Slower pauses, please.\n");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, *answer);

    EXPECT_EQ(seen_instruction, "Slower pauses, please.");
    // The built-in styles come first, so a style change can always pick one of them.
    ASSERT_FALSE(seen_styles.empty());
    EXPECT_NE(std::find(seen_styles.begin(), seen_styles.end(), "documentary"), seen_styles.end());

    EXPECT_EQ(log_of(run->job_id), (std::vector<std::string>{
                                       "info: Applied: sc2: camera → punchIn – Dynamičtější.",
                                       "info: Applied: pause pacing ×0.80",
                                       "warn: Not applied: Nelze přidat scénu.",
                                       "warn: Not applied: Unknown operation zoom",
                                   }));
    json expected = {{"applied", answer->applied}, {"rejected", answer->rejected}};
    auto result = jobs::get_job_result(*state, run->job_id);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, expected);
    auto stored_edit = last_edit(p.id);
    ASSERT_TRUE(stored_edit);
    EXPECT_EQ(stored_edit->applied, answer->applied);
    EXPECT_EQ(stored_edit->rejected, answer->rejected);

    EXPECT_EQ(saves_of(p.id), saves_before + 1);
    EXPECT_DOUBLE_EQ(stored(p.id).overrides.pacing, 0.8);
    // Which stages run again is the calling job's choice: recording runs none.
    EXPECT_TRUE(body_calls().empty());
}

TEST_F(EditInWords, NothingAppliedIsStillRecordedAndLeavesTheStagesAlone) {
    answer = production::EditOutcome{{}, {"Tohle nejde."}, false, false, false};
    auto p = finished();
    auto run = run_of(p, "edit");

    auto outcome = run_edit_instruction(run->ctx, "Add a new scene.");
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->applied.empty());

    EXPECT_EQ(log_of(run->job_id), (std::vector<std::string>{"warn: Not applied: Tohle nejde."}));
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
    answer = fail(AppError::other("The AI answer was not valid JSON."));
    auto p = finished();
    auto run = run_of(p, "edit");
    auto saves_before = saves_of(p.id);

    auto outcome = run_edit_instruction(run->ctx, "Make it calmer.");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "The AI answer was not valid JSON.");
    EXPECT_TRUE(log_of(run->job_id).empty());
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
    EXPECT_EQ(calls_made, 0);
    EXPECT_FALSE(last_edit(p.id));
}

}  // namespace
}  // namespace qb::pipeline
