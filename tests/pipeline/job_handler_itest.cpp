// The production job handler on the real queue and database: the final status a run leaves,
// what a cancel and a failure leave of the stage records, unknown kinds and productions, the
// cloud call scope, the credits line, saves that fail at the end, and a cancel that reaches a
// cloud job the stand-in never finishes.
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "cloud/cloud.hpp"
#include "llm/llm.hpp"
#include "pipeline_fixture.hpp"
#include "standin_pipeline.hpp"
#include "support/cloud_standin.hpp"
#include "support/media_maker.hpp"
#include "support/memory_credential_store.hpp"

namespace qb::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using namespace std::chrono_literals;
using test_support::PipelineFixture;
using test_support::PipelineTest;
using test_support::statuses_of;

// Used with regex_match, so the whole text has to fit: exactly three digits of fraction and a
// closing Z. A time without the fraction, or one ending in an offset such as +00:00, does not
// pass.
const std::regex rfc3339_millis(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// Compares only the start because the tail of many log lines varies, such as an amount of credits.
// The level belongs to the line, so callers pass it too ("info: ..."). An empty log gives false.
bool has_line_starting(const std::vector<std::string>& log, std::string_view start) {
    return std::any_of(log.begin(), log.end(), [&](const auto& line) { return line.starts_with(start); });
}

class JobHandlerTest : public PipelineTest {
protected:
    // Queues a full run through the production command and waits for its end.
    std::string run_job(const std::string& production_id, std::optional<std::string> from = std::nullopt,
                        std::optional<std::string> until = std::nullopt) {
        // With both ends absent the run covers all nine stages; the same name for both runs just
        // that stage. The call only starts the job, so callers pass the id to wait_finished before
        // they read the stored production.
        auto job = production::run_production(*state, production_id, from, until);
        EXPECT_TRUE(job) << (job ? "" : job.error().display());
        // A refused start is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a
        // function that returns a value. The caller then gets an empty id.
        return job ? job->id : std::string();
    }
};

TEST_F(JobHandlerTest, AFinishedRunIsReadyUnlessTheQualityReportHoldsANeedsAttentionObject) {
    start_workers();
    struct Case {
        std::optional<json> qc;
        std::string status;
    };
    // Only an object under needsAttention changes the outcome. The value true under that key, a
    // report without the key, a report that is an array rather than an object, and no report at
    // all each end as ready.
    for (const auto& c :
         std::vector<Case>{{json{{"needsAttention", {{"reason", "The flash at 30.1 s"}}}}, "needs_attention"},
                           {json{{"needsAttention", true}}, "ready"},
                           {json{{"checksRun", json::array()}}, "ready"},
                           {json::array({1, 2}), "ready"},
                           {std::nullopt, "ready"}}) {
        auto p = make_production([&](production::Production& p) {
            if (c.qc) p.qc = *c.qc;
        });
        auto id = run_job(p.id);
        ASSERT_EQ(wait_finished(id), "completed") << c.status;
        auto after = stored(p.id);
        EXPECT_EQ(after.status, c.status) << (c.qc ? c.qc->dump() : "no qc");
        EXPECT_EQ(after.job_id, std::nullopt);
        EXPECT_EQ(statuses_of(after), "done done done done done done done done done");
        EXPECT_EQ(job(id).progress, 1.0);
        // The credits line is written after a finished run only if something was charged, and no
        // stage here makes a cloud call.
        auto log = log_of(id);
        EXPECT_FALSE(has_line_starting(log, "info: ORVANTE credits")) << "nothing was charged";
    }
}

TEST_F(JobHandlerTest, TheProductionShowsRunningWithTheJobWhileTheWorkRuns) {
    start_workers();
    auto p = make_production();
    std::optional<production::Production> seen;
    // The hook runs inside the stage, on the worker's thread. It reads the production back from
    // the store instead of looking at ctx.production, which shows that the running status and the
    // job's id were saved before the work began. The test reads the copy only after wait_finished.
    before_finish("research", [&](StageContext& ctx) -> Status {
        seen = stored(ctx.production.id);
        return {};
    });
    auto id = run_job(p.id, std::string("research"), std::string("research"));
    ASSERT_EQ(wait_finished(id), "completed");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->status, "running");
    EXPECT_EQ(seen->job_id, id);
    EXPECT_EQ(job(id).status, jobs::JobStatus::completed);
    // The job is completed while the production is not: one stage of nine was run, so the
    // production goes back to draft instead of ready.
    EXPECT_EQ(stored(p.id).status, "draft") << "eight stages are still pending";
}

TEST_F(JobHandlerTest, ACancelWhileTheVoiceRunsPutsTheStageBackToPending) {
    start_workers();
    auto p = make_production();
    // Written by the worker's thread and polled by the test's thread, hence atomic.
    std::atomic<bool> voice_started = false;
    before_finish("voice", [&](StageContext& ctx) -> Status {
        voice_started = true;
        // Gives a function that tells whether the user has asked for the cancel. The hook holds
        // the stage open until it returns true, so the cancel is certain to arrive in the middle
        // of the voice stage.
        auto cancelled = job_cancel_requested(ctx.job);
        while (!cancelled()) std::this_thread::sleep_for(5ms);
        // The kind of the error decides what becomes of the stage: a cancelled error puts it back
        // to pending without an error text, while another kind, as in the next test, marks it
        // failed.
        return fail(AppError::cancelled());
    });
    auto id = run_job(p.id);
    // Waits at most 6000 x 10 ms = 60 s for the stage to begin. Cancelling earlier could hit the
    // job before the voice stage and leave fewer than four stages done.
    for (int i = 0; i < 6000 && !voice_started; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(voice_started);
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(jobs::cancel_job(*state, id));
    EXPECT_EQ(wait_finished(id), "cancelled");
    // The time is printed for information only; no limit is checked here.
    std::printf(
        "cancel of a stage that looks at the flag took %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "cancelled");
    // Voice is the fifth stage. The four finished before the cancel keep their done, so a later
    // run need not lose them.
    EXPECT_EQ(statuses_of(after), "done done done done pending pending pending pending pending");
    EXPECT_EQ(production::find_stage_state(after, "voice")->error, std::nullopt);
    EXPECT_EQ(after.job_id, std::nullopt);
}

TEST_F(JobHandlerTest, AFailingStageIsFailedWithTheErrorTextAndAFinishTime) {
    start_workers();
    auto p = make_production();
    before_finish("assets", [](StageContext&) -> Status { return fail(AppError::io("disk full")); });
    auto id = run_job(p.id);
    EXPECT_EQ(wait_finished(id), "failed");
    // The "File: " in front comes from the error's kind, not from the text given to AppError::io.
    // The job and the stage record carry the same displayed text.
    EXPECT_EQ(job(id).error, "File: disk full");
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "failed");
    EXPECT_EQ(statuses_of(after), "done done done failed pending pending pending pending pending");
    auto assets = *production::find_stage_state(after, "assets");
    EXPECT_EQ(assets.error, "File: disk full");
    ASSERT_TRUE(assets.finished_at);
    EXPECT_TRUE(std::regex_match(*assets.finished_at, rfc3339_millis)) << *assets.finished_at;
    // Voice comes after the failed stage and was never started, so it has no finish time.
    EXPECT_EQ(production::find_stage_state(after, "voice")->finished_at, std::nullopt);
}

// A job of a single purpose that fails or is cancelled on a finished production leaves it as
// usable as it was: its status stays, and a failure's reason is the list's last error until the
// next job starts.
TEST_F(JobHandlerTest, AFailedSinglePurposeJobKeepsTheStatusAndShowsItsReason) {
    start_workers();
    // The file exists and is named like a video but holds plain text, so the job that picks it
    // fails on its content, not on a missing path.
    auto not_media = dir.path() / "notes.mp4";
    std::ofstream(not_media) << "not a video";
    for (std::string status : {"ready", "needs_attention", "draft"}) {
        SCOPED_TRACE(status);
        auto p = make_production([&](production::Production& p) {
            production::StoryScene scene;
            scene.id = "sc1";
            p.storyboard = production::Storyboard{{scene}};
            // With every stage done and no quality report, a status worked out afresh would be
            // ready, as the first test shows. The needs_attention and draft cases therefore prove
            // that the old status is kept and not computed again.
            for (auto& s : p.stages) s.status = "done";
            p.status = status;
        });
        // Reads the reason the way the list of productions gives it, not from the stored record.
        // The text "not listed" keeps a missing row apart from a row that has no error, which
        // would otherwise both be empty.
        auto summary_error = [&]() -> std::optional<std::string> {
            auto list = production::list_productions(*state);
            EXPECT_TRUE(list);
            for (const auto& row : *list)
                if (row.id == p.id) return row.last_error;
            return std::string("not listed");
        };
        // The only scene is sc1, so the job finds its production but not the scene, and fails
        // after the production was loaded.
        auto scene = make_job("scene", json{{"id", p.id}, {"sceneId", "gone"}, {"what", "visual"}});
        ASSERT_EQ(wait_finished(scene), "failed");
        auto after = stored(p.id);
        EXPECT_EQ(after.status, status);
        EXPECT_EQ(after.job_id, std::nullopt);
        EXPECT_EQ(statuses_of(after), "done done done done done done done done done");
        EXPECT_EQ(after.last_job_error, job(scene).error);
        EXPECT_EQ(summary_error(), "NOT_FOUND: Scene does not exist.");

        // A second failure right after the first: its reason has to replace the one about the
        // missing scene.
        auto chosen =
            make_job("asset_fetch", json{{"id", p.id}, {"sceneId", "sc1"}, {"localPath", not_media.string()}});
        ASSERT_EQ(wait_finished(chosen), "failed");
        after = stored(p.id);
        EXPECT_EQ(after.status, status);
        // Without this check the next comparison would also hold if both sides were empty.
        ASSERT_TRUE(job(chosen).error);
        EXPECT_EQ(summary_error(), job(chosen).error);

        // The next job starts afresh: the old reason goes with its start.
        auto run = run_job(p.id, std::string("review"), std::string("review"));
        ASSERT_EQ(wait_finished(run), "completed");
        EXPECT_EQ(stored(p.id).last_job_error, std::nullopt);
        EXPECT_EQ(summary_error(), std::nullopt);
    }

    // A production job keeps its own rule: its failure fails the production.
    auto p = make_production([](production::Production& p) { p.status = "ready"; });
    // Set after the loop, whose runs cover only the review stage. From here on the research stage
    // fails.
    before_finish("research", [](StageContext&) -> Status { return fail(AppError::io("disk full")); });
    auto id = run_job(p.id, std::string("research"), std::string("research"));
    ASSERT_EQ(wait_finished(id), "failed");
    EXPECT_EQ(stored(p.id).status, "failed");
    // The reason of a failed production job is not copied to last_job_error; that field serves the
    // jobs that leave the status alone.
    EXPECT_EQ(stored(p.id).last_job_error, std::nullopt);
}

TEST_F(JobHandlerTest, ABodyThatThrowsFailsItsStageLikeAnError) {
    start_workers();
    auto p = make_production();
    // A thrown exception has no error kind. The handler turns it into an error whose text is a
    // fixed opening followed by what(), and from there on it is treated like a returned failure:
    // stage and production failed, job id cleared.
    before_finish("script", [](StageContext&) -> Status { throw std::runtime_error("vector::at"); });
    auto id = run_job(p.id);
    EXPECT_EQ(wait_finished(id), "failed");
    const std::string text = "The job stopped on an internal error: vector::at";
    EXPECT_EQ(job(id).error, text);
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "failed") << "not left running in the store";
    EXPECT_EQ(production::find_stage_state(after, "script")->error, text);
    EXPECT_EQ(after.job_id, std::nullopt);
}

TEST_F(JobHandlerTest, AKindWithoutWorkIsMarkedRunningThenFailsAndTouchesNoProduction) {
    auto p = make_production();
    auto before = stored(p.id);
    auto id = make_job("thumbnail", json{{"id", p.id}});
    // The handler is called directly on the test's thread and no workers run yet, so what it alone
    // does to the job and the production can be seen.
    auto ctx = context_for(id);
    auto result = runner::run_production_job(ctx, "thumbnail", stages());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(result.error().display(), "Unknown job thumbnail");
    // The handler marks the job running before it looks at the kind, and returning the error does
    // not itself end the job's record.
    EXPECT_EQ(job(id).status, jobs::JobStatus::running);
    EXPECT_EQ(stored(p.id), before);
    // Counting saves also catches a write that stores the same content again, which the comparison
    // above cannot see.
    EXPECT_EQ(saves_of(p.id), 0u);

    // Kinds without work here never reach the handler: the queue refuses them.
    start_workers();
    auto queued = make_job("thumbnail", json{{"id", p.id}});
    EXPECT_EQ(wait_finished(queued), "failed");
    // The wording tells who refused: the queue says "Unknown job type: thumbnail", the handler
    // "Unknown job thumbnail".
    EXPECT_EQ(job(queued).error, "Unknown job type: thumbnail");
    EXPECT_EQ(stored(p.id), before);
}

TEST_F(JobHandlerTest, AnUnknownProductionFailsWithTheLoadErrorAndNothingIsWritten) {
    start_workers();
    // An id of valid form for which no production was made.
    auto id = make_job("production", json{{"id", "3f6c2a9e-0000-4000-8000-000000000000"}});
    EXPECT_EQ(wait_finished(id), "failed");
    EXPECT_EQ(job(id).error, "NOT_FOUND: Production does not exist.");
    // A job whose payload has no id at all ends with the same load error as one with an unknown
    // id.
    auto none = make_job("render", json{{"kind", "preview"}});
    EXPECT_EQ(wait_finished(none), "failed");
    EXPECT_EQ(job(none).error, "NOT_FOUND: Production does not exist.");
    auto conn = state->db.lock();
    // Counts the whole table, so a production written under any id would show. No test production
    // is made here, which is why the expected count is zero.
    auto count = conn->prepare("SELECT COUNT(*) FROM productions");
    ASSERT_TRUE(count);
    ASSERT_TRUE(count->step());
    EXPECT_EQ(*count->column_int64(0), 0);
}

TEST_F(JobHandlerTest, TheCloudScopeIsTheJobsWhileItRunsAndClearedAfterwardsOnEveryPath) {
    auto p = make_production([](production::Production& p) { p.settings.quality = "premium"; });
    // Filled from within the stage, because the scope is gone once the handler returns. The
    // quality setting of the production is what the scope calls its tier.
    std::optional<cloud::CloudCallScope> inside;
    before_finish("research", [&](StageContext&) -> Status {
        inside = cloud::current_cloud_scope();
        return {};
    });
    // The second stage fails, so the first half of the test covers the clearing on the error path;
    // the later run covers success.
    before_finish("script", [](StageContext&) -> Status { return fail(AppError::other("script failed")); });

    // The counter belongs to the thread, and the direct call below runs the job on this same
    // thread. If the handler did not reset it at the start, these 99 credits would be logged as
    // charged by this job.
    cloud::thread_credit_counter() = 99;  // left from earlier work on this thread
    auto id = make_job("production", json{{"id", p.id}});
    auto ctx = context_for(id);
    auto result = runner::run_production_job(ctx, "production", stages());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "script failed");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->job_id, id);
    EXPECT_EQ(inside->tier, "premium");
    EXPECT_EQ(inside->production_id, p.id);
    EXPECT_FALSE(cloud::current_cloud_scope());
    EXPECT_EQ(cloud::thread_credit_counter(), 0);
    EXPECT_FALSE(has_line_starting(log_of(id), "info: ORVANTE credits")) << "the old count is not this job's";
    EXPECT_EQ(stored(p.id).status, "failed");

    // A successful run clears it too.
    before_finish("script", {});
    // fromStage is a number where a stage name is expected. It is ignored instead of failing the
    // job, while the valid untilStage still ends the run at script.
    auto again = make_job("production", json{{"id", p.id}, {"fromStage", 7}, {"untilStage", "script"}});
    auto ctx2 = context_for(again);
    ASSERT_TRUE(runner::run_production_job(ctx2, "production", stages()));
    EXPECT_FALSE(cloud::current_cloud_scope());
    EXPECT_EQ(body_calls().back().stage, "script") << "a start of another type counts as absent";
}

TEST_F(JobHandlerTest, AFinalSaveThatFailsIsTriedOnceMoreThenFailsTheJob) {
    start_workers();
    auto p = make_production();
    // Every save but those of the running production fails; the save that names the queued run
    // (a draft that holds its job) comes before the run and is let through.
    sql("CREATE TRIGGER full_disk BEFORE UPDATE ON productions WHEN NEW.status <> 'running' "
        "AND json_extract(NEW.data, '$.jobId') IS NULL "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    // Three kinds of save meet the trigger: the one naming the queued job has a job id and passes,
    // those of the running production pass by status, and the final one (draft, no job id) is
    // refused each time it is tried.
    auto id = run_job(p.id, std::string("research"), std::string("research"));
    EXPECT_EQ(wait_finished(id), "failed");
    EXPECT_EQ(job(id).error, "Database: database or disk is full");
    std::size_t failed_saves = 0;
    for (const auto& line : log_of(id))
        if (line == "error: Saving the production failed: Database: database or disk is full") ++failed_saves;
    // One line for the first try and one for the second; there is no third.
    EXPECT_EQ(failed_saves, 2u);
    // The final status never reached the database, so the row still shows the state from during
    // the run.
    EXPECT_EQ(stored(p.id).status, "running") << "the store keeps what the last good save wrote";
}

TEST_F(JobHandlerTest, AFinalSaveThatFailsOnceIsStoredByTheSecondTry) {
    start_workers();
    auto p = make_production();
    // The counter lets exactly one final save fail: the first finds n = 1, lowers it to 0 and
    // fails, and the second no longer meets the condition. RAISE(FAIL) matters here, because in
    // SQLite it keeps the changes the statement has already made. ABORT would undo the decrement
    // too, and the second try would fail as well.
    sql("CREATE TABLE save_failures (n INTEGER); INSERT INTO save_failures VALUES (1);"
        "CREATE TRIGGER one_failure BEFORE UPDATE ON productions "
        "WHEN NEW.status <> 'running' AND json_extract(NEW.data, '$.jobId') IS NULL "
        "AND (SELECT n FROM save_failures) > 0 "
        "BEGIN UPDATE save_failures SET n = n - 1; SELECT RAISE(FAIL, 'database is locked'); END");
    auto id = run_job(p.id, std::string("research"), std::string("research"));
    EXPECT_EQ(wait_finished(id), "completed");
    EXPECT_EQ(stored(p.id).status, "draft");
    std::size_t failed_saves = 0;
    for (const auto& line : log_of(id))
        if (line.starts_with("error: Saving the production failed")) ++failed_saves;
    // The failed first try is still logged, although the job ends completed.
    EXPECT_EQ(failed_saves, 1u);
}

// ---------------------------------------------------------------- with the cloud stand-in

class JobHandlerStepsTest : public test_support::StandinPipelineTest {};

TEST_F(JobHandlerStepsTest, ARunWhoseStoryboardFailsStopsThere) {
    start_workers();
    // Research and script run their real code on scripted answers; only the storyboard is
    // replaced, so the failure comes after two stages with real results.
    use_real_bodies({"research", "script"});
    set_body("storyboard", [](StageContext&, double, double) -> Status {
        return fail(AppError::other("The storyboard writer gave up."));
    });
    // The three numbers return in the research summary checked below: 2 facts, 1 of them verified,
    // 1 source.
    queue_research(2, 1, 1);
    queue_answer("script", {{"json", script_draft("The salt of the sea")}});
    auto p = make_production([](production::Production& p) { p.settings.video_type = "facts"; });
    auto job = production::run_production(*state, p.id, std::nullopt, std::nullopt);
    ASSERT_TRUE(job) << job.error().display();
    auto id = job->id;
    EXPECT_EQ(wait_finished(id), "failed");
    const std::string missing = "The storyboard writer gave up.";
    // Written with this-> because the local variable job hides the fixture's method of that name.
    EXPECT_EQ(this->job(id).error, missing);
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "failed");
    EXPECT_EQ(statuses_of(after), "done done failed pending pending pending pending pending pending");
    EXPECT_EQ(production::find_stage_state(after, "storyboard")->error, missing);
    // A later failure does not take away what earlier stages stored: their summaries, the script
    // and the title taken from it all remain.
    EXPECT_EQ(production::find_stage_state(after, "research")->summary, "2 facts (1 verified) \u00b7 1 source");
    ASSERT_TRUE(after.script);
    EXPECT_EQ(production::find_stage_state(after, "script")->summary, script_summary_of(*after.script));
    EXPECT_EQ(after.title, "The salt of the sea");
    // The job's own title follows the production's new title while the job runs.
    EXPECT_EQ(this->job(id).title, "Production: The salt of the sea");
}

class JobHandlerCloudTest : public PipelineFixture<qb::test::StandinSuite> {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so this one has to check
        // and stop by itself.
        if (HasFatalFailure()) return;
        ::setenv(std::string(llm::cache_dir_variable).c_str(), (dir.path() / "llm-cache").c_str(), 1);
        session = std::make_shared<cloud::CloudSession>(credentials, standin->base_url());
        cloud::install_cloud_session(session);
        auto started = cloud::cloud_auth_start(*session, "ada@example.com");
        ASSERT_TRUE(started) << started.error().display();
        auto code = standin->latest_code("ada@example.com");
        ASSERT_TRUE(code);
        auto verified = cloud::cloud_auth_verify(*session, *code);
        ASSERT_TRUE(verified) << verified.error().display();
        // Started last, so that no job can run before the session is signed in.
        start_workers();
    }
    void TearDown() override {
        // The base is torn down while the session is still installed; then the session and the
        // cache variable are removed, since both are process-wide and would otherwise reach the
        // next test.
        PipelineFixture::TearDown();
        cloud::install_cloud_session(nullptr);
        ::unsetenv(std::string(llm::cache_dir_variable).c_str());
    }

    std::shared_ptr<qb::test::MemoryCredentialStore> credentials = std::make_shared<qb::test::MemoryCredentialStore>();
    std::shared_ptr<cloud::CloudSession> session;
};

TEST_F(JobHandlerCloudTest, TheCreditsACloudJobChargedAreAddedAndLogged) {
    // The production has already spent 30, so the 12 charged below have to be added: 30 + 12 = 42
    // in the log line and in the stored record. A total that was overwritten would show 12.
    auto p = make_production([](production::Production& p) { p.credits_spent = 30; });
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script", json{{"outcomes", {"immediate"}}}));
    before_finish("research", [](StageContext&) -> Status {
        TRY(cloud::run_cloud_job(*cloud::cloud_session(), "/v1/ai/echo", json{{"credits", 12}}, nullptr));
        return {};
    });
    auto job = production::run_production(*state, p.id, std::string("research"), std::string("research"));
    ASSERT_TRUE(job) << job.error().display();
    ASSERT_EQ(wait_finished(job->id), "completed");
    auto log = log_of(job->id);
    EXPECT_NE(
        std::find(log.begin(), log.end(), "info: ORVANTE credits charged in this job: 12 (total for the video 42)"),
        log.end());
    EXPECT_EQ(stored(p.id).credits_spent, 42);
}

TEST_F(JobHandlerCloudTest, ACancelReachesATextRequestWaitingForACloudJobThatNeverEnds) {
    // The research agent's first request is the text job that never ends.
    use_real_bodies({"research", "script"});
    // Scripted before the run starts, so that the first cloud job already gets this outcome.
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script", json{{"outcomes", {"never"}}}));
    auto p = make_production([](production::Production& p) { p.settings.video_type = "facts"; });
    auto job = production::run_production(*state, p.id, std::nullopt, std::nullopt);
    ASSERT_TRUE(job) << job.error().display();

    // The text job is submitted and polled; then the user cancels.
    bool submitted = false;
    // Polls for at most 600 x 50 ms = 30 s. The lookup can itself fail, so its result is checked
    // before it is read, and a failed lookup counts as not yet submitted.
    for (int i = 0; i < 600 && !submitted; ++i) {
        auto seen = standin->requests("/v1/ai/llm");
        submitted = seen && !seen->empty();
        if (!submitted) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(submitted);
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(jobs::cancel_job(*state, job->id));
    EXPECT_EQ(wait_finished(job->id), "cancelled");
    // The cloud job would never end by itself, so finishing in this time shows that the cancel
    // broke off the waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "the wait between polls ends with the cancel";
    std::printf(
        "cancel while a cloud job is polled took %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "cancelled");
    // Research was the stage at work, so it is the one put back to pending, and no partial
    // research is stored.
    EXPECT_EQ(production::find_stage_state(after, "research")->status, "pending");
    EXPECT_EQ(after.research, std::nullopt);
}

// A text request whose answer the service is slow to send (45 s): the cancel stops the call in
// flight and ends the run within a second, the job's log saying what was charged.
TEST_F(JobHandlerCloudTest, ACancelStopsATextRequestWhoseAnswerIsSlowToCome) {
    use_real_bodies({"research", "script"});
    // Only the answer is held back, by 45 s; the request is not made to fail.
    ASSERT_TRUE(
        standin->control("POST", "/_standin/inject",
                         json{{"path", "/v1/ai/llm"}, {"method", "POST"}, {"delayMs", 45000}, {"delayOnly", true}}));
    auto p = make_production([](production::Production& p) { p.settings.video_type = "facts"; });
    auto job = production::run_production(*state, p.id, std::nullopt, std::nullopt);
    ASSERT_TRUE(job) << job.error().display();
    // The stand-in notes a request once it has answered it: the research stage at work is the
    // sign that its first request is on its way.
    bool researching = false;
    for (int i = 0; i < 600 && !researching; ++i) {
        researching = production::find_stage_state(stored(p.id), "research")->status == "running";
        if (!researching) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(researching);
    // The stage is marked running before its request goes out, so this pause gives the request
    // time to leave. Otherwise the cancel could be noticed before there was a call to stop.
    std::this_thread::sleep_for(1s);
    auto cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(jobs::cancel_job(*state, job->id));
    EXPECT_EQ(wait_finished(job->id), "cancelled");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled_at);
    std::printf("cancel during a slow AI answer took %lld ms\n", static_cast<long long>(took.count()));
    // Far below the 45 s delay, so the run cannot have waited for the answer.
    EXPECT_LT(took, 2s);
    EXPECT_EQ(stored(p.id).status, "cancelled");
    auto log = log_of(job->id);
    EXPECT_TRUE(has_line_starting(log, "warn: ORVANTE Cloud")) << "the stopped request is named";
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const auto& line) {
        return line.find("Cannot connect") != std::string::npos;
    })) << "a stopped call is no connection failure";
    // Unlike a finished run, which logs no credits line when nothing was charged, a cancelled one
    // states the amount even when it is 0.
    EXPECT_TRUE(has_line_starting(log, "info: ORVANTE credits charged in this job before the cancel: 0 (total"));
}

// The finished-video review as the program asks it: the reviewer's cloud job never ends, the
// user cancels while it is asked, and the run ends cancelled, with no verdict and not ready.
TEST_F(JobHandlerCloudTest, ACancelDuringTheFinishedVideoReviewEndsTheRunCancelledWithoutAVerdict) {
    // The run below starts at review, so of these only the review's real code is needed for what
    // is checked.
    use_real_bodies({"edit", "render", "review"});
    // The review reads only media inside the data folder of the program's published state.
    ASSERT_TRUE(publish_global_app_state(state));
    // An ASSERT inside the lambda returns only from the lambda. The flag carries the outcome out,
    // so that the test stops here if the video could not be made.
    bool video_made = false;
    auto p = rendered_film_production([&](production::Production& p) {
        // Made in the production's own folder under the data folder, where the review is allowed
        // to read it.
        auto video = qb::test::make_video(production::production_dir(state->data_dir, p.id), "final.mp4",
                                          {.duration_sec = 4, .width = 180, .height = 320});
        ASSERT_TRUE(video) << video.error().display();
        video_made = true;
        p.renders.back().path = video->string();
    });
    ASSERT_TRUE(video_made);
    ASSERT_TRUE(standin->control("POST", "/_standin/jobs/script", json{{"outcomes", {"never"}}}));
    auto job = production::run_production(*state, p.id, std::string("review"), std::nullopt);
    ASSERT_TRUE(job) << job.error().display();

    bool submitted = false;
    for (int i = 0; i < 600 && !submitted; ++i) {
        auto seen = standin->requests("/v1/ai/llm");
        submitted = seen && !seen->empty();
        if (!submitted) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(submitted) << ::testing::PrintToString(log_of(job->id));
    ASSERT_TRUE(jobs::cancel_job(*state, job->id));
    EXPECT_EQ(wait_finished(job->id), "cancelled");
    auto after = stored(p.id);
    EXPECT_EQ(after.status, "cancelled");
    // Passes both without a report and with a report that has no coherence entry: other results
    // may have been stored before the cancel, but no verdict.
    EXPECT_FALSE(after.qc && after.qc->get().contains("coherence"));
}

}  // namespace
}  // namespace qb::pipeline
