// Module jobs/ (services): job records, the store, the queue with its workers, the panel commands.
//
// Jobs: the durable record of every piece of long work, the queue that hands new jobs to the
// two worker threads, the handlers those workers run, and the commands of the jobs panel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "db/db.hpp"
#include "platform/platform.hpp"

namespace qb {
class EventSink;
}  // namespace qb

namespace qb::jobs {

// ---- Records

// Where a job stands. The first four are active, the next three finished. `unknown` stands for a
// stored text this version does not know (a row of a later version, or one written by hand): the
// job is listed with its text, and what needs a known status refuses it.
enum class JobStatus { queued, preparing, running, paused, completed, failed, cancelled, unknown };

// The stored and shown text of a status, e.g. "queued".
std::string_view job_status_text(JobStatus status);
// The status named by `text`, exactly as stored; nullopt for any other text.
std::optional<JobStatus> parse_job_status(std::string_view text);
// True for queued, preparing, running and paused.
bool is_active(JobStatus status);
// True for completed, failed and cancelled.
bool is_finished(JobStatus status);

// One job as the user interface sees it; the parameters and the result are read separately.
struct Job {
    std::string id;
    std::string kind;
    std::string title;
    JobStatus status = JobStatus::queued;
    std::optional<double> progress;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> project_id;
    std::optional<std::string> media_id;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    // The stored text of an unknown status; empty for the known ones.
    std::string unknown_status;

    bool operator==(const Job&) const = default;
};

// One line of a job's own log.
struct JobLog {
    std::string at;
    std::string level;  // "info", "warn" or "error" when the system writes it
    std::string text;

    bool operator==(const JobLog&) const = default;
};

// The columns every job read selects, in the order the row reader expects them.
inline constexpr std::string_view job_columns =
    "id, kind, title, status, progress, message, error, project_id, media_id, created_at, started_at, finished_at";

// The Job's JSON object: every key, always, in the interface's order, null for absent values.
nlohmann::ordered_json job_to_json(const Job& job);
// The Job's JSON text, as every answer and event that carries one job writes it: job_to_json's
// key order, invalid UTF-8 (a tool's output in a message, say) replaced by U+FFFD.
std::string job_text(const Job& job);
// The JobLog's JSON object: at, level, text.
nlohmann::ordered_json job_log_to_json(const JobLog& line);

// ---- Running jobs

// Raised (set to true, never back) to ask a running job to stop at its next check.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct JobServices;

// What one run of a job has learnt of the network: a name lookup that failed means the machine
// has none, and the job's remaining outside searches are skipped instead of each waiting on a
// lookup of its own. Shared by the job's helper threads; never reset within the run.
struct NetworkLatch {
    std::atomic<bool> absent = false;
    // Set by the first search that is skipped, so that the job's log says so once.
    std::atomic<bool> told = false;
};

// What a handler receives for one run of one job on one worker.
struct JobContext {
    std::string job_id;
    // The shared state the job runs on, seen as its job services; handlers that need the rest
    // of the application state reach it through app_state_of (state/app_state.hpp).
    std::shared_ptr<JobServices> state;
    // Where "job://update" and the handler's own events go; may be empty in tests.
    std::shared_ptr<EventSink> app;
    CancelFlag cancel;
    std::shared_ptr<NetworkLatch> network = std::make_shared<NetworkLatch>();

    // True once the user has asked the job to stop.
    bool cancel_requested() const { return cancel && cancel->load(); }
    // Cancelled once the user has asked the job to stop, success otherwise: `TRY(ctx.check_cancel());`.
    Status check_cancel() const;
};

// `outcome`, or Cancelled when it is another error and the job's cancel flag is up: a cancel that
// ended a child process or a transfer half-way often comes back as that step's own failure
// ("Can't read the file as media"), and the job stopped because the user asked it to. The error
// it replaces goes to the job's log.
Status cancelled_if_requested(const JobContext& ctx, Status outcome);

// The context of the job this thread is running, or null outside a job handler. Deep code
// (sources, renderers) reads it instead of having the context passed down every call.
const JobContext* current_job();

// Makes a job's context the current one of this thread for the life of the object, as the worker
// does around a handler; helper threads of a job install it so that deep code on them sees the
// job's cancel flag. The flag also becomes the thread's cancel flag of the platform layer, so that
// a cancel ends the child process or the HTTP transfer the thread waits on. The context must
// outlive the scope; null clears it.
class CurrentJobScope {
public:
    explicit CurrentJobScope(const JobContext* ctx);
    ~CurrentJobScope();
    CurrentJobScope(const CurrentJobScope&) = delete;
    CurrentJobScope& operator=(const CurrentJobScope&) = delete;

private:
    const JobContext* previous_;
    platform::ThreadCancelScope cancel_scope_;
};

// Runs one kind of job. `job` is the row as the worker claimed it (kind, media id, title).
// It returns success, AppError::cancelled() when it stopped on the cancel flag, or the error
// that ended it; the worker turns that into the job's final status.
using JobHandler = std::function<Status(JobContext& ctx, const Job& job)>;

// Decides whether a failed or cancelled job of one kind may go back in the queue now; a refusal
// is the answer of retry_job. `params` are the job's parameters (null when it has none).
using RetryCheck = std::function<Status(JobServices& state, const Job& job, const nlohmann::json& params)>;

// The process's one queue of job ids, its workers, the cancel flags of running jobs and the
// table of handlers by kind.
class JobQueue {
public:
    JobQueue();
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Makes `handler` run every job whose kind is exactly `kind` (case matters), replacing an
    // earlier handler of that kind. Subsystems call it from their setup hook.
    void register_handler(std::string kind, JobHandler handler);
    // The handler of `kind`, or an empty function.
    JobHandler handler_for(std::string_view kind) const;
    // Makes retry_job ask `check` before it queues a job of exactly `kind` again, replacing an
    // earlier check of that kind. The module that owns the kind registers it.
    void register_retry_check(std::string kind, RetryCheck check);
    // The retry check of `kind`, or an empty function.
    RetryCheck retry_check_for(std::string_view kind) const;

    // Puts an id at the end of the queue; never blocks.
    void enqueue(std::string id);
    // Raises the cancel flag of a running job; false when no worker runs that id.
    bool raise_cancel_flag(std::string_view id);

    // The sink that "job://update" goes to; empty until the workers start.
    std::shared_ptr<EventSink> app_handle() const;
    // Fills the sink slot; a slot that is already filled keeps its sink.
    void set_app_handle(std::shared_ptr<EventSink> app);

    // Starts the two named workers. Called once, by start_job_workers.
    Status start_workers(const std::shared_ptr<JobServices>& state);
    // True once the workers have been started (they are never restarted).
    bool workers_started() const;
    // Stops taking ids and waits for both workers to finish the job they are running. The
    // program never stops its workers; this is for tests and tools that run a queue briefly.
    void close_and_join();

    // Used by the workers: the next id, or nullopt once the queue is closed. While none comes,
    // `idle` runs every `every` outside the queue's lock.
    std::optional<std::string> receive(const std::function<void()>& idle = {},
                                       std::chrono::milliseconds every = std::chrono::seconds(2));

    // A finished status whose write did not land (on a full disk, say): what the job ended
    // with, kept in memory and shown in place of the stored row until a write of it succeeds.
    struct UnwrittenStatus {
        JobStatus status = JobStatus::failed;
        std::optional<std::string> error;
        std::string finished_at;
    };
    void keep_unwritten_status(const std::string& id, UnwrittenStatus status);
    void forget_unwritten_status(std::string_view id);
    std::optional<UnwrittenStatus> unwritten_status_of(std::string_view id) const;
    std::vector<std::pair<std::string, UnwrittenStatus>> unwritten_statuses() const;
    // Used by the workers: registers the flag of a job about to start; false when another
    // worker already holds a flag for the same id.
    bool insert_cancel_flag(const std::string& id, const CancelFlag& flag);
    // Used by the workers: drops the flag of a finished run, when it is still this run's.
    void remove_cancel_flag(const std::string& id, const CancelFlag& flag);

private:
    mutable std::mutex channel_mutex_;
    std::condition_variable channel_ready_;
    std::deque<std::string> channel_;
    bool closed_ = false;

    mutable std::mutex flags_mutex_;
    std::map<std::string, CancelFlag, std::less<>> cancel_flags_;

    mutable std::mutex handlers_mutex_;
    std::map<std::string, JobHandler, std::less<>> handlers_;
    std::map<std::string, RetryCheck, std::less<>> retry_checks_;

    mutable std::mutex unwritten_mutex_;
    std::map<std::string, UnwrittenStatus, std::less<>> unwritten_;

    mutable std::mutex app_mutex_;
    std::shared_ptr<EventSink> app_;

    mutable std::mutex workers_mutex_;
    std::vector<std::thread> workers_;
    bool started_ = false;
};

// The two parts of the shared state that the job store and the workers use: the queue and the
// library database. The application state derives from it (only it does, so a JobServices is
// always an AppState), which lets callers hand their state to every function here unchanged.
struct JobServices {
    JobServices(const JobServices&) = delete;
    JobServices& operator=(const JobServices&) = delete;

    // The queue, its workers, cancel flags and handlers.
    JobQueue job_queue;
    // The program's one connection to library.db. Lock it for one statement or one short group
    // of statements and release it before slow work, events or calls that lock it again.
    Guarded<db::Connection> db;

protected:
    explicit JobServices(db::Connection connection);
    ~JobServices() = default;
};

// Puts a job id on the queue for the workers.
void enqueue_job_id(JobQueue& queue, std::string id);

// The error of a job that an earlier run left active (the dash is an en dash).
inline constexpr std::string_view interrupted_job_error = "Interrupted \u2013 the app was closed during processing.";

// Stores the event sink, marks every job that an earlier run left active as failed
// ("Interrupted – the app was closed during processing."), and starts the two workers
// "job-worker-0" and "job-worker-1". Fails only when a worker thread cannot be started. A second
// call does nothing: marking again would fail the jobs this process is running.
Status start_job_workers(const std::shared_ptr<JobServices>& state, std::shared_ptr<EventSink> app);

// ---- Job store

// Writes again every finished status that did not land, and sends "job://update" for each
// that does now. The workers call it while they wait, and the reads of the jobs call it first.
void write_unwritten_statuses(JobServices& state);

// Creates a queued job, sends "job://update" and queues it. Parameters, when given, are stored
// as compact JSON text (a JSON null as the text "null").
Result<Job> create_job(JobServices& state, std::string_view kind, std::string_view title,
                       std::optional<std::string> project_id = std::nullopt,
                       std::optional<std::string> media_id = std::nullopt);
Result<Job> create_job(JobServices& state, std::string_view kind, std::string_view title,
                       std::optional<std::string> project_id, std::optional<std::string> media_id,
                       const nlohmann::json& params);

// Creates a queued job as create_job does, and runs `with_row` in the same transaction as the
// job's row: both land or neither does, so that a record a job is to work on (a media row, say)
// is never left without its job on a full disk. `with_row` runs under the connection's lock.
Result<Job> create_job_together(JobServices& state, std::string_view kind, std::string_view title,
                                std::optional<std::string> project_id, std::optional<std::string> media_id,
                                const std::function<Status(db::Connection&)>& with_row);

// Creates a queued job and sends "job://update" like create_job, but leaves it off the queue, so
// that the caller can record the job's id in its own document before a worker may start it; the
// caller then queues it with enqueue_job_id, or withdraws it with cancel_queued_job.
Result<Job> create_unqueued_job(JobServices& state, std::string_view kind, std::string_view title,
                                std::optional<std::string> project_id, std::optional<std::string> media_id,
                                const nlohmann::json& params);

// The job with `id`; NotFound "Job does not exist." when there is none.
Result<Job> get_job(JobServices& state, std::string_view id);

// Writes a status and its error (none clears it), stamps started_at on preparing and
// finished_at on finished statuses (clearing it otherwise), sets progress 1 on completed, then
// sends the job. Never fails its caller: a failed write is logged, an unknown id ignored.
void set_job_status(JobServices& state, std::string_view id, JobStatus status,
                    std::optional<std::string> error = std::nullopt);

// A worker's claim: moves the job from queued to preparing in one conditional write and sends
// it. True only for the one caller that moved it; false when it was no longer queued.
Result<bool> claim_queued_job(JobServices& state, std::string_view id);

// Moves a job from queued to cancelled in one conditional write and sends it. False when the
// job was no longer queued (a worker claimed it first).
Result<bool> cancel_queued_job(JobServices& state, std::string_view id);

// Writes the progress (clamped to 0..1; none clears it) and the step message, then sends the job.
void set_job_progress(const JobContext& ctx, std::optional<double> progress, std::string_view message);
// Writes the title, then sends the job.
void set_job_title(const JobContext& ctx, std::string_view title);
// Stores the job's result document; a failure is dropped and nothing is sent.
void set_job_result(const JobContext& ctx, const nlohmann::json& result);
// Adds a line to the job's log and to the application log ("error" and "warn" at their levels,
// anything else at info); a failure is dropped.
void append_job_log(const JobContext& ctx, std::string_view level, std::string_view text);
// The job's parameters; null when there are none or they cannot be read.
nlohmann::json read_job_params(const JobContext& ctx);

// Sends "job://update" with the job, when the queue has a sink.
void emit_job_update(JobServices& state, const Job& job);

// ---- Commands of the jobs panel

// The 300 newest jobs, newest first.
Result<std::vector<Job>> list_jobs(JobServices& state);
// A job's log lines in the order written; empty for an unknown id.
Result<std::vector<JobLog>> get_job_logs(JobServices& state, std::string_view id);
// A job's result document; null for an unknown job, no result or an unreadable one.
Result<nlohmann::json> get_job_result(JobServices& state, std::string_view id);
// Cancels a queued job at once, or raises the flag of an active one.
Status cancel_job(JobServices& state, std::string_view id);
// Puts a failed or cancelled job back in the queue, keeping its log, parameters and result,
// once its kind's retry check (when it has one) agrees.
Result<Job> retry_job(JobServices& state, std::string_view id);
// Removes every finished job and its log lines, in one transaction.
Status clear_finished_jobs(JobServices& state);

}  // namespace qb::jobs
