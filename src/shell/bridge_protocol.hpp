// The page bridge's message forms, kept apart from GTK so that they can be checked on their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qb::shell {

// The prefix of the shell's own operations in a command name: "shell.dialog.open" is the
// operation "dialog.open"; every other name is one of the program's commands.
inline constexpr std::string_view shell_operation_prefix = "shell.";

// One call from the page: {"cmd": name, "args": object (optional)}.
struct PageRequest {
    std::string cmd;
    std::string args_json;  // always an object's JSON text
};

// Reads the JSON text of a page message; Invalid when it is not of the form above.
Result<PageRequest> parse_page_request(std::string_view message_json);

// {"ok": true, "value": <value_json>}; an error reply when value_json is not valid JSON.
std::string ok_reply_json(std::string_view value_json);

// {"ok": false, "error": "<display text>"}. `error` is the display text as a JSON string, as a
// command answers it; any other text is taken as the display text itself.
std::string error_reply_json(std::string_view error);

// The local paths of a text/uri-list (the form of a drop); other schemes and comments are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// An absolute folder and a plain file name joined into one path (the save dialog's default);
// Invalid for a relative folder or a name that is empty, "." or "..", or holds a slash.
Result<std::string> join_file_name(std::string_view folder, std::string_view name);

}  // namespace qb::shell
