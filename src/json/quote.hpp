// The quoted form of a text that error messages and prompts show: in double quotes, with
// backslash escapes for quotes, backslashes and control characters.
#pragma once

#include <string>
#include <string_view>

namespace qb::json {

// `"a\"b"` for a"b; control characters other than \n, \r, \t and \0 as \u{hex}.
std::string escaped_quoted(std::string_view text);

}  // namespace qb::json
