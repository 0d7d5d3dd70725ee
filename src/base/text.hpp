// Unicode text rules shared by every module that measures, compares or splits user text:
// lengths in Unicode scalar values, full Unicode lower- and upper-casing and Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb::base {

// The scalar value at `pos` in UTF-8 `text`, advancing `pos` past it; a malformed sequence
// yields U+FFFD and advances past its bytes, so every byte of any input is consumed.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// The number of Unicode scalar values in UTF-8 `text` (a malformed sequence counts as one).
std::size_t scalar_count(std::string_view text);

// The first `count` scalar values of `text` (all of it when it is shorter).
std::string_view first_scalars(std::string_view text, std::size_t count);

// The longest run of whole words from the start of `text` that fits in `count` scalar values,
// without the blanks and the dangling punctuation (",", ";", ":", "–", "-") at its end; all of
// `text` when it fits. A first word longer than `count` is cut, as nothing whole would fit.
std::string first_words(std::string_view text, std::size_t count);

// Full Unicode lower-casing (one letter may become several), independent of any locale.
std::string to_lower(std::string_view text);

// Full Unicode upper-casing ("straße" becomes "STRASSE"), independent of any locale.
std::string to_upper(std::string_view text);

// True for a character with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The simple Unicode lower- and upper-case mappings of one character (a character whose mapping
// is several characters stays as it is).
char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);

// True for a character with the Unicode Alphabetic property.
bool is_alphabetic(char32_t c);

// True for a Unicode alphabetic or numeric character (ASCII letters and digits included).
bool is_alphanumeric(char32_t c);

// True for an upper-case or title-case letter of any script.
bool is_upper_case_letter(char32_t c);

// True for a lower-case letter of any script.
bool is_lower_case_letter(char32_t c);

// True for a character with the Unicode Uppercase property (upper-case letters and the
// characters Other_Uppercase adds, such as the Roman numerals; title-case letters have none).
bool has_uppercase_property(char32_t c);

// True for a character with the Unicode Lowercase property (lower-case letters and the
// characters Other_Lowercase adds, such as "ª" and the modifier letters).
bool has_lowercase_property(char32_t c);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// `text` without the characters at either end for which `keep` is false (empty when it keeps
// none).
template <typename Keep>
std::string_view trim_scalars(std::string_view text, Keep keep) {
    std::size_t first = text.size();
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t at = pos;
        if (keep(next_scalar(text, pos))) {
            if (first == text.size()) first = at;
            last = pos;
        }
    }
    if (first == text.size()) return {};
    return text.substr(first, last - first);
}

// The runs of `text` between Unicode white space, empty runs left out.
std::vector<std::string_view> split_white(std::string_view text);

// The words of `text` as maximal runs of letters and digits of any script, in text order.
std::vector<std::string> alphanumeric_words(std::string_view text);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// The bytes as UTF-8 text, each malformed sequence (its longest valid-looking prefix) replaced
// by U+FFFD, so that a tool's message or a path is never lost to one stray byte.
std::string utf8_lossy(std::string_view bytes);

// A copy with ASCII letters A to Z turned into a to z and every other byte unchanged (for
// protocol words: schemes, host names, header names, file extensions).
std::string ascii_lower(std::string_view text);
// The same with a to z turned into A to Z (for licence names and other short labels).
std::string ascii_upper(std::string_view text);

// 0 to 9 only: years, counts and timestamps are read in ASCII digits whatever the locale.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int hex_digit_value(char c);

// Equal texts when ASCII letters are compared without case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether `word` equals, byte for byte, one of `words` (an array or any range of texts).
template <class Words>
bool is_one_of(const Words& words, std::string_view word) {
    for (const auto& candidate : words)
        if (std::string_view(candidate) == word) return true;
    return false;
}

// Outside metadata made fit for credits: markup removed, the entities &amp; &quot; &#39; &lt;
// &gt; and &nbsp; decoded (no others), and white space collapsed to single blanks.
std::string decode_html_entities(std::string_view text);

}  // namespace qb::base
