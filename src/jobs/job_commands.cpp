// The commands behind the jobs panel: list, logs, result, cancel, retry, clear.
#include "jobs/jobs.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "jobs/job_rows.hpp"

namespace qb::jobs {

namespace {

constexpr std::string_view only_failed_retry = "Only a failed or cancelled job can be retried.";

// Cancelling and retrying need to know where a job stands; a status this version does not know
// is left as it is.
Status refuse_unknown_status(const Job& job) {
    if (job.status != JobStatus::unknown) return {};
    return fail(AppError::invalid(
        fmt::format("The job has the status \"{}\", which this version does not know.", job.unknown_status)));
}

}  // namespace

Result<std::vector<Job>> list_jobs(JobServices& state) {
    write_unwritten_statuses(state);
    auto conn = state.db.lock();
    auto statement =
        TRY(conn->prepare(fmt::format("SELECT {} FROM jobs ORDER BY created_at DESC LIMIT 300", job_columns)));
    std::vector<Job> jobs;
    while (TRY(statement.step())) {
        jobs.push_back(TRY(read_job_row(statement)));
        show_unwritten_status(state, jobs.back());
    }
    return jobs;
}

Result<std::vector<JobLog>> get_job_logs(JobServices& state, std::string_view id) {
    auto conn = state.db.lock();
    auto statement = TRY(conn->prepare("SELECT at, level, text FROM job_logs WHERE job_id = ?1 ORDER BY rowid"));
    TRY(statement.bind(1, id));
    std::vector<JobLog> lines;
    while (TRY(statement.step())) {
        JobLog line;
        line.at = TRY(statement.column_text(0));
        line.level = TRY(statement.column_text(1));
        line.text = TRY(statement.column_text(2));
        lines.push_back(std::move(line));
    }
    return lines;
}

Result<nlohmann::json> get_job_result(JobServices& state, std::string_view id) {
    return read_json_column(state, "SELECT result_json FROM jobs WHERE id = ?1", id);
}

Status cancel_job(JobServices& state, std::string_view id) {
    auto job = TRY(get_job(state, id));
    TRY(refuse_unknown_status(job));
    if (job.status == JobStatus::queued) {
        // Conditional, so that a worker that claimed the job a moment ago keeps it; the job is
        // then active and its flag is raised below instead.
        auto cancelled = cancel_queued_job(state, id);
        if (!cancelled) {
            log::error(log_target, "job status write failed: {}", cancelled.error().display());
            return {};
        }
        if (*cancelled) return {};
        job = TRY(get_job(state, id));
    }
    if (is_active(job.status)) {
        // No flag means no worker runs it (it has just ended): nothing to stop.
        state.job_queue.raise_cancel_flag(id);
        return {};
    }
    return fail(AppError::invalid("The job has already finished."));
}

Result<Job> retry_job(JobServices& state, std::string_view id) {
    auto job = TRY(get_job(state, id));
    TRY(refuse_unknown_status(job));
    if (job.status != JobStatus::failed && job.status != JobStatus::cancelled)
        return fail(AppError::invalid(std::string(only_failed_retry)));
    // Asked before anything changes, so that a refused retry leaves the job as it was. Commands
    // that queue jobs run one at a time, so nothing is queued between the check and the reset.
    if (auto check = state.job_queue.retry_check_for(job.kind)) {
        auto params = TRY(read_json_column(state, "SELECT params_json FROM jobs WHERE id = ?1", id));
        TRY(check(state, job, params));
    }
    std::int64_t reset = 0;
    {
        auto conn = state.db.lock();
        // Conditional, so that two retries that both saw "failed" put the job back only once:
        // the second would otherwise re-queue a job that is already running.
        reset =
            TRY(conn->run("UPDATE jobs SET status = 'queued', progress = NULL, message = NULL, error = NULL, "
                          "started_at = NULL, finished_at = NULL WHERE id = ?1 AND status IN ('failed', 'cancelled')",
                          id));
    }
    if (reset == 0) {
        TRY(get_job(state, id));
        return fail(AppError::invalid(std::string(only_failed_retry)));
    }
    job = TRY(get_job(state, id));
    emit_job_update(state, job);
    enqueue_job_id(state.job_queue, job.id);
    return job;
}

Status clear_finished_jobs(JobServices& state) {
    auto conn = state.db.lock();
    // One transaction: a failure of the second statement must not leave jobs without their
    // log lines.
    auto tx = TRY(db::Transaction::begin(*conn));
    TRY(
        conn->run("DELETE FROM job_logs WHERE job_id IN "
                  "(SELECT id FROM jobs WHERE status IN ('completed','failed','cancelled'))"));
    TRY(conn->run("DELETE FROM jobs WHERE status IN ('completed','failed','cancelled')"));
    TRY(tx.commit());
    return {};
}

}  // namespace qb::jobs
