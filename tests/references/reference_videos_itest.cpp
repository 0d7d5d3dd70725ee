// The reference store, the command bodies behind the administrator check and the analysis's
// guards, on a real library database and real files in a test folder.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "db/db.hpp"
#include "jobs/jobs.hpp"
#include "references/reference_videos.hpp"
#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace qb::references {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own folder and library state, so rows and jobs from one test cannot show up
// in another. The tests call the command bodies directly and then read the store or the job list
// back to see what was really written.
class ReferenceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is a subfolder of the test folder, which leaves room beside it for
        // source files and clips that do not belong to the library.
        fs::create_directories(dir.path() / "data");
        made = test::make_test_state(dir.path() / "data");
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(made.state);
    }
    void TearDown() override {
        // The state is empty when SetUp failed, hence the check. Otherwise the queue is closed and
        // joined while the state and its folder still exist.
        if (made.state) made.state->job_queue.close_and_join();
    }
    AppState& state() { return *made.state; }

    // A plain file standing in for a video: the commands copy it and never read it.
    fs::path source(const std::string& name) {
        // The text carries the file's name, so a copy can be traced back to its own source. Asking
        // twice for the same name rewrites the same file.
        auto path = dir.path() / "sources" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "video bytes of " << name;
        return path;
    }

    // Saves a finished reference with a chosen timestamp, bypassing the copying and queueing of
    // add_references. EXPECT is used because ASSERT needs a function that returns nothing. Tests
    // that want another status change the returned record and save it again under the same id.
    Reference stored(std::string created_at, std::string title = "t") {
        Reference r;
        r.id = base::new_uuid();
        r.title = std::move(title);
        r.status = "done";
        r.created_at = std::move(created_at);
        EXPECT_TRUE(save_reference(state(), r));
        return r;
    }

    // Reads the jobs back from the state instead of trusting what a command returned, and keeps
    // those of the analysis kind in the order listed.
    std::vector<jobs::Job> analysis_jobs() {
        auto all = jobs::list_jobs(state());
        EXPECT_TRUE(all);
        std::vector<jobs::Job> out;
        for (auto& job : *all)
            if (job.kind == reference_analyze_job_kind) out.push_back(job);
        return out;
    }

    // Members are destroyed in reverse order, so the state goes before the folder that holds its
    // data. Swapping these two lines would turn that round.
    test::TempDir dir;
    test::TestState made;
};

TEST_F(ReferenceStoreTest, ListsNewestFirstStablyAndLeavesUnreadableRowsOut) {
    auto empty = list_stored_references(state());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto morning = stored("2025-03-01T08:00:00.000Z", "morning");
    // The two noon rows share one timestamp, so sorting by time alone cannot order them. They must
    // come out as they were saved, "same a" before "same b", although the other rows come out
    // newest first.
    auto same_a = stored("2025-03-01T12:00:00.000Z", "same a");
    auto same_b = stored("2025-03-01T12:00:00.000Z", "same b");
    auto evening = stored("2025-03-01T20:30:00.000Z", "evening");
    {
        // The inner braces give the connection back before the store is asked for its list.
        auto conn = state().db.lock();
        // Written straight to the table because save_reference could not produce it: "enabled" is
        // the number 1 where a boolean belongs.
        ASSERT_TRUE(db::kv_put(*conn, "ref:broken", "{\"id\":\"broken\",\"enabled\":1}"));
    }
    auto list = list_stored_references(state());
    ASSERT_TRUE(list);
    std::vector<std::string> titles;
    for (const auto& r : *list) titles.push_back(r.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"evening", "same a", "same b", "morning"}));

    // The list passes over the broken row, but asking for it by id must report why it cannot be
    // read. Column 26 is the digit 1: the text up to and including the colon after "enabled" takes
    // 25 characters.
    auto broken = load_reference(state(), "broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Other);
    EXPECT_EQ(broken.error().display(), "invalid type: integer `1`, expected a boolean at line 1 column 26");
    // An id without a row gives the NOT_FOUND text, which keeps it apart from a row that exists
    // but cannot be read.
    auto missing = load_reference(state(), base::new_uuid());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "NOT_FOUND: Reference video does not exist.");
    auto loaded = load_reference(state(), evening.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, evening);
}

TEST_F(ReferenceStoreTest, AddCopiesQueuesAndTakesAtMostThirtyPaths) {
    std::vector<std::string> paths = {source("Clip.Final.MOV").string(), source("clip").string()};
    // Two named files and 29 numbered ones make 31 paths, one more than the 30 that are taken. The
    // surplus is dropped without an error.
    for (int i = 0; i < 29; ++i) paths.push_back(source(fmt::format("v{}.webm", i)).string());
    // The three fields have different outer whitespace on purpose: the style id is kept exactly as
    // given, while the video type and the notes lose spaces, tabs and line feeds at both ends.
    RefInput input{" documentary ", "  explainer  ", "\tcalm cuts\n"};
    auto added = add_references(state(), paths, input);
    ASSERT_TRUE(added) << added.error().display();
    ASSERT_EQ(added->size(), 30u);

    const auto& first = (*added)[0];
    // Only the last extension is cut from the title, so "Clip.Final.MOV" becomes "Clip.Final" with
    // its capitals. The copy is always called "video" and takes the extension in lower case.
    EXPECT_EQ(first.title, "Clip.Final");
    EXPECT_EQ(fs::path(first.path), dir.path() / "data" / "references" / first.id / "video.mov");
    EXPECT_EQ(first.style_id, " documentary ");
    EXPECT_EQ(first.video_type, "explainer");
    EXPECT_EQ(first.edit_notes, "calm cuts");
    EXPECT_TRUE(first.enabled);
    EXPECT_EQ(first.status, "pending");
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(first.analysis);
    // The length of a timestamp such as 2025-03-01T08:00:00.000Z, with milliseconds and the
    // closing Z. One fixed width lets the texts sort in time order.
    EXPECT_EQ(first.created_at.size(), 24u);
    EXPECT_EQ(*base::read_file(first.path), "video bytes of Clip.Final.MOV");
    EXPECT_EQ((*added)[1].title, "clip");
    // A source without an extension is stored as mp4.
    EXPECT_EQ(fs::path((*added)[1].path).filename(), "video.mp4");
    // Nothing but the copy is left in a reference's folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(first.path).parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);

    auto jobs = analysis_jobs();
    ASSERT_EQ(jobs.size(), 30u);
    // Exactly one job may carry this title, so each reference gets a single analysis. The job is
    // tied to neither a project nor a media item.
    EXPECT_EQ(std::count_if(jobs.begin(), jobs.end(),
                            [](const jobs::Job& j) {
                                return j.title == "Reference analysis: Clip.Final" &&
                                       j.status == jobs::JobStatus::queued && !j.project_id && !j.media_id;
                            }),
              1);
    auto list = list_stored_references(state());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 30u);

    // An empty selection is an error, not a success with zero references.
    auto none = add_references(state(), {}, input);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "Select at least one video.");
}

TEST_F(ReferenceStoreTest, AFolderAsThirdPathFailsNamingItAndKeepsTheFirstTwo) {
    // The folder does exist, so a bare existence check would let it through. It is reported with
    // the same text as a file that is not there.
    auto folder = dir.path() / "sources" / "a folder";
    fs::create_directories(folder);
    std::vector<std::string> paths = {source("a.mp4").string(), source("b.mkv").string(), folder.string(),
                                      source("d.mp4").string()};
    // Paths are handled in order and the first failure ends the call. Nothing is rolled back:
    // a.mp4 and b.mkv keep their rows and queued jobs, and d.mp4 is never reached.
    auto added = add_references(state(), paths, {});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().display(), "NOT_FOUND: File does not exist: " + folder.string());
    auto list = list_stored_references(state());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(analysis_jobs().size(), 2u);

    auto missing = add_references(state(), {(dir.path() / "nowhere.mp4").string()}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(ReferenceStoreTest, UpdateAppliesOnlyKnownKeysOfTheRightType) {
    auto added = add_references(state(), {source("a.mp4").string()}, {});
    ASSERT_TRUE(added);
    auto id = added->front().id;

    // Trimming has to come before cutting. The 3000 letters left after trimming are cut to 2000,
    // all of them "n"; cutting first would spend two places on the leading spaces and leave 1998.
    std::string long_notes = "  " + std::string(2500, 'n') + std::string(500, 'e') + "  ";
    // The title has the wrong type and the status is not open to editing, so both are skipped
    // without failing the call, and the valid keys beside them still apply.
    auto updated = update_reference(state(), id,
                                    json{{"title", 42},
                                         {"editNotes", long_notes},
                                         {"videoType", "  " + std::string(130, 't')},
                                         {"styleId", " s "},
                                         {"enabled", false},
                                         {"status", "done"}});
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->title, "a");
    EXPECT_EQ(updated->edit_notes, std::string(2000, 'n'));
    EXPECT_EQ(updated->video_type, std::string(120, 't'));
    EXPECT_EQ(updated->style_id, " s ");
    EXPECT_FALSE(updated->enabled);
    EXPECT_EQ(updated->status, "pending");
    // The returned record must equal the stored one, so a caller can show it without loading it
    // again.
    EXPECT_EQ(*load_reference(state(), id), *updated);

    // Characters, not bytes: a title of two-byte letters keeps 120 of them.
    std::string wide;
    // The letter takes two bytes in UTF-8. 130 of them are 260 bytes, and the 120 that are kept
    // make 240; a limit counted in bytes would have left 60 letters.
    for (int i = 0; i < 130; ++i) wide += "\u010d";
    auto retitled = update_reference(state(), id, json{{"title", wide}});
    ASSERT_TRUE(retitled);
    EXPECT_EQ(retitled->title.size(), 240u);

    // A patch that is an array and not an object holds no keys to apply, so the record stays as it
    // was and the call succeeds.
    auto unchanged = update_reference(state(), id, json::array({"title", "x"}));
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, *retitled);
    // Even an empty patch looks the record up first, so an unknown id fails.
    EXPECT_EQ(update_reference(state(), base::new_uuid(), json::object()).error().display(),
              "NOT_FOUND: Reference video does not exist.");
}

TEST_F(ReferenceStoreTest, ReanalysisKeepsTheLastAnalysisUntilANewOneReplacesIt) {
    auto r = stored("2025-03-01T08:00:00.000Z", "old one");
    r.error = "earlier failure";
    r.analysis = RefAnalysis{};
    // A recognisable value that shows below whether this very analysis survived.
    r.analysis->cuts = 7;
    ASSERT_TRUE(save_reference(state(), r));
    // Queueing resets the status and clears the old error but leaves the analysis in place, so a
    // reference does not lose its lessons while it waits for the new run.
    auto job = reanalyze_reference(state(), r.id);
    ASSERT_TRUE(job) << job.error().display();
    EXPECT_EQ(job->kind, reference_analyze_job_kind);
    EXPECT_EQ(job->title, "Reference analysis: old one");
    auto again = load_reference(state(), r.id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, "pending");
    EXPECT_FALSE(again->error);
    ASSERT_TRUE(again->analysis);
    EXPECT_EQ(again->analysis->cuts, 7u);
    // The job's parameters name only the reference.
    auto conn = state().db.lock();
    auto statement = conn->prepare("SELECT params_json FROM jobs WHERE id = ?1");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind(1, job->id));
    ASSERT_TRUE(*statement->step());
    // Compares the whole object, so an additional key in the parameters would fail as well.
    EXPECT_EQ(json::parse(*statement->column_text(0)), (json{{"id", r.id}}));
}

TEST_F(ReferenceStoreTest, DeleteRefusesAnIdThatIsNoUuidBeforeTouchingAFile) {
    // "../x" inside "references" would be the data folder's own "x".
    auto outside = dir.path() / "data" / "x";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "mine";
    {
        auto conn = state().db.lock();
        // The row is planted under the bad id so that the refusal cannot be mistaken for a missing
        // record. It must still be there after the call.
        ASSERT_TRUE(db::kv_put(*conn, "ref:../x", R"({"id":"../x"})"));
    }
    auto refused = delete_reference(state(), "../x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Invalid reference video ID.");
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(load_reference(state(), "../x"));
}

TEST_F(ReferenceStoreTest, DeleteRemovesRowAndFolderCancelsTheQueuedAnalysisAndFailsTheSecondTime) {
    auto added = add_references(state(), {source("a.mp4").string(), source("b.mp4").string()}, {});
    ASSERT_TRUE(added);
    // This record outlives its row and folder, and is used further down to try writing it back.
    const auto& gone = (*added)[0];
    auto folder = fs::path(gone.path).parent_path();
    ASSERT_TRUE(fs::exists(folder));

    ASSERT_TRUE(delete_reference(state(), gone.id));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(load_reference(state(), gone.id));
    // The cancelled job stays in the list. The other reference's job must still be queued, which
    // shows that the deletion picks out its own job and not the whole kind.
    for (const auto& job : analysis_jobs()) {
        bool of_gone = job.title == "Reference analysis: a";
        EXPECT_EQ(job.status, of_gone ? jobs::JobStatus::cancelled : jobs::JobStatus::queued) << job.title;
    }
    EXPECT_TRUE(fs::exists((*added)[1].path));

    // The analysis job's writes never bring a deleted reference back.
    auto written_back = update_stored_reference(state(), gone);
    ASSERT_FALSE(written_back);
    EXPECT_EQ(written_back.error().kind(), ErrorKind::NotFound);
    EXPECT_FALSE(load_reference(state(), gone.id));

    auto second = delete_reference(state(), gone.id);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "NOT_FOUND: Reference video does not exist.");
}

TEST_F(ReferenceStoreTest, AtStartUnfinishedAnalysesBecomeFailedWithTheInterruption) {
    auto pending = stored("2025-03-01T08:00:00.000Z", "pending");
    auto analyzing = stored("2025-03-01T09:00:00.000Z", "analyzing");
    auto done = stored("2025-03-01T10:00:00.000Z", "done");
    // stored() has already saved all three as done. The two saves below overwrite their own rows,
    // since the ids stay the same.
    pending.status = "pending";
    analyzing.status = "analyzing";
    ASSERT_TRUE(save_reference(state(), pending));
    ASSERT_TRUE(save_reference(state(), analyzing));

    // Both unfinished states count as interrupted, whether the analysis was still waiting or
    // already running. The finished record must come back equal in every field.
    recover_interrupted_references(state());
    for (const auto& id : {pending.id, analyzing.id}) {
        auto r = load_reference(state(), id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, "failed");
        EXPECT_EQ(r->error, std::string(reference_interrupted_text));
    }
    EXPECT_EQ(*load_reference(state(), done.id), done);
}

// The job context of an analysis run outside the workers.
jobs::JobContext analysis_context(const std::shared_ptr<AppState>& state) {
    jobs::JobContext ctx;
    // A fresh id that belongs to no queued job. A test that runs a real job puts that job's id
    // here instead.
    ctx.job_id = base::new_uuid();
    ctx.state = state;
    ctx.cancel = std::make_shared<std::atomic<bool>>(false);
    return ctx;
}

TEST_F(ReferenceStoreTest, TheAnalysisRefusesShortAndPicturelessFilesAndNeverRemakesTheFolderOfADeletedReference) {
    // The lengths lie on both sides of the minimum: 2.9 seconds is refused, while 3.5 seconds gets
    // past the length check.
    auto short_clip = test::make_video(dir.path(), "short.mp4", {.duration_sec = 2.9});
    auto ok_clip = test::make_video(dir.path(), "ok.mp4", {.duration_sec = 3.5, .with_audio = false});
    auto tone = test::make_wav(dir.path(), "tone.wav", 4);
    ASSERT_TRUE(short_clip && ok_clip && tone);
    auto ctx = analysis_context(made.state);

    // Builds the record without saving it. To the store such a reference looks deleted, which is
    // what the third call below relies on.
    auto with_file = [&](const fs::path& file) {
        Reference r;
        r.id = base::new_uuid();
        r.path = file.string();
        r.status = "analyzing";
        return r;
    };
    auto too_short = analyze_reference_video(ctx, with_file(*short_clip));
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().display(), "The video is too short to analyse.");
    auto no_picture = analyze_reference_video(ctx, with_file(*tone));
    ASSERT_FALSE(no_picture);
    EXPECT_EQ(no_picture.error().display(), "The file contains no picture.");

    // Measured fully, but its record is gone by the time the sheets would be drawn.
    auto deleted = with_file(*ok_clip);
    auto result = analyze_reference_video(ctx, deleted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "NOT_FOUND: Reference video does not exist.");
    // Drawing the sheets would create this folder, and with no record left nothing would ever
    // remove it through delete_reference.
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "references" / deleted.id));

    // A raised cancel flag stops the analysis before it draws anything.
    ASSERT_TRUE(save_reference(state(), deleted));
    ctx.cancel->store(true);
    auto cancelled = analyze_reference_video(ctx, deleted);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "references" / deleted.id));
}

TEST_F(ReferenceStoreTest, TheJobRecordsACancelledAnalysisAsPendingAndAFailedOneAsFailed) {
    auto short_clip = test::make_video(dir.path(), "short.mp4", {.duration_sec = 2});
    ASSERT_TRUE(short_clip);
    Reference r = stored("2025-03-01T08:00:00.000Z", "short");
    r.path = short_clip->string();
    ASSERT_TRUE(save_reference(state(), r));
    // Queues a real job, which is then run by hand below instead of by a worker.
    auto job = queue_reference_analysis(state(), r);
    ASSERT_TRUE(job);
    auto ctx = analysis_context(made.state);
    // The context must name the queued job, because analysis_context filled in an unrelated id.
    ctx.job_id = job->id;

    // A failure leaves by two ways: the error is returned to the caller, and its text is kept in
    // the record with the status "failed".
    auto failed = run_reference_analyze_job(ctx, *job);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "The video is too short to analyse.");
    auto after = load_reference(state(), r.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, "failed");
    EXPECT_EQ(after->error, "The video is too short to analyse.");

    auto long_enough = test::make_video(dir.path(), "long.mp4", {.duration_sec = 3.5});
    ASSERT_TRUE(long_enough);
    // The job's parameters hold only the reference's id, so the new path has to be saved in the
    // record. This clip is long enough, which leaves the flag as the only reason to stop.
    after->path = long_enough->string();
    ASSERT_TRUE(save_reference(state(), *after));
    ctx.cancel->store(true);
    auto cancelled = run_reference_analyze_job(ctx, *job);
    ASSERT_FALSE(cancelled);
    after = load_reference(state(), r.id);
    ASSERT_TRUE(after);
    // A cancelled run goes back to pending and not to failed, but the reason is still recorded as
    // the error text.
    EXPECT_EQ(after->status, "pending");
    EXPECT_EQ(after->error, "Cancelled by user");
}

}  // namespace
}  // namespace qb::references
