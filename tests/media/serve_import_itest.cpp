// Imports through the real program on a slow disk, where ffprobe takes its time: a cancel ends
// the probe at once, and an import cut off by closing the program fails at the next start and
// can be imported again.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_tool.hpp"
#include "support/media_maker.hpp"
#include "support/serve_calls.hpp"
#include "support/serve_process.hpp"
#include "support/temp_dir.hpp"

namespace qb::media {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The job's row as list_jobs shows it, once `done` says it is there; empty after `limit`.
json poll_job(const test::ServeProcess& core, const std::string& id, const std::function<bool(const json&)>& done,
              std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto jobs = test::serve_answer(core, "list_jobs", json::object());
        for (const auto& job : jobs)
            if (test::json_text(job, "id") == id && done(job)) return job;
        std::this_thread::sleep_for(20ms);
    }
    return json::object();
}

bool has_status(const json& job, std::string_view status) { return test::json_text(job, "status") == status; }

// The import's job: the one whose media id is the item's, newest first.
std::string import_job_of(const test::ServeProcess& core, const std::string& media_id) {
    for (const auto& job : test::serve_answer(core, "list_jobs", json::object()))
        if (test::json_text(job, "mediaId") == media_id && has_status(job, "running"))
            return test::json_text(job, "id");
    return {};
}

json media_item(const test::ServeProcess& core, const std::string& project, const std::string& id) {
    for (const auto& item : test::serve_answer(core, "list_media", {{"projectId", project}}))
        if (test::json_text(item, "id") == id) return item;
    return json::object();
}

TEST(ImportThroughTheProgram, ACancelEndsASlowProbeAndAClosedProgramsImportFailsAndRunsAgain) {
    const auto& tiny = test::shared_tiny_media();
    ASSERT_TRUE(tiny) << tiny.error().display();
    test::TempDir home;
    // ffprobe on a disk that does not answer: it sleeps far past any test.
    auto ffprobe = test::write_fake_tool(home.path() / "tools" / "ffprobe", "exec sleep 20\n");
    auto clip = home.path() / "clip.mp4";
    std::filesystem::copy_file(tiny->video, clip);
    auto second = home.path() / "second.mp4";
    std::filesystem::copy_file(tiny->video, second);

    std::string project;
    std::string interrupted_id;
    {
        auto core = test::ServeProcess::start(home.path());
        ASSERT_TRUE(core) << core.error().display();
        test::serve_answer(**core, "update_settings", {{"patch", {{"ffprobePath", ffprobe.string()}}}});
        project = test::json_text(test::serve_answer(**core, "create_project", {{"name", "Slow disk"}}), "id");
        ASSERT_FALSE(project.empty());

        // A cancel while ffprobe hangs ends the job "cancelled" within a second; the item waits.
        auto items = test::serve_answer(**core, "import_media", {{"projectId", project}, {"paths", {clip.string()}}});
        ASSERT_EQ(items.size(), 1u);
        const std::string cancelled_id = items[0]["id"];
        std::string job_id;
        for (int i = 0; i < 500 && job_id.empty(); ++i) {
            job_id = import_job_of(**core, cancelled_id);
            if (job_id.empty()) std::this_thread::sleep_for(20ms);
        }
        ASSERT_FALSE(job_id.empty());
        std::this_thread::sleep_for(300ms);
        auto asked = std::chrono::steady_clock::now();
        test::serve_answer(**core, "cancel_job", {{"id", job_id}});
        auto ended = poll_job(**core, job_id, [](const json& j) { return !has_status(j, "running"); });
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::printf("cancel during a hanging ffprobe took %lld ms\n", static_cast<long long>(took.count()));
        EXPECT_EQ(test::json_text(ended, "status"), "cancelled") << ended.dump();
        EXPECT_TRUE(ended["error"].is_null());
        EXPECT_LT(took, 2s);
        EXPECT_EQ(test::json_text(media_item(**core, project, cancelled_id), "status"), "pending");

        // The program ends while the next file's probe hangs.
        items = test::serve_answer(**core, "import_media", {{"projectId", project}, {"paths", {second.string()}}});
        ASSERT_EQ(items.size(), 1u);
        interrupted_id = items[0]["id"];
        std::string running;
        for (int i = 0; i < 500 && running.empty(); ++i) {
            running = import_job_of(**core, interrupted_id);
            if (running.empty()) std::this_thread::sleep_for(20ms);
        }
        ASSERT_FALSE(running.empty());
    }

    auto core = test::ServeProcess::start(home.path());
    ASSERT_TRUE(core) << core.error().display();
    auto item = media_item(**core, project, interrupted_id);
    EXPECT_EQ(test::json_text(item, "status"), "error") << item.dump();
    EXPECT_EQ(test::json_text(item, "error"), "Interrupted \u2013 the app was closed during processing.");

    // Importing the same file again starts a new import of the same item.
    auto again =
        test::serve_answer(*core.value(), "import_media", {{"projectId", project}, {"paths", {second.string()}}});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(test::json_text(again[0], "id"), interrupted_id);
    EXPECT_EQ(test::json_text(again[0], "status"), "pending");
    std::string rerun;
    for (int i = 0; i < 500 && rerun.empty(); ++i) {
        rerun = import_job_of(**core, interrupted_id);
        if (rerun.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(rerun.empty()) << "a new import job runs";
    // Its hanging probe is ended with it rather than left behind.
    test::serve_answer(**core, "cancel_job", {{"id", rerun}});
    EXPECT_EQ(
        test::json_text(poll_job(**core, rerun, [](const json& j) { return !has_status(j, "running"); }), "status"),
        "cancelled");
}

}  // namespace
}  // namespace qb::media
