// The "edit" job through the real queue on a stored production: the edit agent asking the cloud
// stand-in, the fixture's recording stage bodies and the real renderer on two plain scenes.
// Which stages run again follows what the agent's changes need; the preview is rendered and its
// stage finished; the edit's own result is the job's at the end.
#include <algorithm>

#include <fmt/format.h>

#include "ffmpeg/ffmpeg.hpp"
#include "media/media.hpp"
#include "render/render.hpp"
#include "standin_pipeline.hpp"
#include "styles/styles.hpp"
#include "support/media_maker.hpp"
#include "test_paths.hpp"
#include "timeline/timeline.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test_support::StandinPipelineTest;
using test_support::statuses_of;

class EditJob : public StandinPipelineTest {
protected:
    void SetUp() override {
        StandinPipelineTest::SetUp();
        if (HasFatalFailure()) return;
        state->hw_encoders.store({});
        media::set_asset_scope_allow([](const fs::path&) -> Status { return {}; });
        // As the real stage marks them: from the edit on, or from the voice when a merge of short
        // scenes dropped a recorded narration.
        set_body("assets", [this](StageContext& ctx, double from, double to) -> Status {
            {
                std::lock_guard lock(mutex);
                calls.push_back(test_support::BodyCall{"assets", from, to, statuses_of(ctx.production)});
            }
            TRY(production::mark_stages_stale_from(ctx.production, merge_drops_voice ? "voice" : "edit"));
            return finish_stage(ctx, "assets", "ran", false);
        });
        start_workers();
    }
    void TearDown() override {
        media::set_asset_scope_allow({});
        StandinPipelineTest::TearDown();
    }

    // A finished production with a storyboard and a timeline of two plain scenes.
    production::Production finished() {
        auto timeline = test_support::colour_timeline({{"sc1", "#C03030", 1.0}, {"sc2", "#3030C0", 1.0}}, 360, 640);
        return make_production([&](production::Production& p) {
            production::Storyboard board;
            board.scenes.resize(2);
            board.scenes[0].id = "sc1";
            board.scenes[1].id = "sc2";
            p.storyboard = board;
            p.timeline = timeline;
            for (auto& s : p.stages) s.status = "done";
            p.status = "ready";
        });
    }

    // Queues an edit job with the instruction as given (the command would refuse a blank one)
    // and waits for it; answers its id.
    std::string edit(const production::Production& p, const std::string& instruction) {
        auto id = make_job("edit", json{{"id", p.id}, {"instruction", instruction}});
        last_status = wait_finished(id);
        return id;
    }

    std::vector<std::string> stages_run() {
        std::vector<std::string> out;
        for (const auto& call : body_calls())
            out.push_back(fmt::format("{} {:.2f}-{:.2f}", call.stage, call.from, call.to));
        return out;
    }

    // The instruction as the edit agent sent it, if it was asked.
    std::optional<std::string> sent_instruction() {
        auto texts = sent_texts("editor");
        if (texts.empty()) return std::nullopt;
        return texts[0];
    }
    void queue_narration_change() {
        queue_edit_answer(
            json::array({edit_operation("set_narration", "sc2", {{"text", "Three keepers lived there."}}, "")}));
    }
    void queue_new_footage() {
        queue_edit_answer(
            json::array({edit_operation("replace_footage", "sc1", {{"queries", {"lighthouse at dawn"}}}, "")}));
    }
    std::string last_status;
    // The renders the job made, as the stored production lists them.
    std::size_t renders(const production::Production& p) { return stored(p.id).renders.size(); }
    bool merge_drops_voice = false;
};

TEST_F(EditJob, ABlankInstructionIsRefusedAndChangesNothing) {
    auto p = finished();
    auto id = edit(p, " \u00a0\u3000\t");
    EXPECT_EQ(last_status, "failed");
    EXPECT_EQ(job(id).error, "Describe what should change.");
    EXPECT_EQ(sent_instruction(), std::nullopt);
    EXPECT_TRUE(body_calls().empty());
    EXPECT_EQ(statuses_of(stored(p.id)), statuses_of(p));
    EXPECT_FALSE(production::get_last_edit_result(*state, p.id));
}

TEST_F(EditJob, EveryChangeRejectedIsTheResultAndTheEntryAndNothingIsRendered) {
    queue_edit_answer(json::array({edit_operation("zoom", "", json::object(), "")}), {"Cannot add a scene."});
    auto p = finished();
    auto id = edit(p, "  Add a scene with a whale.  ");
    EXPECT_EQ(last_status, "completed");
    auto asked = sent_instruction();
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->find("Add a scene with a whale."), std::string::npos) << *asked;
    json expected = {{"applied", json::array()}, {"rejected", {"Cannot add a scene.", "Unknown operation zoom"}}};
    EXPECT_EQ(*jobs::get_job_result(*state, id), expected);
    auto entry = production::get_last_edit_result(*state, p.id);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->applied.empty());
    EXPECT_EQ(entry->rejected, expected["rejected"].get<std::vector<std::string>>());
    EXPECT_TRUE(body_calls().empty());
    auto after = stored(p.id);
    EXPECT_TRUE(after.renders.empty());
    EXPECT_EQ(after.status, "ready");
}

TEST_F(EditJob, ACaptionChangeRunsTheEditAndThePreviewButNeitherAssetsNorVoice) {
    queue_edit_answer(json::array({edit_operation("grade", "", {{"field", "contrast"}, {"number", 1.25}}, "")}),
                      {"No music change."});
    auto p = finished();
    // An earlier preview left the second scene in the production's segment cache; the first
    // looked different then.
    auto earlier = *p.timeline;
    earlier.scenes[0].layers[0].source = timeline::LayerSourceColor{"#30C030"};
    auto folder = production::production_dir(state->data_dir, p.id);
    auto cached =
        render::render_timeline(qb::test::system_ffmpeg(), earlier,
                                render_options_from_profile(styles::find_export_profile("preview"), "libx264", true),
                                p.settings.ai_label, folder / "segments", dir.path() / "earlier.mp4", {});
    ASSERT_TRUE(cached) << cached.error().display();
    auto id = edit(p, "Bolder captions.");
    ASSERT_EQ(last_status, "completed") << job(id).error.value_or("");
    EXPECT_EQ(stages_run(), (std::vector<std::string>{"edit 0.55-0.60"}));

    auto after = stored(p.id);
    ASSERT_EQ(after.renders.size(), 1u);
    EXPECT_EQ(after.renders[0].kind, "preview");
    EXPECT_EQ(after.renders[0].profile_id, "preview");
    const auto& render_stage = after.stages[*production::stage_position("render")];
    EXPECT_EQ(render_stage.status, "done");
    EXPECT_EQ(render_stage.summary, "Preview after edit ready \u00b7 1 scene re-rendered");

    auto log = log_of(id);
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("info: Applied: colors: contrast = 1.25"));
    EXPECT_TRUE(has("warn: Not applied: No music change."));
    EXPECT_TRUE(has("info: Preview after edit: 1 scenes new, 1 from cache, encoder libx264"));
    auto progress = progress_of(id);
    EXPECT_NE(std::find(progress.begin(), progress.end(), "0.55 Edit …"), progress.end());
}

TEST_F(EditJob, ANewNarrationRunsVoiceEditAndRenderAndTheResultIsTheEditResult) {
    queue_narration_change();
    auto p = finished();
    auto id = edit(p, "Say it shorter in scene two.");
    ASSERT_EQ(last_status, "completed") << job(id).error.value_or("");
    EXPECT_EQ(stages_run(), (std::vector<std::string>{"voice 0.40-0.55", "edit 0.55-0.60"}));
    EXPECT_EQ(renders(p), 1u);
    // The render step set its render record in between; the edit's outcome is the answer.
    EXPECT_EQ(*jobs::get_job_result(*state, id),
              (json{{"applied", {"sc2: new narration text"}}, {"rejected", json::array()}}));
    // The voice stage made the sound stale and the edit stage render and review; render is
    // finished again, the others are not, so the production is a draft until they run.
    auto after = stored(p.id);
    EXPECT_EQ(statuses_of(after), "done done done done done stale done done stale");
    EXPECT_EQ(after.status, "draft");
}

TEST_F(EditJob, NewFootageRunsAssetsAndAVoiceTheMergeMadeStaleRunsToo) {
    queue_new_footage();
    merge_drops_voice = true;
    auto p = finished();
    auto id = edit(p, "Better footage for the opening.");
    ASSERT_EQ(last_status, "completed") << job(id).error.value_or("");
    EXPECT_EQ(stages_run(), (std::vector<std::string>{"assets 0.10-0.40", "voice 0.40-0.55", "edit 0.55-0.60"}));
}

TEST_F(EditJob, NewFootageAloneRunsAssetsEditAndRender) {
    queue_new_footage();
    auto p = finished();
    auto id = edit(p, "Better footage for the opening.");
    ASSERT_EQ(last_status, "completed") << job(id).error.value_or("");
    EXPECT_EQ(stages_run(), (std::vector<std::string>{"assets 0.10-0.40", "edit 0.55-0.60"}));
    EXPECT_EQ(renders(p), 1u);
}

TEST_F(EditJob, AStageErrorEndsTheJobAndNoPreviewIsMade) {
    queue_narration_change();
    before_finish("voice", [](StageContext&) -> Status { return fail(AppError::other("The voice service is down.")); });
    auto p = finished();
    auto id = edit(p, "Say it shorter in scene two.");
    EXPECT_EQ(last_status, "failed");
    EXPECT_EQ(job(id).error, "The voice service is down.");
    auto after = stored(p.id);
    EXPECT_TRUE(after.renders.empty());
    EXPECT_EQ(after.stages[*production::stage_position("voice")].status, "failed");
    // The edit's outcome was recorded before the stages ran.
    EXPECT_TRUE(production::get_last_edit_result(*state, p.id));
}

}  // namespace
}  // namespace qb::pipeline
