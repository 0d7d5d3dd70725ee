// The one writer of subtitle text: header, style and event lines, times, colours and escaping.
#include "render/ass.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::render {

namespace {

constexpr std::string_view ass_header_template =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: {}\nPlayResY: {}\nWrapStyle: 2\nScaledBorderAndShadow: yes\n"
    "YCbCr Matrix: TV.709\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
    "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";

constexpr std::string_view ass_events_start =
    "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Events shorter than this are not written: libass would show them for no frame or one. The
// allowance keeps an event of exactly 5 ms, which a difference of binary fractions such as
// 1.005 - 1.0 falls just short of.
constexpr double ass_shortest_event_sec = 0.005 - 1e-9;

// The "RRGGBB" part of a colour text, or none when it is not six ASCII characters.
std::optional<std::string_view> ass_rgb_digits(std::string_view colour) {
    while (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
    if (colour.size() != 6) return std::nullopt;
    for (unsigned char c : colour)
        if (c >= 0x80) return std::nullopt;
    return colour;
}

// "BBGGRR" of a colour text, white for anything else; the digits are copied as they are.
std::string ass_bgr(std::string_view colour) {
    auto rgb = ass_rgb_digits(colour);
    if (!rgb) return "FFFFFF";
    std::string bgr;
    bgr += rgb->substr(4, 2);
    bgr += rgb->substr(2, 2);
    bgr += rgb->substr(0, 2);
    return bgr;
}

}  // namespace

std::string ass_fixed(double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // A value that rounds to zero from below would read "-0" or "-0.0".
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

void ass_style_line(std::vector<std::string>& styles, std::string_view name, std::string_view font, double size,
                    std::string_view primary, std::string_view outline_colour, std::string_view back_colour, bool bold,
                    int border_style, double outline, double shadow) {
    styles.push_back(fmt::format("Style: {},{},{},{},{},{},{},{},0,0,0,100,100,0,0,{},{},{},5,40,40,40,1", name, font,
                                 ass_fixed(size, 0), primary, primary, outline_colour, back_colour, bold ? -1 : 0,
                                 border_style, ass_fixed(outline, 1), ass_fixed(shadow, 1)));
}

void ass_dialogue_line(std::vector<std::string>& events, std::uint32_t layer, double start_sec, double end_sec,
                       std::string_view style, std::string_view text) {
    // Written as a negated test so that an event with a time that is not a number is dropped too.
    if (!(end_sec - start_sec >= ass_shortest_event_sec)) return;
    events.push_back(
        fmt::format("Dialogue: {},{},{},{},,0,0,0,,{}", layer, ass_time(start_sec), ass_time(end_sec), style, text));
}

std::string render_ass_document(AssDocument document) {
    std::string text = fmt::format(fmt::runtime(ass_header_template), document.width, document.height);
    for (const auto& line : document.styles) {
        text += line;
        text += '\n';
    }
    text += ass_events_start;
    for (const auto& line : document.events) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string ass_time(double seconds) {
    // NaN and negative times are 0; times beyond the counter's range stay at its largest value.
    double scaled = std::round((seconds > 0 ? seconds : 0.0) * 100.0);
    constexpr double counter_limit = 18446744073709551615.0;
    std::uint64_t cs =
        scaled >= counter_limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(scaled);
    return fmt::format("{}:{:02}:{:02}.{:02}", cs / 360000, (cs / 6000) % 60, (cs / 100) % 60, cs % 100);
}

std::string ass_colour(std::string_view colour) { return "&H" + ass_bgr(colour) + "&"; }

std::string ass_colour_alpha(std::string_view colour, std::uint8_t alpha) {
    return fmt::format("&H{:02X}{}", alpha, ass_bgr(colour));
}

std::string ass_alpha(std::uint8_t alpha) { return fmt::format("&H{:02X}&", alpha); }

std::string escape_ass_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += '/'; break;
            case '{': out += '('; break;
            case '}': out += ')'; break;
            case '\r':
            case '\n': out += ' '; break;
            default: out += c;
        }
    }
    return out;
}

void tag_reveal_events(AssDocument& document, double start_sec, double end_sec, std::string_view tags,
                       std::string_view text) {
    // Where each character ends, so the shown and hidden runs split between whole characters.
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < text.size();) {
        base::next_scalar(text, pos);
        ends.push_back(pos);
    }
    if (ends.empty()) return;
    const auto count = static_cast<double>(ends.size());
    // 45 ms a character, at least 0.3 s, at most half the time on screen (unless that is shorter).
    const double reveal_sec = std::clamp(0.045 * count, 0.3, std::max(0.3, 0.5 * (end_sec - start_sec)));
    for (std::size_t m = 1; m <= ends.size(); ++m) {
        const bool last = m == ends.size();
        const double from = start_sec + static_cast<double>(m - 1) * reveal_sec / count;
        const double to = last ? end_sec : start_sec + static_cast<double>(m) * reveal_sec / count;
        const std::size_t split = ends[m - 1];
        std::string line = "{";
        line += tags;
        if (last) line += "\\fad(0,200)";
        line += "}";
        line += escape_ass_text(text.substr(0, split));
        line += "{\\alpha&HFF&}";
        line += escape_ass_text(text.substr(split));
        ass_dialogue_line(document.events, 2, from, to, "Tag", line);
    }
}

}  // namespace qb::render
