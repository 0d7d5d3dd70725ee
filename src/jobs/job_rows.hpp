// The log target and the row readers shared by the job store, the queue and the job commands;
// not for other modules.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "db/db.hpp"
#include "jobs/jobs.hpp"

namespace qb::jobs {

// The log target of the job store, the workers and the jobs panel.
inline constexpr std::string_view log_target = "quillbay_lib::jobs";

// Maps one row selected with job_columns to a Job; a value of the wrong type is a Db error.
Result<Job> read_job_row(const db::Statement& row);

// Puts a finished status that a full disk kept from the row in place of the row's own.
void show_unwritten_status(const JobServices& state, Job& job);

// Runs `sql` (one text column, ?1 = id) and parses the text: null for no row, NULL or text
// that is not JSON; database failures are returned.
Result<nlohmann::json> read_json_column(JobServices& state, std::string_view sql, std::string_view id);

}  // namespace qb::jobs
