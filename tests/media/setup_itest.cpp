// The library plugged into the setup step: recorded files are opened to the page again at
// start, and the workers run the library's jobs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "jobs/jobs.hpp"
#include "lib/setup.hpp"
#include "media/media.hpp"
#include "media_fixture.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"
#include "support/media_maker.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace qb::media {
namespace {

// Each test first writes the library an earlier run would have left and only then starts the app,
// so SetUp builds no state: `state` stays null until the test stores what setup_app() returned.
class MediaSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Hooks outlive a single test, so they are cleared on both sides of it; what another test
        // installed would otherwise take part in this start.
        clear_setup_hooks();
        set_asset_scope_allow(
            [recorder = recorder](const std::filesystem::path& file) { return recorder->allow(file); });
    }
    void TearDown() override {
        // The queue is joined while the scope callback is still set, since a job may still be
        // opening files. `state` is null when a test stopped before its start.
        if (state) state->job_queue.close_and_join();
        clear_setup_hooks();
        set_asset_scope_allow({});
    }

    // `data_dir` is built from `dir`, so `dir` must be declared first; members are destroyed in
    // reverse order, so `state` also goes before the folder.
    test::TempDir dir;
    std::filesystem::path data_dir = dir.path() / "data";
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::shared_ptr<test::AllowRecorder> recorder = std::make_shared<test::AllowRecorder>();
    std::shared_ptr<AppState> state;
};

TEST_F(MediaSetupTest, InstallReopensRecordedFilesAndRunsImports) {
    const auto& tiny = test::shared_tiny_media();
    ASSERT_TRUE(tiny) << tiny.error().display();
    // What an earlier run left: one recorded item with its thumbnail.
    std::filesystem::create_directories(data_dir);
    {
        auto conn = db::open_library_db(data_dir / "library.db");
        ASSERT_TRUE(conn) << conn.error().display();
        ASSERT_TRUE(conn->exec(fmt::format(
            "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'Old', '2025-01-01T00:00:00.000Z', "
            "'2025-01-01T00:00:00.000Z');"
            "INSERT INTO media (id, project_id, path, file_name, status, thumbnail_path, created_at) VALUES "
            "('m', 'p', '/old/clip.mp4', 'clip.mp4', 'ready', '{}', '2025-01-01T00:00:00.000Z');",
            (data_dir / "thumbs" / "m.jpg").string())));
    }

    // SetUp cleared the hooks, so install() has to run before setup_app() for the library to take
    // part in the start.
    install();
    SetupOptions options;
    options.data_dir = data_dir;
    options.events = sink;
    auto started = setup_app(options);
    ASSERT_TRUE(started) << started.error().display();
    state = *started;
    // The comparison is exact, the file before its thumbnail and nothing else, so it has to stand
    // before the import below, which could open more files.
    EXPECT_EQ(recorder->allowed(),
              (std::vector<std::string>{"/old/clip.mp4", (data_dir / "thumbs" / "m.jpg").string()}));

    auto items = import_media(*state, "p", {tiny->wav.string()});
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), 1u);
    // The import runs on a worker, so the test waits for its event. The event's id is not checked
    // here; loading the imported item afterwards proves that this one became ready.
    ASSERT_TRUE(sink->wait_until([&](const std::vector<test::RecordedEvent>& events) {
        for (const auto& e : events)
            if (e.name == "media://update" && nlohmann::json::parse(e.payload_json)["status"] == "ready") return true;
        return false;
    }));
    auto ready = load_media(*state, (*items)[0].id);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, MediaStatus::ready);
}

// What an earlier run that was closed mid-import left: the items whose latest import job it cut
// off (still active, or already failed as interrupted by an older start) fail with the job's
// reason; an item whose import was cancelled, or that is ready, stays as it is.
TEST_F(MediaSetupTest, ImportsAClosedProgramCutOffFailWithTheReasonAtStart) {
    std::filesystem::create_directories(data_dir);
    const std::string interrupted = "Interrupted \u2013 the app was closed during processing.";
    {
        auto conn = db::open_library_db(data_dir / "library.db");
        ASSERT_TRUE(conn) << conn.error().display();
        std::string rows =
            "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'Old', '2025-01-01T00:00:00.000Z', "
            "'2025-01-01T00:00:00.000Z');";
        struct Row {
            std::string id, media_status, job_status, job_error;
        };
        for (const auto& r : {Row{"running", "pending", "running", ""}, Row{"queued", "pending", "queued", ""},
                              Row{"old", "pending", "failed", interrupted},
                              Row{"cancelled", "pending", "cancelled", ""}, Row{"ready", "ready", "running", ""}}) {
            // Each row gives an item and its job, dated one second later: "old" becomes item
            // 'old', pending, with the failed job 'j-old'. NULLIF stores an empty reason as NULL,
            // as for a job that has no error.
            rows += fmt::format(
                "INSERT INTO media (id, project_id, path, file_name, status, created_at) VALUES ('{0}', 'p', "
                "'/old/{0}.mp4', '{0}.mp4', '{1}', '2025-01-01T00:00:00.000Z');"
                "INSERT INTO jobs (id, kind, title, status, error, media_id, created_at) VALUES ('j-{0}', "
                "'import_media', 'Import', '{2}', NULLIF('{3}', ''), '{0}', '2025-01-01T00:00:01.000Z');",
                r.id, r.media_status, r.job_status, r.job_error);
        }
        // An earlier import of the cancelled item that was cut off does not count: the latest does.
        rows +=
            "INSERT INTO jobs (id, kind, title, status, error, media_id, created_at) VALUES ('j-before', "
            "'import_media', 'Import', 'running', NULL, 'cancelled', '2025-01-01T00:00:00.500Z');";
        // 'j-before' is inserted last but dated 00.500, ahead of 'j-cancelled' at 01.000, so the
        // latest job must be found by its creation time and not by the order of insertion.
        ASSERT_TRUE(conn->exec(rows));
    }
    install();
    SetupOptions options;
    options.data_dir = data_dir;
    options.events = sink;
    auto started = setup_app(options);
    ASSERT_TRUE(started) << started.error().display();
    state = *started;
    // Nothing is waited for: the items must already have failed when setup_app() returns. An empty
    // error here stands for none, because value_or("") makes an absent reason compare equal to it.
    for (auto [id, status, error] : {std::tuple{"running", "error", interrupted},
                                     {"queued", "error", interrupted},
                                     {"old", "error", interrupted},
                                     {"cancelled", "pending", std::string()},
                                     {"ready", "ready", std::string()}}) {
        SCOPED_TRACE(id);
        auto item = load_media(*state, id);
        ASSERT_TRUE(item) << item.error().display();
        EXPECT_EQ(media_status_text(item->status), status);
        EXPECT_EQ(item->error.value_or(""), error);
    }
}

}  // namespace
}  // namespace qb::media
