// The code half of a story script's review: the hook and ending rules that still apply to a
// story, then the rules the story writer's prompt sets for its sentences (short first sentence,
// no long or stub sentences, a picture note for each), an ending that answers instead of
// shrugging, and scenes linked by "but" or "so" rather than "and then".
#include "agents/agents.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qb::agents {

namespace {

// The story format replaces the hook-length rule by its own first-sentence rule, and its ending
// may name a document, so those two findings of the general rules are dropped.
constexpr std::array<std::string_view, 2> replaced_findings = {"administrative/meta", "max 10"};

constexpr std::array<std::string_view, 4> shrugging_ending_phrases = {"mystery", "záhad", "nobody knows", "nikdo neví"};

constexpr std::array<std::string_view, 3> and_then_phrases = {"and then", "a pak ", "a potom "};

constexpr std::size_t first_sentence_max_words = 16;
constexpr std::size_t sentence_max_words = 22;
constexpr std::size_t stub_max_words = 3;
constexpr std::size_t and_then_limit = 2;

bool shrugs(std::string_view lower) {
    for (auto phrase : shrugging_ending_phrases)
        if (lower.find(phrase) != std::string_view::npos) return true;
    return false;
}

std::size_t count_occurrences(std::string_view text, std::string_view phrase) {
    std::size_t count = 0;
    for (auto at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + phrase.size())) ++count;
    return count;
}

}  // namespace

std::vector<std::string> check_story_sentences(std::span<const production::ScriptSection> sections) {
    std::vector<std::string> problems;
    for (auto& finding : check_hook_and_ending(sections)) {
        bool replaced = false;
        for (auto marker : replaced_findings) replaced = replaced || finding.find(marker) != std::string::npos;
        if (!replaced) problems.push_back(std::move(finding));
    }

    std::vector<const production::ScriptBeat*> sentences;
    for (const auto& section : sections)
        for (const auto& beat : section.beats) sentences.push_back(&beat);

    if (!sentences.empty()) {
        // The first beat may hold more than one sentence; only its first counts here.
        if (auto words = count_words(first_sentence(sentences.front()->text)); words > first_sentence_max_words) {
            problems.push_back(
                fmt::format("Sentence 1 has {} words – say the subject and the tension in at most 14.", words));
        }
    }

    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const auto& beat = *sentences[i];
        auto number = i + 1;
        auto words = count_words(beat.text);
        if (words > sentence_max_words) {
            problems.push_back(
                fmt::format("Sentence {} is over 20 words – split it (the picture changes per sentence).", number));
        }
        if (base::trim(beat.see).empty())
            problems.push_back(fmt::format("Sentence {} has no `see` note – name the concrete picture.", number));
        if (words <= stub_max_words) {
            problems.push_back(fmt::format("Sentence {} (\"{}\") is under 4 words – merge it or say the concrete fact.",
                                           number, beat.text));
        }
    }

    // Only the last two sentences can leave the question open; earlier doubt is the story.
    for (std::size_t back = 1; back <= 2 && back <= sentences.size(); ++back) {
        auto lower = base::to_lower(sentences[sentences.size() - back]->text);
        if (!shrugs(lower)) continue;
        problems.push_back(fmt::format(
            "The ending shrugs (\"{}\") – give the best-supported answer plainly, then the loop-back line.", lower));
        break;
    }

    std::string joined;
    for (const auto& section : sections) {
        if (&section != &sections.front()) joined.push_back(' ');
        joined += base::to_lower(section.text);
    }
    std::size_t links = 0;
    for (auto phrase : and_then_phrases) links += count_occurrences(joined, phrase);
    if (links >= and_then_limit) {
        problems.push_back(
            fmt::format("'and then' links {} beats – link scenes by BUT (complication) or SO (consequence).", links));
    }
    return problems;
}

}  // namespace qb::agents
