// The library's commands on a real database and real files: path checks, duplicates, files
// that go missing and come back, relink, remove, project delete and a half-done import.
#include <fmt/format.h>

#include "media_fixture.hpp"
#include "support/log_capture.hpp"

namespace qb::media {
namespace {

using test::MediaTest;

constexpr std::string_view dash = "\xE2\x80\x93";

std::int64_t count_rows(AppState& state, const std::string& sql_text) {
    auto conn = state.db.lock();
    auto statement = conn->prepare(sql_text);
    EXPECT_TRUE(statement);
    if (!statement) return -1;
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    auto count = statement->column_int64(0);
    return count ? *count : -1;
}

TEST_F(MediaTest, PathChecksRefuseWhatCannotBeImported) {
    auto video = user_copy(tiny->video, "clip.mp4");
    auto capitals = user_copy(tiny->video, "LOUD.MP4");
    auto double_ext = user_copy(tiny->video, "clip.mp4.txt");
    auto dot_only = user_copy(tiny->video, ".mp4");
    auto no_ext = user_copy(tiny->video, "clip");
    auto folder = user_dir() / "folder.mp4";
    std::filesystem::create_directories(folder);
    auto link = user_dir() / "link.mov";
    std::filesystem::create_symlink(video, link);

    struct Case {
        std::string path;
        std::string expected;  // the canonical text, or the display text of the refusal
        bool accepted;
    };
    const std::vector<Case> cases = {
        {video.string(), test::canonical_text(video), true},
        {capitals.string(), test::canonical_text(capitals), true},
        {(user_dir() / "." / "clip.mp4").string(), test::canonical_text(video), true},
        // A link is recorded as the file it leads to; its own name decided acceptance.
        {link.string(), test::canonical_text(video), true},
        {"clip.mp4", "Path must be absolute: clip.mp4", false},
        {(user_dir() / "nowhere.mp4").string(),
         "NOT_FOUND: File does not exist: " + (user_dir() / "nowhere.mp4").string(), false},
        {folder.string(), "Not a file: " + folder.string(), false},
        {double_ext.string(), "Unsupported format .txt: " + double_ext.string(), false},
        {dot_only.string(), "Unsupported format .: " + dot_only.string(), false},
        {no_ext.string(), "Unsupported format .: " + no_ext.string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto checked = validate_media_path(c.path);
        ASSERT_EQ(bool(checked), c.accepted) << (checked ? *checked : checked.error().display());
        EXPECT_EQ(checked ? *checked : checked.error().display(), c.expected);
    }
}

TEST_F(MediaTest, ImportSkipsRefusedPathsAndFailsWhenAllAreRefused) {
    auto project = new_project();
    auto folder = user_dir() / "folder";
    std::filesystem::create_directories(folder);
    auto video = user_copy(tiny->video, "clip.mp4");
    auto nowhere = (user_dir() / "nowhere.wav").string();

    {
        test::LogCapture log;
        auto items = import(project, {folder.string(), video.string()});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].path, test::canonical_text(video));
        EXPECT_NE(log.text().find("[quillbay_lib::media][WARN] Import skipped: Not a file: " + folder.string()),
                  std::string::npos)
            << log.text();
    }

    auto refused = import_media(*state, project, {nowhere, folder.string()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(refused.error().display(),
              "NOT_FOUND: File does not exist: " + nowhere + "\nNot a file: " + folder.string());

    auto unknown = import_media(*state, "no-such-project", {video.string()});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "NOT_FOUND: Project does not exist.");
}

TEST_F(MediaTest, AnEmptyImportChangesNothing) {
    auto project = new_project();
    auto before = projects::load_project(*state, project);
    ASSERT_TRUE(before);
    auto items = import(project, {});
    EXPECT_TRUE(items.empty());
    auto after = projects::load_project(*state, project);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->updated_at, before->updated_at);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(MediaTest, ImportingAFileTheProjectHoldsAnswersTheExistingItem) {
    auto project = new_project();
    auto other = new_project("Other");
    auto video = user_copy(tiny->video, "clip.mp4");

    auto first = import(project, {video.string(), video.string()});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].id, first[1].id);

    // Another spelling of the same file while its import job waits: still the same item, and
    // no second job.
    auto again = import(project, {(user_dir() / "." / "clip.mp4").string()});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, first[0].id);
    EXPECT_EQ(again[0].status, MediaStatus::pending);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM media"), 1);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM jobs"), 1);

    // Once that import has ended without making the item ready (failed, cancelled, cut off or
    // the file gone), importing the file again starts a new import of the same item; a ready
    // item, or one of a status this version does not know, is answered as it is.
    struct Case {
        std::string status;
        bool imports_again;
    };
    int expected_jobs = 1;
    for (const auto& c : {Case{"error", true}, Case{"missing", true}, Case{"pending", true}, Case{"ready", false},
                          Case{"archived", false}}) {
        SCOPED_TRACE(c.status);
        sql("UPDATE jobs SET status = 'failed'");
        sql(fmt::format("UPDATE media SET status = '{}', error = 'x' WHERE id = '{}'", c.status, first[0].id));
        auto repeat = import(project, {video.string()});
        ASSERT_EQ(repeat.size(), 1u);
        EXPECT_EQ(repeat[0].id, first[0].id);
        if (c.imports_again) ++expected_jobs;
        EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM jobs"), expected_jobs);
        EXPECT_EQ(repeat[0].status == MediaStatus::pending && !repeat[0].error, c.imports_again);
    }
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM media"), 1);

    sink->clear();
    auto elsewhere = import(other, {video.string()});
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_NE(elsewhere[0].id, first[0].id);
    EXPECT_EQ(elsewhere[0].project_id, other);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM jobs"), expected_jobs + 1);

    // import_media answers a new file with its item and sends only the job.
    for (const auto& e : sink->events()) EXPECT_EQ(e.name, "job://update");
}

TEST_F(MediaTest, ImportMovesTheProjectToTheTop) {
    auto first = new_project("First");
    auto second = new_project("Second");
    // Stamps have milliseconds; older ones keep the two creations and the import apart.
    sql(fmt::format("UPDATE projects SET updated_at = '2025-01-01T00:00:00.000Z' WHERE id = '{}'", first));
    sql(fmt::format("UPDATE projects SET updated_at = '2025-01-02T00:00:00.000Z' WHERE id = '{}'", second));
    auto listed = projects::list_projects(*state);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->front().id, second);
    import(first, {user_copy(tiny->wav, "tone.wav").string()});
    listed = projects::list_projects(*state);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->front().id, first);
    EXPECT_EQ(listed->front().media_count, 1);
}

TEST_F(MediaTest, AHalfDoneImportReportsWhatWentInAndWhatDidNot) {
    auto project = new_project();
    auto one = user_copy(tiny->wav, "one.wav");
    auto two = user_copy(tiny->wav, "two.wav");
    auto three = user_copy(tiny->wav, "three.wav");
    auto folder = user_dir() / "folder";
    std::filesystem::create_directories(folder);
    // The database refuses the second file, as a full disk would.
    sql("CREATE TRIGGER refuse_two BEFORE INSERT ON media WHEN NEW.file_name = 'two.wav' "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");

    auto result = import_media(*state, project, {one.string(), folder.string(), two.string(), three.string()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Db);
    EXPECT_EQ(result.error().display(), fmt::format("Database: database or disk is full\n"
                                                    "Imported: {}\n"
                                                    "Not imported: {}\n"
                                                    "Not imported: {}\n"
                                                    "Skipped: Not a file: {}",
                                                    test::canonical_text(one), test::canonical_text(two),
                                                    test::canonical_text(three), folder.string()));

    // What the report calls imported is there with its job; the rest is not.
    auto items = list_media(*state, project);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].file_name, "one.wav");
    EXPECT_EQ(jobs_of((*items)[0].id).size(), 1u);
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM jobs"), 1);

    // A failure on the very first file is that failure alone.
    auto alone = import_media(*state, project, {two.string()});
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().display(), "Database: database or disk is full");
}

// On a full disk the media row may still fit while its job no longer does, and then the clean-up
// that would take the row back fails as well. The row and its job go in together or not at all,
// so no item is left "pending" with nothing to work on it.
TEST_F(MediaTest, AnImportWhoseJobCannotBeWrittenLeavesNoPendingItem) {
    auto project = new_project();
    auto fresh = user_copy(tiny->wav, "fresh.wav");
    auto again = user_copy(tiny->wav, "again.wav");
    auto failed = import(project, {again.string()});
    ASSERT_EQ(failed.size(), 1u);
    sql(fmt::format("UPDATE media SET status = 'error', error = 'Probe failed' WHERE id = '{}'", failed[0].id));
    sql("DELETE FROM jobs");
    sql("CREATE TRIGGER full_jobs BEFORE INSERT ON jobs "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
        "CREATE TRIGGER full_media BEFORE DELETE ON media "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");

    auto result = import_media(*state, project, {fresh.string()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Database: database or disk is full");
    // Importing an item whose import failed starts it again; without a job it keeps its error.
    auto restarted = import_media(*state, project, {again.string()});
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error().display(), "Database: database or disk is full");

    auto items = list_media(*state, project);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].file_name, "again.wav");
    EXPECT_EQ((*items)[0].status, media::MediaStatus::error);
    EXPECT_EQ((*items)[0].error, "Probe failed");
    EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(MediaTest, AFileThatGoesMissingAndComesBack) {
    start_workers();
    auto project = new_project();
    auto file = user_copy(tiny->video, "clip.mp4");
    auto moved = user_dir() / "elsewhere.mp4";
    auto ready = import_and_wait(project, file);
    ASSERT_EQ(ready.status, MediaStatus::ready);
    sink->clear();

    std::filesystem::rename(file, moved);
    auto listed = list_media(*state, project);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].status, MediaStatus::missing);
    EXPECT_EQ((*listed)[0].error, fmt::format("File not found {} moved or deleted?", dash));
    EXPECT_EQ(item(ready.id).status, MediaStatus::missing);  // stored, not only answered

    std::filesystem::rename(moved, file);
    listed = check_media(*state, project);
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0].status, MediaStatus::ready);
    EXPECT_EQ((*listed)[0].error, std::nullopt);
    EXPECT_EQ(item(ready.id).status, MediaStatus::ready);

    // A folder where the file was counts as missing too.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    listed = list_media(*state, project);
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0].status, MediaStatus::missing);

    // Listing sends nothing and starts nothing.
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(jobs_of(ready.id).size(), 1u);
}

// A row written by a later version (or by hand) with a status this one does not know.
TEST_F(MediaTest, AnUnknownStatusIsListedAsItsTextAndKept) {
    auto project = new_project();
    auto file = user_copy(tiny->wav, "tone.wav");
    auto items = import(project, {file.string()});
    ASSERT_EQ(items.size(), 1u);
    sql(fmt::format("UPDATE media SET status = 'archived' WHERE id = '{}'", items[0].id));
    // Gone from its place, it is still not guessed to be missing.
    std::filesystem::remove(file);
    auto listed = list_media(*state, project);
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].status, MediaStatus::unknown);
    EXPECT_EQ(media_item_to_json((*listed)[0])["status"], "archived");
    EXPECT_EQ(item(items[0].id).unknown_status, "archived");
    ASSERT_TRUE(remove_media(*state, items[0].id));
}

TEST_F(MediaTest, AFileBackBeforeItWasProbedAsksForRelink) {
    start_held_workers();
    auto project = new_project();
    auto file = user_copy(tiny->wav, "tone.wav");
    auto moved = user_dir() / "away.wav";
    auto items = import(project, {file.string()});
    ASSERT_EQ(items.size(), 1u);
    const auto id = items[0].id;

    std::filesystem::rename(file, moved);
    ASSERT_TRUE(list_media(*state, project));
    std::filesystem::rename(moved, file);
    auto listed = list_media(*state, project);
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)[0].status, MediaStatus::error);
    EXPECT_EQ((*listed)[0].error, fmt::format("The file is back but not loaded yet {} try Relink.", dash));

    // Relinking to the same path starts a new import, which the workers then finish.
    sink->clear();
    auto relinked = relink_media(*state, id, file.string());
    ASSERT_TRUE(relinked) << relinked.error().display();
    EXPECT_EQ(relinked->status, MediaStatus::pending);
    EXPECT_EQ(relinked->error, std::nullopt);
    auto runs = jobs_of(id);
    ASSERT_EQ(runs.size(), 2u);
    // Both jobs can carry the same time stamp, so the relink job is found by its title.
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const auto& run) { return run.title == "Relink: tone.wav"; }),
              1);
    auto names = sink->events();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "job://update");
    EXPECT_EQ(names[1].name, "media://update");
    EXPECT_EQ(nlohmann::json::parse(names[1].payload_json),
              nlohmann::json::parse(media_item_to_json(*relinked).dump()));

    // The first job, run only now, finds the file too; the second one finishes the import.
    release_workers();
    wait_finished(runs[0].id);
    wait_finished(runs[1].id);
    EXPECT_EQ(item(id).status, MediaStatus::ready);
}

TEST_F(MediaTest, RelinkPointsAnItemAtAnotherFile) {
    start_workers();
    auto project = new_project();
    auto video = user_copy(tiny->video, "clip.mp4");
    auto ready = import_and_wait(project, video);
    ASSERT_TRUE(ready.thumbnail_path);
    auto sound = user_copy(tiny->wav, "tone.wav");
    auto other = import_and_wait(project, user_copy(tiny->wav, "other.wav"));

    // Refusals leave the item as it was.
    for (auto bad : {std::string("relative.wav"), (user_dir() / "nowhere.wav").string()}) {
        EXPECT_FALSE(relink_media(*state, ready.id, bad));
        EXPECT_EQ(item(ready.id), ready);
    }
    auto unknown = relink_media(*state, "no-such-item", sound.string());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "NOT_FOUND: Media item does not exist.");

    auto relinked = relink_media(*state, ready.id, sound.string());
    ASSERT_TRUE(relinked) << relinked.error().display();
    EXPECT_EQ(relinked->path, test::canonical_text(sound));
    EXPECT_EQ(relinked->file_name, "tone.wav");
    EXPECT_EQ(relinked->status, MediaStatus::pending);
    EXPECT_EQ(relinked->duration_sec, ready.duration_sec);  // kept until the new job writes
    auto runs = jobs_of(ready.id);
    ASSERT_EQ(runs.size(), 2u);
    auto run = wait_finished(runs[1].id);
    EXPECT_EQ(run.status, jobs::JobStatus::completed) << run.error.value_or("");
    // Opened to the page once its probe read it.
    EXPECT_TRUE(allow_recorder->has(relinked->path));

    // Now a sound file: its old video's still no longer stands for it.
    auto after = item(ready.id);
    EXPECT_EQ(after.status, MediaStatus::ready);
    EXPECT_EQ(after.video_streams, 0);
    EXPECT_EQ(after.width, std::nullopt);
    EXPECT_EQ(after.thumbnail_path, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(*ready.thumbnail_path));
    EXPECT_TRUE(std::filesystem::exists(video));

    // A path that another item of the project has is accepted.
    auto shared = relink_media(*state, other.id, sound.string());
    ASSERT_TRUE(shared) << shared.error().display();
    EXPECT_EQ(shared->path, after.path);
}

TEST_F(MediaTest, RemoveDeletesTheRowAndOnlyTheLibrarysOwnThumbnail) {
    start_workers();
    auto project = new_project();
    auto video = user_copy(tiny->video, "clip.mp4");
    auto ready = import_and_wait(project, video);
    ASSERT_TRUE(ready.thumbnail_path);
    sql(fmt::format("UPDATE projects SET updated_at = '2025-01-01T00:00:00.000Z' WHERE id = '{}'", project));
    auto before = projects::load_project(*state, project);
    ASSERT_TRUE(before);
    sink->clear();

    ASSERT_TRUE(remove_media(*state, ready.id));
    EXPECT_EQ(load_media(*state, ready.id).error().display(), "NOT_FOUND: Media item does not exist.");
    EXPECT_FALSE(std::filesystem::exists(*ready.thumbnail_path));
    EXPECT_TRUE(std::filesystem::exists(video));
    EXPECT_EQ(jobs_of(ready.id).size(), 1u);  // the job's row stays
    EXPECT_TRUE(sink->events().empty());
    auto after = projects::load_project(*state, project);
    ASSERT_TRUE(after);
    EXPECT_GT(after->updated_at, before->updated_at);
    EXPECT_EQ(after->media_count, 0);

    // A thumbnail the row names outside the data folder, even one reached through it, stays.
    auto second = import_and_wait(project, user_copy(tiny->wav, "tone.wav"));
    auto outside = user_copy(tiny->wav, "picture.jpg");
    auto through = state->thumbs_dir / ".." / ".." / "user" / "picture.jpg";
    for (const auto& thumb : {outside, through}) {
        SCOPED_TRACE(thumb.string());
        auto again = import_and_wait(project, user_copy(tiny->wav, "again.wav"));
        sql(fmt::format("UPDATE media SET thumbnail_path = '{}' WHERE id = '{}'", thumb.string(), again.id));
        ASSERT_TRUE(remove_media(*state, again.id));
        EXPECT_TRUE(std::filesystem::exists(outside));
    }
    EXPECT_EQ(remove_media(*state, "no-such-item").error().display(), "NOT_FOUND: Media item does not exist.");
    EXPECT_EQ(item(second.id).status, MediaStatus::ready);
}

TEST_F(MediaTest, DeletingAProjectTakesItsItemsAndOwnThumbnailsOnly) {
    start_workers();
    auto project = new_project();
    auto kept = new_project("Kept");
    auto video = user_copy(tiny->video, "clip.mp4");
    auto ready = import_and_wait(project, video);
    ASSERT_TRUE(ready.thumbnail_path);
    auto sound = import_and_wait(project, user_copy(tiny->wav, "tone.wav"));
    auto outside = user_copy(tiny->wav, "cover.jpg");
    sql(fmt::format("UPDATE media SET thumbnail_path = '{}' WHERE id = '{}'", outside.string(), sound.id));
    auto other = import_and_wait(kept, video);
    ASSERT_TRUE(other.thumbnail_path);

    ASSERT_TRUE(projects::delete_project(*state, project));
    EXPECT_EQ(count_rows(*state, fmt::format("SELECT COUNT(*) FROM media WHERE project_id = '{}'", project)), 0);
    EXPECT_FALSE(std::filesystem::exists(*ready.thumbnail_path));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(video));
    EXPECT_TRUE(std::filesystem::exists(*other.thumbnail_path));
    EXPECT_EQ(item(other.id).status, MediaStatus::ready);
    EXPECT_EQ(jobs_of(ready.id).size(), 1u);
    EXPECT_EQ(projects::delete_project(*state, project).error().display(), "NOT_FOUND: Project does not exist.");
}

TEST_F(MediaTest, TheLibrarysFilesAreOpenedToThePage) {
    start_workers();
    auto project = new_project();
    auto ready = import_and_wait(project, user_copy(tiny->video, "clip.mp4"));
    auto sound = import_and_wait(project, user_copy(tiny->wav, "tone.wav"));
    ASSERT_TRUE(ready.thumbnail_path);

    // At the next start the list is empty again and is filled from every row.
    auto fresh = std::make_shared<test::AllowRecorder>();
    set_asset_scope_allow([fresh](const std::filesystem::path& file) { return fresh->allow(file); });
    allow_library_media_files(*state);
    EXPECT_EQ(fresh->allowed(), (std::vector<std::string>{ready.path, *ready.thumbnail_path, sound.path}));

    // A row an older version stored for a file that is no media (its ".mp4" stood behind a NUL
    // byte) stays closed.
    {
        auto conn = state->db.lock();
        auto statement = conn->prepare("UPDATE media SET path = '/etc/passwd' WHERE id = ?1");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind(1, sound.id));
        ASSERT_TRUE(statement->run());
    }
    auto after = std::make_shared<test::AllowRecorder>();
    set_asset_scope_allow([after](const std::filesystem::path& file) { return after->allow(file); });
    allow_library_media_files(*state);
    EXPECT_EQ(after->allowed(), (std::vector<std::string>{ready.path, *ready.thumbnail_path}));
    set_asset_scope_allow([fresh](const std::filesystem::path& file) { return fresh->allow(file); });

    // A refusal, or no shell at all, is a warning; the import goes on.
    test::LogCapture log;
    fresh->refuse_under(test::canonical_text(user_dir()));
    auto refused = import_and_wait(project, user_copy(tiny->wav, "refused.wav"));
    EXPECT_EQ(refused.status, MediaStatus::ready);
    EXPECT_NE(log.text().find(fmt::format(
                  "[quillbay_lib::media][WARN] asset scope allow failed for {}: outside every scope", refused.path)),
              std::string::npos)
        << log.text();
    set_asset_scope_allow({});
    allow_in_asset_scope("/some/file.mp4");
    EXPECT_NE(log.text().find("asset scope allow failed for /some/file.mp4: "), std::string::npos);
}

}  // namespace
}  // namespace qb::media
