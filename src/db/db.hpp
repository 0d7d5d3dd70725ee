// Module db/ (services): the library database and its SQLite wrapper.
//
// The library database: a small owner of one SQLite connection, its prepared statements and
// transactions, the opening and migration of `library.db`, and the key-value table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qb::db {

// The storage class of one column value, as SQLite reports it.
enum class ValueType { integer, real, text, blob, null };

// One prepared statement. Binds are one-based, column reads zero-based, as in SQLite.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds one parameter. A NaN binds as NULL, which is how SQLite stores it anyway.
    Status bind(int index, std::int64_t value);
    Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Status bind(int index, double value);
    Status bind(int index, std::string_view text);
    Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Status bind(int index, std::nullopt_t);
    template <class T>
    Status bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }
    // Binds every argument in order, starting at ?1.
    template <class... A>
    Status bind_all(const A&... args) {
        int index = 0;
        (void)index;
        Status status;
        ((status = status ? bind(++index, args) : status), ...);
        return status;
    }

    // Runs to the next row: true when a row is ready to read, false when the statement is done.
    Result<bool> step();
    // Runs to completion, ignoring any rows.
    Status run();
    // Clears the bindings' results so that the statement can run again with new binds.
    void reset();

    // The storage class of a column of the current row.
    ValueType column_type(int column) const;
    // A column that must be text.
    Result<std::string> column_text(int column) const;
    // A column that must be text or NULL.
    Result<std::optional<std::string>> column_optional_text(int column) const;
    // A column that must be an integer.
    Result<std::int64_t> column_int64(int column) const;
    // A column that must be an integer or NULL.
    Result<std::optional<std::int64_t>> column_optional_int64(int column) const;
    // A column that must be a number (integer or real).
    Result<double> column_double(int column) const;
    // A column that must be a number or NULL.
    Result<std::optional<double>> column_optional_double(int column) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    AppError error() const;
    AppError type_error(int column, const char* wanted) const;
    sqlite3_stmt* stmt_ = nullptr;
};

// How a connection is opened.
struct OpenOptions {
    // How long a statement retries a file locked by another connection before it fails.
    int busy_timeout_ms = 5000;
    // Opening a file that does not exist creates it; without this it fails.
    bool create = true;
};

// One SQLite connection. It carries no lock of its own: whoever shares it serialises it.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens read-write (creating when allowed), with URI names, without SQLite's own mutex.
    static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

    bool is_open() const { return db_ != nullptr; }
    // Runs a batch of statements separated by semicolons; rows are discarded.
    Status exec(std::string_view sql);
    // Prepares one statement.
    Result<Statement> prepare(std::string_view sql);
    // Prepares, binds and runs one statement; returns the number of rows it changed.
    template <class... A>
    Result<std::int64_t> run(std::string_view sql, const A&... args) {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(args...));
        TRY(statement.run());
        return changes();
    }
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // False while a transaction is open.
    bool autocommit() const;
    // The connection's most recent error as an AppError.
    AppError last_error() const;
    // Closes now; an open transaction is rolled back by SQLite.
    void close();

    // Runs SQLite's quick check of the file's pages for at most about `limit`. The answer is
    // empty when the file is sound, the problems found otherwise, or nullopt when the check was
    // stopped at the limit before it had read the whole file.
    Result<std::optional<std::vector<std::string>>> quick_check(std::chrono::milliseconds limit);

    // From now on, the first error of this connection by which SQLite says its file is damaged
    // (not a database, or a page it cannot read) calls `seen` once with that error, and every
    // such error's message ends with `note`, which tells the user what will happen to the file.
    void watch_damage(std::string note, std::function<void(const AppError&)> seen);

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// A write transaction that rolls back unless committed. It starts IMMEDIATE, so that it takes
// the write lock at once and never fails half-way with a lock upgrade.
class Transaction {
public:
    ~Transaction();
    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    static Result<Transaction> begin(Connection& conn);
    // Commits; after a failure the transaction is rolled back when this object goes away.
    Status commit();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

// The schema scripts of the library, version 1 first. Each ends with a semicolon.
std::span<const std::string_view> library_migrations();
// The newest schema version that `open_library_db` migrates to.
inline constexpr std::int64_t library_schema_version = 2;

// Opens `library.db` at `path`: creates it when missing, sets WAL, foreign keys and
// synchronous NORMAL, and applies every migration newer than its stored version, each in its
// own transaction. A library of a newer schema than this program knows is refused with a
// sentence naming both versions, before anything is written to it. Any failure closes the file
// and returns the database error.
Result<Connection> open_library_db(const std::filesystem::path& path);

// The library opened at start: its connection and, when the file found there could not be read
// as a database, where that file was kept.
struct OpenedLibrary {
    Connection connection;
    std::optional<std::filesystem::path> damaged_copy;
};
// Opens `library.db` as open_library_db does; a file there that SQLite cannot read as a database
// (not one, or damaged) is renamed beside it to "library.db.damaged-<UTC time>" (its journal
// files with it), never deleted, and a new library is started in its place.
Result<OpenedLibrary> open_or_renew_library_db(const std::filesystem::path& path);

// The sentence that tells the user a damaged library was kept aside and a new one started.
std::string damaged_library_notice(const std::filesystem::path& damaged_copy);

// Claims the library in `data_dir` for this process for the rest of its life: an exclusive
// lock on the data folder's own descriptor and on "library.lock" there (which names the
// holder's process), both let go by the system when the process ends, however it ends. Deleting
// "library.lock" under a running studio does not free the library. Claiming a library this process already holds succeeds. While another process holds it
// the answer is the sentence that says so, and nothing of the library has been touched.
Status claim_library(const std::filesystem::path& data_dir);

// Reads PRAGMA user_version.
Result<std::int64_t> user_version(Connection& conn);

// Stores `value` under `key`, replacing an older value; returns the number of changed rows.
Result<std::int64_t> kv_put(Connection& conn, std::string_view key, std::string_view value);
// The value under `key`, or nullopt when none was ever written.
Result<std::optional<std::string>> kv_get(Connection& conn, std::string_view key);
// Removes `key`; removing an absent key is no error.
Status kv_delete(Connection& conn, std::string_view key);
// The values whose keys start with `prefix` (a family name such as "style:"; LIKE's wild
// cards in it are escaped, ASCII case is ignored as LIKE does), in key order when asked.
Result<std::vector<std::string>> kv_values_with_prefix(Connection& conn, std::string_view prefix, bool in_key_order);
// The keys that start with `prefix`, matched the same way, in no defined order.
Result<std::vector<std::string>> kv_keys_with_prefix(Connection& conn, std::string_view prefix);

}  // namespace qb::db
