// The token and text rules of AI-written animation scripts.
#include "motion_design/bespoke_code.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::motion_design {

namespace {

// Names a script never uses: the network and workers, code from text, the clock and timers, the
// page and its document, browser state and messaging, object internals, free-running animation,
// and the two page globals through which the window shell exposes its command bridge.
constexpr std::array<std::string_view, 29> forbidden_names = {
    "fetch",
    "XMLHttpRequest",
    "WebSocket",
    "EventSource",
    "Worker",
    "SharedWorker",
    "importScripts",
    "eval",
    "setTimeout",
    "setInterval",
    "requestAnimationFrame",
    "requestIdleCallback",
    "Date",
    "window",
    "globalThis",
    "document",
    "ownerDocument",
    "defaultView",
    "getRootNode",
    "navigator",
    "localStorage",
    "sessionStorage",
    "indexedDB",
    "postMessage",
    "__proto__",
    "prototype",
    "yoyo",
    "webkit",
    "__qbEvent",
};

// One forbidden token sequence: the first `count` slots of `tokens` are compared and the rest stay
// empty, while `shown` is the spelling that goes into the problem text.
struct Construct {
    std::array<std::string_view, 5> tokens;
    std::size_t count;
    std::string_view shown;
};

// Matching runs over tokens, so white space in the script plays no part: `while ( true )` and
// `while(true)` both give `while`, `(`, `true`, `)`. A new row needs the split that code_tokens
// makes, one punctuation character per slot, and a `count` equal to its used slots.
constexpr std::array<Construct, 12> forbidden_constructs = {{
    {{"import", "("}, 2, "import("},
    {{"Function", "("}, 2, "Function("},
    {{"Math", ".", "random"}, 3, "Math.random"},
    {{"performance", "."}, 2, "performance."},
    {{"repeat", ":", "-"}, 3, "repeat:-"},
    {{"while", "(", "true", ")"}, 4, "while(true)"},
    {{"while", "(", "1", ")"}, 4, "while(1)"},
    {{"for", "(", ";", ";", ")"}, 5, "for(;;)"},
    {{".", "constructor"}, 2, ".constructor"},
    {{"animation", ":"}, 2, "animation:"},
    {{"transition", ":"}, 2, "transition:"},
    {{"@", "keyframes"}, 2, "@keyframes"},
}};

// Looked up right after `gsap` and `.`, so helpers outside the list, such as `gsap.utils` and
// `gsap.parseEase`, pass, and `tl.to` is untouched.
constexpr std::array<std::string_view, 13> global_timeline_members = {
    "to",          "set",    "from",       "fromTo",     "ticker",  "timeline", "globalTimeline", "registerPlugin",
    "delayedCall", "config", "matchMedia", "exportRoot", "context",
};

// Compared with the lower-cased script, so an entry written with a capital letter would match
// nothing.
constexpr std::array<std::string_view, 9> forbidden_texts = {
    "http:", "https:", "file:", "<script", "<iframe", "<object", "<embed", "<link", "<meta",
};

bool is_identifier_char(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
    // ASCII is settled above, and Unicode has no letter from 0x80 to 0xA9.
    if (c < 0xAA) return false;
    if (base::is_alphabetic(c)) return true;
    return c >= 0xB2 && base::is_alphanumeric(c);
}

// The tokens of `code`: maximal runs of identifier characters, and every other character that is
// not white space on its own.
std::vector<std::string_view> code_tokens(std::string_view code) {
    // The views point into `code`, which has to outlive them.
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    std::size_t run = std::string_view::npos;
    while (pos < code.size()) {
        // next_scalar moves `pos` past one character of one or more bytes, so `start` keeps the
        // byte where it began.
        const std::size_t start = pos;
        const char32_t c = base::next_scalar(code, pos);
        if (is_identifier_char(c)) {
            if (run == std::string_view::npos) run = start;
            continue;
        }
        // A character outside the set closes the open run just before itself: in `tl.to(x` the dot
        // yields `tl` and then its own token, giving `tl`, `.`, `to`, `(`, `x`.
        if (run != std::string_view::npos) {
            tokens.push_back(code.substr(run, start - run));
            run = std::string_view::npos;
        }
        if (!base::is_white_space(c)) tokens.push_back(code.substr(start, pos - start));
    }
    // A script that ends inside a name has no later character to close the run.
    if (run != std::string_view::npos) tokens.push_back(code.substr(run));
    return tokens;
}

bool is_ascii_lower_word(std::string_view token) {
    return std::all_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool starts_like_a_name(std::string_view token) {
    if (token.empty()) return false;
    const char c = token[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
    std::size_t pos = 0;
    const char32_t first = base::next_scalar(token, pos);
    return first >= 0x80 && base::is_alphabetic(first);
}

void check_tokens(const std::vector<std::string_view>& tokens, std::set<std::string>& found) {
    // Past the last token this gives an empty view, so a look-ahead near the end of the script
    // compares unequal instead of reading out of range.
    const auto at = [&](std::size_t i) -> std::string_view {
        return i < tokens.size() ? tokens[i] : std::string_view();
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        // Names match whole, so `updateDate` passes while `Date` does not; `cookie` matches as a
        // prefix and takes in longer names such as `cookieStore`.
        if (std::find(forbidden_names.begin(), forbidden_names.end(), token) != forbidden_names.end() ||
            (token.size() >= 6 && token.substr(0, 6) == "cookie"))
            found.insert(fmt::format("forbidden identifier `{}`", token));

        for (const auto& construct : forbidden_constructs) {
            bool match = true;
            for (std::size_t k = 0; k < construct.count && match; ++k) match = at(i + k) == construct.tokens[k];
            if (match && i + construct.count <= tokens.size())
                found.insert(fmt::format("forbidden construct `{}`", construct.shown));
        }

        if (token == "gsap" && at(i + 1) == "." && i + 2 < tokens.size() &&
            std::find(global_timeline_members.begin(), global_timeline_members.end(), at(i + 2)) !=
                global_timeline_members.end())
            found.insert(
                fmt::format("`gsap.{}` runs outside the element timeline – use tl.to/from/fromTo/set", at(i + 2)));

        // `import(` is matched by the table above; here a dot before the word marks a member and
        // is let through.
        if (token == "import" && i + 1 < tokens.size() && (i == 0 || tokens[i - 1] != ".")) {
            const std::string_view next = at(i + 1);
            if (next == "*" || next == "{" || starts_like_a_name(next)) found.insert("forbidden `import`");
        }

        // `.onclick = f` is reported and `.onclick == f` is not: a comparison arrives as two `=`
        // tokens, and the last look-ahead tells them apart.
        if (token == "." && i + 2 < tokens.size()) {
            const std::string_view name = at(i + 1);
            if (name.size() >= 3 && name.substr(0, 2) == "on" && is_ascii_lower_word(name) && at(i + 2) == "=" &&
                at(i + 3) != "=")
                found.insert(fmt::format("event handler `.{} =`", name));
        }

        // Quotes are tokens of their own, so in `setAttribute("onclick"` the name sits three
        // places on. Lower-casing makes `onClick` count too.
        if (token == "setAttribute" && at(i + 1) == "(" && i + 3 < tokens.size()) {
            const std::string_view quote = at(i + 2);
            if (quote == "\"" || quote == "'" || quote == "`") {
                const std::string name = base::to_lower(at(i + 3));
                if (name.size() >= 2 && name.compare(0, 2, "on") == 0)
                    found.insert("event handler attribute via setAttribute");
            }
        }
    }
}

bool is_markup_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Whether a window of markup holds a space, "on", at least one letter a to z, optional spaces and
// "=".
bool window_has_inline_handler(std::string_view window) {
    for (std::size_t i = 0; i + 2 < window.size(); ++i) {
        if (!is_markup_space(window[i]) || window.compare(i + 1, 2, "on") != 0) continue;
        std::size_t j = i + 3;
        const std::size_t letters = j;
        while (j < window.size() && window[j] >= 'a' && window[j] <= 'z') ++j;
        // ` on=` has no letter after `on` and is passed over.
        if (j == letters) continue;
        while (j < window.size() && is_markup_space(window[j])) ++j;
        if (j < window.size() && window[j] == '=') return true;
    }
    return false;
}

void check_texts(std::string_view code, std::set<std::string>& found) {
    const std::string lower = base::to_lower(code);
    for (const auto text : forbidden_texts)
        if (lower.find(text) != std::string::npos)
            found.insert(fmt::format("forbidden text `{}` (no URLs, files or extra scripts)", text));

    // A less-than sign opens a window too. The window ends before the next `>`, at most 400 bytes
    // on, or at the end of the script, which keeps far-away code from being read as part of the
    // tag.
    for (std::size_t open = lower.find('<'); open != std::string::npos; open = lower.find('<', open + 1)) {
        const std::size_t close = lower.find('>', open);
        const std::size_t end = std::min(close == std::string::npos ? lower.size() : close, open + 400);
        const std::string_view window = std::string_view(lower).substr(open, std::min(end, lower.size()) - open);
        if (window.size() > 3 && window_has_inline_handler(window)) {
            found.insert("inline event handler in an HTML string");
            break;
        }
    }
}

}  // namespace

std::vector<std::string> validate_bespoke_code(std::string_view code) {
    // Blank code ends here with a single problem; the later tests add up instead of stopping at
    // the first.
    if (base::trim(code).empty()) return {"the code is empty"};
    std::vector<std::string> problems;
    // The limit itself passes: 24000 bytes are accepted, 24001 are not.
    if (code.size() > bespoke_code_max_bytes)
        problems.push_back(
            fmt::format("the code is {} characters long – keep it under {}", code.size(), bespoke_code_max_bytes));
    if (code.find("```") != std::string_view::npos)
        problems.emplace_back("markdown fences in the code – return the plain function body");
    // Both checks write into one set; it is appended last so that its sorting does not touch the
    // length and fence problems.
    std::set<std::string> found;
    check_tokens(code_tokens(code), found);
    check_texts(code, found);
    problems.insert(problems.end(), found.begin(), found.end());
    return problems;
}

}  // namespace qb::motion_design
