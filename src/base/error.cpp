/*
 * Builds the error values that fallible operations return and turns them into text. The factories
 * fix the kind and move the message in, and the system-error ones add the number to both the text
 * and the cause code. From then on the kind alone decides the wording: display() puts a prefix
 * chosen by kind before the message, while debug() wraps the escaped message in the kind's name.
 */
#include "base/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace qb {

AppError AppError::db(std::string sqlite_text, int sqlite_code) {
    return AppError(ErrorKind::Db, std::move(sqlite_text), sqlite_code);
}
AppError AppError::io(std::string message, int os_code) {
    return AppError(ErrorKind::Io, std::move(message), os_code);
}
AppError AppError::io(const std::error_code& code) {
    // The system's text and its number, the way the user can look the failure up.
    auto text = code.message();
    // In these two categories the value is an operating system error number, so it is shown and
    // kept: ENOENT on Linux gives "No such file or directory (os error 2)" with cause code 2. A
    // number from another category would be mistaken for one, so there only the text is kept and
    // the code is 0.
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return AppError(ErrorKind::Io, fmt::format("{} (os error {})", text, code.value()), code.value());
    return AppError(ErrorKind::Io, std::move(text), 0);
}
AppError AppError::io_errno(int err) { return io(std::error_code(err, std::system_category())); }
AppError AppError::json(std::string text) { return AppError(ErrorKind::Json, std::move(text)); }
AppError AppError::not_found(std::string message) { return AppError(ErrorKind::NotFound, std::move(message)); }
AppError AppError::invalid(std::string message) { return AppError(ErrorKind::Invalid, std::move(message)); }
AppError AppError::tool(std::string message) { return AppError(ErrorKind::Tool, std::move(message)); }
AppError AppError::secret(std::string message) { return AppError(ErrorKind::Secret, std::move(message)); }
AppError AppError::other(std::string message) { return AppError(ErrorKind::Other, std::move(message)); }
AppError AppError::cancelled() { return AppError(ErrorKind::Cancelled, {}); }

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Db: return "Db";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Json: return "Json";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::Invalid: return "Invalid";
    case ErrorKind::Tool: return "Tool";
    case ErrorKind::Secret: return "Secret";
    case ErrorKind::Other: return "Other";
    case ErrorKind::Cancelled: return "Cancelled";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case; this line
    // catches values outside the enumerators.
    return "Other";
}

std::string AppError::display() const {
    switch (kind_) {
    case ErrorKind::Db: return "Database: " + message_;
    case ErrorKind::Io: return "File: " + message_;
    case ErrorKind::Json: return "JSON: " + message_;
    case ErrorKind::NotFound: return "NOT_FOUND: " + message_;
    case ErrorKind::Secret: return "Key storage: " + message_;
    case ErrorKind::Cancelled: return "Cancelled by user";
    // These three kinds show the bare message, so their display text does not tell them apart;
    // callers that need the difference must ask kind().
    case ErrorKind::Invalid:
    case ErrorKind::Tool:
    case ErrorKind::Other: return message_;
    }
    return message_;
}

std::string AppError::debug() const {
    if (kind_ == ErrorKind::Cancelled) return "Cancelled";
    // The payload's diagnostic form: a quoted string with quotes and backslashes escaped.
    std::string quoted = "\"";
    for (char c : message_) {
        if (c == '"' || c == '\\') quoted += '\\';
        // A line break becomes a backslash and an "n", which keeps the form on one line; the
        // continue stops the raw break from being added as well.
        if (c == '\n') { quoted += "\\n"; continue; }
        quoted += c;
    }
    quoted += '"';
    return fmt::format("{}({})", error_kind_name(kind_), quoted);
}

}  // namespace qb
