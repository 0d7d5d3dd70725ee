// Words and sentences of a narration, and the code rules on its two ends: a hook that is too
// long or opens slowly, an ending that shrugs, asks a vague either/or question, falls back on a
// generic call to action or stops on an administrative fact, and vague rhetorical questions
// anywhere. The rules know English, Czech and a few Slovak words and always try every list.
#include "agents/agents.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::agents {

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

// The first phrase of `phrases` that `text` contains, in list order.
template <std::size_t N>
std::optional<std::string_view> first_contained(std::string_view text, const std::array<std::string_view, N>& phrases) {
    for (auto phrase : phrases)
        if (contains(text, phrase)) return phrase;
    return std::nullopt;
}

// Openers that spend the first two seconds on a date, a greeting or background.
constexpr std::array<std::string_view, 45> slow_openers = {
    "v roce",     "roku ",       "dne ",        "v lednu",      "v únoru",       "v březnu",   "v dubnu",
    "v květnu",   "v červnu",    "v červenci",  "v srpnu",      "v září",        "v říjnu",    "v listopadu",
    "v prosinci", "na začátku",  "víte, že",    "věděli jste",  "už jste někdy", "dnes se",    "v tomto videu",
    "ahoj",       "pojďme",      "in 1",        "in 2",         "in the year",   "in january", "in february",
    "in march",   "in april",    "in may",      "in june",      "in july",       "in august",  "in september",
    "in october", "in november", "in december", "did you know", "have you ever", "today we",   "in this video",
    "hi ",        "hey ",        "let's",
};

// "subscribe" stands before "like and", so a like-and-subscribe ending names subscribe.
constexpr std::array<std::string_view, 13> generic_calls_to_action = {
    "sledujte",   "dejte like", "odebírejte", "odebírat",    "co si myslíte",     "napište do komentářů", "napište mi",
    "follow for", "subscribe",  "like and",   "let me know", "what do you think", "comment below",
};

constexpr std::array<std::string_view, 5> either_or_joins = {" or ", " nebo ", " alebo ", ", či ", " či "};

constexpr std::array<std::string_view, 19> vague_question_phrases = {
    "would anyone",  "will anyone",        "anyone ever",    "but was it",      "but would it", "but did it",
    "was it enough", "what happened next", "what came next", "and then?",       "but why?",     "but how?",
    "could it be",   "dozví se",           "stačilo to",     "co se stalo pak", "co bylo dál",  "a pak?",
    "ale proč?",
};

constexpr std::array<std::string_view, 10> shrug_phrases = {
    "nobody can",    "nobody knows", "no one knows", "no one can",     "remains unknown",
    "nobody record", "nikdo neví",   "nikdo nezazn", "nikdo nedokáže", "dodnes nevíme",
};

// Word stems as they stand: "recogni" catches recognised and recognition.
constexpr std::array<std::string_view, 15> administrative_phrases = {
    "officially", "recogni", "certif", "on record", "record that", "records", "museum", "plaque",
    "oficiáln",   "uznal",   "uznán",  "uznáv",     "muze",        "záznam",  "zapsal",
};

constexpr std::size_t hook_max_words = 12;
constexpr std::size_t either_or_max_words = 9;
constexpr std::size_t vague_question_max_tokens = 9;

// Tokens that hold at least one letter or digit, so that a free-standing dash is no word.
std::size_t count_wordlike_tokens(std::string_view sentence) {
    std::size_t count = 0;
    for (auto token : base::split_white(sentence)) {
        for (std::size_t pos = 0; pos < token.size();) {
            if (base::is_alphanumeric(base::next_scalar(token, pos))) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// The text after the last ".", "!" or "…" of an ending, trimmed; the whole ending when there is
// none or nothing follows it. A "?" does not end the tail: the tail is the closing question.
std::string_view ending_tail(std::string_view ending) {
    std::size_t after = std::string_view::npos;
    for (std::size_t pos = 0; pos < ending.size();) {
        char32_t c = base::next_scalar(ending, pos);
        if (c == U'.' || c == U'!' || c == U'…') after = pos;
    }
    if (after == std::string_view::npos) return ending;
    auto tail = base::trim(ending.substr(after));
    return tail.empty() ? ending : tail;
}

}  // namespace

std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        bool white = base::is_white_space(base::next_scalar(text, pos));
        if (!white && !in_word) ++words;
        in_word = !white;
    }
    return words;
}

std::string_view first_sentence(std::string_view text) {
    char32_t previous = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = base::next_scalar(text, pos);
        bool end_mark = c == U'.' || c == U'!' || c == U'?' || c == U'…';
        bool after_digit = c == U'.' && is_ascii_digit(previous);
        previous = c;
        if (!end_mark || pos == text.size()) continue;
        if (text[pos] != ' ') continue;
        if (after_digit) {
            // Ordinals, dates and decimals keep their full stop inside the sentence ("12. března",
            // "12. 3. 1945"); a number that closes a sentence is followed by a capital.
            std::size_t next = pos + 1;
            if (next == text.size() || !base::is_upper_case_letter(base::next_scalar(text, next))) continue;
        }
        return text.substr(0, pos);
    }
    return text;
}

std::vector<std::string> split_sentences(std::string_view text) {
    std::vector<std::string> sentences;
    auto rest = base::trim(text);
    while (!rest.empty()) {
        auto sentence = first_sentence(rest);
        if (auto trimmed = base::trim(sentence); !trimmed.empty()) sentences.emplace_back(trimmed);
        rest = base::trim(rest.substr(sentence.size()));
    }
    return sentences;
}

std::vector<std::string> check_hook_and_ending(std::span<const production::ScriptSection> sections) {
    std::vector<std::string> problems;
    if (sections.empty()) return problems;

    auto hook = first_sentence(base::trim(sections.front().text));
    if (auto words = count_words(hook); words > hook_max_words) {
        // The script writer finds this problem by "hook" and "max 10"; the limit checked is 12.
        problems.push_back(fmt::format(
            "The hook (first sentence) has {} words – max 10, it must land within 2 seconds: \"{}\"", words, hook));
    }
    auto hook_lower = base::to_lower(hook);
    bool slow = !hook_lower.empty() && is_ascii_digit(static_cast<unsigned char>(hook_lower.front()));
    for (auto opener : slow_openers) slow = slow || hook_lower.starts_with(opener);
    if (slow) {
        problems.push_back(
            fmt::format("The hook opens slowly (date / greeting / 'did you know' / background): \"{}\" "
                        "– open with the gap, move the date to sentence 2-3.",
                        hook));
    }

    const auto& last = sections.back();
    auto ending_lower = base::to_lower(last.text);
    if (auto phrase = first_contained(ending_lower, generic_calls_to_action)) {
        problems.push_back(
            fmt::format("The ending uses a generic call to action ('{}') – end with a loop back to the "
                        "hook or a specific question about this story.",
                        *phrase));
    }

    auto ending = base::trim(ending_lower);
    auto tail = ending_tail(ending);
    if (!tail.empty() && tail.ends_with('?') && count_words(tail) <= either_or_max_words &&
        first_contained(tail, either_or_joins)) {
        problems.push_back(
            fmt::format("The ending is a vague either/or question (\"{}\") – close the main question "
                        "first, then end with a line that echoes the opening or one specific question "
                        "about this story.",
                        tail));
    }

    for (const auto& section : sections) {
        for (const auto& sentence : split_sentences(section.text)) {
            if (!sentence.ends_with('?') || count_wordlike_tokens(sentence) > vague_question_max_tokens) continue;
            if (!first_contained(base::to_lower(sentence), vague_question_phrases)) continue;
            problems.push_back(
                fmt::format("Vague rhetorical question in {} (\"{}\") – a question must name the "
                            "concrete thing at stake; otherwise say the next event instead.",
                            section.id, sentence));
        }
    }

    // Split before lower-casing, which changes no sentence mark: a number that closes a sentence
    // is followed by a capital only in the text as written.
    auto last_sentences = split_sentences(last.text);
    if (!last_sentences.empty()) {
        auto last_line = base::to_lower(last_sentences.back());
        if (auto phrase = first_contained(last_line, shrug_phrases)) {
            problems.push_back(
                fmt::format("The last line shrugs ('{}') – close the main question with what the facts "
                            "DO say, then end on a concrete image or consequence.",
                            *phrase));
        }
        if (auto phrase = first_contained(last_line, administrative_phrases)) {
            problems.push_back(
                fmt::format("The last line ends on an administrative/meta fact ('{}') – end on the "
                            "concrete consequence of the event itself (what it did to the person, what "
                            "was saved or lost).",
                            *phrase));
        }
    }
    return problems;
}

}  // namespace qb::agents
