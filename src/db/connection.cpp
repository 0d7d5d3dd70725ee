/*
 * Wraps SQLite's C handles in movable owners and turns its result codes into AppError values.
 * Connection::open gives a Connection, prepare makes a Statement from it, and Transaction brackets
 * a group of writes through exec. Errors met on a live handle pass through `watched`, which looks
 * the handle up in a process-wide table to mark damage errors and report the first one. That table
 * has its own mutex, but connections are opened without SQLite's, so calls on one connection and
 * its statements must not overlap.
 */
#include "db/db.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <sqlite3.h>

namespace qb::db {

namespace {

// SQLite's word for a file that is no database, or one whose pages it cannot read.
bool is_damage_code(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xff is 11, which is SQLITE_CORRUPT.
    int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The connections whose damage errors are watched, by handle. A statement knows only its
// handle, so the watch cannot live in the Connection object alone.
struct DamageWatch {
    std::string note;
    std::function<void(const AppError&)> seen;
    bool reported = false;
};

struct DamageWatches {
    std::mutex mutex;
    // Shared ownership lets `watched` keep using an entry after it lets go of the lock, even if
    // close() erases it meanwhile.
    std::map<sqlite3*, std::shared_ptr<DamageWatch>> by_handle;
};

DamageWatches& damage_watches() {
    // Never deleted, so a Connection destroyed while the process exits can still reach the table
    // in close().
    static DamageWatches* watches = new DamageWatches();  // lives with the process
    return *watches;
}

// A damage error of a watched connection carries its note and is reported once; the report
// runs outside the table's lock, on the thread that met the error.
AppError watched(sqlite3* db, AppError error) {
    if (!db || !is_damage_code(error.cause_code())) return error;
    std::shared_ptr<DamageWatch> watch;
    bool first = false;
    {
        auto& watches = damage_watches();
        std::lock_guard lock(watches.mutex);
        auto found = watches.by_handle.find(db);
        if (found == watches.by_handle.end()) return error;
        watch = found->second;
        // Tested and set under one lock, so two threads that meet damage together cannot both be
        // first.
        first = !watch->reported;
        watch->reported = true;
    }
    // Keeps the cause code, so callers can still recognise the error as damage. The note is added
    // each time, not only on the first report.
    auto noted = AppError::db(fmt::format("{}. {}", error.message(), watch->note), error.cause_code());
    if (first && watch->seen) watch->seen(noted);
    return noted;
}

// With a handle, message and code come from the connection's latest call and `code` is not used,
// so call this before anything else runs on that connection. Without a handle, `code` alone gives
// the text.
AppError error_of(sqlite3* db, int code) {
    if (db) return watched(db, AppError::db(sqlite3_errmsg(db), sqlite3_extended_errcode(db)));
    return AppError::db(sqlite3_errstr(code), code);
}

std::string_view type_name(ValueType type) {
    switch (type) {
        case ValueType::integer: return "Integer";
        case ValueType::real: return "Real";
        case ValueType::text: return "Text";
        case ValueType::blob: return "Blob";
        case ValueType::null: return "Null";
    }
    return "Null";
}

// Callers must test for -1 before passing the length on, because SQLite takes a negative length to
// mean "read up to the first zero byte".
int text_length(std::string_view text) {
    // SQLite takes an int length; texts of 2 GiB are refused rather than cut.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1;
    return static_cast<int>(text.size());
}

}  // namespace

// ---- Statement

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The old handle would leak if it were overwritten. The self-assignment test above keeps
        // this line from finalising a handle that is about to be kept.
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

// Finds the connection through the statement's own handle, so a Statement needs no pointer to its
// Connection and that object may be moved.
AppError Statement::error() const { return error_of(sqlite3_db_handle(stmt_), SQLITE_ERROR); }

Status Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error());
    return {};
}

Status Statement::bind(int index, double value) {
    if (std::isnan(value)) return bind(index, std::nullopt);
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(error());
    return {};
}

Status Statement::bind(int index, std::string_view text) {
    int length = text_length(text);
    if (length < 0) return fail(AppError::db("string or blob too big", SQLITE_TOOBIG));
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the statement runs.
    if (sqlite3_bind_text(stmt_, index, text.data(), length, SQLITE_TRANSIENT) != SQLITE_OK) return fail(error());
    return {};
}

Status Statement::bind(int index, std::nullopt_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error());
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error());
}

Status Statement::run() {
    while (true) {
        bool row = TRY(step());
        if (!row) return {};
    }
}

void Statement::reset() {
    // The return value only repeats the failure of the last step, which step() has already
    // returned. The reset must come before new binds, which SQLite refuses on a statement in the
    // middle of a run.
    sqlite3_reset(stmt_);
    // Without this a parameter that is not bound again would keep its old value; now it reads as
    // NULL.
    sqlite3_clear_bindings(stmt_);
}

ValueType Statement::column_type(int column) const {
    // Ask for the type before reading the value: a read may convert the column, and SQLite does
    // not define its type after that.
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER: return ValueType::integer;
        case SQLITE_FLOAT: return ValueType::real;
        case SQLITE_TEXT: return ValueType::text;
        case SQLITE_BLOB: return ValueType::blob;
        default: return ValueType::null;
    }
}

AppError Statement::type_error(int column, const char* wanted) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return AppError::db(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                    type_name(column_type(column)), column, name ? name : "?", wanted),
                        SQLITE_MISMATCH);
}

// Refuses other types where SQLite would convert them: an integer 5 gives a type error, not the
// text "5".
Result<std::string> Statement::column_text(int column) const {
    if (column_type(column) != ValueType::text) return fail(type_error(column, "Text"));
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // Asked after the text call, so it is the size of the text form. Building the string from it
    // keeps zero bytes inside the value.
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
    if (column_type(column) == ValueType::null) return std::optional<std::string>();
    return TRY(column_text(column));
}

Result<std::int64_t> Statement::column_int64(int column) const {
    if (column_type(column) != ValueType::integer) return fail(type_error(column, "Integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int column) const {
    if (column_type(column) == ValueType::null) return std::optional<std::int64_t>();
    return TRY(column_int64(column));
}

Result<double> Statement::column_double(int column) const {
    auto type = column_type(column);
    // Integers pass too, since a whole number such as 3 may be stored as one.
    if (type != ValueType::real && type != ValueType::integer) return fail(type_error(column, "Real"));
    return sqlite3_column_double(stmt_, column);
}

Result<std::optional<double>> Statement::column_optional_double(int column) const {
    if (column_type(column) == ValueType::null) return std::optional<double>();
    return TRY(column_double(column));
}

// ---- Connection

Connection::~Connection() { close(); }

// Statements and damage watches refer to the SQLite handle and not to this object, so they carry
// on after a move.
Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

void Connection::close() {
    if (!db_) return;
    {
        auto& watches = damage_watches();
        std::lock_guard lock(watches.mutex);
        // Done before the handle is closed, because SQLite may give a later connection the same
        // address, which would then inherit this watch.
        watches.by_handle.erase(db_);
    }
    // sqlite3_close_v2 defers the close until any statement still alive is finalised.
    sqlite3_close_v2(db_);
    // Makes a second close do nothing, such as the destructor's after an explicit one.
    db_ = nullptr;
}

// Success does not prove that the file is a database: SQLite reads it only when a statement needs
// it, so damage can first show later.
Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Even a failed open usually hands back a handle that carries the message and must be closed.
    Connection conn(raw);
    // The error is built before `conn` goes out of scope and closes the handle that holds the
    // message.
    if (rc != SQLITE_OK) return fail(error_of(raw, rc));
    sqlite3_extended_result_codes(raw, 1);
    if (sqlite3_busy_timeout(raw, options.busy_timeout_ms) != SQLITE_OK) return fail(conn.last_error());
    return conn;
}

// Stops at the first statement that fails; earlier ones in the batch keep their effect unless a
// transaction encloses them.
Status Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    // Copied here because the next line frees SQLite's buffer.
    std::string why = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(watched(db_, AppError::db(std::move(why), sqlite3_extended_errcode(db_))));
}

Result<std::optional<std::vector<std::string>>> Connection::quick_check(std::chrono::milliseconds limit) {
    // The progress handler is asked every few thousand steps of the check; past the deadline it
    // interrupts, which a large library on a slow disk reaches before the check is done.
    struct Deadline {
        std::chrono::steady_clock::time_point at;
        bool reached = false;
    } deadline{std::chrono::steady_clock::now() + limit};
    sqlite3_progress_handler(
        db_, 4096,
        [](void* data) {
            auto* d = static_cast<Deadline*>(data);
            d->reached = d->reached || std::chrono::steady_clock::now() >= d->at;
            return d->reached ? 1 : 0;
        },
        &deadline);
    std::vector<std::string> problems;
    // Runs in a lambda so that an early return by TRY still reaches the line that removes the
    // handler. Left in place, the handler would point at `deadline` after this function has ended.
    auto checked = [&]() -> Status {
        auto statement = TRY(prepare("PRAGMA quick_check"));
        while (TRY(statement.step())) {
            auto line = TRY(statement.column_text(0));
            if (line != "ok") problems.push_back(std::move(line));
        }
        return {};
    }();
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    // Tested before the error, because the interruption itself makes the step fail. Problems found
    // up to that point are dropped with it.
    if (deadline.reached) return std::optional<std::vector<std::string>>();
    if (!checked) return fail(checked.error());
    return std::optional(std::move(problems));
}

void Connection::watch_damage(std::string note, std::function<void(const AppError&)> seen) {
    auto& watches = damage_watches();
    std::lock_guard lock(watches.mutex);
    // Replaces an earlier watch on the same handle, and the new one can report again.
    watches.by_handle[db_] = std::make_shared<DamageWatch>(DamageWatch{std::move(note), std::move(seen), false});
}

Result<Statement> Connection::prepare(std::string_view sql) {
    int length = text_length(sql);
    if (length < 0) return fail(AppError::db("string or blob too big", SQLITE_TOOBIG));
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), length, &stmt, &tail) != SQLITE_OK) return fail(last_error());
    // An empty text or a lone comment compiles to no statement although SQLite answers SQLITE_OK.
    if (!stmt) return fail(AppError::db("not an SQL statement", SQLITE_MISUSE));
    return Statement(stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

AppError Connection::last_error() const { return error_of(db_, SQLITE_ERROR); }

// ---- Transaction

Result<Transaction> Transaction::begin(Connection& conn) {
    // If this fails there is no Transaction object and nothing to roll back. On success the object
    // keeps a pointer to `conn`, which must stay in place until the Transaction is gone.
    TRY(conn.exec("BEGIN IMMEDIATE"));
    return Transaction(conn);
}

Status Transaction::commit() {
    TRY(conn_->exec("COMMIT"));
    // Cleared only after COMMIT succeeded, which tells the destructor that there is nothing to
    // undo.
    conn_ = nullptr;
    return {};
}

Transaction::~Transaction() {
    // SQLite ends the transaction itself on some errors, such as a full disk. Autocommit is then
    // on again, and a ROLLBACK would only fail.
    if (conn_ && !conn_->autocommit()) (void)conn_->exec("ROLLBACK");
}

}  // namespace qb::db
