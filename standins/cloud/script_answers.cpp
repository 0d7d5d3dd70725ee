// The script stage's answers in the stand-in, written from the request's own content as a careful
// writer and editor would: a script whose sentences restate the research facts (or, in a
// rewrite, keep the draft's sentences) at the word count the prompt asks for; a retention review
// that scores the draft publishable and names its longest section as the one place that drags;
// a language polish that changes only punctuation; and a section rewrite that follows the
// user's instruction with the script's own sentences.
#include "standin_internal.hpp"

#include <algorithm>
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

// The material of a script at about `target` words: the draft's sentences when there is a draft
// (the opening and the last line kept, the middle cut or filled with unused facts), else the
// hook and the facts in order.
std::vector<std::string> fitted_sentences(std::string_view user_text, std::uint64_t target) {
    auto facts = research_facts(user_text);
    auto sentences = draft_sentences(user_text);
    if (sentences.empty()) {
        sentences.push_back(as_sentence(idea_of(user_text), hook_words));
        for (auto& fact : facts) sentences.push_back(fact);
    } else {
        for (auto& fact : facts)
            if (std::find(sentences.begin(), sentences.end(), fact) == sentences.end()) {
                auto words = 0ull;
                for (const auto& s : sentences) words += agents::count_words(s);
                if (words >= target) break;
                sentences.insert(sentences.end() - (sentences.size() > 1 ? 1 : 0), fact);
            }
    }
    auto words = [&] {
        std::uint64_t n = 0;
        for (const auto& s : sentences) n += agents::count_words(s);
        return n;
    };
    // Too long: drop the sentence before the last until the count fits.
    while (sentences.size() > 2 && words() > target + target / 20) sentences.erase(sentences.end() - 2);
    // Still too long with the draft's order: stop after the target.
    while (sentences.size() > 1 && words() > target + target / 20 + 8) sentences.pop_back();
    return sentences;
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
    auto sentences = fitted_sentences(user_text, target);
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
    // A trim asks for fewer words than the prompt's target.
    if (user_text.find("Cut it to about ") != std::string::npos)
        target = std::min(target, number_after(user_text, "Cut it to about ", target));
    auto sentences = fitted_sentences(user_text, target);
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
    for (auto line : lines_of(script)) {
        if (!line.starts_with('[')) continue;
        auto bar = line.find(" | ");
        auto close = line.find("] ");
        if (bar == std::string_view::npos || close == std::string_view::npos) continue;
        auto words = agents::count_words(line.substr(close + 2));
        if (words > longest_words) {
            longest_words = words;
            longest_id = std::string(line.substr(1, bar - 1));
        }
    }
    Json drops = Json::array();
    if (!longest_id.empty())
        drops.push_back({{"sectionId", longest_id},
                         {"problem", fmt::format("the longest section ({} words) slows the pace", longest_words)},
                         {"fix", "keep its two strongest sentences and move on to the next beat"}});
    return Json{{"hookScore", publishable_score},
                {"hookProblem", ""},
                {"betterHook", -1},
                {"retentionScore", publishable_score},
                {"endingScore", publishable_score},
                {"drops", drops},
                {"unsupported", Json::array()},
                {"verdict", "keep"},
                {"clarityScore", publishable_score},
                {"storyScore", publishable_score},
                {"clarityProblem", ""},
                {"storyProblem", ""}};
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
