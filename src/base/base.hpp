// Module base/ (ground): errors with Result and TRY (error.hpp), logging (log.hpp), Guarded,
// the event sink interface (events.hpp), Unicode text rules (text.hpp), query and caption
// words (words.hpp), the product's name and version (product.hpp) and, here, the small helpers.
//
// Small helpers every module uses: identifiers, times, digests and files written whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qb::base {

// A random UUID version 4, lower-case and hyphenated.
std::string new_uuid();
// True when `text` is a lower-case or upper-case hyphenated UUID.
bool is_uuid(std::string_view text);

// An RFC 3339 UTC time with three fractional digits and "Z", e.g. 2025-01-02T03:04:05.123Z.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// The current time in the form of rfc3339_utc.
std::string now_rfc3339();

// Lower-case hexadecimal of the bytes.
std::string hex_lower(std::string_view bytes);
// The 64-bit FNV-1a hash of the bytes: a cheap, stable hash for names and seeds, never a key
// that must resist collisions.
std::uint64_t fnv1a_64(std::string_view bytes);
// Lower-case SHA-256 hex digest, the key of every cache.
std::string sha256_hex(std::string_view bytes);
// Lower-case SHA-256 hex digest of a file's contents.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// Cryptographically random bytes.
std::string random_bytes(std::size_t count);
// Standard Base64 with padding, and its reverse (nullopt-like error on bad input).
std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

// A path text the system would read differently from what it says: the system ends a file name
// at a NUL byte, so "/etc/passwd\0.mp4" would open /etc/passwd. Every command that takes a path
// and every whole-file write here refuse such a text before a file is touched.
bool path_text_has_nul(std::string_view text);
// The refusal of such a text, in the user's words; success for a text that names one file.
Status check_path_text(std::string_view text);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);
// Writes a file that others may read at any moment: the bytes go to a temporary name in the
// same folder, unique to this writer, which is then renamed over `path`.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same through a temporary name the caller fixes (a file format names it), which an
// interrupted earlier write may have left behind and which is then replaced.
Status write_file_via(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view bytes);
// A temporary name beside `path`, unique per call: "<name>.<random>.<suffix>".
std::filesystem::path unique_temp_beside(const std::filesystem::path& path, std::string_view suffix = "tmp");

}  // namespace qb::base
