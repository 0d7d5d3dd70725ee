/*
 * Runs the library database against real SQLite files in temporary directories: migration,
 * key-value rows, statements, transactions and damaged files. `open_library_db` brings a file to
 * the newest version, while a plain `Connection::open` shows or prepares the file as it stands,
 * without migrating it. The tests therefore often set a file up through one connection, let it
 * close, and look at it through another. Log captures are created before the open they observe,
 * since migrations and damage are partly checked by what was logged.
 */
#include "db/db.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/base.hpp"
#include "support/damaged_library.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace qb::db {
namespace {

// For queries that give at least one row; only the first column of the first row is read.
std::int64_t count_of(Connection& conn, const std::string& sql) {
    auto statement = *conn.prepare(sql);
    EXPECT_TRUE(*statement.step()) << sql;
    return *statement.column_int64(0);
}

std::string text_of(Connection& conn, const std::string& sql) {
    auto statement = *conn.prepare(sql);
    EXPECT_TRUE(*statement.step()) << sql;
    return *statement.column_text(0);
}

// sqlite_master lists tables and indexes alike, so one query serves both.
bool has_object(Connection& conn, std::string_view name) {
    return count_of(conn, fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}'", name)) == 1;
}

bool has_column(Connection& conn, std::string_view table, std::string_view column) {
    return count_of(conn,
                    fmt::format("SELECT count(*) FROM pragma_table_info('{}') WHERE name = '{}'", table, column)) == 1;
}

// A file that has only the first schema version, as an older build left it.
void make_version_1_file(const std::filesystem::path& path) {
    // A plain open, because `open_library_db` would go straight on to version 2. Script 0 leads to
    // version 1, and the version number is written in the same transaction as the tables it
    // describes.
    auto conn = *Connection::open(path);
    ASSERT_TRUE(conn.exec(fmt::format("BEGIN; {} PRAGMA user_version = 1; COMMIT;", library_migrations()[0])));
}

TEST(LibraryDb, NewFileMigratesToTheNewestVersionWithOneLogLinePerStep) {
    test::TempDir dir;
    test::LogCapture log;
    auto path = dir.path() / "library.db";
    auto conn = open_library_db(path);
    ASSERT_TRUE(conn) << conn.error().display();
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(*user_version(*conn), 2);

    auto text = log.text();
    // The pattern starts at the "][" before the log target, so the part of the line ahead of it
    // does not matter. Comparing the two positions proves the order of the steps.
    auto first = text.find("][quillbay_lib::db][INFO] DB migration to version 1\n");
    auto second = text.find("][quillbay_lib::db][INFO] DB migration to version 2\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);

    for (auto name :
         {"projects", "media", "idx_media_project", "jobs", "job_logs", "idx_job_logs", "kv", "productions"})
        EXPECT_TRUE(has_object(*conn, name)) << name;
    EXPECT_TRUE(has_column(*conn, "jobs", "result_json"));

    // The connection settings that every open applies.
    EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
    // SQLite keeps foreign key enforcement per connection, not in the file, so each open has to
    // switch it on again. WAL mode, in contrast, is stored in the file.
    EXPECT_EQ(count_of(*conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count_of(*conn, "PRAGMA synchronous"), 1);  // NORMAL
}

TEST(LibraryDb, VersionOneFileKeepsItsRowsThroughTheSecondStepOnly) {
    test::TempDir dir;
    auto path = dir.path() / "library.db";
    make_version_1_file(path);
    {
        // The rows must go in while the file still has its first layout. The block closes this
        // connection before the migrating open.
        auto conn = *Connection::open(path);
        ASSERT_TRUE(
            conn.exec("INSERT INTO jobs (id, kind, title, status, progress, params_json, created_at) VALUES "
                      "('j1', 'render', 'Render one', 'completed', 1.0, '{\"a\":1}', "
                      "'2025-01-02T03:04:05.000Z')"));
        ASSERT_TRUE(kv_put(conn, "settings", "{}"));
    }
    test::LogCapture log;
    auto conn = open_library_db(path);
    ASSERT_TRUE(conn) << conn.error().display();
    EXPECT_EQ(*user_version(*conn), 2);
    auto text = log.text();
    EXPECT_EQ(text.find("DB migration to version 1"), std::string::npos) << text;
    EXPECT_NE(text.find("DB migration to version 2"), std::string::npos) << text;

    auto row =
        *conn->prepare("SELECT kind, title, status, progress, params_json, result_json FROM jobs WHERE id = 'j1'");
    ASSERT_TRUE(*row.step());
    EXPECT_EQ(*row.column_text(0), "render");
    EXPECT_EQ(*row.column_text(1), "Render one");
    EXPECT_EQ(*row.column_text(2), "completed");
    EXPECT_EQ(*row.column_double(3), 1.0);
    EXPECT_EQ(*row.column_text(4), "{\"a\":1}");
    // The second step adds this column, so a row from before it holds NULL there.
    EXPECT_EQ(row.column_type(5), ValueType::null);
    EXPECT_EQ(**kv_get(*conn, "settings"), "{}");
}

TEST(LibraryDb, CurrentFileOpensWithoutMigratingAndANewerOneIsRefusedUntouched) {
    test::TempDir dir;
    auto path = dir.path() / "library.db";
    // The temporary connection closes at the end of this statement; only the migrated file is
    // left.
    ASSERT_TRUE(open_library_db(path));
    {
        test::LogCapture log;
        auto again = open_library_db(path);
        ASSERT_TRUE(again);
        EXPECT_EQ(*user_version(*again), 2);
        EXPECT_EQ(log.text().find("DB migration"), std::string::npos);
        // Only the number changes, the tables stay those of version 2: the refusal rests on
        // `user_version` alone.
        ASSERT_TRUE(again->exec("PRAGMA user_version = 7"));
    }
    test::LogCapture log;
    auto newer = open_library_db(path);
    ASSERT_FALSE(newer);
    EXPECT_NE(newer.error().display().find("its format is version 7"), std::string::npos) << newer.error().display();
    EXPECT_NE(newer.error().display().find("reads formats up to version 2"), std::string::npos);
    EXPECT_EQ(log.text().find("DB migration"), std::string::npos);
    // A plain open gets past the refusal and shows that the version was not rewritten.
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    EXPECT_EQ(*user_version(*conn), 7);
}

// A step's objects and its version number must arrive together or not at all. If the objects made
// before the failure stayed behind, the next attempt would fail on them even after the conflict
// was gone.
TEST(LibraryDb, FailingMigrationLeavesTheEarlierVersionAndNoneOfItsObjects) {
    struct Case {
        const char* name;
        std::int64_t start_version;
        // Put into the file before the open, so that a CREATE in the migration meets a name
        // already in use.
        const char* conflict;        // an object that makes one statement of the next script fail
        const char* must_be_absent;  // an object the failed script created before the conflict
        std::int64_t version_after;
    };
    const Case cases[] = {
        // The first script creates four objects before it reaches the existing "jobs".
        {"v0 to v1", 0, "CREATE TABLE jobs (x)", "idx_media_project", 0},
        // The second script fails on the existing table before its column is added.
        {"v1 to v2", 1, "CREATE TABLE productions (x)", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto path = dir.path() / "library.db";
        // For a start at version 0 nothing is prepared: the plain open below creates the file, and
        // a new file has `user_version` 0.
        if (c.start_version == 1) make_version_1_file(path);
        {
            auto conn = *Connection::open(path);
            ASSERT_TRUE(conn.exec(c.conflict));
        }
        auto opened = open_library_db(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), ErrorKind::Db);
        EXPECT_NE(opened.error().display().find("Database: "), std::string::npos);
        EXPECT_NE(opened.error().message().find("already exists"), std::string::npos) << opened.error().message();

        auto conn = *Connection::open(path);
        // Looked at through a plain connection, since the migrating open would only try the
        // failing step again.
        EXPECT_EQ(*user_version(conn), c.version_after);
        // The second case has no such object: its script stops at the conflicting table itself.
        if (c.must_be_absent) {
            EXPECT_FALSE(has_object(conn, c.must_be_absent));
        }
        EXPECT_FALSE(has_column(conn, "jobs", "result_json"));
    }
}

TEST(LibraryDb, FileThatIsNotADatabaseFailsToOpen) {
    test::TempDir dir;
    auto path = dir.path() / "library.db";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // SQLite does not read the header when it opens a file, so the error comes from the first
    // statement that needs the pages. The file must have content: an empty one would be taken for
    // a new database.
    std::fputs("this is not a database, just some text that is long enough to have a header........", f);
    std::fclose(f);
    auto opened = open_library_db(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "Database: file is not a database");
}

TEST(LibraryDb, DeletingAProjectDeletesItsMediaButJobsAndLogLinesStay) {
    test::TempDir dir;
    auto conn = *open_library_db(dir.path() / "library.db");
    ASSERT_TRUE(
        conn.exec("INSERT INTO projects VALUES ('p1', 'One', 't', 't'), ('p2', 'Two', 't', 't');"
                  "INSERT INTO media (id, project_id, path, file_name, created_at) VALUES "
                  "  ('m1', 'p1', '/a.mp4', 'a.mp4', 't'), ('m2', 'p1', '/b.mp4', 'b.mp4', 't'), "
                  "  ('m3', 'p2', '/c.mp4', 'c.mp4', 't');"
                  "INSERT INTO jobs (id, kind, title, status, project_id, media_id, created_at) VALUES "
                  "  ('j1', 'import_media', 'Import', 'completed', 'p1', 'm1', 't');"
                  "INSERT INTO job_logs VALUES ('j1', 't', 'info', 'Start: Import');"));

    // The result is 1 although two media rows go as well: SQLite's count of changes leaves out
    // rows deleted by a foreign key action.
    EXPECT_EQ(*conn.run("DELETE FROM projects WHERE id = ?1", "p1"), 1);
    EXPECT_EQ(count_of(conn, "SELECT count(*) FROM media WHERE project_id = 'p1'"), 0);
    EXPECT_EQ(count_of(conn, "SELECT count(*) FROM media"), 1);
    // Jobs carry no foreign key: the job outlives its project and media.
    EXPECT_EQ(count_of(conn, "SELECT count(*) FROM jobs WHERE id = 'j1'"), 1);

    EXPECT_EQ(*conn.run("DELETE FROM jobs WHERE id = ?1", "j1"), 1);
    EXPECT_EQ(count_of(conn, "SELECT count(*) FROM job_logs WHERE job_id = 'j1'"), 1);

    // Media of a project that does not exist is refused.
    auto orphan = conn.run(
        "INSERT INTO media (id, project_id, path, file_name, created_at) VALUES "
        "('m9', 'nope', '/x', 'x', 't')");
    // This also shows enforcement at work on the connection: with foreign keys off, SQLite would
    // accept the row.
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().display(), "Database: FOREIGN KEY constraint failed");
}

TEST(LibraryDb, KeyValueTable) {
    test::TempDir dir;
    auto conn = *open_library_db(dir.path() / "library.db");

    // The result has two layers: the outer one tells whether the query worked, the inner one
    // whether the key exists. One `*` therefore asks for presence, and `**` reads the value.
    EXPECT_FALSE(*kv_get(conn, "never"));
    EXPECT_EQ(*kv_put(conn, "settings", "{\"a\":1}"), 1);
    // Writing an existing key replaces its value and again reports one row; the count below proves
    // that no second row appeared.
    EXPECT_EQ(*kv_put(conn, "settings", "{\"a\":2}"), 1);
    EXPECT_EQ(**kv_get(conn, "settings"), "{\"a\":2}");
    EXPECT_EQ(count_of(conn, "SELECT count(*) FROM kv"), 1);
    // An empty value is still a value and must not read back as a missing key.
    EXPECT_EQ(*kv_put(conn, "empty", ""), 1);
    EXPECT_EQ(**kv_get(conn, "empty"), "");

    for (auto [key, value] : {std::pair{"style:b", "B"},
                              {"style:a", "A"},
                              {"styleX", "no"},
                              {"ref:1", "R1"},
                              {"cost:p1", "C1"},
                              {"cost:p2", "C2"},
                              {"last_edit:p1", "E"},
                              {"lastXedit:p1", "no"}})
        ASSERT_TRUE(kv_put(conn, key, value));
    // `true` asks for an order: "style:b" was written first, yet A comes before B. "styleX" stays
    // out because the colon belongs to the prefix.
    EXPECT_EQ(*kv_values_with_prefix(conn, "style:", true), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(*kv_values_with_prefix(conn, "ref:", false), (std::vector<std::string>{"R1"}));
    // The family name's "_" is a letter, not LIKE's any-character.
    EXPECT_EQ(*kv_values_with_prefix(conn, "last_edit:", false), (std::vector<std::string>{"E"}));
    auto costs = *kv_keys_with_prefix(conn, "cost:");
    // Sorted here so that the test does not depend on the order in which the keys come back.
    std::sort(costs.begin(), costs.end());
    EXPECT_EQ(costs, (std::vector<std::string>{"cost:p1", "cost:p2"}));

    ASSERT_TRUE(kv_delete(conn, "settings"));
    // Deleting a key that is already gone succeeds too.
    ASSERT_TRUE(kv_delete(conn, "settings"));
    EXPECT_FALSE(*kv_get(conn, "settings"));
}

TEST(LibraryDb, StatementsAndTransactions) {
    test::TempDir dir;
    auto conn = *open_library_db(dir.path() / "library.db");

    // Binds of every kind round-trip; NaN is stored as NULL.
    ASSERT_TRUE(conn.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)"));
    // 2^40 does not fit in 32 bits, so a narrowed bind would show. The text is built with its
    // length of 3, so that a bind or read that stopped at the zero byte would return only "a".
    EXPECT_EQ(*conn.run("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", std::int64_t{1} << 40, 0.25, std::string("a\0b", 3),
                        std::optional<std::string>()),
              1);
    EXPECT_EQ(*conn.run("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", 2, std::nan(""), "x", std::optional<std::string>("y")),
              1);
    auto rows = *conn.prepare("SELECT i, r, s, n FROM t ORDER BY rowid");
    ASSERT_TRUE(*rows.step());
    EXPECT_EQ(*rows.column_int64(0), std::int64_t{1} << 40);
    EXPECT_EQ(*rows.column_double(1), 0.25);
    EXPECT_EQ(*rows.column_text(2), std::string("a\0b", 3));
    EXPECT_FALSE(*rows.column_optional_text(3));
    // A wrong type is an error that names the column.
    auto wrong = rows.column_text(0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), ErrorKind::Db);
    EXPECT_NE(wrong.error().message().find("name: i"), std::string::npos) << wrong.error().message();
    // SQLite itself would turn text into a number without complaint; the wrapper checks the stored
    // type and refuses.
    EXPECT_FALSE(rows.column_int64(2));
    EXPECT_EQ(*rows.column_double(0), static_cast<double>(std::int64_t{1} << 40));  // integers are numbers too
    ASSERT_TRUE(*rows.step());
    EXPECT_FALSE(*rows.column_optional_double(1));
    EXPECT_EQ(**rows.column_optional_text(3), "y");
    EXPECT_FALSE(*rows.step());

    // Rolled back unless committed.
    {
        // Never committed: leaving the block destroys `tx`, which rolls the delete back. It needs
        // a name, as a temporary would end before the delete runs.
        auto tx = *Transaction::begin(conn);
        ASSERT_TRUE(conn.run("DELETE FROM t"));
    }
    EXPECT_EQ(count_of(conn, "SELECT count(*) FROM t"), 2);
    // Autocommit is on only outside a transaction, so the rollback has really ended it.
    EXPECT_TRUE(conn.autocommit());
    {
        auto tx = *Transaction::begin(conn);
        ASSERT_TRUE(conn.run("DELETE FROM t WHERE i = 2"));
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_EQ(count_of(conn, "SELECT count(*) FROM t"), 1);

    // The syntax error shows when the statement is prepared, before any step.
    auto bad = conn.prepare("SELEKT 1");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().display().find("Database: near \"SELEKT\": syntax error"), std::string::npos)
        << bad.error().display();
}

TEST(LibraryDb, SecondConnectionReadsWhileTheMainOneWrites) {
    // The history readers open their own short connection to the same file.
    test::TempDir dir;
    auto path = dir.path() / "library.db";
    auto main = *open_library_db(path);
    ASSERT_TRUE(kv_put(main, "music_history", "[1]"));
    auto tx = *Transaction::begin(main);
    // Still uncommitted while the second connection opens and reads.
    ASSERT_TRUE(kv_put(main, "music_history", "[1,2]"));
    auto history = Connection::open(path, {.busy_timeout_ms = 3000, .create = false});
    ASSERT_TRUE(history);
    EXPECT_EQ(**kv_get(*history, "music_history"), "[1]");  // WAL: the reader sees the last commit
    ASSERT_TRUE(tx.commit());
    // Each call reads in a transaction of its own, so this one sees the new commit. A reader that
    // kept one transaction open across both calls would still get "[1]".
    EXPECT_EQ(**kv_get(*history, "music_history"), "[1,2]");

    // With `create` off, a missing file is an error instead of a new, empty database.
    auto missing = Connection::open(dir.path() / "nothing.db", {.busy_timeout_ms = 3000, .create = false});
    EXPECT_FALSE(missing);
}

// The start's check of the pages: a sound file passes, a damaged one names its problems, and a
// check that reaches its time limit stops and says it saw only part of the file.
TEST(LibraryDb, TheQuickCheckFindsDamagedPagesAndStopsAtItsLimit) {
    test::TempDir dir;
    auto path = dir.path() / "library.db";
    test::make_library_with_productions(path);
    {
        auto conn = *open_library_db(path);
        // There are three outcomes: an error, a list of problems (empty for a sound file), or no
        // list when the time limit cut the check short.
        auto sound = conn.quick_check(std::chrono::seconds(60));
        ASSERT_TRUE(sound) << sound.error().display();
        ASSERT_TRUE(*sound);
        EXPECT_TRUE((*sound)->empty());
        // A limit of zero stops the check at once. That is a success without a list, so it cannot
        // be mistaken for a sound file.
        auto cut_off = conn.quick_check(std::chrono::milliseconds(0));
        ASSERT_TRUE(cut_off) << cut_off.error().display();
        EXPECT_FALSE(*cut_off);
        // The connection works as before once the check has let go.
        EXPECT_EQ(count_of(conn, "SELECT count(*) FROM productions"), 300);
    }
    // The first connection is closed by now, so the next one has to read the damaged pages from
    // disk and not from an earlier cache.
    test::damage_middle_pages(path);
    auto conn = *open_library_db(path);
    auto damaged = conn.quick_check(std::chrono::seconds(60));
    // Both results are right: SQLite may list the problems or give up with an error, depending on
    // what it meets.
    if (damaged) {
        ASSERT_TRUE(*damaged);
        EXPECT_FALSE((*damaged)->empty());
    } else {
        // The low byte is the primary code. An extended code such as SQLITE_CORRUPT_VTAB, 267 = 11
        // + 256, is thereby reduced to SQLITE_CORRUPT, 11.
        EXPECT_EQ(damaged.error().cause_code() & 0xff, SQLITE_CORRUPT) << damaged.error().display();
    }
}

// Damage met while the studio runs: the library cannot be swapped under the running work, so
// the error tells the user what the next start does, and the mark it leaves makes that start
// keep the file aside, byte for byte, with a new library in its place.
TEST(LibraryDb, DamageMetInUseIsNotedAndTheNextStartKeepsTheFileAside) {
    test::TempDir dir;
    auto path = dir.path() / "library.db";
    test::make_library_with_productions(path);
    {
        test::LogCapture log;
        auto opened = open_or_renew_library_db(path);
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_FALSE(opened->damaged_copy);
        // The pages go bad under the open connection, and its cache forgets them.
        test::damage_middle_pages(path);
        // Without this, pages still in the connection's cache could answer the query and hide the
        // damage.
        ASSERT_TRUE(opened->connection.exec("PRAGMA shrink_memory"));
        // `length(data)` makes SQLite read the content of each row; a bare count could be answered
        // without touching the damaged pages.
        auto read = opened->connection.exec("SELECT count(*), sum(length(data)) FROM productions");
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message().find(
                      "The library file is damaged: at the next start of ORVANTE it is kept aside as "
                      "library.db.damaged-<time> and a new, empty library is started; nothing is deleted."),
                  std::string::npos)
            << read.error().message();
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "library.db.damage-found"));
        EXPECT_NE(log.text().find("the library answered as damaged: "), std::string::npos) << log.text();
    }
    // Read after the first connection has closed and before the next open moves the file, to have
    // the exact bytes to compare the copy with.
    auto damaged = base::read_file(path);
    auto reopened = open_or_renew_library_db(path);
    ASSERT_TRUE(reopened) << reopened.error().display();
    ASSERT_TRUE(reopened->damaged_copy);
    EXPECT_EQ(base::read_file(*reopened->damaged_copy), damaged);
    // The mark must go once it has been acted on, or the following start would put the new library
    // aside as well.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "library.db.damage-found"));
    // The query succeeds only if the table exists, so the new library is migrated as well as
    // empty.
    EXPECT_EQ(count_of(reopened->connection, "SELECT count(*) FROM productions"), 0);
}

}  // namespace
}  // namespace qb::db
