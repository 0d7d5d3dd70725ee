// Module motion_design/ (subsystems): the gate every AI-written animation script passes before it
// is loaded into a page or placed into a video.
//
// A lexical check over tokens and substrings, not a parser: it keeps the script deterministic (no
// clock, timers, random numbers or free-running animation), away from the network, storage, the
// document, the window and the shell's bridge, and bounded in size. It is a quality gate; the
// sandboxed browser session the script runs in is what keeps it contained.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb::motion_design {

// The longest script accepted, in bytes.
inline constexpr std::size_t bespoke_code_max_bytes = 24000;

// The problems of `code` (each a short English phrase without a final full stop): empty when it
// passes. The length and fence problems come first, in that order; the others follow without
// duplicates in ascending byte order.
std::vector<std::string> validate_bespoke_code(std::string_view code);

}  // namespace qb::motion_design
