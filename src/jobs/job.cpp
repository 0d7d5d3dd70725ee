// Job records: status texts and the JSON the user interface reads.
#include "jobs/jobs.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace qb::jobs {

namespace {

// Read in both directions, by `job_status_text` and `parse_job_status`, so each text must stay
// unique. `JobStatus::unknown` has no row.
constexpr std::array<std::pair<JobStatus, std::string_view>, 7> status_texts = {{
    {JobStatus::queued, "queued"},
    {JobStatus::preparing, "preparing"},
    {JobStatus::running, "running"},
    {JobStatus::paused, "paused"},
    {JobStatus::completed, "completed"},
    {JobStatus::failed, "failed"},
    {JobStatus::cancelled, "cancelled"},
}};

// An empty optional becomes an explicit null, so the key is still present in the object.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view job_status_text(JobStatus status) {
    for (const auto& [s, text] : status_texts)
        if (s == status) return text;
    return "unknown";
}

// Unlisted text yields no value, and that includes "unknown", the fallback of `job_status_text`.
std::optional<JobStatus> parse_job_status(std::string_view text) {
    for (const auto& [s, t] : status_texts)
        if (t == text) return s;
    return std::nullopt;
}

// A paused job still counts as active. `JobStatus::unknown` is neither active nor finished, so the
// two tests are not opposites.
bool is_active(JobStatus status) {
    return status == JobStatus::queued || status == JobStatus::preparing || status == JobStatus::running ||
           status == JobStatus::paused;
}

bool is_finished(JobStatus status) {
    return status == JobStatus::completed || status == JobStatus::failed || status == JobStatus::cancelled;
}

// Cancellation is cooperative: the request surfaces as an error only where running work calls this
// and passes the result on.
Status JobContext::check_cancel() const {
    if (cancel_requested()) return fail(AppError::cancelled());
    return {};
}

// The one place where a Job becomes JSON: the list, the retry answer and every event use it.
nlohmann::ordered_json job_to_json(const Job& job) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = job.id;
    out["kind"] = job.kind;
    out["title"] = job.title;
    // A status outside the table is written with the text held in `unknown_status`, so it is not
    // flattened to "unknown".
    out["status"] =
        job.status == JobStatus::unknown ? std::string_view(job.unknown_status) : job_status_text(job.status);
    out["progress"] = or_null(job.progress);
    out["message"] = or_null(job.message);
    out["error"] = or_null(job.error);
    out["projectId"] = or_null(job.project_id);
    out["mediaId"] = or_null(job.media_id);
    out["createdAt"] = job.created_at;
    out["startedAt"] = or_null(job.started_at);
    out["finishedAt"] = or_null(job.finished_at);
    return out;
}

// Gives one line without indentation. Invalid UTF-8, for instance in a message, is replaced by
// U+FFFD; the library's default handler would throw instead.
std::string job_text(const Job& job) {
    return job_to_json(job).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The ordered object keeps the keys in the order they are assigned here.
nlohmann::ordered_json job_log_to_json(const JobLog& line) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["at"] = line.at;
    out["level"] = line.level;
    out["text"] = line.text;
    return out;
}

}  // namespace qb::jobs
