// The AI edit job and its step driver on a real library database, with step bodies of the test's
// own: the order, the weighted progress and its messages, the stale marking of a run from a step,
// refusals, cancellation before a step and inside one, failures and where the next run starts.
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autoedit/pipeline.hpp"
#include "autoedit/store.hpp"
#include "jobs/jobs.hpp"
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::autoedit {
namespace {

using nlohmann::json;

// Drives the AI edit job against a temporary library, with each worked step played by a body that
// only records what it was given. A test stores a project, calls run(), then compares the steps
// that ran, the progress caught by the sink and the project read back from the store. The bodies
// live in a registry outside the fixture, so they are set before each test and emptied after it.
// Two tests also register the job handler, to check cancelling and retrying through the queue. The
// background step gets no body and is absent from this list, because the default options skip it.
const std::vector<std::string> worked_steps = {"ingest", "clean_audio", "transcribe", "analyze",
                                               "plan",   "build",       "render",     "review"};

// The id is fixed, so the fixture can name the project even in a test that never stores it. All
// stages start pending, which makes a run without a start step begin at ingest.
AutoEdit new_project() {
    AutoEdit p;
    p.id = "0b7c6f1e-2f44-4d7e-9a43-5b0c1c1d2e3f";
    p.title = "Talk";
    p.source = SourceInfo{"/videos/talk.mp4", 30.0, 1920, 1080, 30.0, true, 0};
    p.options = default_autoedit_options();
    p.stage = "ingest";
    p.status = "idle";
    p.stages = init_autoedit_stages();
    return p;
}

struct Progress {
    double fraction;
    std::string message;
};

class DriverTest : public ::testing::Test {
protected:
    // The queue and the job context share one sink, so messages() has a single stream to read in
    // order.
    void SetUp() override {
        ASSERT_TRUE(state);
        state->job_queue.set_app_handle(sink);
        for (const auto& step : worked_steps) set_step_body(step, recording_body(step));
    }
    // Each body holds a pointer to the fixture, and the registry outlives it. Without this a later
    // call could reach a destroyed object.
    void TearDown() override {
        for (const auto& step : worked_steps) set_step_body(step, {});
    }

    // A body that notes its step, looks at the project's other steps and finishes.
    StepBody recording_body(const std::string& step) {
        // Statuses are copied on entry, when the body's own step is already running and stale
        // marks on later steps can be seen. A step listed in failures returns before finish_step,
        // which leaves its final status to the driver. The cancel flag goes up before finish_step,
        // so that step still ends done and the driver meets the flag only at the next one.
        return [this, step](AutoEdit& project, StepContext& ctx, StepRange range) -> Status {
            ran.push_back(step);
            ranges[step] = range;
            statuses_seen[step] = {};
            for (const auto& entry : project.stages) statuses_seen[step][entry.stage] = entry.status;
            if (auto it = failures.find(step); it != failures.end()) return fail(it->second);
            if (step == cancel_inside) cancel->store(true);
            finish_step(project, ctx, step, step + " finished", false);
            return {};
        };
    }

    // Runs the job of a project stored as it is now, the way a worker would hand it over.
    Status run(const std::optional<std::string>& from_stage = std::nullopt) {
        json params = {{"id", project_id}, {"fromStage", from_stage ? json(*from_stage) : json(nullptr)}};
        auto job = jobs::create_unqueued_job(*state, "autoedit", "AI edit: Talk", std::nullopt, std::nullopt, params);
        EXPECT_TRUE(job);
        job_id = job->id;
        // Cleared once the job exists, so both records cover this run alone. ranges and
        // statuses_seen are kept: after a second run, a step that was not repeated still shows its
        // values from the first.
        sink->clear();
        ran.clear();
        // The job function runs on the test's own thread, so everything has settled when run()
        // returns. The cancel flag is shared by all runs of a test and is not lowered here.
        jobs::JobContext ctx{job_id, state, sink, cancel};
        return run_autoedit_job(ctx);
    }

    // The job's progress messages in the order they were shown.
    std::vector<Progress> messages() const {
        // Updates of other jobs, or without a number or a text, are left out. Repeats in a row
        // fold into the first, so the fraction kept is the one at which the message appeared: for
        // a step's opening message, the start of its range.
        std::vector<Progress> out;
        for (const auto& payload : sink->payloads("job://update")) {
            auto job = json::parse(payload);
            if (job["id"] != job_id || !job["progress"].is_number() || !job["message"].is_string()) continue;
            Progress p{job["progress"].get<double>(), job["message"].get<std::string>()};
            if (!out.empty() && out.back().message == p.message) continue;
            out.push_back(p);
        }
        return out;
    }

    AutoEdit stored() const { return load_autoedit(state->data_dir, project_id).value(); }

    // A failed save ends only this helper; the test itself goes on with the failure recorded.
    void store(const AutoEdit& p) { ASSERT_TRUE(save_autoedit(state->data_dir, nullptr, p)); }

    // Declared before state, which is built from its path. Members are destroyed in reverse order,
    // so the folder outlasts the fixture's hold on the state.
    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    jobs::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    std::string project_id = new_project().id;
    std::string job_id;
    std::vector<std::string> ran;
    std::map<std::string, StepRange> ranges;
    std::map<std::string, std::map<std::string, std::string>> statuses_seen;
    // Maps a step to the error its body returns; a step not listed here succeeds.
    std::map<std::string, AppError> failures;
    std::string cancel_inside;
};

TEST_F(DriverTest, ANewProjectRunsEveryStepWithWeightedProgress) {
    store(new_project());
    ASSERT_TRUE(run());
    EXPECT_EQ(ran, worked_steps);

    auto shown = messages();
    std::map<std::string, double> at;
    for (const auto& p : shown) at[p.message] = p.fraction;
    // A step opens at the weight of the steps before it over the weight of the whole run, here
    // 99.5. Ingest weighs 8 and clean_audio 13 − 8 = 5; render takes 91.5 − 51.5 = 40, and review
    // the last 8.
    EXPECT_DOUBLE_EQ(at.at("Preparing video \u2026"), 0.0);
    EXPECT_DOUBLE_EQ(at.at("Cleaning audio \u2026"), 8 / 99.5);
    EXPECT_DOUBLE_EQ(at.at("Transcribing speech \u2026"), 13 / 99.5);
    EXPECT_DOUBLE_EQ(at.at("Render \u2026"), 51.5 / 99.5);
    EXPECT_DOUBLE_EQ(at.at("Quality check \u2026"), 91.5 / 99.5);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().message, "Done");
    EXPECT_DOUBLE_EQ(shown.back().fraction, 1.0);
    EXPECT_DOUBLE_EQ(ranges.at("render").from, 51.5 / 99.5);
    EXPECT_DOUBLE_EQ(ranges.at("render").to, 91.5 / 99.5);

    auto p = stored();
    EXPECT_EQ(p.status, "done");
    EXPECT_FALSE(p.error);
    EXPECT_FALSE(p.job_id);
    EXPECT_EQ(p.stage, "review");
    // The skipped background step also gets a start and a finish time, although no body was called
    // for it.
    for (const auto& entry : p.stages) {
        EXPECT_EQ(entry.status, entry.stage == "background" ? "skipped" : "done") << entry.stage;
        EXPECT_TRUE(entry.started_at && entry.finished_at) << entry.stage;
    }
    auto background = std::find_if(p.stages.begin(), p.stages.end(), [](auto& s) { return s.stage == "background"; });
    EXPECT_EQ(background->summary, "Background stays original");
    auto result = jobs::get_job_result(*state, job_id).value();
    EXPECT_EQ(result, json({{"costUsd", 0.0}, {"id", project_id}, {"outputPath", nullptr}, {"productionId", nullptr}}));
    // Every save reached the page.
    EXPECT_GE(sink->payloads(autoedit_update_event).size(), 1u + 9 + 9 + 1);
}

// The fifth step is background: it goes stale with the others but has no body that could show up
// in ran.
TEST_F(DriverTest, ARunFromPlanOnAFinishedProjectRedoesFiveSteps) {
    store(new_project());
    ASSERT_TRUE(run());
    ASSERT_TRUE(run("plan"));
    EXPECT_EQ(ran, (std::vector<std::string>{"plan", "build", "render", "review"}));
    const auto& seen = statuses_seen.at("plan");
    for (std::string step : {"ingest", "clean_audio", "transcribe", "analyze"})
        EXPECT_EQ(seen.at(step), "done") << step;
    for (std::string step : {"build", "background", "render", "review"}) EXPECT_EQ(seen.at(step), "stale") << step;
    EXPECT_EQ(seen.at("plan"), "running");
    auto shown = messages();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].message, "Edit plan \u2026");
    EXPECT_DOUBLE_EQ(shown[0].fraction, 0.0);
    EXPECT_EQ(shown[1].message, "Building timeline \u2026");
    // Progress is scaled to the steps that will run. The four steps before plan weigh 99.5 − 70.5
    // = 29 and drop out of the total; plan weighs 12, so build opens at 12 / 70.5.
    EXPECT_DOUBLE_EQ(shown[1].fraction, 12 / 70.5);
    EXPECT_DOUBLE_EQ(ranges.at("review").to, 1.0);
}

// Step names must match exactly: "Render" differs from a real step by case alone. The refusal is
// stored as the project's error but leaves its stages untouched, and the second name is tried on a
// project already in that state.
TEST_F(DriverTest, AnUnknownStartStepIsRefusedByItsName) {
    store(new_project());
    for (std::string name : {"Render", "export"}) {
        auto outcome = run(name);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().display(), "Unknown step " + name);
        EXPECT_TRUE(ran.empty());
        auto p = stored();
        EXPECT_EQ(p.status, "error");
        EXPECT_EQ(p.error, "Unknown step " + name);
        for (const auto& entry : p.stages) EXPECT_EQ(entry.status, "pending") << entry.stage;
    }
}

// Without a start step, the second run finds nothing left to do. It calls no body and still
// succeeds, with a closing message of its own.
TEST_F(DriverTest, EverythingUpToDateEndsAtOnce) {
    store(new_project());
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    EXPECT_TRUE(ran.empty());
    auto shown = messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().message, "Done \u2013 everything is up to date");
    EXPECT_EQ(stored().status, "done");
}

// The flag rises inside transcribe, but that body finishes, so its work is kept. A cancelled
// project goes idle rather than to error, keeps a text that says why it stopped, and lets go of
// its job id.
TEST_F(DriverTest, ACancelSeenBeforeAnalyzeLeavesTheProjectIdle) {
    store(new_project());
    cancel_inside = "transcribe";
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(ran, (std::vector<std::string>{"ingest", "clean_audio", "transcribe"}));
    auto p = stored();
    EXPECT_EQ(p.status, "idle");
    EXPECT_EQ(p.error, "Cancelled by the user.");
    EXPECT_FALSE(p.job_id);
    EXPECT_EQ(stage_status(p, "transcribe"), "done");
    EXPECT_EQ(stage_status(p, "analyze"), "pending");
}

// The flag stays down here; the body itself returns a cancelled error without finishing its step.
// The driver goes by the kind of the error, so analyze becomes pending instead of failed.
TEST_F(DriverTest, ABodyThatSeesTheCancelPutsItsStepBackToPending) {
    store(new_project());
    failures.emplace("analyze", AppError::cancelled());
    ASSERT_FALSE(run());
    auto p = stored();
    EXPECT_EQ(p.status, "idle");
    EXPECT_EQ(stage_status(p, "analyze"), "pending");
    // The next run picks the step up again.
    failures.clear();
    cancel->store(false);
    ASSERT_TRUE(run());
    EXPECT_EQ(ran.front(), "analyze");
}

TEST_F(DriverTest, AfterAFailedBuildTheNextRunStartsAtBuild) {
    store(new_project());
    failures.emplace("build", AppError::tool("No words left after cutting."));
    auto outcome = run();
    ASSERT_FALSE(outcome);
    auto p = stored();
    EXPECT_EQ(p.status, "error");
    EXPECT_EQ(p.error, "No words left after cutting.");
    auto build = std::find_if(p.stages.begin(), p.stages.end(), [](auto& s) { return s.stage == "build"; });
    EXPECT_EQ(build->status, "failed");
    EXPECT_EQ(build->error, "No words left after cutting.");
    EXPECT_TRUE(build->finished_at);
    EXPECT_EQ(stage_status(p, "render"), "pending");

    failures.clear();
    // With no start step given, the run resumes at the failed stage and goes on to the end without
    // repeating finished work.
    ASSERT_TRUE(run());
    EXPECT_EQ(ran, (std::vector<std::string>{"build", "render", "review"}));
}

TEST_F(DriverTest, AStepWithoutABodyFailsTheRunNamingIt) {
    store(new_project());
    // An empty function takes the body away. The step then fails as it would on an error from a
    // body: later steps stay pending and the job's result stays null.
    set_step_body("transcribe", {});
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().display().find("transcribe"), std::string::npos) << outcome.error().display();
    auto p = stored();
    EXPECT_EQ(p.status, "error");
    EXPECT_EQ(stage_status(p, "transcribe"), "failed");
    EXPECT_EQ(stage_status(p, "analyze"), "pending");
    EXPECT_EQ(jobs::get_job_result(*state, job_id).value(), json(nullptr));
}

TEST_F(DriverTest, AMissingStageEntryIsAddedWhenItsStepStarts) {
    auto p = new_project();
    // The driver goes by its own step order, not by the entries in the project, so render is still
    // reached without one.
    p.stages.erase(std::remove_if(p.stages.begin(), p.stages.end(), [](auto& s) { return s.stage == "render"; }),
                   p.stages.end());
    store(p);
    ASSERT_TRUE(run());
    EXPECT_EQ(stage_status(stored(), "render"), "done");
}

// Nothing is stored first. The error can go only to the job, and recording it must not create a
// folder for a project that does not exist.
TEST_F(DriverTest, AProjectThatDoesNotLoadFailsTheJobAndIsNotWritten) {
    auto outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "NOT_FOUND: The AI edit project does not exist.");
    EXPECT_FALSE(std::filesystem::exists(state->data_dir / "autoedit" / project_id));
}

TEST_F(DriverTest, TheQueueRunsTheKindAndACancelBeforeTheFirstStepEndsTheJobCancelled) {
    register_autoedit_job_handler(state->job_queue);
    store(new_project());
    // The first body raises the flag the worker holds; the driver sees it before clean_audio.
    set_step_body("ingest", [this](AutoEdit& project, StepContext& ctx, StepRange) -> Status {
        (void)jobs::cancel_job(*state, job_id);
        // The step ends normally after the cancel, so the stop has to come from the driver's own
        // check.
        finish_step(project, ctx, "ingest", "ok", false);
        return {};
    });
    // Started first: the workers fail every job an earlier run left queued.
    ASSERT_TRUE(jobs::start_job_workers(state, sink));
    auto job = jobs::create_unqueued_job(*state, "autoedit", "AI edit: Talk", std::nullopt, std::nullopt,
                                         json({{"id", project_id}, {"fromStage", nullptr}}));
    ASSERT_TRUE(job);
    // Set before the job is queued, because the ingest body reads it on a worker thread.
    job_id = job->id;
    jobs::enqueue_job_id(state->job_queue, job_id);
    ASSERT_TRUE(sink->wait_until([&](const auto&) {
        auto row = jobs::get_job(*state, job_id);
        return row && jobs::is_finished(row->status);
    }));
    // Joining waits for whatever the worker does after the row turns final, so the project is not
    // read while it may still be written.
    state->job_queue.close_and_join();
    auto ended = jobs::get_job(*state, job_id).value();
    EXPECT_EQ(ended.status, jobs::JobStatus::cancelled) << ended.error.value_or("");
    auto p = stored();
    EXPECT_EQ(p.status, "idle");
    EXPECT_EQ(stage_status(p, "ingest"), "done");
    EXPECT_EQ(stage_status(p, "clean_audio"), "pending");
}

TEST_F(DriverTest, AnOldJobIsNeitherRetriedNorRunWhileANewerRunOfTheProjectIsLive) {
    register_autoedit_job_handler(state->job_queue);
    const json params = {{"id", project_id}, {"fromStage", nullptr}};
    auto old_job = jobs::create_unqueued_job(*state, "autoedit", "AI edit: Talk", std::nullopt, std::nullopt, params);
    auto live = jobs::create_unqueued_job(*state, "autoedit", "AI edit: Talk", std::nullopt, std::nullopt, params);
    ASSERT_TRUE(old_job && live);
    jobs::set_job_status(*state, old_job->id, jobs::JobStatus::failed, "It broke.");
    jobs::set_job_status(*state, live->id, jobs::JobStatus::running);
    auto p = new_project();
    // A run counts as live through two things, both set here: the job id on the project and the
    // running status of that job's row.
    p.status = "running";
    p.job_id = live->id;
    store(p);

    auto retried = jobs::retry_job(*state, old_job->id);
    ASSERT_FALSE(retried);
    EXPECT_NE(retried.error().display().find(already_running_message), std::string::npos) << retried.error().display();
    EXPECT_EQ(jobs::get_job(*state, old_job->id)->status, jobs::JobStatus::failed);

    // Handed to a worker all the same, the old job leaves the live run alone.
    jobs::JobContext ctx{old_job->id, state, sink, cancel};
    // The job function makes the check itself, since a job can reach a worker without passing
    // through retry_job. It refuses before any body is called and leaves the project's status and
    // job id as they were.
    auto outcome = run_autoedit_job(ctx);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(stored().status, "running");
    EXPECT_EQ(stored().job_id, live->id);

    // Once the newer run has ended, the old job (failed again, as its worker marks it) may go again.
    jobs::set_job_status(*state, old_job->id, jobs::JobStatus::failed, outcome.error().display());
    // The stored project still says running and still names this job. The changed row alone lets
    // the retry through, so a project's own running status does not block it.
    jobs::set_job_status(*state, live->id, jobs::JobStatus::cancelled);
    EXPECT_TRUE(jobs::retry_job(*state, old_job->id));
}

}  // namespace
}  // namespace qb::autoedit
