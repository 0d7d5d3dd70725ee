// A library database in a temporary folder with the state around it, an event recorder and the
// small synchronisation tools the queue tests use to control their handlers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "jobs/jobs.hpp"
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

inline constexpr auto generous = std::chrono::seconds(60);

// A door a handler waits at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // False when the door stayed shut for the whole limit.
    bool wait(std::chrono::milliseconds limit = generous) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto conn = db::open_library_db(dir.path() / "library.db");
        ASSERT_TRUE(conn) << conn.error().display();
        AppFolders folders{dir.path(), dir.path() / "thumbs", dir.path() / "bin", dir.path() / "logs", std::nullopt};
        state = std::make_shared<AppState>(std::move(folders), std::move(*conn));
        state->job_queue.set_app_handle(sink);
    }
    void TearDown() override {
        if (state) state->job_queue.close_and_join();
    }

    // Marks interrupted jobs and starts the two workers.
    void start_workers() { ASSERT_TRUE(jobs::start_job_workers(state, sink)); }

    // A context for calling the job helpers outside a worker.
    jobs::JobContext context_for(const std::string& id) {
        return jobs::JobContext{id, state, sink, std::make_shared<std::atomic<bool>>(false)};
    }

    // The "job://update" payloads of one job, parsed, in order.
    std::vector<nlohmann::json> updates_of(const std::string& id) const {
        std::vector<nlohmann::json> out;
        for (const auto& text : sink->payloads("job://update")) {
            auto json = nlohmann::json::parse(text);
            if (json["id"] == id) out.push_back(std::move(json));
        }
        return out;
    }

    // Waits for an update that shows the job in `status`.
    bool wait_for_status(const std::string& id, std::string_view status) {
        return sink->wait_until([&](const std::vector<RecordedEvent>& events) {
            for (const auto& e : events) {
                if (e.name != "job://update") continue;
                auto json = nlohmann::json::parse(e.payload_json);
                if (json["id"] == id && json["status"] == status) return true;
            }
            return false;
        });
    }

    jobs::Job job(const std::string& id) {
        auto found = jobs::get_job(*state, id);
        EXPECT_TRUE(found) << found.error().display();
        return found ? *found : jobs::Job{};
    }

    std::vector<std::string> log_texts(const std::string& id) {
        std::vector<std::string> out;
        auto lines = jobs::get_job_logs(*state, id);
        EXPECT_TRUE(lines) << lines.error().display();
        if (lines)
            for (const auto& line : *lines) out.push_back(line.level + ": " + line.text);
        return out;
    }

    // Runs one statement on the shared connection (for arranging rows).
    void sql(const std::string& text) {
        auto conn = state->db.lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done) << done.error().display();
    }

    TempDir dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AppState> state;
};

}  // namespace qb::test
