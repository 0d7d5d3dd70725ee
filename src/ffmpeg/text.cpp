#include "ffmpeg/text.hpp"

#include <charconv>

namespace qb::ffmpeg::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one code point at `pos`; returns its length, or 0 when the bytes there are not valid.
// On failure `bad_len` is the length of the invalid prefix to replace with one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad_len, char32_t* out = nullptr) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = at(pos);
    bad_len = 1;
    if (lead < 0x80) {
        if (out) *out = lead;
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (pos + i >= s.size()) {
            bad_len = i;
            return 0;
        }
        unsigned char c = at(pos + i);
        bool ok = i == 1 ? (c >= lo && c <= hi) : is_continuation(c);
        if (!ok) {
            bad_len = i;
            return 0;
        }
    }
    if (out) {
        char32_t cp = lead & (0xFF >> (need + 1));
        for (std::size_t i = 1; i < need; ++i) cp = (cp << 6) | (at(pos + i) & 0x3F);
        *out = cp;
    }
    return need;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    // From the front: code points in order.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t bad = 0;
        char32_t cp = 0;
        std::size_t len = valid_sequence(text, start, bad, &cp);
        if (!len || !is_white_space(cp)) break;
        start += len;
    }
    // From the back: find each code point's first byte.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t first = end - 1;
        while (first > start && is_continuation(static_cast<unsigned char>(text[first]))) --first;
        std::size_t bad = 0;
        char32_t cp = 0;
        std::size_t len = valid_sequence(text, first, bad, &cp);
        if (len != end - first || !is_white_space(cp)) break;
        end = first;
    }
    return text.substr(start, end - start);
}

std::optional<double> parse_decimal(std::string_view text) {
    std::string_view s = text;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    // The mantissa: digits, optionally a point and more digits; at least one digit in all.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (!all_digits(s.substr(j))) return std::nullopt;
        i = s.size();
    }
    if (i != s.size()) return std::nullopt;
    // from_chars takes no leading plus; the sign is applied afterwards.
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return text.front() == '-' ? -value : value;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (!all_digits(digits)) return std::nullopt;
    // Parsed with its minus so that the most negative value fits.
    std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace qb::ffmpeg::text
