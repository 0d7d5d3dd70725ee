// The script stage's answers in the stand-in, written from the request's own content as a careful
// writer and editor would: a script whose sentences restate the research facts (or, in a
// rewrite, keep the draft's sentences) at the word count the prompt asks for, filled out from
// the topic itself when the facts are too few; a retention review scored from what an editor can
// measure (length, repeats, sentences without a fact, an opening that restates the topic), which
// also names the longest section as the one place that drags;
// a language polish that changes only punctuation; and a section rewrite that follows the
// user's instruction with the script's own sentences.
#include "standin_internal.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/text.hpp"

namespace qb::standin {

namespace {

constexpr std::int64_t publishable_score = 8;
constexpr std::size_t longest_sentence_words = 18;
constexpr std::size_t shortest_sentence_words = 4;
constexpr std::size_t hook_words = 10;
constexpr std::size_t see_words = 12;
// The share of the video a script's narration fills: the middle of the studio's length window.
constexpr double video_share = 0.93;

const Json* schema_properties(const Json& schema) {
    const auto* properties = json_member(schema, "properties");
    return properties && properties->is_object() ? properties : nullptr;
}

bool has_keys(const Json* properties, std::initializer_list<std::string_view> keys) {
    return properties &&
           std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return json_member(*properties, k); });
}

const Json* item_properties(const Json* properties, std::string_view key) {
    if (!properties) return nullptr;
    const auto* list = json_member(*properties, key);
    const auto* items = list ? json_member(*list, "items") : nullptr;
    return items ? schema_properties(*items) : nullptr;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The number right after `marker` in `text`, or `fallback`.
std::uint64_t number_after(std::string_view text, std::string_view marker, std::uint64_t fallback) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) return fallback;
    auto rest = text.substr(at + marker.size());
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return ec == std::errc() ? value : fallback;
}

// The section range "A-B sections." of a writer's prompt; its lower end, at least 1.
std::size_t section_count(std::string_view system) {
    constexpr std::size_t fallback = 4;
    for (auto at = system.find(" sections."); at != std::string_view::npos; at = system.find(" sections.", at + 1)) {
        auto head = system.substr(0, at);
        auto token = head.substr(head.rfind(' ') == std::string_view::npos ? 0 : head.rfind(' ') + 1);
        auto dash = token.find('-');
        if (dash == std::string_view::npos) continue;
        std::size_t low = 0;
        std::size_t high = 0;
        auto [low_end, low_ec] = std::from_chars(token.data(), token.data() + dash, low);
        auto [high_end, high_ec] = std::from_chars(token.data() + dash + 1, token.data() + token.size(), high);
        if (low_ec != std::errc() || high_ec != std::errc() || low_end != token.data() + dash ||
            high_end != token.data() + token.size())
            continue;
        return low > 0 ? low : fallback;
    }
    return fallback;
}

// A sentence ended by a terminator, with at most `limit` words.
std::string as_sentence(std::string_view text, std::size_t limit) {
    auto words = base::split_white(text);
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < limit; ++i) {
        if (!out.empty()) out.push_back(' ');
        out.append(words[i]);
    }
    if (words.size() > limit) {
        while (!out.empty() && (out.back() == ',' || out.back() == ';' || out.back() == ':')) out.pop_back();
        out.push_back('.');
    }
    if (!out.empty() && !out.ends_with('.') && !out.ends_with('!') && !out.ends_with('?') && !out.ends_with("…") &&
        !out.ends_with('"'))
        out.push_back('.');
    return out;
}

std::string without_star_markers(std::string_view text) {
    text = base::trim(text);
    while (text.starts_with("★")) text = base::trim(text.substr(std::string_view("★").size()));
    return std::string(text);
}

// The stated facts of a research block ("- (confidence) text" lines after the FACTS header);
// uncertain ones only when nothing better is there.
std::vector<std::string> research_facts(std::string_view user_text) {
    std::vector<std::string> stated;
    std::vector<std::string> uncertain;
    bool in_facts = false;
    for (auto line : lines_of(user_text)) {
        if (line.starts_with("FACTS (")) {
            in_facts = true;
            continue;
        }
        if (!in_facts) continue;
        if (!line.starts_with("- (")) {
            if (base::trim(line).empty() || line.starts_with("YOUR ")) in_facts = false;
            continue;
        }
        auto close = line.find(") ");
        if (close == std::string_view::npos) continue;
        auto confidence = line.substr(3, close - 3);
        auto text = without_star_markers(line.substr(close + 2));
        for (auto& sentence : agents::split_sentences(text)) {
            if (agents::count_words(sentence) < shortest_sentence_words) continue;
            (confidence == "uncertain" ? uncertain : stated).push_back(as_sentence(sentence, longest_sentence_words));
        }
    }
    return stated.empty() ? uncertain : stated;
}

// The sentences of the draft a rewrite request shows: "[id | purpose] text" lines of the
// script writer or "n. [id purpose] text ⟨visual | see⟩" lines of the story writer.
std::vector<std::string> draft_sentences(std::string_view user_text) {
    std::vector<std::string> out;
    auto at = user_text.find("\nYOUR ");
    if (at == std::string_view::npos) return out;
    for (auto line : lines_of(user_text.substr(at + 1))) {
        auto open = line.find('[');
        auto close = line.find("] ");
        if (open == std::string_view::npos || close == std::string_view::npos || open > 6) continue;
        auto text = line.substr(close + 2);
        if (auto mark = text.rfind(" ⟨"); mark != std::string_view::npos) text = text.substr(0, mark);
        for (auto& sentence : agents::split_sentences(text)) out.push_back(std::move(sentence));
    }
    return out;
}

// The user's topic: the text after "USER IDEA: " on its line.
std::string idea_of(std::string_view user_text) {
    auto idea = base::trim(text_between(user_text, "USER IDEA: ", "\n"));
    return std::string(idea.empty() ? std::string_view("this story") : idea);
}

bool already_said(const std::vector<std::string>& sentences, std::string_view sentence) {
    auto key = comparable_sentence(sentence);
    return std::any_of(sentences.begin(), sentences.end(),
                       [&](const std::string& s) { return comparable_sentence(s) == key; });
}

// The topic as a phrase inside a sentence: without its closing mark, a leading question word
// lower-cased ("How bees make honey?" reads "how bees make honey"), at most sixteen words and
// never ending on a word that leaves the phrase hanging ("… drifting with no").
std::string topic_phrase(std::string_view idea) {
    auto words = base::split_white(idea);
    std::vector<std::string_view> kept(words.begin(), words.begin() + std::min<std::size_t>(words.size(), 16));
    static constexpr std::string_view hanging[] = {"a",   "an", "the", "of",  "to",   "with", "no",  "and",
                                                   "or",  "in", "on",  "at",  "for",  "from", "by",  "but",
                                                   "its", "his", "her", "their", "that", "who", "which"};
    if (kept.size() < words.size())
        while (kept.size() > 1 && base::is_one_of(hanging, base::to_lower(kept.back()))) kept.pop_back();
    std::string out;
    for (auto word : kept) out += (out.empty() ? "" : " ") + std::string(word);
    while (!out.empty() && (out.back() == '.' || out.back() == '?' || out.back() == '!' || out.back() == ','))
        out.pop_back();
    for (std::string_view question : {"How ", "Why ", "What ", "When ", "Where ", "Who "})
        if (out.starts_with(question)) out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

bool is_question_topic(std::string_view phrase) {
    for (std::string_view question : {"how ", "why ", "what ", "when ", "where ", "who "})
        if (phrase.starts_with(question)) return true;
    return false;
}

// The shape a script's format asks for, read from the "VIDEO FORMAT: " line of the request: a
// mystery (its question, the evidence, an open ending), a story (a character, a turn, an end), or
// the steps of an explanation, which every other format gets.
enum class ScriptShape { steps, mystery, story };

ScriptShape script_shape(std::string_view user_text) {
    auto format = base::to_lower(text_between(user_text, "VIDEO FORMAT: ", "\n"));
    if (format.find("mystery") != std::string::npos || format.find("true crime") != std::string::npos)
        return ScriptShape::mystery;
    if (format.starts_with("story")) return ScriptShape::story;
    return ScriptShape::steps;
}

// The character a story topic opens with: the last word of its first noun phrase, after an
// article, before the verb ("A young wolf finds its way home" gives "wolf"); empty when the topic
// does not open that way.
std::string story_character(std::string_view idea) {
    const auto lowered = base::to_lower(idea);
    auto words = base::split_white(lowered);
    if (words.empty() || (words[0] != "a" && words[0] != "an" && words[0] != "the")) return {};
    std::string last;
    for (std::size_t i = 1; i < words.size() && i < 5; ++i) {
        std::string word(words[i]);
        std::erase_if(word, [](char c) { return c == ',' || c == '.' || c == '\'' || c == '!' || c == '?'; });
        if (word.empty()) break;
        if (!last.empty() && (word.ends_with('s') || word == "is" || word == "was" || word == "who")) break;
        last = word;
    }
    return last;
}

// The first sentence: the topic's own question, or the subject said plainly together with what
// the format promises (the steps, an unsolved question, a story), never a bare topic (a stranger
// has heard nothing yet when the topic is only repeated back).
std::string opening_line(std::string_view idea, ScriptShape shape) {
    // A topic asked as a question is a hook already: a question that names its subject.
    if (base::trim(idea).ends_with('?')) return as_sentence(idea, hook_words);
    auto phrase = topic_phrase(idea);
    if (phrase.empty()) phrase = "this story";
    auto capitalised = phrase;
    if (capitalised[0] >= 'a' && capitalised[0] <= 'z') capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
    if (shape == ScriptShape::mystery)
        return is_question_topic(phrase) ? fmt::format("Nobody has ever fully explained {}.", phrase)
                                         : fmt::format("{} \u2013 nobody knows why.", capitalised);
    if (shape == ScriptShape::story && !is_question_topic(phrase))
        return fmt::format("{} \u2013 here is how.", capitalised);
    return is_question_topic(phrase) ? fmt::format("Here is {}, one step at a time.", phrase)
                                     : fmt::format("This is the story of {}, one step at a time.", phrase);
}

// Without facts enough for the length asked, the script goes on from the topic itself: the
// steps of its explanation in order, each a picture of the subject, and a last line that closes
// on the topic. A script needs a sentence for each of the `least` sections its format asks for
// at the least, so a short video takes the shortest steps past its word target, up to the top of
// the length the studio accepts, rather than end with fewer sections; the length comes first.
// Nothing here claims a detail the request does not hold.
void fill_from_topic(std::vector<std::string>& sentences, std::string_view idea, std::uint64_t target,
                     std::size_t least, ScriptShape shape) {
    auto total = [&] {
        std::uint64_t n = 0;
        for (const auto& s : sentences) n += agents::count_words(s);
        return n;
    };
    if (total() * 100 >= target * 85 && sentences.size() >= least) return;
    auto words = filmable_words(idea);
    std::string subject = words.empty() ? std::string("subject") : words.front();
    // A story is told of its character: the noun that opens the topic ("A young wolf finds …").
    if (shape == ScriptShape::story)
        if (auto character = story_character(idea); !character.empty()) subject = character;
    std::string other = subject;
    for (const auto& word : words)
        if (word != subject) {
            other = word;
            break;
        }
    auto phrase = topic_phrase(idea);
    if (phrase.empty()) phrase = "this story";
    std::vector<std::string> steps = {
        fmt::format("It begins with the {}, seen up close in plain daylight.", subject),
        fmt::format("The first step is the one most people never get to see with the {}.", subject),
        fmt::format("But each step depends on the one before it, so the order matters for the {}.", other),
        fmt::format("So every stage of the process leaves the {} a little different.", subject),
        fmt::format("The turn comes in the middle, where the work on the {} slows down.", other),
        fmt::format("That quiet middle stage is where the real change in the {} happens.", subject),
        fmt::format("After it, the last stage brings the {} together into the finished result.", other),
        fmt::format("Each stage of the {} can be seen and filmed.", subject),
        std::string("Nothing in it happens all at once."),
    };
    auto closing = fmt::format("Seen from start to finish, that is {}.", phrase);
    if (shape == ScriptShape::mystery) {
        // The question, the evidence in order, the theories against it, and an ending left open.
        steps = {
            fmt::format("The first clue is the {} itself, found exactly as it was left.", subject),
            fmt::format("The records describe the {} one way; the people who saw it describe it another.", other),
            fmt::format("One theory blames the {}, but the evidence does not fit it.", subject),
            fmt::format("A second theory points to the {}, and it leaves a gap of its own.", other),
            fmt::format("The strangest detail is what was missing around the {}.", subject),
            fmt::format("Investigators went back to the {} again and again.", other),
            fmt::format("Every new search of the {} raised a new question.", subject),
            std::string("No single answer explains every piece of the evidence."),
        };
        closing = std::string("To this day, what really happened is still an open question.");
    } else if (shape == ScriptShape::story) {
        // Somebody with a goal, what stands in the way, the turn, and the end.
        steps = {
            fmt::format("At first, the world around the {} is quiet and familiar.", subject),
            fmt::format("Then something changes, and the {} has to set out alone.", subject),
            fmt::format("The hardest moment comes in the {}, where everything is almost lost.", other),
            fmt::format("That is the turn: the {} finds a way nobody expected.", subject),
            fmt::format("Step by step, the {} comes back to where it belongs.", subject),
            fmt::format("The way leads past the {}, further than ever before.", other),
            std::string("Nothing is quite the same as it was at the start."),
        };
        closing = fmt::format("And that is how the story of the {} ends.", subject);
    }
    const auto closing_words = agents::count_words(closing);
    // Each step that still fits below the upper end, in order, the closing line counted in.
    for (const auto& step : steps)
        if (!already_said(sentences, step) &&
            total() + agents::count_words(step) + closing_words <= target + target / 20)
            sentences.push_back(step);
    const std::size_t with_closing = already_said(sentences, closing) ? 0 : 1;
    while (sentences.size() + with_closing < least) {
        const std::string* shortest = nullptr;
        for (const auto& step : steps)
            if (!already_said(sentences, step) &&
                (!shortest || agents::count_words(step) < agents::count_words(*shortest)))
                shortest = &step;
        if (!shortest || total() + agents::count_words(*shortest) + with_closing * closing_words > target + target / 8)
            break;
        sentences.push_back(*shortest);
    }
    if (with_closing) sentences.push_back(closing);
}

// The material of a script at about `target` words: the draft's sentences when there is a draft
// (the opening and the last line kept, the middle cut or filled with unused facts), else the
// opening line and the facts in order; filled out from the topic when the facts are too few. No
// sentence is said twice, and a draft's opening that only restated the topic is replaced.
std::vector<std::string> fitted_sentences(std::string_view user_text, std::uint64_t target, std::size_t least) {
    auto facts = research_facts(user_text);
    auto idea = idea_of(user_text);
    const auto shape = script_shape(user_text);
    std::vector<std::string> sentences;
    for (auto& sentence : draft_sentences(user_text))
        if (!already_said(sentences, sentence)) sentences.push_back(std::move(sentence));
    if (sentences.empty()) {
        sentences.push_back(opening_line(idea, shape));
        for (auto& fact : facts)
            if (!already_said(sentences, fact) && comparable_sentence(fact) != comparable_sentence(idea))
                sentences.push_back(fact);
    } else {
        if (user_text.find("only says the topic again") != std::string_view::npos ||
            comparable_sentence(sentences.front()) == comparable_sentence(idea))
            sentences.front() = opening_line(idea, shape);
        for (auto& fact : facts)
            if (!already_said(sentences, fact) && comparable_sentence(fact) != comparable_sentence(idea)) {
                auto words = 0ull;
                for (const auto& s : sentences) words += agents::count_words(s);
                if (words >= target) break;
                sentences.insert(sentences.end() - (sentences.size() > 1 ? 1 : 0), fact);
            }
    }
    fill_from_topic(sentences, idea, target, least, shape);
    auto words = [&] {
        std::uint64_t n = 0;
        for (const auto& s : sentences) n += agents::count_words(s);
        return n;
    };
    // Too long: drop the sentence before the last until the count fits, keeping a sentence for
    // each section the format needs.
    while (sentences.size() > std::max<std::size_t>(2, least) && words() > target + target / 20)
        sentences.erase(sentences.end() - 2);
    // Still too long with the draft's order: stop after the target.
    while (sentences.size() > std::max<std::size_t>(1, least) && words() > target + target / 20 + 8)
        sentences.pop_back();
    return sentences;
}

// The words a script of the whole video holds at the speaking rate the prompt names (the number
// after `rate_marker`), `share` of the seconds the request gives for the video; 0 when either is
// missing. The word target of a prompt is counted from the narration's share of the video, so a
// writer that stops exactly there falls short of the length the studio checks the script
// against; a careful writer fills the video instead, within the prompt's tolerance.
std::uint64_t words_for_video(std::string_view prompt, std::string_view rate_marker, double seconds, double share) {
    auto at = prompt.find(rate_marker);
    if (at == std::string_view::npos || seconds <= 0) return 0;
    auto rest = base::trim(prompt.substr(at + rate_marker.size()));
    double rate = 0.0;
    std::from_chars(rest.data(), rest.data() + rest.size(), rate);
    return rate > 0 ? static_cast<std::uint64_t>(seconds * rate * share + 0.5) : 0;
}

double seconds_after(std::string_view text, std::string_view marker) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) return 0.0;
    auto rest = text.substr(at + marker.size());
    double value = 0.0;
    std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return value;
}

// Sentences spread over `count` sections in order, with the purposes of a story's arc.
std::vector<std::pair<std::string, std::vector<std::string>>> spread(const std::vector<std::string>& sentences,
                                                                     std::size_t count) {
    count = std::clamp<std::size_t>(count, 1, std::max<std::size_t>(sentences.size(), 1));
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    for (std::size_t i = 0; i < count; ++i) {
        std::string purpose = i == 0                         ? "hook"
                              : i + 1 == count               ? "payoff"
                              : i == 1                       ? "context"
                              : i + 2 == count && count >= 4 ? "turn"
                                                             : "build";
        sections.push_back({purpose, {}});
    }
    // The hook stands alone; the rest is shared out evenly.
    if (!sentences.empty()) sections[0].second.push_back(sentences[0]);
    std::size_t rest = sentences.size() > 0 ? sentences.size() - 1 : 0;
    std::size_t slots = count > 1 ? count - 1 : 1;
    for (std::size_t i = 0; i < rest; ++i) {
        std::size_t slot = count > 1 ? 1 + i * slots / rest : 0;
        sections[slot].second.push_back(sentences[i + 1]);
    }
    std::erase_if(sections, [](const auto& s) { return s.second.empty(); });
    return sections;
}

// The words of a picture note: the sentence's own words, at most a dozen.
std::string see_note(std::string_view sentence) {
    auto words = base::split_white(sentence);
    std::string out;
    for (std::size_t i = 0; i < words.size() && i < see_words; ++i) {
        std::string word;
        for (char c : words[i])
            if (c != '.' && c != ',' && c != '!' && c != '?' && c != '"') word.push_back(c);
        if (word.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return out.empty() ? "the place of the story" : out;
}

std::string visual_for(std::string_view sentence, std::size_t index) {
    if (std::any_of(sentence.begin(), sentence.end(), [](char c) { return c >= '0' && c <= '9'; })) return "number";
    if (sentence.find('"') != std::string_view::npos) return "quote_document";
    return index % 2 == 0 ? "archive_photo" : "real_footage";
}

std::string angle_line(std::string_view user_text, std::string_view key) {
    return std::string(base::trim(text_between(user_text, key, "\n")));
}

// ---------------------------------------------------------------- ranked lists

// What a list format's block asks for: "List of exactly N items, counted DOWN from #N to #1" or
// "… from #1 downwards".
struct ListRequest {
    std::size_t count = 0;
    bool countdown = true;
};

std::optional<ListRequest> list_request(std::string_view user_text) {
    constexpr std::string_view marker = "List of exactly ";
    auto at = user_text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = user_text.substr(at + marker.size());
    std::size_t count = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
    if (ec != std::errc() || count == 0 || count > 20) return std::nullopt;
    auto line = std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
    line = line.substr(0, line.find('\n'));
    return ListRequest{count, line.find("from #1 downwards") == std::string_view::npos};
}

constexpr std::array<std::string_view, 21> number_words = {
    "zero",     "one",     "two",     "three",     "four",     "five",     "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
constexpr std::array<std::string_view, 21> ordinal_words = {
    "",           "first",     "second",    "third",       "fourth",     "fifth",      "sixth",
    "seventh",    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",    "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth"};

// What the list ranks: the topic without its count ("Top 5 tallest volcanoes in the solar
// system" ranks "tallest volcanoes in the solar system").
std::string ranked_subject(std::string_view idea) {
    const auto phrase = topic_phrase(idea);
    auto words = base::split_white(phrase);
    std::size_t first = 0;
    auto is_count = [](std::string_view w) {
        return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    while (first < words.size()) {
        auto lower = base::to_lower(words[first]);
        if (lower == "top" || lower == "the" || is_count(words[first]) ||
            std::find(number_words.begin(), number_words.end(), lower) != number_words.end()) {
            ++first;
            continue;
        }
        break;
    }
    std::string out;
    for (std::size_t i = first; i < words.size(); ++i) out += (out.empty() ? "" : " ") + std::string(words[i]);
    if (out.empty()) return "entries on this list";
    if (std::isupper(static_cast<unsigned char>(out[0])) && out.size() > 1 &&
        !std::isupper(static_cast<unsigned char>(out[1])))
        out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

// A ranked list the way a careful writer answers a list format: a hook that promises the list
// and teases number one, one section per entry in the asked order, each opened by its rank
// spoken first ("Number five: …") and labelled "#5", and a closing question. An entry is a fact
// of the research where there is one for every entry, else the topic's own subject at that
// rank; the entries share out the words the length asks for evenly, and nothing claims a detail
// the request does not hold.
Json ranked_list_answer(std::string_view user_text, const ListRequest& list, std::uint64_t target) {
    auto idea = idea_of(user_text);
    auto subject = ranked_subject(idea);
    auto facts = research_facts(user_text);
    const std::size_t n = std::min(list.count, number_words.size() - 1);
    const bool from_facts = facts.size() >= n;
    auto count_word = std::string(number_words[n]);
    const std::string hook =
        list.countdown
            ? fmt::format("These are the {} {}, counted down to number one – and number one will surprise you.",
                          count_word, subject)
            : fmt::format("These are the {} {}, from number one down – and the last one will surprise you.", count_word,
                          subject);
    const std::string outro = "Which one surprised you the most?";
    const std::uint64_t most = target + target / 20;

    struct Entry {
        std::size_t rank = 0;
        std::vector<std::string> sentences;
        std::vector<std::string> more;
    };
    std::vector<Entry> entries;
    for (std::size_t k = 0; k < n; ++k) {
        Entry entry;
        entry.rank = list.countdown ? n - k : k + 1;
        auto rank_word = std::string(number_words[entry.rank]);
        auto ordinal = std::string(ordinal_words[entry.rank]);
        entry.sentences.push_back(from_facts
                                      ? fmt::format("Number {}: {}", rank_word, facts[k])
                                      : fmt::format("Number {}: the {} of the {}.", rank_word, ordinal, subject));
        entry.more = {
            fmt::format("It holds {} place on this list.", ordinal),
            entry.rank == 1 ? std::string("No other entry on the list comes close to it.")
                            : fmt::format("Seen up close, number {} shows why it earned that place.", rank_word),
            entry.rank == 1 ? std::string("That is why it stands at the very top of the list.")
                            : fmt::format("Keep number {} in mind as the list goes on.", rank_word),
        };
        entries.push_back(std::move(entry));
    }
    auto total = [&] {
        std::uint64_t words = agents::count_words(hook) + agents::count_words(outro);
        for (const auto& entry : entries)
            for (const auto& s : entry.sentences) words += agents::count_words(s);
        return words;
    };
    // Openings that name the subject at every rank do not fit a short video: the rank alone does.
    if (!from_facts && total() > most)
        for (auto& entry : entries)
            entry.sentences.front() = fmt::format("Number {} earns its place on the list.", number_words[entry.rank]);
    // The rest of the length goes round the entries one sentence at a time, from the last entry,
    // the payoff of the list.
    for (std::size_t round = 0; round < 3; ++round)
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            auto& entry = *it;
            if (round >= entry.more.size()) continue;
            if (total() + agents::count_words(entry.more[round]) > most) continue;
            entry.sentences.push_back(entry.more[round]);
        }

    Json sections = Json::array();
    sections.push_back({{"purpose", "hook"}, {"label", ""}, {"text", hook}});
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::string text;
        for (const auto& s : entries[k].sentences) text += (text.empty() ? "" : " ") + s;
        sections.push_back({{"purpose", k + 1 == entries.size() ? "payoff" : "build"},
                            {"label", fmt::format("#{}", entries[k].rank)},
                            {"text", text}});
    }
    sections.push_back({{"purpose", "outro"}, {"label", ""}, {"text", outro}});
    Json hooks = Json::array({Json{{"text", hook}, {"formula", "curiosity gap"}}});
    return Json{{"hooks", hooks},
                {"chosenHook", 0},
                {"title", std::string(base::first_scalars(idea, 60))},
                {"sections", sections}};
}

}  // namespace

bool is_script_writer_schema(const Json& schema) {
    const auto* properties = schema_properties(schema);
    return has_keys(properties, {"hooks", "chosenHook", "title", "sections"}) &&
           has_keys(item_properties(properties, "sections"), {"purpose", "label", "text"});
}

Json script_writer_answer(const Json& body) {
    auto user_text = first_text_part(body);
    const auto* system = json_member(body, "system");
    std::string prompt = system && system->is_string() ? system->get<std::string>() : std::string();
    auto target = number_after(prompt, "Length is critical: about ", 100);
    // The idea block gives the video's length; the script fills it, short of the window's top.
    target = std::max(target, words_for_video(prompt, "(the voice speaks ", seconds_after(user_text, "Target length: "),
                                              video_share));
    // A list format is answered as its list, a first draft and a rewrite alike.
    if (auto list = list_request(user_text)) return ranked_list_answer(user_text, *list, target);
    auto sentences = fitted_sentences(user_text, target, section_count(prompt));
    Json sections = Json::array();
    for (auto& [purpose, texts] : spread(sentences, section_count(prompt))) {
        std::string text;
        for (const auto& sentence : texts) text += (text.empty() ? "" : " ") + sentence;
        sections.push_back({{"purpose", purpose}, {"label", ""}, {"text", text}});
    }
    auto facts = research_facts(user_text);
    Json hooks = Json::array();
    if (!sentences.empty()) hooks.push_back({{"text", sentences.front()}, {"formula", "curiosity gap"}});
    for (std::size_t i = 0; i < facts.size() && hooks.size() < 4; ++i)
        hooks.push_back({{"text", as_sentence(facts[i], hook_words)}, {"formula", "shocking fact"}});
    auto idea = idea_of(user_text);
    return Json{{"hooks", hooks},
                {"chosenHook", 0},
                {"title", std::string(base::first_scalars(idea, 60))},
                {"sections", sections}};
}

bool is_story_script_schema(const Json& schema) {
    const auto* properties = schema_properties(schema);
    return has_keys(properties, {"focus", "chain", "title", "sections"}) &&
           has_keys(item_properties(properties, "sections"), {"purpose", "sentences"});
}

Json story_script_answer(const Json& body) {
    auto user_text = first_text_part(body);
    const auto* system = json_member(body, "system");
    std::string prompt = system && system->is_string() ? system->get<std::string>() : std::string();
    // "about N words (the voice speaks": the number stands before the marker.
    std::uint64_t target = 0;
    if (auto at = prompt.find(" words (the voice speaks"); at != std::string::npos) {
        auto head = std::string_view(prompt).substr(0, at);
        auto space = head.rfind(' ');
        auto digits = head.substr(space == std::string_view::npos ? 0 : space + 1);
        std::from_chars(digits.data(), digits.data() + digits.size(), target);
    }
    if (target == 0) target = 100;
    target = std::max(target,
                      words_for_video(prompt, "(the voice speaks", seconds_after(prompt, "THIS VIDEO: "), video_share));
    // A trim asks for fewer words than the prompt's target.
    if (user_text.find("Cut it to about ") != std::string::npos)
        target = std::min(target, number_after(user_text, "Cut it to about ", target));
    auto sentences = fitted_sentences(user_text, target, section_count(prompt));
    auto idea = idea_of(user_text);

    Json sections = Json::array();
    std::size_t index = 0;
    for (auto& [purpose, texts] : spread(sentences, section_count(prompt))) {
        Json list = Json::array();
        for (const auto& sentence : texts)
            list.push_back(
                {{"text", sentence}, {"see", see_note(sentence)}, {"visual", visual_for(sentence, index++)}});
        sections.push_back({{"purpose", purpose}, {"sentences", list}});
    }
    auto protagonist = angle_line(user_text, "PROTAGONIST: ");
    auto question = angle_line(user_text, "QUESTION: ");
    auto answer = angle_line(user_text, "ANSWER: ");
    if (protagonist.empty()) protagonist = idea;
    if (question.empty()) question = as_sentence(idea, hook_words);
    if (answer.empty() && !sentences.empty()) answer = sentences.back();
    Json chain = Json::array();
    if (!sentences.empty()) chain.push_back(std::string(base::first_scalars(sentences.front(), 40)));
    if (sentences.size() > 2)
        chain.push_back("but " + std::string(base::first_scalars(sentences[sentences.size() / 2], 40)));
    if (sentences.size() > 1) chain.push_back("so " + std::string(base::first_scalars(sentences.back(), 40)));
    return Json{{"focus", {{"protagonist", protagonist}, {"question", question}, {"answer", answer}}},
                {"chain", chain},
                {"title", std::string(base::first_scalars(idea, 60))},
                {"sections", sections}};
}

bool is_retention_review_schema(const Json& schema) {
    return has_keys(schema_properties(schema),
                    {"hookScore", "betterHook", "retentionScore", "endingScore", "drops", "verdict", "clarityScore"});
}

Json retention_review_answer(const Json& body) {
    auto user_text = first_text_part(body);
    auto script = text_between(user_text, "SCRIPT:\n", "\n\nAUTOMATIC CHECKS FOUND:");
    std::string longest_id;
    std::size_t longest_words = 0;
    std::vector<std::string> sentences;
    std::vector<std::string> sentence_sections;
    for (auto line : lines_of(script)) {
        if (!line.starts_with('[')) continue;
        auto bar = line.find(" | ");
        auto close = line.find("] ");
        if (bar == std::string_view::npos || close == std::string_view::npos) continue;
        auto id = std::string(line.substr(1, bar - 1));
        auto words = agents::count_words(line.substr(close + 2));
        if (words > longest_words) {
            longest_words = words;
            longest_id = id;
        }
        for (auto& sentence : agents::split_sentences(line.substr(close + 2))) {
            sentences.push_back(std::move(sentence));
            sentence_sections.push_back(id);
        }
    }
    double target = 0.0;
    if (auto at = user_text.find("TARGET: "); at != std::string::npos) {
        auto rest = std::string_view(user_text).substr(at + 8);
        std::from_chars(rest.data(), rest.data() + rest.size(), target);
    }
    auto facts = text_between(user_text, "\n\n", "\n\nHOOK CANDIDATES");
    auto judged = judge_script(sentences, target, facts, topic_of_notes(facts));

    const auto repeats = static_cast<std::int64_t>(judged.repeats.size());
    const auto factless = static_cast<std::int64_t>(judged.factless.size());
    const bool length_fault = judged.too_short || judged.too_long;
    std::int64_t hook = judged.hook_restates_topic ? 4 : publishable_score;
    std::int64_t clarity = judged.hook_restates_topic ? 6 : publishable_score;
    std::int64_t retention = std::max<std::int64_t>(2, publishable_score - 2 * repeats);
    if (length_fault) retention = std::min<std::int64_t>(retention, 5);
    std::int64_t ending = length_fault ? 4 : publishable_score;
    std::int64_t story = std::max<std::int64_t>(3, publishable_score - factless);

    Json drops = Json::array();
    for (auto [n, earlier] : judged.repeats)
        if (drops.size() < 4)
            drops.push_back({{"sectionId", sentence_sections[n - 1]},
                             {"problem", fmt::format("sentence {} says sentence {} again", n, earlier)},
                             {"fix", "replace it with the next fact the viewer has not heard yet"}});
    if (!longest_id.empty() && drops.size() < 4)
        drops.push_back({{"sectionId", longest_id},
                         {"problem", fmt::format("the longest section ({} words) slows the pace", longest_words)},
                         {"fix", "keep its two strongest sentences and move on to the next beat"}});
    // A script far off its length loses the viewer at its end: the note goes with the last section.
    for (const auto& note : judged.notes)
        if (note.starts_with("The script has ") && !sentence_sections.empty() && drops.size() < 4)
            drops.push_back({{"sectionId", sentence_sections.back()},
                             {"problem", note},
                             {"fix", judged.too_short ? "add scenes from the facts until the target is reached"
                                                      : "drop the weakest scenes"}});
    auto problem_if = [](std::int64_t score, std::string text) { return score >= 8 ? std::string() : text; };
    const bool revise = std::min({hook, clarity, retention, ending, story}) < 7;
    return Json{{"hookScore", hook},
                {"hookProblem", judged.hook_restates_topic ? judged.notes.front() : std::string()},
                {"betterHook", -1},
                {"retentionScore", retention},
                {"endingScore", ending},
                {"drops", drops},
                {"unsupported", Json::array()},
                {"verdict", revise ? "revise" : "keep"},
                {"clarityScore", clarity},
                {"storyScore", story},
                {"clarityProblem", problem_if(clarity,
                                              "The opening only names the topic – say who, what and the "
                                              "question in sentence 2.")},
                {"storyProblem", problem_if(story, fmt::format("{} sentence(s) carry no fact from the FACTS – tell the "
                                                               "facts as a chain of scenes.",
                                                               factless))}};
}

bool is_polish_schema(const Json& schema) {
    const auto* properties = schema_properties(schema);
    const auto* items = item_properties(properties, "sections");
    return properties && properties->size() == 1 && items && items->size() == 2 && has_keys(items, {"id", "text"});
}

Json polish_answer(const Json& body) {
    auto narration = text_between(first_text_part(body), "NARRATION:\n", "\n\n");
    Json sections = Json::array();
    for (auto line : lines_of(narration)) {
        auto close = line.find("] ");
        if (!line.starts_with('[') || close == std::string_view::npos) continue;
        // Only the punctuation changes: typographic dashes and ellipses, a closing full stop.
        std::string text;
        for (auto word : base::split_white(line.substr(close + 2))) {
            if (!text.empty()) text.push_back(' ');
            if (word == "-")
                text += "–";
            else if (word.ends_with("..."))
                text += std::string(word.substr(0, word.size() - 3)) + "…";
            else
                text.append(word);
        }
        if (!text.empty() && !text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?') &&
            !text.ends_with("…"))
            text.push_back('.');
        sections.push_back({{"id", std::string(line.substr(1, close - 1))}, {"text", text}});
    }
    return Json{{"sections", sections}};
}

bool is_section_rewrite_schema(const Json& schema) {
    const auto* properties = schema_properties(schema);
    return properties && properties->size() == 1 && json_member(*properties, "text");
}

Json section_rewrite_answer(const Json& body) {
    auto user_text = first_text_part(body);
    auto script = text_between(user_text, "SCRIPT:\n", "\n\nInstruction: ");
    auto instruction = std::string(text_between(user_text, "\n\nInstruction: ", "\n\n\n"));
    auto lower = base::to_lower(instruction);
    std::vector<std::string_view> lines = lines_of(script);
    std::size_t target = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(" ← REWRITE] ") != std::string_view::npos) {
            target = i;
            break;
        }
    if (target == lines.size()) return Json{{"text", ""}};
    auto text_of = [&](std::size_t i) {
        auto close = lines[i].find("] ");
        return close == std::string_view::npos ? std::string_view() : lines[i].substr(close + 2);
    };
    auto sentences = agents::split_sentences(text_of(target));
    auto contains = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](auto w) { return lower.find(w) != std::string::npos; });
    };

    if (contains({"short", "cut", "trim", "tighter", "kratš", "zkra"})) {
        // Shorter: the opening sentences up to about two thirds of the words.
        auto words = agents::count_words(text_of(target));
        std::vector<std::string> kept;
        std::size_t count = 0;
        for (auto& s : sentences) {
            if (!kept.empty() && (count + agents::count_words(s)) * 3 > words * 2) break;
            count += agents::count_words(s);
            kept.push_back(std::move(s));
        }
        sentences = std::move(kept);
    } else if (contains({"long", "expand", "more detail", "delš", "rozveď"})) {
        // Longer: one more concrete sentence from the neighbouring section the viewer hears next.
        std::size_t neighbour = target + 1 < lines.size() ? target + 1 : (target > 0 ? target - 1 : target);
        if (neighbour != target) {
            auto more = agents::split_sentences(text_of(neighbour));
            if (!more.empty()) sentences.push_back(more.front());
        }
    } else if (contains({"question", "otázk"})) {
        if (!sentences.empty()) {
            auto& last = sentences.back();
            while (!last.empty() && (last.back() == '.' || last.back() == '!')) last.pop_back();
            last.push_back('?');
        }
    } else {
        // Stronger: the most concrete sentence (one with a number, else the longest) first.
        auto best = std::max_element(sentences.begin(), sentences.end(), [](const auto& a, const auto& b) {
            auto digits = [](const std::string& s) {
                return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            if (digits(a) != digits(b)) return digits(b);
            return agents::count_words(a) < agents::count_words(b);
        });
        if (best != sentences.end()) std::rotate(sentences.begin(), best, best + 1);
    }
    // Words the user quoted belong in the new text.
    auto quoted = base::trim(text_between(instruction, "\"", "\""));
    if (!quoted.empty() && instruction.find('"') != std::string::npos)
        sentences.push_back(as_sentence(quoted, longest_sentence_words));

    std::string text;
    for (const auto& s : sentences) text += (text.empty() ? "" : " ") + s;
    return Json{{"text", text}};
}

}  // namespace qb::standin
