// The Clipper project store in a temporary data folder with a real library database: the id
// rule, loading, saving with its event, the transcript file, stage entries, the repair of
// searches whose job is gone against real job rows, the list and the delete.
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clipper/model.hpp"
#include "clipper/store.hpp"
#include "jobs/jobs.hpp"
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::clipper {
namespace {

namespace fs = std::filesystem;

// Drives the project store through its public functions and checks both what they return and the
// bytes they leave on disk. The fixture gives each test its own data folder, helpers that save
// projects and create job rows in a chosen status, and a way to read a project back. Tests of the
// repair save a project as running, bring its job into some state, then call
// `reconcile_clipper_status` and compare the caller's copy with the stored record. Files written
// directly, past the store, stand for broken or foreign content.
ClipperProject new_project(const std::string& id, std::int64_t created_at = 100) {
    ClipperProject p;
    p.id = id;
    p.title = "Talk " + id;
    p.created_at = created_at;
    p.source = autoedit::SourceInfo{"/videos/" + id + ".mp4", 300.0, 1920, 1080, 30.0, true, 0};
    p.status = "idle";
    p.stage = "ingest";
    // The stages start with ingest at index 0 and have analyze at index 2; tests below rely on
    // these places.
    p.stages = new_clipper_project();
    return p;
}

// Read in binary mode so that comparisons see the exact bytes, line ends included.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Goes around the store, which lets a test plant records that the store itself would not write.
// Parent folders are created as needed and an existing file is replaced.
void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// GoogleTest builds a new fixture object for each test, so no project or job row carries over from
// one to the next.
class ClipperStoreTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, which would otherwise dereference a null
    // `state`.
    void SetUp() override { ASSERT_TRUE(state); }

    // A job row of kind "clipper" in `status`, never queued (no workers run here).
    std::string job_in(jobs::JobStatus status) {
        auto job = jobs::create_unqueued_job(*state, "clipper", "AI Clipper: t", std::nullopt, std::nullopt,
                                             nlohmann::json::object());
        EXPECT_TRUE(job) << job.error().display();
        // A new row is taken to be queued already, so that status needs no further write.
        if (status != jobs::JobStatus::queued) jobs::set_job_status(*state, job->id, status);
        return job->id;
    }
    // A project saved as running with `job_id`, its ingest stage running.
    ClipperProject running_project(const std::string& id, std::optional<std::string> job_id) {
        auto p = new_project(id);
        p.status = "running";
        p.job_id = std::move(job_id);
        // The stage is marked along with the project, because the repair has to turn both from
        // running into failed. `started_at` is a fixed text so that tests can check that it
        // survives.
        set_clipper_stage(p, "ingest").status = "running";
        set_clipper_stage(p, "ingest").started_at = "2026-01-02T03:04:05.000Z";
        EXPECT_TRUE(save_clipper_project(*state, nullptr, p));
        return p;
    }
    // Reads from disk every time, so a comparison with it proves what was written and not just
    // what is in memory.
    ClipperProject stored(const std::string& id) { return load_clipper_project(*state, id).value(); }

    // The order matters: `state` is built from the path of `temp`, and since members are destroyed
    // in reverse, it is released before the folder.
    test::TempDir temp;
    std::shared_ptr<AppState> state = test::make_test_state(temp.path()).state;
    fs::path root = temp.path() / "clipper";
};

TEST_F(ClipperStoreTest, TheIdRuleIsCheckedBeforeAnyFileIsTouched) {
    // 30 + 1 + 23 + 10 = 64 characters, the longest id allowed, with both letter cases, digits and
    // a hyphen in it. One more character, in the loop below, is refused.
    std::string longest = std::string(30, 'a') + "-" + std::string(23, 'Z') + "0123456789";
    ASSERT_EQ(longest.size(), 64u);
    EXPECT_TRUE(check_clipper_id(longest));
    EXPECT_TRUE(check_clipper_id("0b6e7a52-4a0e-4b8e-9c1a-3f2d5e6a7b8c"));
    // The ".." and "a/b" cases matter most: the id becomes a folder name under `root`, and such an
    // id would lead to another place.
    for (const std::string& id : std::vector<std::string>{"", longest + "a", "a_b", "a.b", "..", "a/b", "a b"}) {
        auto check = check_clipper_id(id);
        ASSERT_FALSE(check) << id;
        EXPECT_EQ(check.error().kind(), ErrorKind::Invalid) << id;
        EXPECT_EQ(check.error().display(), "Invalid clips project ID.") << id;
        auto load = load_clipper_project(*state, id);
        ASSERT_FALSE(load) << id;
        EXPECT_EQ(load.error().display(), "Invalid clips project ID.") << id;
        auto save = save_clipper_project(*state, nullptr, new_project(id));
        ASSERT_FALSE(save) << id;
        EXPECT_EQ(save.error().display(), "Invalid clips project ID.") << id;
        auto removed = clipper_delete(*state, id);
        ASSERT_FALSE(removed) << id;
        EXPECT_EQ(removed.error().display(), "Invalid clips project ID.") << id;
        EXPECT_FALSE(save_clipper_transcript(*state, id, autoedit::Transcript{})) << id;
    }
    // The root folder itself must not exist yet, which shows that none of the refused saves got as
    // far as creating folders.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(clipper_dir(*state, "abc"), root / "abc");
}

TEST_F(ClipperStoreTest, LoadTellsAMissingRecordFromABrokenOne) {
    // A folder without a record counts the same as no folder: both give NotFound.
    fs::create_directories(root / "folder-only");
    for (std::string id : {"folder-only", "nowhere"}) {
        auto load = load_clipper_project(*state, id);
        ASSERT_FALSE(load) << id;
        EXPECT_EQ(load.error().kind(), ErrorKind::NotFound) << id;
        EXPECT_EQ(load.error().display(), "NOT_FOUND: The clips project does not exist.") << id;
    }
    // A file that is there but empty is a Json error instead, so a damaged project is not mistaken
    // for a missing one.
    write_text(root / "empty" / "clipper.json", "");
    auto empty = load_clipper_project(*state, "empty");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), ErrorKind::Json);
    EXPECT_EQ(empty.error().display(), "JSON: EOF while parsing a value at line 1 column 0");
}

TEST_F(ClipperStoreTest, ASaveWithASinkSendsTheRecordWrittenOnce) {
    auto sink = std::make_shared<test::RecordingSink>();
    auto p = new_project("p1");
    // Set to a whole number to pin the number format: the file must say 20.0, not 20.
    p.options.min_sec = 20;
    ASSERT_TRUE(save_clipper_project(*state, sink.get(), p));
    auto text = file_text(root / "p1" / "clipper.json");
    // The file holds the indented form without a closing line break, whereas the event below
    // carries the compact form of the same record.
    EXPECT_EQ(text, serialize_clipper_project_pretty(p).value());
    EXPECT_NE(text.find("\n    \"minSec\": 20.0,\n"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    // The record goes through a temporary file, which must be gone after a successful save.
    EXPECT_FALSE(fs::exists(root / "p1" / "clipper.json.tmp"));
    auto payloads = sink->payloads(clipper_update_event);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], serialize_clipper_project(p).value());
    EXPECT_EQ(stored("p1"), p);

    // Cleared so that the next check counts only events of the second save, which passes no sink
    // and must send none.
    sink->clear();
    p.title = "Renamed";
    ASSERT_TRUE(save_clipper_project(*state, nullptr, p));
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(stored("p1").title, "Renamed");
}

TEST_F(ClipperStoreTest, AFailedSaveKeepsThePreviousRecord) {
    auto p = new_project("p1");
    ASSERT_TRUE(save_clipper_project(*state, nullptr, p));
    auto before = file_text(root / "p1" / "clipper.json");
    // A folder in the temporary file's place: the write cannot replace it.
    write_text(root / "p1" / "clipper.json.tmp" / "in-the-way", "x");
    p.title = "Changed";
    // The blocking folder has a file in it, so it cannot be removed or replaced as an empty one
    // could.
    auto saved = save_clipper_project(*state, nullptr, p);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
    // The failure comes before `clipper.json` is touched, so the old record survives byte for
    // byte.
    EXPECT_EQ(file_text(root / "p1" / "clipper.json"), before);
}

TEST_F(ClipperStoreTest, TheTranscriptIsReadBackOrNone) {
    // Loading a transcript gives a value or nothing: a missing file, cut-off JSON and a refused id
    // all look the same to the caller, unlike loading a project.
    EXPECT_FALSE(load_clipper_transcript(*state, "p1"));
    autoedit::Transcript t;
    t.language = "cs";
    t.provider = "cloud";
    t.duration = 12.5;
    t.words.push_back(autoedit::Word{0, "Ahoj", 0.1, 0.4});
    // A spacing entry has to keep its kind and its blank text on the way through the file, or the
    // comparison below fails.
    t.words.push_back(autoedit::Word{1, " ", 0.4, 0.5, autoedit::WordKind::spacing});
    ASSERT_TRUE(save_clipper_transcript(*state, "p1", t));
    EXPECT_FALSE(fs::exists(root / "p1" / "transcript.json.tmp"));
    // The first 20 bytes pin the two-space indent and `language` as the first key.
    EXPECT_EQ(file_text(root / "p1" / "transcript.json").substr(0, 20), "{\n  \"language\": \"cs\"");
    EXPECT_EQ(load_clipper_transcript(*state, "p1"), t);
    write_text(root / "p1" / "transcript.json", "{\"language\": \"cs\"");
    EXPECT_FALSE(load_clipper_transcript(*state, "p1"));
    EXPECT_FALSE(load_clipper_transcript(*state, "../p1"));
}

TEST_F(ClipperStoreTest, AMissingStageIsAppendedOnceAsPending) {
    auto p = new_project("p1");
    auto& found = set_clipper_stage(p, "analyze");
    // Comparing addresses shows that the entry inside the project is returned, not a copy, so
    // callers can write through it.
    EXPECT_EQ(&found, &p.stages[2]);
    // Appending may move the vector's storage, so `found` must not be used from here on.
    auto& added = set_clipper_stage(p, "Select");
    EXPECT_EQ(p.stages.size(), 5u);
    EXPECT_EQ(added.stage, "Select");
    EXPECT_EQ(added.status, "pending");
    EXPECT_FALSE(added.summary || added.error || added.started_at || added.finished_at);
    added.status = "running";
    // Finds the entry added above, still running: a second call neither adds another one nor
    // resets its status.
    EXPECT_EQ(set_clipper_stage(p, "Select").status, "running");
    EXPECT_EQ(p.stages.size(), 5u);
}

TEST_F(ClipperStoreTest, ASearchWhoseJobEndedOrVanishedBecomesAnError) {
    auto completed = job_in(jobs::JobStatus::completed);
    auto failed = job_in(jobs::JobStatus::failed);
    // Four ways to be left without a live job: one that completed, one that failed, an id with no
    // row, and no id at all. Even a completed job counts, since a project still marked running
    // never got its result saved.
    running_project("completed", completed);
    running_project("failed", failed);
    running_project("vanished", "00000000-0000-4000-8000-000000000000");
    running_project("no-job", std::nullopt);
    for (std::string id : {"completed", "failed", "vanished", "no-job"}) {
        auto p = stored(id);
        // Changes the caller's copy and saves it too; the last check in the loop compares the two.
        reconcile_clipper_status(*state, p);
        EXPECT_EQ(p.status, "error") << id;
        EXPECT_EQ(p.error, std::string(clipper_interrupted_message)) << id;
        EXPECT_FALSE(p.job_id) << id;
        EXPECT_EQ(p.stages[0].status, "failed") << id;
        EXPECT_EQ(p.stages[0].error, std::string(clipper_interrupted_message)) << id;
        EXPECT_EQ(p.stages[0].started_at, "2026-01-02T03:04:05.000Z") << id;
        // The start time is kept but no finish time is made up, as the moment the search stopped
        // is not known.
        EXPECT_FALSE(p.stages[0].finished_at) << id;
        // Only the running stage fails; stages that had not begun stay pending.
        EXPECT_EQ(p.stages[1].status, "pending") << id;
        EXPECT_EQ(stored(id), p) << id;
    }
    // The job rows stay as they were.
    EXPECT_EQ(jobs::get_job(*state, completed)->status, jobs::JobStatus::completed);
}

TEST_F(ClipperStoreTest, ASearchWithALiveJobOrNotRunningIsLeftAlone) {
    // Each of these statuses counts as alive, including a job that is still waiting to start.
    for (auto status : {jobs::JobStatus::queued, jobs::JobStatus::preparing, jobs::JobStatus::running}) {
        auto id = std::string("live-") + std::string(jobs::job_status_text(status));
        auto p = running_project(id, job_in(status));
        // Taken as raw bytes, so a repair that rewrote the record with any difference would show
        // up.
        auto before = file_text(root / id / "clipper.json");
        reconcile_clipper_status(*state, p);
        EXPECT_EQ(p, stored(id)) << id;
        EXPECT_EQ(p.status, "running") << id;
        EXPECT_EQ(file_text(root / id / "clipper.json"), before) << id;
    }
    // The job has ended here as well, but the project's own status decides first: unless it is
    // running, nothing changes and even the old job id stays.
    for (std::string status : {"done", "error", "idle"}) {
        auto p = new_project(status);
        p.status = status;
        p.job_id = job_in(jobs::JobStatus::completed);
        ASSERT_TRUE(save_clipper_project(*state, nullptr, p));
        auto copy = p;
        reconcile_clipper_status(*state, copy);
        EXPECT_EQ(copy, p) << status;
        EXPECT_EQ(stored(status), p) << status;
    }
}

TEST_F(ClipperStoreTest, ARecordTheJobSavedLastIsNotOverwritten) {
    // `stale` keeps saying running with this job id, while the record on disk moves on below.
    auto job = job_in(jobs::JobStatus::queued);
    auto stale = running_project("p1", job);
    // The job finishes after the caller read its copy: it saves "done" with its clips, then ends.
    auto finished = stale;
    finished.status = "done";
    finished.job_id.reset();
    finished.clips.push_back(Clip{.id = "c1", .start_word = 3, .end_word = 40});
    ASSERT_TRUE(save_clipper_project(*state, nullptr, finished));
    // Set after the save, in the order the job itself follows. From here on the stale copy looks
    // just like an interrupted search.
    jobs::set_job_status(*state, job, jobs::JobStatus::completed);
    // The repair has to look at the stored record again before it writes. Judging by the stale
    // copy alone, it would replace "done" and the found clip with an error.
    reconcile_clipper_status(*state, stale);
    // The caller's copy is brought up to the stored record, so it gets the clips as well.
    EXPECT_EQ(stale, finished);
    EXPECT_EQ(stored("p1"), finished);
}

TEST_F(ClipperStoreTest, TheListIsNewestFirstAndLeavesOutWhatDoesNotRead) {
    // Nothing has been saved yet, so a missing root folder gives an empty list and no failure.
    EXPECT_TRUE(clipper_list(*state).empty());
    for (auto [id, at] : {std::pair{"a", 100}, {"b", 300}, {"c", 200}})
        ASSERT_TRUE(save_clipper_project(*state, nullptr, new_project(id, at)));
    // Three things the list must step over without failing: a loose file, a folder without a
    // record and a record cut off in the middle.
    write_text(root / "stray.txt", "not a project");
    fs::create_directories(root / "empty-folder");
    write_text(root / "broken" / "clipper.json", "{\"id\": \"broken\"");
    auto running = running_project("gone", std::nullopt);
    // The helper saves with the default time of 100, the same as "a"; 50 puts this project clearly
    // last.
    running.created_at = 50;
    ASSERT_TRUE(save_clipper_project(*state, nullptr, running));

    auto listed = clipper_list(*state);
    std::vector<std::string> ids;
    for (const auto& p : listed) ids.push_back(p.id);
    // By falling time: 300, 200, 100, 50.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a", "gone"}));
    // Listing also repairs: the running project without a job comes back as an error, and the
    // check below shows that this was saved as well.
    EXPECT_EQ(listed[3].status, "error");
    EXPECT_EQ(stored("gone").status, "error");
}

TEST_F(ClipperStoreTest, EqualTimesKeepTheFolderOrder) {
    for (std::string id : {"x1", "x2", "x3", "x4"})
        ASSERT_TRUE(save_clipper_project(*state, nullptr, new_project(id, 7)));
    // The order in which a directory is read is not specified, so the expected ids are read from
    // the folder and not written out as x1 to x4. Sorting by time must therefore keep equal
    // entries in the order they were found.
    std::vector<std::string> folder_order;
    for (const auto& entry : fs::directory_iterator(root)) folder_order.push_back(entry.path().filename().string());
    std::vector<std::string> ids;
    for (const auto& p : clipper_list(*state)) ids.push_back(p.id);
    EXPECT_EQ(ids, folder_order);
}

TEST_F(ClipperStoreTest, DeleteRefusesRunningAndBrokenProjectsAndRemovesTheRest) {
    // The job has ended, so a repair would turn this project into an error and make it deletable.
    running_project("busy", job_in(jobs::JobStatus::completed));
    auto busy = clipper_delete(*state, "busy");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display(), "Clip search is running \u2013 cancel it first.");
    EXPECT_TRUE(fs::exists(root / "busy" / "clipper.json"));
    // The stored status counts: the delete does not repair it first.
    EXPECT_EQ(stored("busy").status, "running");

    // Valid JSON of the wrong shape, an array where an object belongs. A record that cannot be
    // read cannot show whether a search is running, so the folder is kept.
    write_text(root / "broken" / "clipper.json", "[\"broken\"]");
    auto broken = clipper_delete(*state, "broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Json);
    EXPECT_TRUE(fs::exists(root / "broken"));

    ASSERT_TRUE(save_clipper_project(*state, nullptr, new_project("old")));
    // A file besides the record, to show that the whole folder goes and not just `clipper.json`.
    write_text(root / "old" / "energy.json", "{\"lufs\": []}");
    ASSERT_TRUE(clipper_delete(*state, "old"));
    EXPECT_FALSE(fs::exists(root / "old"));
    // Deleting twice is an error, not a silent success: the second call finds no record.
    auto again = clipper_delete(*state, "old");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "NOT_FOUND: The clips project does not exist.");
}

}  // namespace
}  // namespace qb::clipper
