// A library database in a temporary folder with the state around it, the media job handlers
// on its queue, an event recorder and a recorder of the files opened to the page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "jobs/jobs.hpp"
#include "media/media.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"
#include "support/media_maker.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

// The path as the library stores it: absolute, links resolved.
inline std::string canonical_text(const std::filesystem::path& path) { return std::filesystem::canonical(path).string(); }

// Keeps every file the library opened to the page; refuses those under `refused_dir`.
class AllowRecorder {
public:
    Status allow(const std::filesystem::path& file) {
        std::lock_guard lock(mutex_);
        if (!refused_prefix_.empty() && file.string().rfind(refused_prefix_, 0) == 0)
            return fail(AppError::other("outside every scope"));
        allowed_.push_back(file.string());
        return {};
    }
    std::vector<std::string> allowed() const {
        std::lock_guard lock(mutex_);
        return allowed_;
    }
    bool has(const std::string& file) const {
        auto all = allowed();
        return std::find(all.begin(), all.end(), file) != all.end();
    }
    void refuse_under(std::string prefix) {
        std::lock_guard lock(mutex_);
        refused_prefix_ = std::move(prefix);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> allowed_;
    std::string refused_prefix_;
};

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& media = shared_tiny_media();
        ASSERT_TRUE(media) << media.error().display();
        tiny = &*media;
        std::filesystem::create_directories(data_dir());
        std::filesystem::create_directories(user_dir());
        auto conn = db::open_library_db(data_dir() / "library.db");
        ASSERT_TRUE(conn) << conn.error().display();
        AppFolders folders{data_dir(), data_dir() / "thumbs", data_dir() / "bin", data_dir() / "logs", std::nullopt};
        state = std::make_shared<AppState>(std::move(folders), std::move(*conn));
        state->job_queue.set_app_handle(sink);
        media::register_media_job_handlers(state->job_queue);
        media::set_asset_scope_allow(
            [recorder = allow_recorder](const std::filesystem::path& file) { return recorder->allow(file); });
    }
    void TearDown() override {
        release_workers();
        if (state) state->job_queue.close_and_join();
        media::set_asset_scope_allow({});
    }

    std::filesystem::path data_dir() const { return dir.path() / "data"; }
    // Where the user keeps their own files: outside the data folder.
    std::filesystem::path user_dir() const { return dir.path() / "user"; }

    // Marks interrupted jobs and starts the two workers.
    void start_workers() { ASSERT_TRUE(jobs::start_job_workers(state, sink)); }

    // Starts the workers and keeps both busy with jobs that wait until release_workers(), so
    // that jobs created meanwhile stay queued.
    void start_held_workers() {
        state->job_queue.register_handler("hold", [this](jobs::JobContext&, const jobs::Job&) -> Status {
            std::unique_lock lock(hold_mutex_);
            ++held_;
            hold_changed_.notify_all();
            hold_changed_.wait_for(lock, std::chrono::seconds(120), [&] { return released_; });
            return {};
        });
        start_workers();
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(jobs::create_job(*state, "hold", "Hold"));
        std::unique_lock lock(hold_mutex_);
        ASSERT_TRUE(hold_changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ == 2; }));
    }
    void release_workers() {
        {
            std::lock_guard lock(hold_mutex_);
            released_ = true;
        }
        hold_changed_.notify_all();
    }

    // A copy of one of the tiny files among the user's files, under a name of the test's choice.
    std::filesystem::path user_copy(const std::filesystem::path& source, const std::string& name) {
        auto target = user_dir() / name;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    std::string new_project(const std::string& name = "Holiday") {
        auto project = projects::create_project(*state, name);
        EXPECT_TRUE(project) << project.error().display();
        return project ? project->id : std::string();
    }

    // Imports paths that must all be accepted and answers the items.
    std::vector<media::MediaItem> import(const std::string& project_id, const std::vector<std::string>& paths) {
        auto items = media::import_media(*state, project_id, paths);
        EXPECT_TRUE(items) << items.error().display();
        return items ? *items : std::vector<media::MediaItem>{};
    }

    media::MediaItem item(const std::string& id) {
        auto found = media::load_media(*state, id);
        EXPECT_TRUE(found) << found.error().display();
        return found ? *found : media::MediaItem{};
    }

    jobs::Job job(const std::string& id) {
        auto found = jobs::get_job(*state, id);
        EXPECT_TRUE(found) << found.error().display();
        return found ? *found : jobs::Job{};
    }

    // Every job of one media item, oldest first.
    std::vector<jobs::Job> jobs_of(const std::string& media_id) {
        auto all = jobs::list_jobs(*state);
        EXPECT_TRUE(all) << all.error().display();
        std::vector<jobs::Job> out;
        if (all)
            for (const auto& j : *all)
                if (j.media_id == media_id) out.insert(out.begin(), j);
        return out;
    }

    // Waits until the job has a finished status and answers it.
    jobs::Job wait_finished(const std::string& job_id) {
        bool done = sink->wait_until([&](const std::vector<RecordedEvent>& events) {
            for (const auto& e : events) {
                if (e.name != "job://update") continue;
                auto json = nlohmann::json::parse(e.payload_json);
                if (json["id"] == job_id &&
                    (json["status"] == "completed" || json["status"] == "failed" || json["status"] == "cancelled"))
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(done) << "job " << job_id << " did not finish";
        return job(job_id);
    }

    // Imports one file, waits for its job and answers the item as it then is.
    media::MediaItem import_and_wait(const std::string& project_id, const std::filesystem::path& file) {
        auto items = import(project_id, {file.string()});
        if (items.size() != 1) return {};
        auto runs = jobs_of(items[0].id);
        EXPECT_EQ(runs.size(), 1u);
        if (runs.empty()) return {};
        wait_finished(runs.back().id);
        return item(items[0].id);
    }

    // Runs one statement on the shared connection (for arranging rows).
    void sql(const std::string& text) {
        auto conn = state->db.lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done) << done.error().display();
    }

    std::mutex hold_mutex_;
    std::condition_variable hold_changed_;
    int held_ = 0;
    bool released_ = false;

    TempDir dir;
    const TinyMedia* tiny = nullptr;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AllowRecorder> allow_recorder = std::make_shared<AllowRecorder>();
    std::shared_ptr<AppState> state;
};

}  // namespace qb::test
