/*
 * Calls the job commands (list, logs, result, cancel, retry, clear) directly on a library database
 * without starting workers, so a status changes only when a test or the command under test changes
 * it. Each test brings jobs into a starting state through the job helpers or raw SQL, runs a
 * command and compares its return value, the stored rows and the events the sink recorded. Tests
 * that check events clear the sink after arranging, so that only what the command itself sends is
 * counted. Where the queue matters, the test takes ids off it with `receive()`, in place of a
 * worker.
 */
#include <fmt/format.h>

#include "job_fixture.hpp"

namespace qb::jobs {
namespace {

using test::JobsTest;

class JobCommandsTest : public JobsTest {
protected:
    // A job in `status` with one log line, made directly in the table.
    std::string job_in(JobStatus status, const std::string& title = "Job") {
        auto id = create_job(*state, "render", title)->id;
        // A new job is already queued, so that status needs no second write. Of the others only
        // `failed` is given an error text.
        if (status != JobStatus::queued)
            set_job_status(*state, id, status,
                           status == JobStatus::failed ? std::optional<std::string>("boom") : std::nullopt);
        // The job helpers above write no log lines of their own, so a job made here has exactly
        // one, "info: Start: " and its title, which the log and clear tests compare word for word.
        append_job_log(context_for(id), "info", "Start: " + title);
        return id;
    }
};

TEST_F(JobCommandsTest, ListShowsTheNewestThreeHundredNewestFirst) {
    EXPECT_TRUE(list_jobs(*state)->empty());
    std::string values;
    // 301 rows, one second apart: i = 75 becomes 'j075' at 00:01:15 and i = 300 becomes 'j300' at
    // 00:05:00. That is one row more than the list returns, so the oldest, 'j000', falls off and
    // 'j001' comes last.
    for (int i = 0; i < 301; ++i) {
        if (i) values += ",";
        values +=
            fmt::format("('j{:03}', 'render', 'R', 'completed', '2025-01-01T00:{:02}:{:02}.000Z')", i, i / 60, i % 60);
    }
    sql("INSERT INTO jobs (id, kind, title, status, created_at) VALUES " + values);
    auto listed = *list_jobs(*state);
    ASSERT_EQ(listed.size(), 300u);
    EXPECT_EQ(listed.front().id, "j300");
    EXPECT_EQ(listed.back().id, "j001");
    // With `>` as the order, this fails as soon as a later entry is newer than the one before it,
    // so the rows between the two ends are checked as well.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](const Job& a, const Job& b) { return a.created_at > b.created_at; }));
}

TEST_F(JobCommandsTest, LogsComeInTheOrderWritten) {
    auto id = job_in(JobStatus::running);
    auto ctx = context_for(id);
    append_job_log(ctx, "warn", "second");
    append_job_log(ctx, "error", "third");
    EXPECT_EQ(log_texts(id), (std::vector<std::string>{"info: Start: Job", "warn: second", "error: third"}));
    // An id without a job gives an empty list, not an error. Cancel and retry answer the same id
    // with NOT_FOUND.
    EXPECT_TRUE(get_job_logs(*state, "no-such-job")->empty());
}

TEST_F(JobCommandsTest, ResultIsTheStoredJsonOrNull) {
    auto id = job_in(JobStatus::completed);
    // No stored result, no such job and stored text that does not parse all give a successful JSON
    // null, so a caller can't tell the three apart.
    EXPECT_TRUE(get_job_result(*state, id)->is_null());
    EXPECT_TRUE(get_job_result(*state, "no-such-job")->is_null());
    set_job_result(context_for(id), nlohmann::json::array({"a", 1}));
    EXPECT_EQ(*get_job_result(*state, id), nlohmann::json::array({"a", 1}));
    // Cut-off JSON has to be written with SQL, because `set_job_result` takes a JSON value and so
    // has no way to store broken text.
    sql("UPDATE jobs SET result_json = '[1,' WHERE id = '" + id + "'");
    EXPECT_TRUE(get_job_result(*state, id)->is_null());
}

TEST_F(JobCommandsTest, CancelAQueuedJobAtOnce) {
    auto id = job_in(JobStatus::queued);
    sink->clear();
    ASSERT_TRUE(cancel_job(*state, id));
    auto sent = updates_of(id);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["status"], "cancelled");
    EXPECT_TRUE(sent[0]["error"].is_null());
    EXPECT_EQ(job(id).status, JobStatus::cancelled);
    // No worker runs here, so the end time must come from the cancel itself.
    EXPECT_TRUE(job(id).finished_at);
}

TEST_F(JobCommandsTest, CancelRefusals) {
    struct Case {
        std::string id;
        std::string display;
    };
    // The jobs are created while the array is being filled, so all three exist before the first
    // cancel is tried. Failed and cancelled count as finished just as completed does.
    const Case cases[] = {
        {job_in(JobStatus::completed), "The job has already finished."},
        {job_in(JobStatus::failed), "The job has already finished."},
        {job_in(JobStatus::cancelled), "The job has already finished."},
        {"no-such-job", "NOT_FOUND: Job does not exist."},
    };
    for (const auto& c : cases) {
        auto done = cancel_job(*state, c.id);
        ASSERT_FALSE(done) << c.id;
        EXPECT_EQ(done.error().display(), c.display);
    }
}

// The row says running, but no worker has a run of it whose flag could be raised. The cancel still
// reports success and leaves the status alone, since for an active job it is the end of the run
// that writes `cancelled`.
TEST_F(JobCommandsTest, CancelAnActiveJobThatNoWorkerHoldsChangesNothing) {
    auto id = job_in(JobStatus::running);
    auto before = job(id);
    sink->clear();
    ASSERT_TRUE(cancel_job(*state, id));
    // The whole job is compared, so a changed time, message or progress would fail here too, not
    // only a changed status.
    EXPECT_EQ(job(id), before);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(JobCommandsTest, RetryRefusals) {
    struct Case {
        std::string id;
        std::string display;
    };
    const Case cases[] = {
        {job_in(JobStatus::completed), "Only a failed or cancelled job can be retried."},
        {job_in(JobStatus::running), "Only a failed or cancelled job can be retried."},
        {job_in(JobStatus::queued), "Only a failed or cancelled job can be retried."},
        {"no-such-job", "NOT_FOUND: Job does not exist."},
    };
    for (const auto& c : cases) {
        auto done = retry_job(*state, c.id);
        ASSERT_FALSE(done) << c.id;
        EXPECT_EQ(done.error().display(), c.display);
    }
}

TEST_F(JobCommandsTest, RetryResetsTheRunButKeepsLogParametersAndResult) {
    auto id = create_job(*state, "render", "Render", "p1", "m1", nlohmann::json{{"id", "prod"}})->id;
    (void)state->job_queue.receive();  // the first run's copy of the id
    // Plays a first run by hand, so that progress, message, error, result and log all hold
    // something before the retry has to clear or keep them.
    set_job_status(*state, id, JobStatus::preparing);
    set_job_progress(context_for(id), 0.3, "Encoding");
    set_job_result(context_for(id), nlohmann::json{{"old", true}});
    append_job_log(context_for(id), "error", "boom");
    set_job_status(*state, id, JobStatus::failed, "boom");
    auto before = job(id);
    sink->clear();

    auto retried = retry_job(*state, id);
    ASSERT_TRUE(retried) << retried.error().display();
    EXPECT_EQ(retried->status, JobStatus::queued);
    // Each of these is an optional, and the test is whether it holds a value at all: a progress
    // reset to 0.0 instead of to nothing would fail.
    EXPECT_FALSE(retried->progress || retried->message || retried->error || retried->started_at ||
                 retried->finished_at);
    EXPECT_EQ(retried->created_at, before.created_at);
    EXPECT_EQ(retried->project_id, "p1");
    EXPECT_EQ(retried->media_id, "m1");
    // The retry neither removes old lines nor adds one; the next run writes its lines after these.
    EXPECT_EQ(log_texts(id), (std::vector<std::string>{"error: boom"}));
    EXPECT_EQ(read_job_params(context_for(id))["id"], "prod");
    EXPECT_EQ((*get_job_result(*state, id))["old"], true);

    auto sent = updates_of(id);
    ASSERT_EQ(sent.size(), 1u);
    // The expected value is dumped and parsed again so that both sides have been through text in
    // the same way.
    EXPECT_EQ(sent[0], nlohmann::json::parse(job_to_json(*retried).dump()));
    // This is the id the retry queued. The copy from `create_job` was taken off earlier; had it
    // stayed, this check would pass even if the retry queued nothing.
    EXPECT_EQ(state->job_queue.receive(), id);

    // A second retry of the same job finds it queued and is refused, so it is queued once.
    EXPECT_FALSE(retry_job(*state, id));
}

// A row written by a later version (or by hand) with a status this one does not know.
TEST_F(JobCommandsTest, AnUnknownStatusIsListedAndRefusedOnlyWhereItMatters) {
    // This job gets the current time, so it is newer than the hand-written row below and is listed
    // before it.
    auto known = job_in(JobStatus::failed);
    sql("INSERT INTO jobs (id, kind, title, status, created_at) VALUES "
        "('w1', 'render', 'Old', 'archived', '2025-01-01T00:00:00.000Z')");
    auto listed = list_jobs(*state);
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->back().id, "w1");
    // The status becomes `unknown`, while the stored word is kept in `unknown_status`.
    // `job_to_json` writes that word back, so a reader of the JSON sees "archived".
    EXPECT_EQ(listed->back().status, JobStatus::unknown);
    EXPECT_EQ(job_to_json(listed->back())["status"], "archived");
    EXPECT_EQ(job_to_json(listed->front())["status"], "failed");
    EXPECT_EQ(job("w1").unknown_status, "archived");

    const std::string refusal = "The job has the status \"archived\", which this version does not know.";
    auto cancelled = cancel_job(*state, "w1");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), refusal);
    auto retried = retry_job(*state, "w1");
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error().display(), refusal);
    // Clearing finished jobs leaves it, and the known job beside it still works.
    ASSERT_TRUE(clear_finished_jobs(*state));
    EXPECT_EQ(job("w1").unknown_status, "archived");
    EXPECT_TRUE(list_jobs(*state));
}

// The retry check of a kind decides before anything changes.
TEST_F(JobCommandsTest, ARetryCheckRefusalLeavesTheJobAsItWas) {
    auto id = create_job(*state, "render", "Render", std::nullopt, std::nullopt, nlohmann::json{{"id", "prod"}})->id;
    (void)state->job_queue.receive();
    set_job_status(*state, id, JobStatus::failed, "boom");
    std::vector<nlohmann::json> asked;
    // The check is found by the job's kind and gets the job with its parsed parameters. The error
    // it returns becomes the error of `retry_job` unchanged.
    state->job_queue.register_retry_check("render",
                                          [&](JobServices&, const Job& checked, const nlohmann::json& params) -> Status {
                                              EXPECT_EQ(checked.id, id);
                                              asked.push_back(params);
                                              return fail(AppError::invalid("Not now."));
                                          });
    sink->clear();
    auto refused = retry_job(*state, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Not now.");
    // One entry means the check was asked once, and with the parameters given to `create_job`.
    EXPECT_EQ(asked, (std::vector<nlohmann::json>{{{"id", "prod"}}}));
    EXPECT_EQ(job(id).status, JobStatus::failed);
    EXPECT_EQ(job(id).error, "boom");
    EXPECT_TRUE(sink->events().empty());

    // Registering the same kind again replaces the earlier check; if that one were still in force,
    // the retry below would be refused.
    state->job_queue.register_retry_check("render",
                                          [](JobServices&, const Job&, const nlohmann::json&) -> Status { return {}; });
    ASSERT_TRUE(retry_job(*state, id));
    EXPECT_EQ(state->job_queue.receive(), id);
}

TEST_F(JobCommandsTest, ClearRemovesFinishedJobsWithTheirLinesOnly) {
    auto running = job_in(JobStatus::running, "Running");
    auto done = job_in(JobStatus::completed, "Done");
    auto failed = job_in(JobStatus::failed, "Failed");
    // A second line for the job that stays shows that lines are deleted by job and not wholesale.
    append_job_log(context_for(running), "info", "step 2");
    sink->clear();

    ASSERT_TRUE(clear_finished_jobs(*state));
    auto listed = *list_jobs(*state);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, running);
    EXPECT_EQ(log_texts(running), (std::vector<std::string>{"info: Start: Running", "info: step 2"}));
    EXPECT_TRUE(get_job_logs(*state, done)->empty());
    EXPECT_TRUE(get_job_logs(*state, failed)->empty());
    // Clearing sends no event, so whoever shows the jobs has to list them again.
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(JobCommandsTest, ClearThatFailsHalfWayKeepsEveryLine) {
    auto done = job_in(JobStatus::completed, "Done");
    // Something refuses the deletion of job rows after the log lines are already gone.
    sql("CREATE TRIGGER keep_jobs BEFORE DELETE ON jobs BEGIN SELECT RAISE(ABORT, 'jobs are kept'); END;");
    // RAISE(ABORT) undoes only the statement that hit the trigger and leaves the transaction open.
    // The lines deleted before it come back only because the command rolls the whole transaction
    // back when it fails.
    auto cleared = clear_finished_jobs(*state);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().display(), "Database: jobs are kept");
    EXPECT_EQ(log_texts(done), (std::vector<std::string>{"info: Start: Done"}));
    EXPECT_EQ(list_jobs(*state)->size(), 1u);
    // The connection is usable afterwards: the transaction was closed.
    sql("DROP TRIGGER keep_jobs");
    ASSERT_TRUE(clear_finished_jobs(*state));
    EXPECT_TRUE(list_jobs(*state)->empty());
}

}  // namespace
}  // namespace qb::jobs
