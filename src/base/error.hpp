// The one error type of the core and the Result alias every fallible operation returns.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace qb {

// The nine kinds of failure, in their fixed order.
enum class ErrorKind { Db, Io, Json, NotFound, Invalid, Tool, Secret, Other, Cancelled };

// An error as the user sees it: a kind, a message and, for wrapped library errors, a cause code.
class AppError {
public:
    // A SQLite failure; `sqlite_text` is SQLite's own message, `sqlite_code` its result code.
    static AppError db(std::string sqlite_text, int sqlite_code = 0);
    // An I/O failure with the system's message and, when the system reported it, its code.
    static AppError io(std::string message, int os_code = 0);
    // An I/O failure from a system error code, rendered as "<message> (os error N)".
    static AppError io(const std::error_code& code);
    // The errno of a failed system call, rendered like io(error_code).
    static AppError io_errno(int err);
    // A JSON reader or writer failure, its text already ending in a position where it has one.
    static AppError json(std::string text);
    static AppError not_found(std::string message);
    static AppError invalid(std::string message);
    static AppError tool(std::string message);
    static AppError secret(std::string message);
    static AppError other(std::string message);
    static AppError cancelled();

    ErrorKind kind() const { return kind_; }
    // The payload message without the display prefix.
    const std::string& message() const { return message_; }
    // The wrapped error's code for Db (SQLite result code) and Io (os error); 0 otherwise.
    int cause_code() const { return cause_code_; }
    bool has_cause() const { return kind_ == ErrorKind::Db || kind_ == ErrorKind::Io || kind_ == ErrorKind::Json; }

    // What the user sees, job records store and IPC replies carry.
    std::string display() const;
    // The diagnostic form, e.g. NotFound("Job does not exist."); never shown to users.
    std::string debug() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(ErrorKind kind, std::string message, int cause_code = 0)
        : kind_(kind), message_(std::move(message)), cause_code_(cause_code) {}

    ErrorKind kind_;
    std::string message_;
    int cause_code_ = 0;
};

// The name of a kind as it appears in the diagnostic form.
std::string_view error_kind_name(ErrorKind kind);

template <class T>
using Result = tl::expected<T, AppError>;
using Status = Result<void>;

// The failure half of a Result, for `return fail(AppError::invalid("..."));`.
inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected<AppError>(std::move(error)); }

namespace detail {
// Any error type that converts to AppError may pass through TRY (the JSON reader's RecordError does).
template <class T, class E>
T unwrap(tl::expected<T, E>&& r) { return std::move(*r); }
template <class E>
void unwrap(tl::expected<void, E>&&) {}
}  // namespace detail

}  // namespace qb

// Passes an error up in one word: `auto rows = TRY(load_rows(db));` or `TRY(save(x));`.
#define TRY(...)                                                                 \
    __extension__({                                                              \
        auto qb_try_result_ = (__VA_ARGS__);                                     \
        if (!qb_try_result_) return ::tl::unexpected(std::move(qb_try_result_).error()); \
        ::qb::detail::unwrap(std::move(qb_try_result_));                         \
    })
