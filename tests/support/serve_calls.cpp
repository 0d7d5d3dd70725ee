/*
 * Calls commands of a served core and turns the replies into JSON, reporting trouble as GoogleTest
 * failures instead of throwing. The job helpers build on serve_answer(), whose empty object on
 * failure they treat as no data.
 */
#include "support/serve_calls.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qb::test {

using nlohmann::json;

json serve_answer(const ServeProcess& core, std::string_view command, const json& args) {
    auto reply = core.invoke(command, args.dump());
    EXPECT_TRUE(reply) << reply.error().display();
    // EXPECT_TRUE does not stop the function, so a missing reply has to be left here.
    if (!reply) return json::object();
    EXPECT_EQ(reply->status, 200) << command << ": " << reply->body;
    // With exceptions off, malformed text gives a discarded value. A body with a status other than
    // 200 is still parsed and returned.
    auto value = json::parse(reply->body, nullptr, false);
    return value.is_discarded() ? json::object() : value;
}

std::string json_text(const json& object, const char* key) {
    // The key is checked first because indexing a const object with a missing key is undefined.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
    return object[key].get<std::string>();
}

json wait_for_job(const ServeProcess& core, const std::string& job_id, std::chrono::seconds limit) {
    if (job_id.empty()) {
        ADD_FAILURE() << "no job was queued";
        return json::object();
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto jobs = serve_answer(core, "list_jobs", json::object());
        if (jobs.is_array())
            for (const auto& job : jobs)
                if (json_text(job, "id") == job_id) {
                    const std::string status = json_text(job, "status");
                    // Failed and cancelled jobs are returned too, so the caller must check the
                    // status.
                    if (status == "completed" || status == "failed" || status == "cancelled") return job;
                }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ADD_FAILURE() << "job " << job_id << " did not end within " << limit.count() << " s";
    return json::object();
}

std::string job_log_text(const ServeProcess& core, const std::string& job_id) {
    auto logs = serve_answer(core, "get_job_logs", {{"id", job_id}});
    std::string out;
    // An entry without "text" appears as its whole JSON.
    if (logs.is_array())
        for (const auto& line : logs) out += (line.is_object() ? line.value("text", line.dump()) : line.dump()) + "\n";
    return out;
}

}  // namespace qb::test
