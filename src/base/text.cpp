/*
 * Measures, cuts, splits, re-cases and repairs UTF-8 text. The functions that walk over characters
 * step through next_scalar, so they agree on where a character ends and on how malformed bytes
 * count. Character classes and non-ASCII case mapping come from ICU, while the ascii_ functions
 * work on single bytes and leave all others alone. Functions that return a string_view point into
 * the caller's text, which must outlive the result.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace qb::base {

char32_t next_scalar(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    auto index = static_cast<int32_t>(pos);
    UChar32 c = 0;
    // U8_NEXT reads a byte before it checks anything, so pos must be below text.size(); the loops
    // here test that first. It moves index past what it read and sets c negative for a malformed
    // sequence.
    U8_NEXT(bytes, index, length, c);
    pos = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) next_scalar(text, pos);
    return count;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) next_scalar(text, pos);
    // pos stands on a character boundary, so no sequence is split: the first 1 of "éa" is the two
    // bytes of "é".
    return text.substr(0, pos);
}

// Cuts at count characters, backs up to the last blank if that split a word, then strips the loose
// end. For "red, green" and 6 the cut gives "red, g"; the next character is "r", so it backs up to
// "red, " and the trimming leaves "red".
std::string first_words(std::string_view text, std::size_t count) {
    if (scalar_count(text) <= count) return std::string(text);
    auto head = first_scalars(text, count);
    // Testing single bytes is sound in UTF-8, because bytes of a multi-byte character are all 0x80
    // or above and cannot look like a blank.
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // The cut fell inside a word unless the next character is a blank.
    std::size_t end = head.size();
    if (end < text.size() && !is_blank(text[end])) {
        while (end > 0 && !is_blank(text[end - 1])) --end;
        if (end == 0) return std::string(head);
    }
    std::string out(text.substr(0, end));
    // Each kind of trimming can uncover work for the other, so the passes repeat until one removes
    // nothing: in "word — ," the comma and blank go first, then the dash, and the blank before it
    // only in the next pass.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        while (!out.empty() && (is_blank(out.back()) || out.back() == ',' || out.back() == ';' || out.back() == ':' ||
                                out.back() == '-')) {
            out.pop_back();
            trimmed = true;
        }
        // These dashes take three bytes each in UTF-8, so they are compared as strings and not
        // through back().
        for (std::string_view dash : {"\u2013", "\u2014"})
            if (out.ends_with(dash)) {
                out.resize(out.size() - dash.size());
                trimmed = true;
            }
    }
    // When the trimming eats everything, the plain cut is returned: "- - - -" with 3 gives "- -",
    // not an empty text.
    return out.empty() ? std::string(head) : out;
}

namespace {

enum class LetterCase { lower, upper };

// Full case mapping: ASCII by hand (most prompt words, keys and captions are ASCII), everything
// else through ICU in the root locale, the language-independent mapping (no Turkish dotless i;
// one letter may become several, as German sharp s becomes SS).
std::string change_case(std::string_view text, LetterCase to) {
    bool ascii = true;
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass as ASCII.
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        std::string out(text);
        for (auto& c : out) {
            if (to == LetterCase::lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (to == LetterCase::upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (to == LetterCase::lower)
        unicode.toLower(icu::Locale::getRoot());
    else
        unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) { return change_case(text, LetterCase::lower); }

std::string to_upper(std::string_view text) { return change_case(text, LetterCase::upper); }

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

char32_t simple_lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

char32_t simple_upper(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// Adds the three number categories to the Alphabetic property, so "5" and "½" count as well as
// letters; the underscore does not.
bool is_alphanumeric(char32_t c) {
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Goes by general category, so the title-case letter U+01C5 counts here although it lacks the
// Uppercase property.
bool is_upper_case_letter(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

bool is_lower_case_letter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }

bool has_uppercase_property(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }

bool has_lowercase_property(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0; }

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // The step is tried on a copy, so begin stays in front of the first character that is not
        // white.
        if (!is_white_space(next_scalar(text, next))) break;
        begin = next;
    }
    // Walk forward once more, remembering where the last non-white scalar ended.
    std::size_t end = begin;
    // UTF-8 is decoded forwards only here, so the end is found by moving it after each non-white
    // character: for " a b " begin is 1, end goes to 2 and then 4, and the result is "a b".
    // All-white text leaves end at begin, which gives an empty view.
    for (std::size_t pos = begin; pos < text.size();) {
        bool white = is_white_space(next_scalar(text, pos));
        if (!white) end = pos;
    }
    return text.substr(begin, end - begin);
}

// A run is open while run_start is not npos. Anything that is not a letter or digit closes it, the
// apostrophe too: "don't go" gives "don", "t" and "go".
std::vector<std::string> alphanumeric_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t run_start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t here = pos;
        bool inside = is_alphanumeric(next_scalar(text, pos));
        if (!inside && run_start != std::string_view::npos) {
            words.emplace_back(text.substr(run_start, here - run_start));
            run_start = std::string_view::npos;
        } else if (inside && run_start == std::string_view::npos) {
            run_start = here;
        }
    }
    // A run that reaches the end of the text meets no separator, so it is closed here.
    if (run_start != std::string_view::npos) words.emplace_back(text.substr(run_start));
    return words;
}

// Uses the same open-run scheme as alphanumeric_words, but only white space separates, so
// punctuation stays attached to its word. The results are views into text, not copies.
std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> runs;
    std::size_t run_start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t here = pos;
        bool white = is_white_space(next_scalar(text, pos));
        if (white && run_start != std::string_view::npos) {
            runs.push_back(text.substr(run_start, here - run_start));
            run_start = std::string_view::npos;
        } else if (!white && run_start == std::string_view::npos) {
            run_start = here;
        }
    }
    if (run_start != std::string_view::npos) runs.push_back(text.substr(run_start));
    return runs;
}

void append_utf8(std::string& out, char32_t c) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    // Surrogates and values above U+10FFFF have no UTF-8 form. The replacement character does have
    // one, so the call goes only one level deeper.
    if (error) {
        append_utf8(out, U'\uFFFD');
        return;
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // This is a starting size, not a bound: one stray byte grows to the three bytes of U+FFFD, so
    // "a", 0xFF, "b" turns from 3 bytes into 5.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_scalar(bytes, pos));
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // The letters follow on from 9, so "C" gives 2 + 10 = 12.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding ASCII case keeps the byte length, so texts of different length cannot match. Other
    // bytes must be identical: "É" and "é" differ here.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// Every occurrence of `from`, left to right and without overlaps, replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        // The search resumes behind the match in the source text, so inserted text is not searched
        // again. It moves on by the length of from, which therefore must not be empty.
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    bool in_tag = false;
    // Tags are removed before entities are decoded, so "&lt;b&gt;" survives as the literal text
    // "<b>". A ">" outside a tag is dropped.
    for (char c : text) {
        if (in_tag) {
            in_tag = c != '>';
        } else if (c == '<') {
            in_tag = true;
        } else if (c != '>') {
            plain.push_back(c);
        }
    }
    // One entity after the other over the whole text, "&amp;" first, as the sources have always
    // been read; so "&amp;lt;" ends as "<".
    constexpr std::pair<std::string_view, std::string_view> entities[] = {
        {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", " "},
    };
    for (auto [entity, character] : entities) plain = replace_all(plain, entity, character);
    std::string out;
    // Splitting after the decoding lets blanks made from "&nbsp;" collapse too:
    // "<i>A</i>&nbsp;&amp;  B" ends as "A & B". The words are views into plain, which must stay
    // unchanged during the loop.
    for (auto word : split_white(plain)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace qb::base
