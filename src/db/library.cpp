// The library file: its schema versions, how it is opened, and the key-value table.
#include "db/db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/product.hpp"
#include "base/text.hpp"

namespace qb::db {

namespace {

constexpr std::string_view log_target = "quillbay_lib::db";

// Version 1: projects with their media, jobs with their log lines, and the key-value table.
// Only the media rows follow their project; jobs and log lines outlive what they name.
constexpr std::string_view schema_v1 = R"sql(
CREATE TABLE projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE media (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    file_name TEXT NOT NULL,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending',
    duration_sec REAL,
    width INTEGER,
    height INTEGER,
    fps REAL,
    video_codec TEXT,
    audio_codec TEXT,
    audio_streams INTEGER NOT NULL DEFAULT 0,
    video_streams INTEGER NOT NULL DEFAULT 0,
    bit_rate INTEGER,
    thumbnail_path TEXT,
    probe_json TEXT,
    error TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_media_project ON media(project_id);
CREATE TABLE jobs (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    status TEXT NOT NULL,
    progress REAL,
    message TEXT,
    error TEXT,
    project_id TEXT,
    media_id TEXT,
    params_json TEXT,
    created_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT
);
CREATE TABLE job_logs (
    job_id TEXT NOT NULL,
    at TEXT NOT NULL,
    level TEXT NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX idx_job_logs ON job_logs(job_id);
CREATE TABLE kv (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Version 2: the production documents, and a result document per job.
constexpr std::string_view schema_v2 = R"sql(
CREATE TABLE productions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    status TEXT NOT NULL,
    data TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
ALTER TABLE jobs ADD COLUMN result_json TEXT;
)sql";

constexpr std::array<std::string_view, 2> migrations = {schema_v1, schema_v2};
static_assert(migrations.size() == library_schema_version);

Status apply_pragmas(Connection& conn) {
    // Each is its own assignment so that the first one that fails is the one reported.
    for (auto pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"})
        TRY(conn.exec(pragma));
    return {};
}

// LIKE pattern for "starts with `prefix`": its own wild cards and the escape character are
// escaped so that a family name like "last_edit:" matches only itself.
std::string prefix_pattern(std::string_view prefix) {
    std::string pattern;
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace

std::span<const std::string_view> library_migrations() { return migrations; }

Result<std::int64_t> user_version(Connection& conn) {
    auto statement = TRY(conn.prepare("PRAGMA user_version"));
    if (!TRY(statement.step())) return fail(AppError::db("PRAGMA user_version returned no row"));
    return statement.column_int64(0);
}

Result<Connection> open_library_db(const std::filesystem::path& path) {
    // On every early return the connection goes out of scope and closes, which rolls back a
    // migration left half done: the file keeps its earlier version and the next start retries.
    auto conn = TRY(Connection::open(path));
    // The version is read before the pragmas, which would already change a newer library's
    // journal mode.
    auto version = TRY(user_version(conn));
    if (version > library_schema_version)
        return fail(AppError::other(fmt::format(
            "This library was written by a newer version of {}: its format is version {}, and this version ({}) "
            "reads formats up to version {}. Install the newer version to open it; nothing was changed.",
            product_name, version, app_version, library_schema_version)));
    TRY(apply_pragmas(conn));
    for (std::int64_t n = 1; n <= library_schema_version; ++n) {
        if (version >= n) continue;
        log::info(log_target, "DB migration to version {}", n);
        auto batch = fmt::format("BEGIN; {} PRAGMA user_version = {}; COMMIT;", migrations[n - 1], n);
        if (auto done = conn.exec(batch); !done) {
            if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
            return fail(done.error());
        }
    }
    return conn;
}

namespace {

// SQLite's word for a file that is no database, or one whose pages it cannot read.
bool is_damaged_file_error(const AppError& error) {
    int primary = error.cause_code() & 0xff;
    return error.kind() == ErrorKind::Db && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT);
}

// The UTC time as a file-name part: 20260102-030405.
std::string file_time_stamp() {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

// Renames the file and its journal files to the first free "<name>.damaged-<time>[-n]".
Result<std::filesystem::path> keep_damaged_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    auto stamp = file_time_stamp();
    fs::path kept;
    std::error_code ec;
    for (int n = 0;; ++n) {
        kept = path;
        kept += n == 0 ? fmt::format(".damaged-{}", stamp) : fmt::format(".damaged-{}-{}", stamp, n);
        if (!fs::exists(fs::symlink_status(kept, ec))) break;
    }
    // The journal goes first: a journal left under the old name would be applied to the new file.
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        fs::path journal = path;
        journal += suffix;
        if (!fs::exists(fs::symlink_status(journal, ec))) continue;
        fs::path kept_journal = kept;
        kept_journal += suffix;
        fs::rename(journal, kept_journal, ec);
        if (ec) return fail(AppError::io(ec));
    }
    fs::rename(path, kept, ec);
    if (ec) return fail(AppError::io(ec));
    return kept;
}

// The processes' claims: the descriptors of each claimed data folder, kept open until the end.
struct Claims {
    std::mutex mutex;
    std::map<std::string, std::pair<int, int>> by_folder;
};

Claims& claims() {
    static Claims* c = new Claims();  // lives with the process, like the locks it holds
    return *c;
}

// The process number a holder wrote into its lock file; empty when there is none to read.
std::string lock_holder(const std::filesystem::path& lock_file) {
    int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    char buffer[32] = {};
    std::string holder;
    if (::pread(fd, buffer, sizeof buffer - 1, 0) > 0) holder = std::string(base::trim(buffer));
    ::close(fd);
    return holder;
}

AppError already_claimed(const std::filesystem::path& folder, const std::string& holder) {
    return AppError::other(fmt::format(
        "{} is already running on this library{} ({}). Only one studio at a time can work on a library, so "
        "this one did not start; switch to the one that is running.",
        product_name, holder.empty() ? std::string() : fmt::format(" in process {}", holder), folder.string()));
}

}  // namespace

namespace {

// How long the start may spend on the check of a library's pages. A library of a few hundred
// productions is read through in a fraction of this; a much larger one is checked only in part,
// and damage further in is met when it is used (and then noted for the next start).
constexpr std::chrono::milliseconds start_check_limit{1000};

// Beside the library: the mark that its file answered as damaged while in use. It holds the
// time and SQLite's words; the next start keeps the file aside and removes the mark.
std::filesystem::path damage_mark_of(const std::filesystem::path& library) {
    auto mark = library;
    mark += ".damage-found";
    return mark;
}

// True when the folder holds more than what any start makes: the library's own files, the lock,
// the log and web view folders, and folders still empty. An empty library file among such
// records is a library that lost its content, not one never written.
bool holds_other_records(const std::filesystem::path& library) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto own = library.filename().string();
    for (fs::directory_iterator it(library.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name == own || name == own + "-journal" || name == "library.lock" || name == "logs" || name == "webview")
            continue;
        if ((name == own + "-wal" || name == own + "-shm") && it->file_size(ec) == 0) continue;
        if (it->is_directory(ec) && fs::is_empty(it->path(), ec)) continue;
        return true;
    }
    return false;
}

// Why the file at `path` is to be taken as damaged before SQLite is asked to open it, if it is.
std::optional<std::string> damage_known_before_open(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto mark = damage_mark_of(path);
    if (std::filesystem::exists(mark, ec)) {
        auto why = base::read_file(mark);
        return fmt::format("it answered as damaged while in use: {}", why ? std::string(base::trim(*why)) : "");
    }
    if (std::filesystem::file_size(path, ec) == 0 && !ec && holds_other_records(path))
        return std::string("the file is empty, while the data folder holds the studio's records");
    return std::nullopt;
}

// Opens the library and checks its pages within the start's limit: the open connection, or the
// reason the file is damaged, or another error of the open.
Result<std::variant<Connection, std::string>> open_and_check(const std::filesystem::path& path) {
    auto opened = open_library_db(path);
    if (!opened) {
        if (!is_damaged_file_error(opened.error())) return fail(opened.error());
        return std::variant<Connection, std::string>(opened.error().display());
    }
    auto checked = opened->quick_check(start_check_limit);
    if (!checked) {
        if (!is_damaged_file_error(checked.error())) return fail(checked.error());
        return std::variant<Connection, std::string>(checked.error().display());
    }
    if (!*checked) {
        log::info(log_target, "the library {} was checked only in part: its check ran past {} ms", path.string(),
                  start_check_limit.count());
    } else if (!(*checked)->empty()) {
        const auto& problems = **checked;
        return std::variant<Connection, std::string>(
            fmt::format("its check found {} problem{}, first: {}", problems.size(), problems.size() == 1 ? "" : "s",
                        problems.front()));
    }
    return std::variant<Connection, std::string>(std::move(*opened));
}

// A damage error met while the studio runs cannot renew the library under the running work:
// it is noted beside the file, which the next start keeps aside.
void watch_library_damage(Connection& conn, const std::filesystem::path& path) {
    auto note = fmt::format(
        "The library file is damaged: at the next start of {} it is kept aside as {}.damaged-<time> and a new, empty "
        "library is started; nothing is deleted.",
        product_name, path.filename().string());
    conn.watch_damage(std::move(note), [mark = damage_mark_of(path)](const AppError& error) {
        log::error(log_target, "the library answered as damaged: {}", error.display());
        auto text = fmt::format("{} {}\n", base::now_rfc3339(), error.message());
        if (auto written = base::write_file_atomic(mark, text); !written)
            log::error(log_target, "the mark of the damaged library was not written: {}", written.error().display());
    });
}

}  // namespace

Result<OpenedLibrary> open_or_renew_library_db(const std::filesystem::path& path) {
    auto why = damage_known_before_open(path);
    if (!why) {
        auto opened = TRY(open_and_check(path));
        if (auto* conn = std::get_if<Connection>(&opened)) {
            watch_library_damage(*conn, path);
            return OpenedLibrary{std::move(*conn), std::nullopt};
        }
        why = std::get<std::string>(std::move(opened));
    }
    auto kept = TRY(keep_damaged_file(path));
    log::warn(log_target, "the library {} could not be read ({}); it was kept as {} and a new library was started",
              path.string(), *why, kept.string());
    // The mark has done its work once the file it speaks of is kept aside.
    std::error_code ec;
    std::filesystem::remove(damage_mark_of(path), ec);
    auto fresh = TRY(open_library_db(path));
    watch_library_damage(fresh, path);
    return OpenedLibrary{std::move(fresh), std::move(kept)};
}

std::string damaged_library_notice(const std::filesystem::path& damaged_copy) {
    return fmt::format(
        "The library could not be read \u2013 the file is damaged. It was kept as {} and a new, empty library was "
        "started; nothing was deleted.",
        damaged_copy.string());
}

Status claim_library(const std::filesystem::path& data_dir) {
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(data_dir, ec);
    if (ec) folder = data_dir;
    std::lock_guard lock(claims().mutex);
    if (claims().by_folder.contains(folder.string())) return {};
    auto lock_file = folder / "library.lock";
    // The lock that counts is on the data folder itself: a clean-up that deletes "library.lock"
    // under a running studio cannot take the folder away, so a second start still finds it held.
    int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return fail(AppError::io_errno(errno));
    if (::flock(folder_fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(folder_fd);
        if (err != EWOULDBLOCK) return fail(AppError::io_errno(err));
        return fail(already_claimed(folder, lock_holder(lock_file)));
    }
    // The lock file too: it carries the holder's process number, and an older studio that locks
    // only the file must see this one as the holder, as this one sees it.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        ::close(folder_fd);
        return fail(AppError::io_errno(err));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        ::close(folder_fd);
        if (err != EWOULDBLOCK) return fail(AppError::io_errno(err));
        return fail(already_claimed(folder, lock_holder(lock_file)));
    }
    // The holder's process number, for the sentence a second start shows.
    auto pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0)
        log::warn(log_target, "the lock file {} does not name its process", lock_file.string());
    claims().by_folder.emplace(folder.string(), std::pair{folder_fd, fd});
    return {};
}

Result<std::int64_t> kv_put(Connection& conn, std::string_view key, std::string_view value) {
    return conn.run("INSERT INTO kv(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    key, value);
}

Result<std::optional<std::string>> kv_get(Connection& conn, std::string_view key) {
    auto statement = TRY(conn.prepare("SELECT value FROM kv WHERE key = ?1"));
    TRY(statement.bind(1, key));
    if (!TRY(statement.step())) return std::optional<std::string>();
    return TRY(statement.column_text(0));
}

Status kv_delete(Connection& conn, std::string_view key) {
    TRY(conn.run("DELETE FROM kv WHERE key = ?1", key));
    return {};
}

Result<std::vector<std::string>> kv_values_with_prefix(Connection& conn, std::string_view prefix, bool in_key_order) {
    auto statement = TRY(conn.prepare(in_key_order ? "SELECT value FROM kv WHERE key LIKE ?1 ESCAPE '\\' ORDER BY key"
                                                   : "SELECT value FROM kv WHERE key LIKE ?1 ESCAPE '\\'"));
    TRY(statement.bind(1, prefix_pattern(prefix)));
    std::vector<std::string> values;
    while (TRY(statement.step())) values.push_back(TRY(statement.column_text(0)));
    return values;
}

Result<std::vector<std::string>> kv_keys_with_prefix(Connection& conn, std::string_view prefix) {
    auto statement = TRY(conn.prepare("SELECT key FROM kv WHERE key LIKE ?1 ESCAPE '\\'"));
    TRY(statement.bind(1, prefix_pattern(prefix)));
    std::vector<std::string> keys;
    while (TRY(statement.step())) keys.push_back(TRY(statement.column_text(0)));
    return keys;
}

}  // namespace qb::db
