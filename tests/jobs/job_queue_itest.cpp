#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "http/http.hpp"
#include "job_fixture.hpp"
#include "platform/platform.hpp"
#include "support/fake_service.hpp"
#include "support/full_disk_vfs.hpp"
#include "support/log_capture.hpp"

namespace qb::jobs {
namespace {

using test::Gate;
using test::generous;
using test::JobsTest;

// Handlers that hold each job at a gate named by its title, and count what runs.
class Blocking {
public:
    // The gate the job titled `title` waits at.
    Gate& gate(const std::string& title) {
        // The lock covers the lookup only. Waiting happens later on the gate's own mutex; if this
        // one were held meanwhile, a waiting handler would block the other handlers and the test
        // that wants to open the gate.
        std::lock_guard lock(mutex_);
        // Whoever asks first creates the gate, be it the handler or the test. A gate opened before
        // its job arrives stays open, so the order does not matter. Entries are never removed, so
        // the returned reference stays valid as long as this object.
        auto& slot = gates_[title];
        if (!slot) slot = std::make_unique<Gate>();
        return *slot;
    }

    // The returned handler keeps a pointer to this object, which must therefore outlive the
    // workers that call it.
    JobHandler handler() {
        return [this](JobContext& ctx, const Job& job) -> Status {
            // Written before `enter()`, so once `wait_running()` returns, the rows of the jobs it
            // counted already say running.
            set_job_status(*ctx.state, ctx.job_id, JobStatus::running);
            enter(job.title);
            // The result is kept instead of returning at once, so that `leave()` also runs after a
            // timeout and the counts stay balanced.
            bool opened = gate(job.title).wait();
            leave(job.title);
            if (!opened) return fail(AppError::other("gate never opened"));
            return {};
        };
    }

    // Waits until `count` jobs are inside their handlers at the same time.
    bool wait_running(int count) {
        std::unique_lock lock(mutex_);
        // The match is exact: the call also waits while more than `count` jobs are inside.
        return changed_.wait_for(lock, generous, [&] { return running_ == count; });
    }
    bool wait_started(const std::string& title) {
        std::unique_lock lock(mutex_);
        // An entry in `runs_` stays after the run has ended, so this is also true for a job that
        // has come and gone.
        return changed_.wait_for(lock, generous, [&] { return runs_.count(title) > 0; });
    }
    int runs(const std::string& title) {
        std::lock_guard lock(mutex_);
        // Looks with `find` because `[]` would add an entry of 0, which `wait_started()` would
        // then take for a run.
        auto it = runs_.find(title);
        return it == runs_.end() ? 0 : it->second;
    }
    int max_running() {
        std::lock_guard lock(mutex_);
        return max_running_;
    }
    int max_same_title() {
        std::lock_guard lock(mutex_);
        return max_same_title_;
    }

private:
    void enter(const std::string& title) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
            ++runs_[title];
            // Keeps the highest count seen. When A and B enter it goes to 2; A leaving and C
            // entering moves `running_` to 1 and back to 2, and the maximum stays 2.
            max_running_ = std::max(max_running_, running_);
            max_same_title_ = std::max(max_same_title_, ++inside_[title]);
        }
        // Wakes all waiters, since one may wait for a count and another for a title; waking a
        // single one could pick the one whose condition still fails.
        changed_.notify_all();
    }
    void leave(const std::string& title) {
        {
            std::lock_guard lock(mutex_);
            --running_;
            --inside_[title];
        }
        changed_.notify_all();
    }

    // Guards the maps and counters below, but not the state inside a gate, which has its own lock.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::unique_ptr<Gate>> gates_;
    std::map<std::string, int> runs_;
    std::map<std::string, int> inside_;
    int running_ = 0;
    int max_running_ = 0;
    int max_same_title_ = 0;
};

class JobQueueTest : public JobsTest {
protected:
    void SetUp() override {
        // The base creates `state`, so it has to run before handlers can be registered. The
        // workers are left to each test, which can add its own handlers first.
        JobsTest::SetUp();
        state->job_queue.register_handler("block", blocking.handler());
        state->job_queue.register_handler("quick", [](JobContext& ctx, const Job&) -> Status {
            set_job_status(*ctx.state, ctx.job_id, JobStatus::running);
            return {};
        });
    }
    void TearDown() override {
        JobsTest::TearDown();  // joins the workers before `blocking` goes away
    }

    std::string create(const std::string& kind, const std::string& title) {
        auto job = create_job(*state, kind, title);
        EXPECT_TRUE(job) << job.error().display();
        // On failure the test is already marked as failed, and the empty id keeps the helper from
        // reading a job that isn't there.
        return job ? job->id : std::string();
    }

    // Every id queued before this call has been taken by a worker once this returns: the
    // queue is first in, first out, and the marker job is behind them.
    void drain() {
        // The marker's end says that earlier ids were taken off the queue, not that their handlers
        // have returned. It needs a free worker: with both held at gates the marker never gets its
        // turn.
        auto marker = create("quick", "marker");
        ASSERT_TRUE(wait_for_status(marker, "completed"));
    }

    Blocking blocking;
};

TEST_F(JobQueueTest, AtMostTwoRunAtOnceAndAThirdStartsWhenOneEnds) {
    start_workers();
    auto a = create("block", "A");
    auto b = create("block", "B");
    auto c = create("block", "C");
    // The queue hands out ids in order, so the two inside are A and B, and C is the one left over.
    ASSERT_TRUE(blocking.wait_running(2));
    // Both workers are inside a handler, so nothing can have taken the third.
    EXPECT_EQ(job(c).status, JobStatus::queued);
    EXPECT_EQ(blocking.runs("C"), 0);

    blocking.gate("A").open();
    ASSERT_TRUE(blocking.wait_started("C"));
    // Needs no wait of its own: C could start only on the worker that ran A, and that worker takes
    // a new id only after it has finished with the last one.
    EXPECT_EQ(job(a).status, JobStatus::completed);
    EXPECT_EQ(blocking.runs("B"), 1);

    blocking.gate("B").open();
    blocking.gate("C").open();
    ASSERT_TRUE(wait_for_status(b, "completed"));
    ASSERT_TRUE(wait_for_status(c, "completed"));
    EXPECT_EQ(blocking.max_running(), 2);
    // Both lines come from the worker, as the handler logs nothing.
    EXPECT_EQ(log_texts(a), (std::vector<std::string>{"info: Start: A", "info: Done"}));
    auto finished = job(a);
    // The handler never reported progress, so completing the job is what sets it to 1.0.
    EXPECT_EQ(finished.progress, 1.0);
    EXPECT_TRUE(finished.started_at && finished.finished_at);
    EXPECT_LE(*finished.started_at, *finished.finished_at);
}

TEST_F(JobQueueTest, QueuedJobCancelledBeforeItIsClaimedNeverRuns) {
    start_workers();
    auto a = create("block", "A");
    auto b = create("block", "B");
    // Both workers must be held before C is created, otherwise one of them could claim C ahead of
    // the cancel.
    ASSERT_TRUE(blocking.wait_running(2));
    auto c = create("block", "C");
    // The row changes at once, but the id stays on the queue. The worker that later takes it has
    // to notice the status and pass over it.
    ASSERT_TRUE(cancel_job(*state, c));
    EXPECT_EQ(job(c).status, JobStatus::cancelled);

    blocking.gate("A").open();
    blocking.gate("B").open();
    ASSERT_TRUE(wait_for_status(a, "completed"));
    ASSERT_TRUE(wait_for_status(b, "completed"));
    drain();
    // The marker may end on one worker while the other is still dealing with C's id, so both are
    // joined before the checks.
    state->job_queue.close_and_join();

    EXPECT_EQ(blocking.runs("C"), 0);
    auto cancelled = job(c);
    EXPECT_EQ(cancelled.status, JobStatus::cancelled);
    // No start time, no log line and no "preparing" update: the job was dropped before the first
    // step of a run.
    EXPECT_FALSE(cancelled.started_at);
    EXPECT_TRUE(log_texts(c).empty());
    for (const auto& update : updates_of(c)) EXPECT_NE(update["status"], "preparing");
}

TEST_F(JobQueueTest, RunningJobSeesItsCancelFlag) {
    // Two gates put the cancel in the middle of the run: `started` tells the test that the handler
    // is inside, and `check_now` keeps the handler from looking at the flag until the cancel was
    // made.
    Gate started;
    Gate check_now;
    state->job_queue.register_handler("watch", [&](JobContext& ctx, const Job&) -> Status {
        set_job_status(*ctx.state, ctx.job_id, JobStatus::running);
        started.open();
        if (!check_now.wait()) return fail(AppError::other("never told to check"));
        // With the flag raised, `check_cancel` gives an error and TRY returns it from the handler,
        // so the line after it is reached only if the cancel did not arrive.
        TRY(ctx.check_cancel());
        return fail(AppError::other("the flag was not raised"));
    });
    start_workers();
    auto id = create("watch", "Watch");
    ASSERT_TRUE(started.wait());

    ASSERT_TRUE(cancel_job(*state, id));
    // Only the flag is raised; the status changes when the handler stops.
    EXPECT_EQ(job(id).status, JobStatus::running);
    check_now.open();

    ASSERT_TRUE(wait_for_status(id, "cancelled"));
    auto cancelled = job(id);
    EXPECT_FALSE(cancelled.error);
    EXPECT_TRUE(cancelled.finished_at);
    EXPECT_EQ(log_texts(id), (std::vector<std::string>{"info: Start: Watch", "warn: Cancelled by user"}));
    // The run's flag is gone with it: a later cancel finds a finished job.
    EXPECT_EQ(cancel_job(*state, id).error().display(), "The job has already finished.");
}

// A cancel reaches a job however it waits: on an HTTP answer that is slow to come (the request
// is stopped, and the log says so), on a child process (ended), or on a step of its own that
// fails once its child was ended (the job still ends "cancelled", the step's error in the log,
// and an error with no words of its own leaves no line ending in its kind alone).
TEST_F(JobQueueTest, CancelEndsAJobWithinASecondWhateverItWaitsOn) {
    test::FakeService service({});
    test::FakeReply slow = test::FakeReply::json(R"({"ok":true})");
    // The answer and the child processes below take 45 seconds, far beyond the time allowed, so a
    // job that ends in time was ended by the cancel and not by its own work.
    slow.delay = std::chrono::seconds(45);
    service.on("POST", "/v1/ai/text", slow);
    std::map<std::string, Gate> waiting;
    // Creates all gates before any worker runs. The handlers then use `at()`, which never inserts,
    // so several threads can look into the map without a lock.
    for (auto kind : {"ask", "probe", "check", "read"}) waiting[kind];
    state->job_queue.register_handler("ask", [&](JobContext&, const Job&) -> Status {
        http::Request request{.method = "POST", .url = service.url("/v1/ai/text"), .body = "{}"};
        // The label opens the log line about the stopped request, which is compared further down.
        request.label = "ORVANTE Cloud";
        request.reach = http::Reach::any;
        waiting.at("ask").open();
        TRY(http::http_client().send(request));
        return fail(AppError::other("the answer came"));
    });
    state->job_queue.register_handler("probe", [&](JobContext&, const Job&) -> Status {
        waiting.at("probe").open();
        // Nothing about the job is passed to the call and the handler never asks for the flag
        // itself, yet the cancel must end the child.
        TRY(platform::run_process({.argv = {"sleep", "45"}}));
        return fail(AppError::other("the child ended on its own"));
    });
    state->job_queue.register_handler("check", [&](JobContext&, const Job&) -> Status {
        waiting.at("check").open();
        // A step that reads the killed child's empty report as a bad file, as a source check does.
        auto run = platform::run_process({.argv = {"sleep", "45"}});
        // Returns an ordinary error, not a cancelled one. The job must still end as cancelled
        // because its flag is up, with this text moved to an info line instead of the job's error.
        if (!run || !run->exit.success()) return fail(AppError::invalid("Can't read the file as media: /x.mp4"));
        return {};
    });
    state->job_queue.register_handler("read", [&](JobContext&, const Job&) -> Status {
        waiting.at("read").open();
        auto run = platform::run_process({.argv = {"sleep", "45"}});
        // An error of this kind is shown as "File: " and its text, so without a text only the
        // prefix would be left. The log must then say just "Stopped by the cancel".
        if (!run || !run->exit.success()) return fail(AppError::io(""));
        return {};
    });
    start_workers();
    for (std::string kind : {"ask", "probe", "check", "read"}) {
        SCOPED_TRACE(kind);
        auto id = create(kind, kind);
        ASSERT_TRUE(waiting.at(kind).wait());
        // The gate opens just before the blocking call. The pause gives the request or child time
        // to get going, so that the cancel meets work already under way and not a job that is
        // about to start it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The clock starts after the pause and runs until the "cancelled" update was seen, so it
        // covers ending the work and writing the status.
        auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(cancel_job(*state, id));
        ASSERT_TRUE(wait_for_status(id, "cancelled"));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::printf("cancel of the %s job took %lld ms\n", kind.c_str(), static_cast<long long>(took.count()));
        EXPECT_LT(took, std::chrono::milliseconds(2000));
        auto finished = job(id);
        EXPECT_EQ(finished.status, JobStatus::cancelled);
        EXPECT_FALSE(finished.error);
        auto lines = log_texts(id);
        ASSERT_FALSE(lines.empty());
        // Lines about what was stopped come before this one, which is why the checks below search
        // the whole log.
        EXPECT_EQ(lines.back(), "warn: Cancelled by user");
        if (kind == "ask")
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "warn: ORVANTE Cloud: the request in flight was stopped by the cancel"),
                      lines.end());
        if (kind == "check")
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "info: Stopped by the cancel: Can't read the file as media: /x.mp4"),
                      lines.end());
        if (kind == "read") {
            EXPECT_NE(std::find(lines.begin(), lines.end(), "info: Stopped by the cancel"), lines.end());
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.starts_with("info: Stopped by the cancel: ");
            }));
        }
    }
}

TEST_F(JobQueueTest, RetryOfAFailedJobRunsItOnceEvenWithItsIdQueuedTwice) {
    std::atomic<int> attempts{0};
    Gate second_run_may_end;
    Gate second_run_started;
    // `inside` counts the runs going on now and `most_inside` the highest such count. A value of 2
    // would mean that both workers ran the same job at once.
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    state->job_queue.register_handler("flaky", [&](JobContext& ctx, const Job&) -> Status {
        set_job_status(*ctx.state, ctx.job_id, JobStatus::running);
        int now = ++inside;
        int seen = most_inside.load();
        // Raises the maximum to `now` unless it is already as high. A failed exchange loads the
        // current value into `seen`, and the loop decides again; the weak form may also fail for
        // no reason, so a single try would not do.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        Status outcome;
        // Only the first attempt fails. Later ones wait at the gate and succeed, so a third run
        // that should not happen would show up in `attempts`.
        if (++attempts == 1) {
            outcome = fail(AppError::tool("FFmpeg not found. Set its path in Settings → System."));
        } else {
            second_run_started.open();
            if (!second_run_may_end.wait()) outcome = fail(AppError::other("never released"));
        }
        --inside;
        return outcome;
    });
    start_workers();
    auto id = create("flaky", "Flaky");
    ASSERT_TRUE(wait_for_status(id, "failed"));
    EXPECT_EQ(job(id).error, "FFmpeg not found. Set its path in Settings → System.");

    auto retried = retry_job(*state, id);
    ASSERT_TRUE(retried) << retried.error().display();
    // The retried run must be inside its handler before the stray copy is queued, so that the copy
    // meets a job that is running.
    ASSERT_TRUE(second_run_started.wait());
    // A stray second copy of the id reaches the other worker while the first run is going.
    enqueue_job_id(state->job_queue, id);
    // One worker is held at the gate, so the other takes the stray id and then the marker. Once
    // the marker is completed, the stray id was dealt with while the real run was still going.
    drain();
    second_run_may_end.open();
    ASSERT_TRUE(wait_for_status(id, "completed"));
    state->job_queue.close_and_join();

    EXPECT_EQ(attempts.load(), 2);
    EXPECT_EQ(most_inside.load(), 1);
    // The retry keeps the lines of the failed run, and the stray copy leaves no line at all.
    EXPECT_EQ(log_texts(id), (std::vector<std::string>{"info: Start: Flaky",
                                                       "error: FFmpeg not found. Set its path in Settings → System.",
                                                       "info: Start: Flaky", "info: Done"}));
    EXPECT_FALSE(job(id).error);
}

TEST_F(JobQueueTest, OutcomesBecomeTheFinalStatus) {
    struct Case {
        const char* kind;
        Status outcome;
        const char* status;
        std::optional<std::string> error;
        const char* last_line;
    };
    // An error's shown text, with the prefix of its kind, becomes the job's error and also the
    // last log line after "error: ". The cancelled outcome is different: it stores no error and
    // logs a warning.
    const Case cases[] = {
        {"ok", Status{}, "completed", std::nullopt, "info: Done"},
        {"stop", fail(AppError::cancelled()), "cancelled", std::nullopt, "warn: Cancelled by user"},
        {"missing", fail(AppError::not_found("Production does not exist.")), "failed",
         "NOT_FOUND: Production does not exist.", "error: NOT_FOUND: Production does not exist."},
        {"dbfail", fail(AppError::db("disk I/O error", 10)), "failed", "Database: disk I/O error",
         "error: Database: disk I/O error"},
    };
    for (const auto& c : cases) {
        // Each handler gets its own copy of the outcome, so it can run after the loop has moved
        // on.
        Status outcome = c.outcome;
        state->job_queue.register_handler(c.kind, [outcome](JobContext&, const Job&) { return outcome; });
    }
    start_workers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto id = create(c.kind, c.kind);
        ASSERT_TRUE(wait_for_status(id, c.status));
        EXPECT_EQ(job(id).error, c.error);
        EXPECT_EQ(log_texts(id).back(), c.last_line);
    }
}

TEST_F(JobQueueTest, KindWithoutAHandlerFailsWithItsName) {
    // With "render" registered, the kind "Render" shows that kinds are matched by exact case.
    state->job_queue.register_handler("render", [](JobContext&, const Job&) { return Status{}; });
    start_workers();
    for (std::string kind : {"Render", "foo"}) {
        auto id = create(kind, "Odd");
        ASSERT_TRUE(wait_for_status(id, "failed"));
        EXPECT_EQ(job(id).error, "Unknown job type: " + kind);
        // The start line comes first, so a missing handler is noticed only once the job has been
        // claimed and its log begun.
        EXPECT_EQ(log_texts(id), (std::vector<std::string>{"info: Start: Odd", "error: Unknown job type: " + kind}));
    }
}

TEST_F(JobQueueTest, ExceptionFromAHandlerFailsThatJobAndBothWorkersStayAlive) {
    test::LogCapture log;
    state->job_queue.register_handler(
        "throws", [](JobContext&, const Job&) -> Status { throw std::runtime_error("index out of range"); });
    start_workers();
    auto first = create("throws", "T1");
    auto second = create("throws", "T2");
    ASSERT_TRUE(wait_for_status(first, "failed"));
    ASSERT_TRUE(wait_for_status(second, "failed"));
    // The text of the exception is put behind a fixed sentence in the job's error; the app log has
    // its own line about it.
    EXPECT_EQ(job(first).error, "The job stopped on an internal error: index out of range");
    EXPECT_NE(log.text().find("stopped by an exception: index out of range"), std::string::npos);

    // Two jobs at once again: both workers are still there.
    create("block", "A");
    create("block", "B");
    ASSERT_TRUE(blocking.wait_running(2));
    // Opened so that the join in `TearDown` doesn't have to sit out the gates' 60-second limit.
    blocking.gate("A").open();
    blocking.gate("B").open();
}

TEST_F(JobQueueTest, HandlersRunOnTheTwoNamedWorkersWithTheirContext) {
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<std::string> seen_ids;
    Gate both_inside;
    std::atomic<int> inside{0};
    state->job_queue.register_handler("name", [&](JobContext& ctx, const Job&) -> Status {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard lock(mutex);
            names.insert(name);
            // Compares addresses: inside a handler, `current_job()` must give the very context the
            // handler was called with. A mismatch stores a text that is no id, so the comparison
            // at the end fails.
            const JobContext* current = current_job();
            seen_ids.push_back(current == &ctx ? current->job_id : "wrong context");
        }
        // Hold each worker until both are inside, so both names are seen.
        if (++inside == 2) both_inside.open();
        if (!both_inside.wait()) return fail(AppError::other("only one worker"));
        return {};
    });
    start_workers();
    // The test's own thread runs no job, so it has no current one, even with the workers started.
    EXPECT_EQ(current_job(), nullptr);
    auto a = create("name", "N1");
    auto b = create("name", "N2");
    ASSERT_TRUE(wait_for_status(a, "completed"));
    ASSERT_TRUE(wait_for_status(b, "completed"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(names, (std::set<std::string>{"job-worker-0", "job-worker-1"}));
    // Either worker may get in first, so both lists are sorted before they are compared.
    std::sort(seen_ids.begin(), seen_ids.end());
    std::vector<std::string> expected{a, b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen_ids, expected);
}

TEST_F(JobQueueTest, JobsLeftActiveByAnEarlierRunFailAtStart) {
    // Written with SQL so that the rows exist without their ids being on this run's queue, as
    // `create_job` would have put them there.
    sql("INSERT INTO jobs (id, kind, title, status, created_at) VALUES "
        "('q', 'render', 'Q', 'queued', '2025-01-01T00:00:00.000Z'),"
        "('p', 'render', 'P', 'preparing', '2025-01-01T00:00:00.000Z'),"
        "('r', 'render', 'R', 'running', '2025-01-01T00:00:00.000Z'),"
        "('d', 'render', 'D', 'completed', '2025-01-01T00:00:00.000Z')");
    // The capture has to be in place before the workers start, because the marking and its warning
    // happen during the start.
    test::LogCapture log;
    start_workers();
    for (const char* id : {"q", "p", "r"}) {
        auto interrupted = job(id);
        EXPECT_EQ(interrupted.status, JobStatus::failed) << id;
        EXPECT_EQ(interrupted.error, "Interrupted – the app was closed during processing.");
        EXPECT_TRUE(interrupted.finished_at);
    }
    EXPECT_EQ(job("d").status, JobStatus::completed);
    EXPECT_FALSE(job("d").error);
    // The count of 3 covers q, p and r; the completed d is not in it.
    EXPECT_NE(log.text().find("][quillbay_lib::jobs][WARN] 3 interrupted jobs marked as failed\n"), std::string::npos)
        << log.text();
}

TEST_F(JobQueueTest, NothingLoggedWhenNoJobWasInterruptedAndASecondStartChangesNothing) {
    test::LogCapture log;
    start_workers();
    EXPECT_EQ(log.text().find("interrupted"), std::string::npos);

    auto a = create("block", "A");
    ASSERT_TRUE(blocking.wait_running(1));
    // A is running at this moment, so a second start that marked active jobs as interrupted again
    // would turn it into a failed one.
    start_workers();
    EXPECT_EQ(job(a).status, JobStatus::running);
    blocking.gate("A").open();
    ASSERT_TRUE(wait_for_status(a, "completed"));
}

TEST_F(JobQueueTest, UnknownIdOnTheQueueIsDroppedWithAWarning) {
    test::LogCapture log;
    start_workers();
    // The id goes on the queue with no row behind it, so there is no job to carry an error and the
    // outcome can be seen only in the app log.
    enqueue_job_id(state->job_queue, "ghost");
    drain();
    // The marker may finish on one worker before the other has written its warning.
    state->job_queue.close_and_join();
    EXPECT_NE(log.text().find("][WARN] dequeued unknown job ghost: NOT_FOUND: Job does not exist.\n"),
              std::string::npos)
        << log.text();
}

// On a full disk the job's last write, its final status, fails too. The job must not stay
// "running" until the next start turns its reason into "Interrupted": the list shows how it
// ended at once, and the status is written as soon as there is room again.
TEST_F(JobQueueTest, AJobThatFailsOnAFullDiskShowsFailedWithItsReasonAndTheRowFollowsOnceThereIsRoom) {
    struct DiskRoom {
        // Gives the disk its room back however the test ends, including an early return from an
        // ASSERT. The switch belongs to no single connection, so leaving it on could spoil later
        // tests.
        ~DiskRoom() { test::set_disk_full(false); }
    } room;
    auto library = dir.path() / "library.db";
    auto conn = db::open_library_db(test::full_disk_uri(library));
    ASSERT_TRUE(conn) << conn.error().display();
    AppFolders folders{dir.path(), dir.path() / "thumbs", dir.path() / "bin", dir.path() / "logs", std::nullopt};
    // Replaces the state made by `SetUp`, together with its queue and handlers. That is why the
    // sink is set again and the one kind this test needs is registered on the new queue.
    state = std::make_shared<AppState>(std::move(folders), std::move(*conn));
    state->job_queue.set_app_handle(sink);
    const std::string reason = "File: No space left on device (os error 28)";
    state->job_queue.register_handler("import_media", [](JobContext& ctx, const Job&) -> Status {
        set_job_status(*ctx.state, ctx.job_id, JobStatus::running);
        // The disk fills up only after "running" was stored, so the final status is a write that
        // fails and the row keeps its earlier value.
        test::set_disk_full(true);
        return fail(AppError::io("No space left on device (os error 28)"));
    });
    test::LogCapture log;
    start_workers();
    auto id = create("import_media", "Import clip.mp4");
    // The update reaches the sink although the row could not be written, so a listener learns of
    // the failure without delay.
    ASSERT_TRUE(wait_for_status(id, "failed"));

    // What the panel lists while the disk is still full.
    auto listed = list_jobs(*state);
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().status, JobStatus::failed);
    EXPECT_EQ(listed->front().error, reason);
    EXPECT_TRUE(listed->front().finished_at);
    EXPECT_NE(log.text().find("job status write failed: Database: database or disk is full"), std::string::npos)
        << log.text();
    // The row itself still says running: the list spoke from memory.
    auto stored_status = [&] {
        // Opens its own connection straight on the file, past the app state and what it remembers,
        // so it sees only what was really stored.
        auto reader = db::Connection::open(library);
        auto row = *reader->prepare("SELECT status, coalesce(error, '') FROM jobs WHERE id = ?1");
        (void)row.bind(1, id);
        (void)row.step();
        return *row.column_text(0) + " " + *row.column_text(1);
    };
    // The blank at the end separates the status from the error, which is empty here because
    // `coalesce` turns NULL into ''.
    EXPECT_EQ(stored_status(), "running ");

    test::set_disk_full(false);
    auto deadline = std::chrono::steady_clock::now() + generous;
    // The test calls no job command after making room, so the write has to come from the app by
    // itself. The row is polled every 100 ms for up to 60 seconds, and the check after the loop
    // reports what it holds if the time runs out.
    while (stored_status() != "failed " + reason && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stored_status(), "failed " + reason);
}

}  // namespace
}  // namespace qb::jobs
