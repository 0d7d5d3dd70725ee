// Reading the texts that ffmpeg and ffprobe print: lossy UTF-8, lines, white space and numbers,
// for the ffmpeg module and the modules that read what ffmpeg printed or what they wrote for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::ffmpeg::text {

// The lines of a text: each ends at a line feed, a carriage return right before it is dropped,
// and a final line feed starts no extra empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The text without Unicode white space at either end (the text is UTF-8).
std::string_view trim(std::string_view text);

// A decimal in the usual notation: optional sign, digits with an optional fraction, optional
// exponent, nothing around it. Texts such as "N/A", "inf" or " 1" are unreadable.
std::optional<double> parse_decimal(std::string_view text);

// An optional sign and one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace qb::ffmpeg::text
