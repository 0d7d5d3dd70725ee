/*
 * Runs setup_app on folders inside a temporary directory and checks what it leaves behind:
 * folders, database, log lines, jobs and the order of the hooks. The fixture fills in the options,
 * keeps the started state and stops its workers in TearDown. Hooks must be registered, and any
 * existing library file prepared, before run_setup() is called. The global state slot and the hook
 * list outlive a single test, so the fixture clears the hooks, and tests that look at the slot
 * allow for one filled by an earlier setup.
 */
#include "lib/setup.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/product.hpp"
#include "db/db.hpp"
#include "jobs/jobs.hpp"
#include "state/app_state.hpp"
#include "support/damaged_library.hpp"
#include "support/log_capture.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace qb {
namespace {

// How many setup steps this process has completed; the global slot is empty until the first.
int setups_run = 0;

// Starts the setup step on a folder of its own and stops the workers afterwards.
class SetupTest : public ::testing::Test {
protected:
    void SetUp() override { clear_setup_hooks(); }
    // Workers stop first, while the sink and the folder they use still exist. The hooks go as
    // well, since they hold references to locals of the test that has just ended. state is null
    // when setup failed or did not run.
    void TearDown() override {
        if (state) state->job_queue.close_and_join();
        clear_setup_hooks();
    }

    // Records the state and counts the run on success alone, so after a failure state keeps what
    // it had. Without an argument, setup gets no resource folder.
    Result<std::shared_ptr<AppState>> run_setup(std::optional<std::filesystem::path> resource_dir = std::nullopt) {
        SetupOptions options;
        options.data_dir = data_dir;
        options.log_dir = dir.path() / "local" / "logs";
        options.resource_dir = std::move(resource_dir);
        options.events = sink;
        auto result = setup_app(options);
        if (result) {
            ++setups_run;
            state = *result;
        }
        return result;
    }

    // The order of the members matters: data_dir is built from dir, and members are destroyed in
    // reverse, so the fixture lets go of state before dir is destroyed.
    test::TempDir dir;
    std::filesystem::path data_dir = dir.path() / "roaming" / "app.orvante";
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::shared_ptr<AppState> state;
};

// The slot is filled at most once per process. Run on its own (as ctest runs every test) it
// starts empty; after another setup in the same process it keeps that first record.
TEST_F(SetupTest, GlobalStateIsFilledOnceWithTheRecordCommandsReceive) {
    // Read before setup, because afterwards a slot that was already filled looks the same as one
    // filled just now.
    auto before = global_app_state();
    if (setups_run == 0) {
        EXPECT_EQ(before, nullptr);
    }
    ASSERT_TRUE(run_setup());
    // An earlier record wins over the one this setup made.
    auto expected = before ? before : state;
    EXPECT_EQ(global_app_state(), expected);
    // Offers a second, unrelated state: the call must return false and leave the slot as it was.
    EXPECT_FALSE(publish_global_app_state(std::make_shared<AppState>(
        AppFolders{dir.path(), dir.path(), dir.path(), dir.path(), std::nullopt}, db::Connection())));
    EXPECT_EQ(global_app_state(), expected);
}

TEST_F(SetupTest, FirstStartCreatesTheFoldersAndTheNewestDatabase) {
    // Created before setup, so that it catches the start line that setup writes.
    test::LogCapture log;
    auto started = run_setup();
    ASSERT_TRUE(started) << started.error().display();
    for (const auto& folder : {data_dir, data_dir / "thumbs", data_dir / "bin", dir.path() / "local" / "logs"})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(state->data_dir, data_dir);
    EXPECT_EQ(state->thumbs_dir, data_dir / "thumbs");
    EXPECT_EQ(state->bin_dir, data_dir / "bin");
    EXPECT_EQ(state->log_dir, dir.path() / "local" / "logs");
    // The slot for the hardware encoders starts without a value.
    EXPECT_FALSE(state->hw_encoders.get().has_value());
    {
        // The block limits how long the connection stays locked; the job steps below work on the
        // same library.
        auto conn = state->db.lock();
        // The literal 2 has to be changed by hand with the schema, whereas a later test compares
        // with db::library_schema_version.
        EXPECT_EQ(*db::user_version(*conn), 2);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "library.db"));
    EXPECT_NE(log.text().find("][quillbay_lib][INFO] ORVANTE start, data: " + data_dir.string() + "\n"),
              std::string::npos)
        << log.text();

    // The workers run and report through the sink that setup was given.
    state->job_queue.register_handler("quick", [](jobs::JobContext&, const jobs::Job&) { return Status{}; });
    // The first argument is the kind, the same "quick" the handler was registered under; the
    // second is the title.
    auto job = *jobs::create_job(*state, "quick", "Quick");
    // The job runs on a worker, so its end has to be waited for. All events so far are searched,
    // as a report of completion may follow others.
    ASSERT_TRUE(sink->wait_until([&](const std::vector<test::RecordedEvent>& events) {
        for (const auto& e : events)
            if (nlohmann::json::parse(e.payload_json)["status"] == "completed") return true;
        return false;
    }));
}

TEST_F(SetupTest, StartAfterAnInterruptedRunFailsItsJobsAndRunsTheRepairsBeforeTheWorkers) {
    std::filesystem::create_directories(data_dir);
    {
        // The connection closes at the end of the block, before setup opens the same file.
        auto conn = *db::open_library_db(data_dir / "library.db");
        // A row still marked running is what a process that ended in the middle of a job leaves
        // behind.
        ASSERT_TRUE(
            conn.exec("INSERT INTO jobs (id, kind, title, status, created_at) VALUES "
                      "('j1', 'production', 'Make video', 'running', '2025-01-01T00:00:00.000Z')"));
    }
    std::vector<std::string> order;
    std::mutex order_mutex;
    auto note = [&](std::string what) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    // Registered out of order on purpose: the stage decides when a hook runs.
    register_setup_hook(SetupStage::job_handlers, "handlers", [&](AppState& s) {
        // Reads the job's status from inside the hook. The value "running" expected below proves
        // that this stage comes before the interrupted jobs are marked as failed.
        auto conn = s.db.lock();
        auto row = *conn->prepare("SELECT status FROM jobs WHERE id = 'j1'");
        (void)row.step();
        note("handlers, j1 " + *row.column_text(0));
    });
    register_setup_hook(SetupStage::recover_autoedits, "autoedits", [&](AppState&) { note("autoedits"); });
    register_setup_hook(SetupStage::recover_productions, "productions", [&](AppState& s) {
        // Notes whether the global slot already holds this very state, so the position and the
        // publishing are checked by one entry.
        note(global_app_state().get() == &s ? "productions, published" : "productions");
    });
    // Shares its stage with the hook above and is expected after it, so hooks of one stage run in
    // the order of registration. The exception must end up in the log and stop neither the later
    // stages nor setup itself.
    register_setup_hook(SetupStage::recover_productions, "broken", [&](AppState&) {
        note("broken");
        throw std::runtime_error("no productions table");
    });
    register_setup_hook(SetupStage::data_dir_known, "data dir",
                        [&](AppState& s) { note("data " + s.data_dir.string()); });
    register_setup_hook(SetupStage::allow_media_files, "assets", [&](AppState&) { note("assets"); });
    // Missing from the expected order, because run_setup() is called here without a resource
    // folder.
    register_setup_hook(SetupStage::resource_dir_known, "resources", [&](AppState&) { note("resources"); });

    test::LogCapture log;
    auto started = run_setup();
    ASSERT_TRUE(started) << started.error().display();
    std::vector<std::string> expected{"assets",    "data " + data_dir.string(), "productions, published", "broken",
                                      "autoedits", "handlers, j1 running"};
    // The published-state check needs this to be the first setup of the process; later ones
    // see another record in the slot.
    if (global_app_state() != state) expected[2] = "productions";
    EXPECT_EQ(order, expected);
    EXPECT_NE(log.text().find("setup hook broken failed: no productions table"), std::string::npos);

    auto job = *jobs::get_job(*state, "j1");
    EXPECT_EQ(job.status, jobs::JobStatus::failed);
    // The whole text is compared, including the dash, which is an en dash and not a hyphen.
    EXPECT_EQ(job.error, "Interrupted – the app was closed during processing.");
    EXPECT_NE(log.text().find("1 interrupted jobs marked as failed"), std::string::npos);
}

TEST_F(SetupTest, ResourceFolderAndBackgroundCheckHooks) {
    // Guards check_thread, which the background hook writes while this thread waits for it.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::thread::id> check_thread;
    std::optional<std::filesystem::path> seen_resources;
    register_setup_hook(SetupStage::resource_dir_known, "resources",
                        [&](AppState& s) { seen_resources = s.resource_dir; });
    register_setup_hook(SetupStage::background_check, "motion check", [&](AppState&) {
        {
            // The lock ends with the inner block, so the waiting thread does not wake up to a
            // mutex that is still held.
            std::lock_guard lock(mutex);
            check_thread = std::this_thread::get_id();
        }
        changed.notify_all();
    });
    ASSERT_TRUE(run_setup(dir.path() / "resources"));
    // Read without the mutex: this hook has finished by the time run_setup() returns.
    EXPECT_EQ(seen_resources, dir.path() / "resources");
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so a check that finished earlier is not
    // missed, and a spurious wake-up does not end the wait.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return check_thread.has_value(); }));
    EXPECT_NE(*check_thread, std::this_thread::get_id());
}

TEST_F(SetupTest, NoResourceFolderSkipsItsHooks) {
    bool called = false;
    register_setup_hook(SetupStage::resource_dir_known, "resources", [&](AppState&) { called = true; });
    ASSERT_TRUE(run_setup());
    EXPECT_FALSE(called);
    EXPECT_FALSE(state->resource_dir);
}

TEST_F(SetupTest, FolderThatCannotBeCreatedIsFatalWithTheBareSystemText) {
    std::filesystem::create_directories(data_dir.parent_path());
    // An ordinary file takes the name of the data folder, so creating that folder must fail
    // although its parent exists.
    ASSERT_TRUE(base::write_file_atomic(data_dir, "a file where the folder belongs"));
    auto started = run_setup();
    ASSERT_FALSE(started);
    auto text = started.error().display();
    // rfind with position 0 looks at the very start of the text and nowhere else, so it tests for
    // the prefix "File: ".
    EXPECT_EQ(text.rfind("File: ", 0), std::string::npos) << text;
    EXPECT_NE(text.find("(os error "), std::string::npos) << text;
}

TEST_F(SetupTest, ADamagedLibraryIsKeptAsideAndANewOneStartedWithANoticeInTheJobs) {
    std::filesystem::create_directories(data_dir);
    // More than 200 bytes that lack the signature at the start of an SQLite file, so this cannot
    // pass for a database, and it is not the empty file that may count as new.
    const std::string damaged = std::string(200, 'x') + " this is not a database at all";
    ASSERT_TRUE(base::write_file_atomic(data_dir / "library.db", damaged));
    auto started = run_setup();
    ASSERT_TRUE(started) << started.error().display();

    // The old file is kept byte for byte under a name of its own; nothing was deleted.
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir))
        if (entry.path().filename().string().starts_with("library.db.damaged-")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    auto bytes = base::read_file(kept[0]);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, damaged);

    // The new library works, and the jobs panel's list tells the user what happened.
    auto jobs = jobs::list_jobs(**started);
    ASSERT_TRUE(jobs) << jobs.error().display();
    ASSERT_EQ(jobs->size(), 1u);
    const auto& notice = jobs->front();
    // The notice is an entry of the job list that is already completed, so no worker has to run
    // it.
    EXPECT_EQ(notice.status, jobs::JobStatus::completed);
    ASSERT_TRUE(notice.message);
    EXPECT_EQ(*notice.message, db::damaged_library_notice(kept[0]));
    EXPECT_NE(notice.message->find(kept[0].string()), std::string::npos);
}

// The files kept aside beside the library, by name.
std::vector<std::filesystem::path> kept_libraries(const std::filesystem::path& data_dir) {
    // The prefix ends in "damaged-", so the marker file library.db.damage-found does not count as
    // a kept library.
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir))
        if (entry.path().filename().string().starts_with("library.db.damaged-")) kept.push_back(entry.path());
    return kept;
}

// Damage that opening alone does not show: each start keeps the file aside byte for byte, starts
// a new library and tells the user, as for a file SQLite cannot open at all.
TEST_F(SetupTest, DamageInsideTheFileAndAnEmptyFileBesideRecordsAreKeptAsideWithTheNotice) {
    struct Case {
        std::string name;
        // Returns nothing because ASSERT_ macros need a void function. A failure in it leaves this
        // function but not the test that called it.
        std::function<void(const std::filesystem::path& folder)> make;
    };
    // The first file is broken inside. The second is empty, which SQLite accepts as a new
    // database, so the production folder is the one sign that records are missing. The third is
    // not touched at all, and the marker beside it reports the damage.
    const std::vector<Case> cases = {
        {"pages damaged in the middle",
         [](const std::filesystem::path& folder) {
             test::make_library_with_productions(folder / "library.db");
             test::damage_middle_pages(folder / "library.db");
         }},
        {"an empty file beside the productions' folders",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder / "productions" / "p1");
             ASSERT_TRUE(base::write_file_atomic(folder / "productions" / "p1" / "final.mp4", "video"));
             ASSERT_TRUE(base::write_file_atomic(folder / "library.db", ""));
         }},
        {"damage the last run met while in use",
         [](const std::filesystem::path& folder) {
             test::make_library_with_productions(folder / "library.db");
             ASSERT_TRUE(base::write_file_atomic(folder / "library.db.damage-found",
                                                 "2026-01-01T00:00:00.000Z database disk image is malformed\n"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that the kept files and the jobs of one case are not counted
        // in the next.
        data_dir = dir.path() / c.name;
        std::filesystem::create_directories(data_dir);
        c.make(data_dir);
        // Read before setup, since afterwards library.db is the new library and the old bytes sit
        // under another name.
        auto before = base::read_file(data_dir / "library.db");
        ASSERT_TRUE(before);
        auto started = run_setup();
        ASSERT_TRUE(started) << started.error().display();

        auto kept = kept_libraries(data_dir);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(base::read_file(kept[0]), before);
        // The marker has to go: the third case shows that it alone gets a library set aside, so
        // the next start would do the same to the new one.
        EXPECT_FALSE(std::filesystem::exists(data_dir / "library.db.damage-found"));
        auto jobs = jobs::list_jobs(**started);
        ASSERT_TRUE(jobs) << jobs.error().display();
        ASSERT_EQ(jobs->size(), 1u);
        EXPECT_EQ(jobs->front().message, db::damaged_library_notice(kept[0]));
        // TearDown sees the last state alone, so the workers of each case are stopped here, before
        // the next setup replaces state.
        state->job_queue.close_and_join();
        state.reset();
    }
}

// A first start that was cut off before the library had its tables leaves an empty file and
// nothing else: that is a new library, not a damaged one.
TEST_F(SetupTest, AnEmptyLibraryFileInAnOtherwiseEmptyFolderIsTakenAsNew) {
    // An existing thumbs folder is no sign of lost records, unlike the productions folder in the
    // test above.
    std::filesystem::create_directories(data_dir / "thumbs");
    ASSERT_TRUE(base::write_file_atomic(data_dir / "library.db", ""));
    auto started = run_setup();
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_TRUE(kept_libraries(data_dir).empty());
    // An empty list means that no notice about a damaged library was written.
    auto jobs = jobs::list_jobs(**started);
    ASSERT_TRUE(jobs);
    EXPECT_TRUE(jobs->empty());
    auto conn = state->db.lock();
    EXPECT_EQ(*db::user_version(*conn), db::library_schema_version);
}

TEST_F(SetupTest, ALibraryOfANewerVersionIsRefusedNamingBothVersionsAndLeftAsItWas) {
    std::filesystem::create_directories(data_dir);
    {
        auto conn = db::Connection::open(data_dir / "library.db");
        ASSERT_TRUE(conn);
        // Stamps an otherwise empty database with a format number above the supported one. The
        // block then closes the connection, so the bytes read next are final.
        ASSERT_TRUE(conn->exec("PRAGMA user_version = 7"));
    }
    auto before = base::read_file(data_dir / "library.db");
    auto started = run_setup();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(),
              fmt::format("This library was written by a newer version of ORVANTE: its format is version 7, and "
                          "this version ({}) reads formats up to version {}. Install the newer version to open it; "
                          "nothing was changed.",
                          app_version, db::library_schema_version));
    EXPECT_EQ(base::read_file(data_dir / "library.db"), before);
    // SQLite puts a -wal file beside a database it uses in WAL mode. None may be left here, so the
    // refusal leaves no trace in the folder either.
    EXPECT_FALSE(std::filesystem::exists(data_dir / "library.db-wal"));
}

}  // namespace
}  // namespace qb
