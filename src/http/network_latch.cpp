// What a job learns of a machine without a network: the first failed name lookup marks the
// job's network absent, and its later outside searches are skipped with one line in its log.
#include "http/http.hpp"

#include "base/log.hpp"
#include "jobs/jobs.hpp"

namespace qb::http {

void note_lookup_failure() {
    const auto* job = jobs::current_job();
    if (!job || !job->network) return;
    if (!job->network->absent.exchange(true))
        log::info("quillbay_lib::http", "job {}: a name lookup failed, the machine is taken to be without a network",
                  job->job_id);
}

bool job_network_absent() {
    const auto* job = jobs::current_job();
    return job && job->network && job->network->absent.load();
}

bool skip_search_without_network(const std::function<void(std::string_view)>& log) {
    if (!job_network_absent()) return false;
    if (!jobs::current_job()->network->told.exchange(true) && log) log(no_network_searches_skipped);
    return true;
}

}  // namespace qb::http
