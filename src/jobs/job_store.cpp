// The job store: every write to a job row, and the "job://update" that follows it.
//
// Each operation holds the connection lock only for its own statement and releases it before
// it reads the job back and before it sends the event, so no operation ever locks twice.
#include "jobs/jobs.hpp"

#include <exception>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/events.hpp"
#include "base/log.hpp"
#include "jobs/job_rows.hpp"

namespace qb::jobs {

namespace {

// Compact JSON text. Invalid UTF-8 in a string (a file name, say) becomes U+FFFD rather than
// losing the whole document.
std::string compact_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The shared first half of every create function: writes the row and sends the update, but never
// queues. Queueing is left to the callers, so that create_unqueued_job can stop here.
Result<Job> insert_job_row(JobServices& state, std::string_view kind, std::string_view title,
                           std::optional<std::string> project_id, std::optional<std::string> media_id,
                           std::optional<std::string> params_text,
                           const std::function<Status(db::Connection&)>& with_row = {}) {
    auto id = base::new_uuid();
    {
        auto conn = state.db.lock();
        auto stamp = base::now_rfc3339();
        // Declared after conn and so destroyed before it: whichever way this block is left, the
        // transaction object ends while the connection is still locked.
        std::optional<db::Transaction> together;
        if (with_row) together.emplace(TRY(db::Transaction::begin(*conn)));
        TRY(
            conn->run("INSERT INTO jobs (id, kind, title, status, created_at, project_id, media_id, params_json) "
                      "VALUES (?1, ?2, ?3, 'queued', ?4, ?5, ?6, ?7)",
                      id, kind, title, stamp, project_id, media_id, params_text));
        if (with_row) {
            // The callback gets the locked connection itself, because get_job and the other store
            // functions would lock it a second time. An error returns here before the commit, so
            // no event is sent and nothing is queued.
            TRY(with_row(*conn));
            TRY(together->commit());
        }
    }
    // Read back instead of built from the arguments, so that the caller and the event both see the
    // row as stored.
    auto job = TRY(get_job(state, id));
    emit_job_update(state, job);
    return job;
}

Result<Job> create_job_row(JobServices& state, std::string_view kind, std::string_view title,
                           std::optional<std::string> project_id, std::optional<std::string> media_id,
                           std::optional<std::string> params_text) {
    auto job =
        TRY(insert_job_row(state, kind, title, std::move(project_id), std::move(media_id), std::move(params_text)));
    // Queued last: the row must be there when a worker takes the id, since run_one_job drops an id
    // it cannot read. It also puts the "queued" event ahead of the worker's "preparing" one.
    enqueue_job_id(state.job_queue, job.id);
    return job;
}

// Reads the job back and sends it; a job that cannot be read is not sent.
void send_current(JobServices& state, std::string_view id) {
    if (auto job = get_job(state, id)) emit_job_update(state, *job);
}

// The one write of a status; `stamp` is the time it is stamped with.
Result<std::int64_t> write_status(db::Connection& conn, std::string_view id, JobStatus status,
                                  const std::optional<std::string>& error, const std::string& stamp) {
    // Unlike the claim and the cancel, this does not look at the former status. For example, a job
    // at progress 0.4 that fails keeps 0.4 and its started_at and gets the error and finished_at,
    // while preparing sets a new started_at and clears finished_at. An unknown id changes 0 rows,
    // which is not an error.
    return conn.run(
        "UPDATE jobs SET status = ?2, error = ?3,"
        " started_at = CASE WHEN ?2 = 'preparing' THEN ?4 ELSE started_at END,"
        " finished_at = CASE WHEN ?5 THEN ?4 ELSE NULL END,"
        " progress = CASE WHEN ?2 = 'completed' THEN 1.0 ELSE progress END"
        " WHERE id = ?1",
        id, job_status_text(status), error, stamp, is_finished(status) ? 1 : 0);
}

}  // namespace

Result<nlohmann::json> read_json_column(JobServices& state, std::string_view sql, std::string_view id) {
    // Kept outside the block so that the parsing below runs after the connection is released.
    std::optional<std::string> text;
    {
        auto conn = state.db.lock();
        auto statement = TRY(conn->prepare(sql));
        TRY(statement.bind(1, id));
        // A missing row and a NULL column both leave the text empty, so both end as JSON null.
        if (TRY(statement.step())) text = TRY(statement.column_optional_text(0));
    }
    if (!text) return nlohmann::json(nullptr);
    auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, broken text such as {"a": parses to a discarded value. It is turned
    // into a plain null here, so that callers have one case to test.
    if (value.is_discarded()) return nlohmann::json(nullptr);
    return value;
}

// The numbers 0 to 11 are positions in job_columns. A name added in the middle of that list shifts
// all the later ones, so change both together.
Result<Job> read_job_row(const db::Statement& row) {
    Job job;
    job.id = TRY(row.column_text(0));
    job.kind = TRY(row.column_text(1));
    job.title = TRY(row.column_text(2));
    auto status_text = TRY(row.column_text(3));
    // A stored text such as "archived" gives no status and becomes unknown, with the text kept for
    // display and for the refusal in cancel and retry.
    job.status = parse_job_status(status_text).value_or(JobStatus::unknown);
    if (job.status == JobStatus::unknown) job.unknown_status = std::move(status_text);
    job.progress = TRY(row.column_optional_double(4));
    job.message = TRY(row.column_optional_text(5));
    job.error = TRY(row.column_optional_text(6));
    job.project_id = TRY(row.column_optional_text(7));
    job.media_id = TRY(row.column_optional_text(8));
    job.created_at = TRY(row.column_text(9));
    job.started_at = TRY(row.column_optional_text(10));
    job.finished_at = TRY(row.column_optional_text(11));
    return job;
}

Result<Job> create_job(JobServices& state, std::string_view kind, std::string_view title,
                       std::optional<std::string> project_id, std::optional<std::string> media_id) {
    // No parameters are stored as SQL NULL, not as the text "null"; read_job_params returns null
    // for both.
    return create_job_row(state, kind, title, std::move(project_id), std::move(media_id), std::nullopt);
}

Result<Job> create_job(JobServices& state, std::string_view kind, std::string_view title,
                       std::optional<std::string> project_id, std::optional<std::string> media_id,
                       const nlohmann::json& params) {
    return create_job_row(state, kind, title, std::move(project_id), std::move(media_id), compact_text(params));
}

Result<Job> create_job_together(JobServices& state, std::string_view kind, std::string_view title,
                                std::optional<std::string> project_id, std::optional<std::string> media_id,
                                const std::function<Status(db::Connection&)>& with_row) {
    auto job = TRY(insert_job_row(state, kind, title, std::move(project_id), std::move(media_id), std::nullopt,
                                  with_row));
    // Reached only after the commit, so a worker cannot take the job before the caller's own
    // record is in place.
    enqueue_job_id(state.job_queue, job.id);
    return job;
}

Result<Job> create_unqueued_job(JobServices& state, std::string_view kind, std::string_view title,
                                std::optional<std::string> project_id, std::optional<std::string> media_id,
                                const nlohmann::json& params) {
    // Until the caller queues it, the row is "queued" with no worker aware of it. If the process
    // ends first, the next start_job_workers marks it failed like other active rows.
    return insert_job_row(state, kind, title, std::move(project_id), std::move(media_id), compact_text(params));
}

Result<Job> get_job(JobServices& state, std::string_view id) {
    auto conn = state.db.lock();
    auto statement = TRY(conn->prepare(fmt::format("SELECT {} FROM jobs WHERE id = ?1", job_columns)));
    TRY(statement.bind(1, id));
    if (!TRY(statement.step())) return fail(AppError::not_found("Job does not exist."));
    auto job = TRY(read_job_row(statement));
    // Takes the queue's unwritten lock while the connection is locked. The reverse order does not
    // occur, because the queue's methods for these statuses never touch the database; keep it so,
    // or two threads could block each other.
    show_unwritten_status(state, job);
    return job;
}

void set_job_status(JobServices& state, std::string_view id, JobStatus status, std::optional<std::string> error) {
    Result<std::int64_t> written;
    // Taken once, so that a status kept in memory carries the time the job ended and not that of a
    // later attempt.
    auto stamp = base::now_rfc3339();
    {
        auto conn = state.db.lock();
        written = write_status(*conn, id, status, error, stamp);
    }
    if (!written) {
        log::error(log_target, "job status write failed: {}", written.error().display());
        // How the job ended must not be lost to a full disk: the list shows it from memory, and
        // it is written again until it lands. A later write of the job replaces it.
        if (is_finished(status))
            state.job_queue.keep_unwritten_status(std::string(id), {status, std::move(error), stamp});
        else
            state.job_queue.forget_unwritten_status(id);
    } else {
        // A kept status left behind would go on hiding the one just written.
        state.job_queue.forget_unwritten_status(id);
    }
    // Sent after a failed write too: get_job lays the kept status over the row, so the panel still
    // learns how the job ended.
    send_current(state, id);
}

void write_unwritten_statuses(JobServices& state) {
    // Loops over a copy, so entries can be forgotten on the way and the queue's lock is not held
    // during database writes.
    for (auto& [id, unwritten] : state.job_queue.unwritten_statuses()) {
        Result<std::int64_t> written;
        {
            auto conn = state.db.lock();
            written = write_status(*conn, id, unwritten.status, unwritten.error, unwritten.finished_at);
        }
        // The entry stays in memory for the next round.
        if (!written) continue;
        // Zero changed rows also count as written, so the entry of a deleted job goes away instead
        // of being tried forever.
        state.job_queue.forget_unwritten_status(id);
        log::info(log_target, "job status of {} written after an earlier failure", id);
        send_current(state, id);
    }
}

// Changes the same fields that write_status sets for a finished status, so the job looks as it
// will once the write lands. started_at stays, since finishing does not touch it.
void show_unwritten_status(const JobServices& state, Job& job) {
    auto unwritten = state.job_queue.unwritten_status_of(job.id);
    if (!unwritten) return;
    job.status = unwritten->status;
    job.unknown_status.clear();
    job.error = unwritten->error;
    job.finished_at = unwritten->finished_at;
    if (unwritten->status == JobStatus::completed) job.progress = 1.0;
}

Result<bool> claim_queued_job(JobServices& state, std::string_view id) {
    std::int64_t changed = 0;
    {
        auto conn = state.db.lock();
        auto stamp = base::now_rfc3339();
        changed =
            TRY(conn->run("UPDATE jobs SET status = 'preparing', error = NULL, started_at = ?2, finished_at = NULL"
                          " WHERE id = ?1 AND status = 'queued'",
                          id, stamp));
    }
    // When two workers hold the same id, the first update changes 1 row and the second finds
    // "preparing" and changes 0. Only the first sends an event and runs the job.
    if (changed == 0) return false;
    send_current(state, id);
    return true;
}

// The id may still be waiting in the queue afterwards; run_one_job skips it because the row is no
// longer queued.
Result<bool> cancel_queued_job(JobServices& state, std::string_view id) {
    std::int64_t changed = 0;
    {
        auto conn = state.db.lock();
        auto stamp = base::now_rfc3339();
        changed =
            TRY(conn->run("UPDATE jobs SET status = 'cancelled', error = NULL, finished_at = ?2"
                          " WHERE id = ?1 AND status = 'queued'",
                          id, stamp));
    }
    if (changed == 0) return false;
    send_current(state, id);
    return true;
}

void set_job_progress(const JobContext& ctx, std::optional<double> progress, std::string_view message) {
    // NaN compares false both ways and so passes unchanged; it is stored as NULL.
    if (progress && *progress < 0.0) progress = 0.0;
    if (progress && *progress > 1.0) progress = 1.0;
    Result<std::int64_t> written;
    {
        auto conn = ctx.state->db.lock();
        written = conn->run("UPDATE jobs SET progress = ?2, message = ?3 WHERE id = ?1", ctx.job_id, progress, message);
    }
    // A lost progress write does not stop the handler; the event below then repeats the stored
    // values.
    if (!written) log::warn(log_target, "job progress write failed: {}", written.error().display());
    send_current(*ctx.state, ctx.job_id);
}

void set_job_title(const JobContext& ctx, std::string_view title) {
    Result<std::int64_t> written;
    {
        auto conn = ctx.state->db.lock();
        written = conn->run("UPDATE jobs SET title = ?2 WHERE id = ?1", ctx.job_id, title);
    }
    if (!written) log::warn(log_target, "job title write failed: {}", written.error().display());
    send_current(*ctx.state, ctx.job_id);
}

void set_job_result(const JobContext& ctx, const nlohmann::json& result) {
    // Serialized before the lock is taken, so a large document does not keep other threads from
    // the database.
    auto text = compact_text(result);
    auto conn = ctx.state->db.lock();
    (void)conn->run("UPDATE jobs SET result_json = ?2 WHERE id = ?1", ctx.job_id, text);
}

void append_job_log(const JobContext& ctx, std::string_view level, std::string_view text) {
    auto app_level = level == "error" ? log::Level::error : level == "warn" ? log::Level::warn : log::Level::info;
    // Written first, so the line reaches the application log even when the insert below fails.
    log::write(app_level, log_target, fmt::format("[job {}] {}", ctx.job_id, text));
    // Takes the connection lock itself, so callers must have released theirs.
    auto conn = ctx.state->db.lock();
    auto stamp = base::now_rfc3339();
    (void)conn->run("INSERT INTO job_logs (job_id, at, level, text) VALUES (?1, ?2, ?3, ?4)", ctx.job_id, stamp, level,
                    text);
}

nlohmann::json read_job_params(const JobContext& ctx) {
    auto params = read_json_column(*ctx.state, "SELECT params_json FROM jobs WHERE id = ?1", ctx.job_id);
    // A database failure also becomes null here, so a handler cannot tell it from a job without
    // parameters.
    return params ? std::move(*params) : nlohmann::json(nullptr);
}

void emit_job_update(JobServices& state, const Job& job) {
    // The copied pointer keeps the sink alive during the emit, without holding the queue's lock.
    auto sink = state.job_queue.app_handle();
    if (!sink) return;
    // Creation sends the event before it queues the id, so an exception let through here would
    // leave a stored job that no worker gets.
    try {
        sink->emit("job://update", job_text(job));
    } catch (const std::exception& e) {
        log::warn(log_target, "emit job update failed: {}", e.what());
    }
}

}  // namespace qb::jobs
