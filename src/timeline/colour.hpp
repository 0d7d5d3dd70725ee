// The one test of a colour text, shared by the timeline validation, the editing-style check and
// the editor agent.
#pragma once

#include <string_view>

namespace qb::timeline {

// True for exactly "#" followed by six ASCII hexadecimal digits in any case ("#F5b83D").
bool is_hex_colour(std::string_view text);

}  // namespace qb::timeline
