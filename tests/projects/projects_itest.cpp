// The project store on a real database: summaries computed from media rows, the order of the
// list, and deletion that only ever removes the application's own files.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/db.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace qb::projects {
namespace {

// Each test gets a fresh fixture, and so its own folder, database file and AppState. Rows and
// files left by one test cannot reach another.
class ProjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the data folder as well as thumbs, which has to happen before the database file
        // is opened inside it.
        std::filesystem::create_directories(data_dir() / "thumbs");
        auto conn = db::open_library_db(data_dir() / "library.db");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null state.
        ASSERT_TRUE(conn) << conn.error().display();
        AppFolders folders{data_dir(), data_dir() / "thumbs", data_dir() / "bin", data_dir() / "logs", std::nullopt};
        // The connection moves into the state here. From now on the helpers reach it through
        // state->db.lock(), the same database that the project functions use.
        state = std::make_shared<AppState>(std::move(folders), std::move(*conn));
    }

    // The data folder sits one level below the temporary root, which leaves room beside it for
    // files that count as outside.
    std::filesystem::path data_dir() const { return dir.path() / "data"; }

    // ASSERT_* needs a function returning void, so a failure is recorded with EXPECT_TRUE and an
    // empty summary is returned for the test to carry on with.
    ProjectSummary create(const std::string& name) {
        auto project = create_project(*state, name);
        EXPECT_TRUE(project) << project.error().display();
        return project ? *project : ProjectSummary{};
    }

    // Adds a media row directly, as the library would have stored it.
    void add_media(const std::string& project_id, const std::string& id, const std::string& created_at,
                   const std::string& duration_sql, const std::string& thumbnail_sql) {
        auto conn = state->db.lock();
        // duration_sql and thumbnail_sql go in as SQL expressions, so the caller passes NULL bare
        // and a path with its own single quotes. The other values are quoted here and must not
        // contain a quote themselves.
        auto done = conn->exec(fmt::format(
            "INSERT INTO media (id, project_id, path, file_name, status, duration_sec, thumbnail_path, created_at) "
            "VALUES ('{}', '{}', '/u/{}.mp4', '{}.mp4', 'ready', {}, {}, '{}')",
            id, project_id, id, id, duration_sql, thumbnail_sql, created_at));
        ASSERT_TRUE(done) << done.error().display();
    }

    // A failed statement marks the test as failed, but the fatal assertion leaves only this
    // helper; the calling test continues.
    void sql(const std::string& text) {
        auto conn = state->db.lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done) << done.error().display();
    }

    // Declared before state, so it is destroyed after it: the fixture lets go of the database
    // before the folder that holds it.
    test::TempDir dir;
    std::shared_ptr<AppState> state;
};

TEST_F(ProjectsTest, ANewProjectIsEmptyAndLogged) {
    // Has to exist before the project is created, since the log line checked below is written
    // during that call.
    test::LogCapture log;
    auto project = create("  Summer trip  ");
    EXPECT_EQ(project.name, "Summer trip");
    EXPECT_EQ(project.id.size(), 36u);
    EXPECT_EQ(project.created_at, project.updated_at);
    EXPECT_EQ(project.media_count, 0);
    EXPECT_EQ(project.total_duration_sec, 0);
    EXPECT_EQ(project.cover_thumbnail, std::nullopt);
    EXPECT_NE(log.text().find("[quillbay_lib::projects][INFO] Created project " + project.id), std::string::npos);

    // Names need not be unique; a refused name stores nothing.
    create("Summer trip");
    EXPECT_EQ(create_project(*state, " \t ").error().display(), "Project name must not be empty.");
    auto all = list_projects(*state);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    // Compares the whole summary, so what creation returned must equal what a later read computes
    // from the database.
    EXPECT_EQ(get_project(*state, project.id), project);
}

TEST_F(ProjectsTest, TheSummaryIsComputedFromTheMediaRows) {
    auto project = create("Trip");
    auto other = create("Other");
    // No durations yet: every row counts, the length is 0.
    add_media(project.id, "a", "2025-01-01T00:00:01.000Z", "NULL", "NULL");
    add_media(project.id, "b", "2025-01-01T00:00:02.000Z", "NULL", "NULL");
    auto summary = load_project(*state, project.id);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->media_count, 2);
    EXPECT_EQ(summary->total_duration_sec, 0);
    EXPECT_EQ(summary->cover_thumbnail, std::nullopt);

    // The cover is the thumbnail of the item added first among those that have one.
    add_media(project.id, "c", "2025-01-01T00:00:04.000Z", "2.5", "'/t/c.jpg'");
    // Added after "c" but stamped one second earlier, so the cover must follow created_at and not
    // the order of insertion. "a" and "b" are older still, but have no thumbnail to offer.
    add_media(project.id, "d", "2025-01-01T00:00:03.000Z", "10", "'/t/d.jpg'");
    // The oldest stamp of all, in the other project. If its row leaked in, the length would be
    // 111.5 instead of 2.5 + 10 = 12.5 and the cover would be /t/e.jpg.
    add_media(other.id, "e", "2025-01-01T00:00:00.000Z", "99", "'/t/e.jpg'");
    summary = load_project(*state, project.id);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->media_count, 4);
    EXPECT_DOUBLE_EQ(summary->total_duration_sec, 12.5);
    EXPECT_EQ(summary->cover_thumbnail, "/t/d.jpg");
}

TEST_F(ProjectsTest, TheListShowsTheLastChangedFirst) {
    auto first = create("First");
    auto second = create("Second");
    auto third = create("Third");
    // Fixed stamps are needed because three quick creations could share a millisecond. Days 1, 3
    // and 2 give the order second, third, first, which is neither the order of creation nor its
    // reverse.
    sql(fmt::format("UPDATE projects SET updated_at = '2025-01-0{}T00:00:00.000Z' WHERE id = '{}'", 1, first.id));
    sql(fmt::format("UPDATE projects SET updated_at = '2025-01-0{}T00:00:00.000Z' WHERE id = '{}'", 3, second.id));
    sql(fmt::format("UPDATE projects SET updated_at = '2025-01-0{}T00:00:00.000Z' WHERE id = '{}'", 2, third.id));
    // Reads the list anew on each call, so every check sees the effect of the step just before it.
    auto ids = [&] {
        std::vector<std::string> out;
        auto all = list_projects(*state);
        EXPECT_TRUE(all);
        if (all)
            for (const auto& p : *all) out.push_back(p.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{second.id, third.id, first.id}));

    // Renaming also stamps the project with the current time, which takes it from the last place
    // to the first.
    auto renamed = rename_project(*state, first.id, "  First again ");
    ASSERT_TRUE(renamed) << renamed.error().display();
    EXPECT_EQ(renamed->name, "First again");
    EXPECT_EQ(ids().front(), first.id);

    // Stamps have milliseconds: put the renamed one back so the touch below cannot tie with it.
    sql(fmt::format("UPDATE projects SET updated_at = '2025-01-04T00:00:00.000Z' WHERE id = '{}'", first.id));
    // Only the stamp matters here: "third" goes from day 2 to the current time and so passes
    // "first" at day 4.
    touch_project(*state, third.id);
    EXPECT_EQ(ids().front(), third.id);
    touch_project(*state, "no-such-project");  // changes nothing, reports nothing
    EXPECT_EQ(ids().size(), 3u);
}

TEST_F(ProjectsTest, UnknownIdsAndBadNames) {
    auto project = create("Trip");
    // A missing project is displayed with its kind in front, while a refused name shows the bare
    // message.
    const std::string missing = "NOT_FOUND: Project does not exist.";
    EXPECT_EQ(get_project(*state, "nope").error().display(), missing);
    EXPECT_EQ(rename_project(*state, "nope", "Name").error().display(), missing);
    EXPECT_EQ(delete_project(*state, "nope").error().display(), missing);
    // The name is checked before the id is looked at.
    EXPECT_EQ(rename_project(*state, "nope", "   ").error().display(), "Project name must not be empty.");
    EXPECT_EQ(rename_project(*state, project.id, std::string(121, 'x')).error().display(),
              "Project name is too long (max 120 characters).");
    // Neither the refused renames nor the calls with an unknown id may alter the stored name.
    EXPECT_EQ(get_project(*state, project.id)->name, "Trip");
}

TEST_F(ProjectsTest, ARowOfTheWrongTypeFailsTheRead) {
    auto project = create("Trip");
    // X'00' is a blob literal. SQLite does not convert blobs to the type of the column, so the
    // name comes back as something other than text.
    sql(fmt::format("UPDATE projects SET name = X'00' WHERE id = '{}'", project.id));
    auto read = load_project(*state, project.id);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Db);
    // One unreadable row fails the whole list; it is not skipped.
    ASSERT_FALSE(list_projects(*state));
}

TEST_F(ProjectsTest, DeleteRemovesRowsAndOnlyThumbnailsInsideTheDataFolder) {
    test::LogCapture log;
    auto project = create("Trip");
    auto kept = create("Kept");
    auto own = data_dir() / "thumbs" / "a.jpg";
    auto outside = dir.path() / "outside.jpg";
    auto sibling_dir = dir.path() / "data-old";
    std::filesystem::create_directories(sibling_dir);
    auto sibling = sibling_dir / "s.jpg";  // its path text begins with the data folder's
    auto link_target = dir.path() / "linked.jpg";
    auto link = data_dir() / "thumbs" / "link.jpg";
    for (const auto& file : {own, outside, sibling, link_target}) std::ofstream(file).put('x');
    // The link lies in thumbs but resolves to linked.jpg beside the data folder, so judging by the
    // unresolved path would take it for an own file.
    std::filesystem::create_symlink(link_target, link);
    // Begins with the data folder's path, yet the two ".." steps climb from thumbs to data and
    // then to the temporary root, ending at the same outside.jpg.
    auto through = data_dir() / "thumbs" / ".." / ".." / "outside.jpg";

    // Of the seven thumbnails, only this one is a regular file inside the data folder. The others
    // are outside by path or through a link, the data folder itself, or a file that does not
    // exist.
    add_media(project.id, "a", "2025-01-01T00:00:01.000Z", "1", fmt::format("'{}'", own.string()));
    add_media(project.id, "b", "2025-01-01T00:00:02.000Z", "1", fmt::format("'{}'", outside.string()));
    add_media(project.id, "c", "2025-01-01T00:00:03.000Z", "1", fmt::format("'{}'", sibling.string()));
    add_media(project.id, "d", "2025-01-01T00:00:04.000Z", "1", fmt::format("'{}'", link.string()));
    add_media(project.id, "e", "2025-01-01T00:00:05.000Z", "1", fmt::format("'{}'", through.string()));
    add_media(project.id, "f", "2025-01-01T00:00:06.000Z", "1", fmt::format("'{}'", data_dir().string()));
    add_media(project.id, "g", "2025-01-01T00:00:07.000Z", "1", "'/gone/already.jpg'");
    add_media(kept.id, "h", "2025-01-01T00:00:08.000Z", "1", "NULL");
    sql("INSERT INTO jobs (id, kind, title, status, project_id, created_at) "
        "VALUES ('j1', 'import_media', 'Import', 'completed', '" +
        project.id + "', '2025-01-01T00:00:00.000Z')");

    // Thumbnails that are refused or already gone must not make the deletion fail.
    ASSERT_TRUE(delete_project(*state, project.id));
    EXPECT_FALSE(std::filesystem::exists(own));
    // For the link it is the target that is checked: deleting through the link would have removed
    // linked.jpg.
    for (const auto& file : {outside, sibling, link_target}) EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
    EXPECT_EQ(get_project(*state, project.id).error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(get_project(*state, kept.id)->media_count, 1);
    {
        // The statements are declared after the lock, so they are destroyed before it is released
        // at the end of this block.
        auto conn = state->db.lock();
        auto statement = conn->prepare("SELECT COUNT(*) FROM media WHERE project_id = ?1");
        ASSERT_TRUE(statement);
        ASSERT_TRUE(statement->bind(1, project.id));
        // COUNT(*) yields one row even when nothing matches, and step() must reach it before a
        // column is read. Parameters count from 1, columns from 0.
        ASSERT_TRUE(statement->step());
        EXPECT_EQ(statement->column_int64(0), 0);
        auto jobs = conn->prepare("SELECT COUNT(*) FROM jobs");
        ASSERT_TRUE(jobs);
        ASSERT_TRUE(jobs->step());
        EXPECT_EQ(jobs->column_int64(0), 1);  // jobs keep their rows
    }
    EXPECT_NE(log.text().find("[quillbay_lib::projects][INFO] Deleted project " + project.id), std::string::npos);
}

TEST_F(ProjectsTest, InsideIsDecidedOnCanonicalWholeComponents) {
    auto inside = data_dir() / "thumbs" / "x.jpg";
    std::ofstream(inside).put('x');
    // data2 must exist, so that its refusal below comes from where it lies and not from being
    // absent like missing.jpg.
    std::filesystem::create_directories(dir.path() / "data2");
    struct Case {
        std::filesystem::path path;
        bool inside;
    };
    // The data folder does not lie inside itself, and data2 is outside although its name begins
    // with "data". Dots are resolved first: data/./thumbs/../thumbs/x.jpg is the same file as the
    // first row.
    for (const auto& c : std::vector<Case>{
             {inside, true},
             {data_dir() / "thumbs", true},
             {data_dir() / "." / "thumbs" / ".." / "thumbs" / "x.jpg", true},
             {data_dir(), false},
             {dir.path() / "data2", false},
             {data_dir() / ".." / "data2", false},
             {data_dir() / "thumbs" / "missing.jpg", false},
         }) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(lies_inside(c.path, data_dir()), c.inside);
    }
    // A directory inside is never deleted as a file.
    EXPECT_FALSE(delete_own_file(*state, data_dir() / "thumbs"));
    // thumbs passes lies_inside in the table above, so being inside is not enough for deletion.
    EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "thumbs"));
    // The result tells whether a file was deleted, so the same call returns false the second time.
    EXPECT_TRUE(delete_own_file(*state, inside));
    EXPECT_FALSE(delete_own_file(*state, inside));
}

}  // namespace
}  // namespace qb::projects
