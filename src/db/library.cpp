// The library file: its schema versions, how it is opened, and the key-value table.
#include "db/db.hpp"

#include <array>

#include <fmt/format.h>

#include "base/log.hpp"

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
    TRY(apply_pragmas(conn));
    auto version = TRY(user_version(conn));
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
