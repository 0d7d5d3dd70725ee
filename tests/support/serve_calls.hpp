// The calls a road test makes of a studio core behind its loopback transport: a command whose
// answer must be 200 and JSON, a queued job waited for to its end, and the job's log as text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/serve_process.hpp"

namespace qb::test {

// The command's JSON answer; a failed call, a status other than 200 or an answer that is not
// JSON is a test failure and answers an empty object.
nlohmann::json serve_answer(const ServeProcess& core, std::string_view command, const nlohmann::json& args);

// A text field, or "" when it is absent, null or not a text.
std::string json_text(const nlohmann::json& object, const char* key);

// Waits for a queued job to end (completed, failed or cancelled) and answers its last state; an
// empty id or a job still at work after `limit` is a test failure and answers an empty object.
nlohmann::json wait_for_job(const ServeProcess& core, const std::string& job_id, std::chrono::seconds limit);

// The job's log lines, one a line.
std::string job_log_text(const ServeProcess& core, const std::string& job_id);

}  // namespace qb::test
