// Module commands/ (services): the table of the 90 commands the page can call, with their
// arguments, and the registry into which each module installs its bodies and record readers at
// start. The router in lib/ decodes calls against the table and runs the registered bodies.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb {

struct AppState;
class EventSink;
class SaveDialogGrants;

// How one argument is read from the call's JSON object.
enum class ArgKind {
    text,                 // a string; null is a wrong type
    optional_text,        // a string, null or absent
    text_list,            // an array of strings
    path,                 // a string naming a file or folder, refused when it holds a NUL byte
    optional_path,        // the same, null or absent
    path_list,            // an array of such strings
    optional_bool,        // true, false, null or absent
    number,               // any number, read as a double
    json_value,           // any value, null included; the key must be present
    optional_json_value,  // any value, or absent (null means absent)
    record,               // a record, read by its registered reader
    optional_record,      // a record, null or absent
};

// One argument of a command.
struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    // The record's name for the record kinds ("Timeline", "Script", ...).
    std::string_view record = {};
};

// Whether a command runs on the calling thread or on the blocking pool.
enum class CommandMode { sync, async };

// One command of the table.
struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    CommandMode mode;
    // The part of the studio that answers it, named in the "not available yet" answer.
    std::string_view owner;
};

// The 90 commands, in table order.
std::span<const CommandSpec> command_table();
// The command of exactly this name (byte for byte, case-sensitive), if there is one.
const CommandSpec* find_command(std::string_view name);

// The decoded arguments of one call, read by key with the kind the table declares.
class CommandArgs {
public:
    const std::string& text(std::string_view key) const;
    const std::optional<std::string>& optional_text(std::string_view key) const;
    const std::vector<std::string>& text_list(std::string_view key) const;
    std::optional<bool> optional_bool(std::string_view key) const;
    double number(std::string_view key) const;
    // A JSON value argument (json_value), or the value of an optional one (null when absent).
    const nlohmann::json& json(std::string_view key) const;
    // Whether an optional argument was given.
    bool has(std::string_view key) const;
    // A decoded record; `T` is the type its registered reader produces.
    template <class T>
    const T& record(std::string_view key) const {
        return std::any_cast<const T&>(value(key));
    }
    // A decoded optional record, or nullptr when absent.
    template <class T>
    const T* optional_record(std::string_view key) const {
        const auto& v = value(key);
        return v.has_value() ? &std::any_cast<const T&>(v) : nullptr;
    }

    void set(std::string_view key, std::any value);

private:
    const std::any& value(std::string_view key) const;
    std::map<std::string, std::any, std::less<>> values_;
};

// What every body receives besides its arguments.
struct CommandContext {
    std::shared_ptr<AppState> state;
    // Where the body's events go (the window's page or the loopback server's listeners).
    EventSink* events = nullptr;
    // The paths the window's save dialog returned in this run (none for the loopback transport).
    std::shared_ptr<SaveDialogGrants> save_grants;
};

// The state a body works on; before the setup step has published it, the error "The application
// is still starting.".
Result<AppState*> state_of(const CommandContext& context);

// A body's answer is the JSON text of its result ("null" for nothing).
using CommandBody = std::function<Result<std::string>(const CommandContext&, const CommandArgs&)>;
// Reads a record argument from a parsed value; the error is the reader's text.
using RecordDecoder = std::function<tl::expected<std::any, std::string>(const nlohmann::json&)>;
// Installs the body of a command of the table (replacing an earlier one).
void register_command(std::string_view name, CommandBody body);
// Installs the reader of a record kind used by command arguments.
void register_record_decoder(std::string_view record, RecordDecoder decoder);
// Installs the reader of a record kind from a function that reads a parsed value into a JSON
// layer result (`json::Read<T>`); a failure's message becomes the router's error text.
template <class ReadValue>
void register_record_reader(std::string_view record, ReadValue read) {
    register_record_decoder(record, [read](const nlohmann::json& value) -> tl::expected<std::any, std::string> {
        auto decoded = read(value);
        if (!decoded) return tl::unexpected(decoded.error().message());
        return std::any(std::move(*decoded));
    });
}

// The installed body of a command, or an empty function when its module is not built.
CommandBody find_command_body(std::string_view name);
// The installed reader of a record kind, or an empty function when there is none.
RecordDecoder find_record_decoder(std::string_view record);

}  // namespace qb
