// The job queue and its two workers.
//
// The table is the record; the queue only tells a worker which id to look at next. A worker
// takes a job by moving it from queued to preparing in one conditional write, so a cancel that
// lands first, or a second copy of the same id, never makes it run.
#include "jobs/jobs.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "base/base.hpp"
#include "base/log.hpp"
#include "jobs/job_rows.hpp"

namespace qb::jobs {

namespace {

thread_local const JobContext* current_context = nullptr;

// Removes the run's cancel flag however the run ends.
class FlagRelease {
public:
    FlagRelease(JobQueue& queue, const std::string& id, CancelFlag flag)
        : queue_(queue), id_(id), flag_(std::move(flag)) {}
    ~FlagRelease() { release(); }
    void release() {
        if (flag_) queue_.remove_cancel_flag(id_, flag_);
        flag_.reset();
    }
    FlagRelease(const FlagRelease&) = delete;
    FlagRelease& operator=(const FlagRelease&) = delete;

private:
    JobQueue& queue_;
    const std::string& id_;
    CancelFlag flag_;
};

// A handler is another subsystem's code; an exception from it ends that job, not the worker.
Status run_handler(const JobHandler& handler, JobContext& ctx, const Job& job) {
    try {
        CurrentJobScope scope(&ctx);
        return handler(ctx, job);
    } catch (const std::exception& e) {
        log::error(log_target, "job {} ({}) stopped by an exception: {}", job.id, job.kind, e.what());
        return fail(AppError::other(fmt::format("The job stopped on an internal error: {}", e.what())));
    } catch (...) {
        log::error(log_target, "job {} ({}) stopped by an exception", job.id, job.kind);
        return fail(AppError::other("The job stopped on an internal error."));
    }
}

void run_one_job(const std::shared_ptr<JobServices>& state, const std::shared_ptr<EventSink>& app,
                 const std::string& id) {
    auto& queue = state->job_queue;
    auto job = get_job(*state, id);
    if (!job) {
        log::warn(log_target, "dequeued unknown job {}: {}", id, job.error().display());
        return;
    }
    // Cheap first look; the claim below is what decides.
    if (job->status != JobStatus::queued) return;

    // The flag is in the map before the job leaves "queued", so a cancel that sees any active
    // status finds it. A flag already there means another worker is taking this same id.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    if (!queue.insert_cancel_flag(id, flag)) return;
    FlagRelease release(queue, id, flag);

    auto claimed = claim_queued_job(*state, id);
    if (!claimed) {
        log::error(log_target, "job claim failed for {}: {}", id, claimed.error().display());
        return;
    }
    if (!*claimed) return;

    JobContext ctx{id, state, app, flag};
    append_job_log(ctx, "info", "Start: " + job->title);

    // Handlers come from their own subsystems, which register them from a setup hook of the
    // job_handlers stage: the media library "thumbnail" and "import_media", the runner the
    // production kinds with "fix", the voice module "voice_preview", the AI edit "autoedit", the
    // Clipper "clipper" and the references "reference_analyze". A kind nobody registered (a row
    // written by another version) fails as an unknown kind.
    Status outcome;
    if (auto handler = queue.handler_for(job->kind)) {
        outcome = run_handler(handler, ctx, *job);
    } else {
        outcome = fail(AppError::invalid("Unknown job type: " + job->kind));
    }
    outcome = cancelled_if_requested(ctx, std::move(outcome));

    // The flag goes before the final status is written: once the job shows as finished it
    // may be retried at once, and the new run must find no flag of this one in the map.
    if (outcome) {
        append_job_log(ctx, "info", "Done");
        release.release();
        set_job_status(*state, id, JobStatus::completed);
    } else if (outcome.error().kind() == ErrorKind::Cancelled) {
        append_job_log(ctx, "warn", "Cancelled by user");
        release.release();
        set_job_status(*state, id, JobStatus::cancelled);
    } else {
        auto text = outcome.error().display();
        append_job_log(ctx, "error", text);
        release.release();
        set_job_status(*state, id, JobStatus::failed, text);
    }
}

void run_job_worker(std::shared_ptr<JobServices> state, std::shared_ptr<EventSink> app) {
    // A final status that a full disk refused is written again while the worker waits.
    auto retry_unwritten = [&state] { write_unwritten_statuses(*state); };
    while (auto id = state->job_queue.receive(retry_unwritten)) {
        try {
            run_one_job(state, app, *id);
        } catch (const std::exception& e) {
            // Only the bookkeeping around a handler can get here (say, out of memory); the
            // worker stays for the next id.
            log::error(log_target, "job worker error on {}: {}", *id, e.what());
        } catch (...) {
            log::error(log_target, "job worker error on {}", *id);
        }
    }
}

}  // namespace

const JobContext* current_job() { return current_context; }

Status cancelled_if_requested(const JobContext& ctx, Status outcome) {
    if (outcome || outcome.error().kind() == ErrorKind::Cancelled || !ctx.cancel_requested()) return outcome;
    // An error without words of its own (a killed child's read, say) would leave the line
    // ending in its kind alone: then the cancel is all there is to say.
    const bool said = outcome.error().message().find_first_not_of(" \t\r\n") != std::string::npos;
    append_job_log(ctx, "info", said ? "Stopped by the cancel: " + outcome.error().display() : "Stopped by the cancel");
    return fail(AppError::cancelled());
}

CurrentJobScope::CurrentJobScope(const JobContext* ctx)
    : previous_(current_context), cancel_scope_(ctx && ctx->cancel ? ctx->cancel.get() : nullptr) {
    current_context = ctx;
}
CurrentJobScope::~CurrentJobScope() { current_context = previous_; }

// ---- JobQueue

JobServices::JobServices(db::Connection connection) : db(std::move(connection)) {}

JobQueue::JobQueue() = default;

JobQueue::~JobQueue() {
    // Workers keep the state (and so this queue) alive; the last of them may be the one
    // destroying it, and a thread cannot join itself.
    close_and_join();
}

void JobQueue::register_handler(std::string kind, JobHandler handler) {
    std::lock_guard lock(handlers_mutex_);
    handlers_[std::move(kind)] = std::move(handler);
}

JobHandler JobQueue::handler_for(std::string_view kind) const {
    std::lock_guard lock(handlers_mutex_);
    auto it = handlers_.find(kind);
    return it == handlers_.end() ? JobHandler() : it->second;
}

void JobQueue::register_retry_check(std::string kind, RetryCheck check) {
    std::lock_guard lock(handlers_mutex_);
    retry_checks_[std::move(kind)] = std::move(check);
}

RetryCheck JobQueue::retry_check_for(std::string_view kind) const {
    std::lock_guard lock(handlers_mutex_);
    auto it = retry_checks_.find(kind);
    return it == retry_checks_.end() ? RetryCheck() : it->second;
}

void JobQueue::enqueue(std::string id) {
    {
        std::lock_guard lock(channel_mutex_);
        if (closed_) {
            log::error(log_target, "job queue closed: {}", "sending on a closed channel");
            return;
        }
        channel_.push_back(std::move(id));
    }
    channel_ready_.notify_one();
}

std::optional<std::string> JobQueue::receive(const std::function<void()>& idle, std::chrono::milliseconds every) {
    std::unique_lock lock(channel_mutex_);
    while (!channel_ready_.wait_for(lock, every, [this] { return closed_ || !channel_.empty(); })) {
        if (!idle) continue;
        lock.unlock();
        idle();
        lock.lock();
    }
    if (closed_) return std::nullopt;
    auto id = std::move(channel_.front());
    channel_.pop_front();
    return id;
}

bool JobQueue::raise_cancel_flag(std::string_view id) {
    std::lock_guard lock(flags_mutex_);
    auto it = cancel_flags_.find(id);
    if (it == cancel_flags_.end()) return false;
    it->second->store(true);
    return true;
}

bool JobQueue::insert_cancel_flag(const std::string& id, const CancelFlag& flag) {
    std::lock_guard lock(flags_mutex_);
    return cancel_flags_.try_emplace(id, flag).second;
}

void JobQueue::remove_cancel_flag(const std::string& id, const CancelFlag& flag) {
    std::lock_guard lock(flags_mutex_);
    auto it = cancel_flags_.find(id);
    if (it != cancel_flags_.end() && it->second == flag) cancel_flags_.erase(it);
}

void JobQueue::keep_unwritten_status(const std::string& id, UnwrittenStatus status) {
    std::lock_guard lock(unwritten_mutex_);
    unwritten_[id] = std::move(status);
}

void JobQueue::forget_unwritten_status(std::string_view id) {
    std::lock_guard lock(unwritten_mutex_);
    if (auto it = unwritten_.find(id); it != unwritten_.end()) unwritten_.erase(it);
}

std::optional<JobQueue::UnwrittenStatus> JobQueue::unwritten_status_of(std::string_view id) const {
    std::lock_guard lock(unwritten_mutex_);
    auto it = unwritten_.find(id);
    if (it == unwritten_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, JobQueue::UnwrittenStatus>> JobQueue::unwritten_statuses() const {
    std::lock_guard lock(unwritten_mutex_);
    return {unwritten_.begin(), unwritten_.end()};
}

std::shared_ptr<EventSink> JobQueue::app_handle() const {
    std::lock_guard lock(app_mutex_);
    return app_;
}

void JobQueue::set_app_handle(std::shared_ptr<EventSink> app) {
    std::lock_guard lock(app_mutex_);
    if (!app_) app_ = std::move(app);
}

bool JobQueue::workers_started() const {
    std::lock_guard lock(workers_mutex_);
    return started_;
}

Status JobQueue::start_workers(const std::shared_ptr<JobServices>& state) {
    std::lock_guard lock(workers_mutex_);
    if (started_) return {};
    started_ = true;
    auto app = app_handle();
    for (int n = 0; n < 2; ++n) {
        try {
            std::thread worker([state, app, n] {
                auto name = fmt::format("job-worker-{}", n);
                pthread_setname_np(pthread_self(), name.c_str());
                run_job_worker(state, app);
            });
            workers_.push_back(std::move(worker));
        } catch (const std::system_error&) {
            log::error(log_target, "cannot spawn job worker");
            return fail(AppError::other("cannot spawn job worker"));
        }
    }
    return {};
}

void JobQueue::close_and_join() {
    {
        std::lock_guard lock(channel_mutex_);
        closed_ = true;
    }
    channel_ready_.notify_all();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else if (worker.joinable()) {
            worker.join();
        }
    }
}

// ---- Start of the job system

void enqueue_job_id(JobQueue& queue, std::string id) { queue.enqueue(std::move(id)); }

Status start_job_workers(const std::shared_ptr<JobServices>& state, std::shared_ptr<EventSink> app) {
    if (state->job_queue.workers_started()) return {};
    state->job_queue.set_app_handle(std::move(app));
    Result<std::int64_t> marked;
    {
        auto conn = state->db.lock();
        marked = conn->run(
            "UPDATE jobs SET status = 'failed', error = ?2, "
            "finished_at = ?1\nWHERE status IN ('queued', 'preparing', 'running', 'paused')",
            base::now_rfc3339(), interrupted_job_error);
    }
    if (!marked) {
        log::error(log_target, "recover jobs failed: {}", marked.error().message());
    } else if (*marked > 0) {
        log::warn(log_target, "{} interrupted jobs marked as failed", *marked);
    }
    return state->job_queue.start_workers(state);
}

}  // namespace qb::jobs
