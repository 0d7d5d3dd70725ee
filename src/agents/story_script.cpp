// One round of the story-script writer: the structured call whose answer holds sections of
// sentences with their own picture notes, and the review of the draft by the story-sentence
// rules and the critic. The writer prepares the prompts and decides what each outcome means.
#include "agents/script_tools.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

constexpr std::uint32_t story_script_max_tokens = 12000;
// Used when a section of the answer names no purpose.
constexpr std::string_view default_section_purpose = "build";

std::string trimmed_member(const json& value, std::string_view key) {
    return std::string(base::trim(text_member(value, key).value_or("")));
}

}  // namespace

// Role and token limit are parameters, while the system prompt and schema come from the shared
// context, so different calls of one writer can reuse it.
Result<llm::LlmResponse> send_script_call(const ScriptCallContext& call, std::string user_message, llm::LlmRole role,
                                          std::uint32_t max_tokens) {
    llm::LlmRequest request;
    request.role = role;
    request.system = std::string(call.system_prompt);
    request.parts.push_back(llm::LlmPart::text(std::move(user_message)));
    request.schema = qb::json::Any(call.schema);
    request.max_tokens = max_tokens;
    return call.agent.request(request);
}

// The negated comparison also catches a negative pace and NaN, which a test for zero would let
// through.
double estimated_section_sec(std::string_view text, double words_per_sec) {
    // A pace of zero would make the length infinite, which no stored script can hold.
    if (!(words_per_sec > 0.0)) return 0.0;
    // For example, 30 words at 2.5 words per second give 12 seconds.
    return static_cast<double>(count_words(text)) / words_per_sec;
}

std::string section_purpose(const json& item) {
    return std::string(text_member(item, "purpose").value_or(default_section_purpose));
}

// Gives no draft only when no section has a usable sentence. A missing title, focus or chain
// leaves the draft valid, with empty strings for the title and focus.
std::optional<StoryDraft> read_story_draft(const json& answer, double words_per_sec, const LogSink& log) {
    StoryDraft draft;
    for (const auto& item : list_member(answer, "sections")) {
        auto beats = read_story_beats(list_member(item, "sentences"));
        // Skipped before an id is given out, so ids stay consecutive: if the second of three
        // sections is empty, the others become s1 and s2.
        if (beats.empty()) continue;
        production::ScriptSection section;
        section.id = fmt::format("s{}", draft.sections.size() + 1);
        section.purpose = section_purpose(item);
        // The section text is the beats joined by single spaces. It has to be complete before the
        // beats are moved and before the length is estimated from it.
        for (const auto& beat : beats) {
            if (!section.text.empty()) section.text.push_back(' ');
            section.text += beat.text;
        }
        section.beats = std::move(beats);
        section.est_sec = estimated_section_sec(section.text, words_per_sec);
        draft.sections.push_back(std::move(section));
    }
    if (draft.sections.empty()) return std::nullopt;

    // The chain goes only to the log; the draft does not carry it.
    std::string chain;
    bool has_links = false;
    for (const auto& link : list_member(answer, "chain")) {
        if (!link.is_string()) continue;
        // A flag is used because the string may still be empty after an empty first link, and the
        // arrow must then still be written.
        if (has_links) chain += " → ";
        chain += link.get_ref<const std::string&>();
        has_links = true;
    }
    if (has_links && log) log("Story chain: " + chain);

    static const json no_focus;
    // Points either into the answer or at the static null value; the members read through it are
    // copied into the draft.
    const json* focus = &no_focus;
    if (answer.is_object())
        if (auto it = answer.find("focus"); it != answer.end()) focus = &*it;
    draft.focus.protagonist = trimmed_member(*focus, "protagonist");
    draft.focus.question = trimmed_member(*focus, "question");
    draft.focus.answer = trimmed_member(*focus, "answer");
    draft.title = trimmed_member(answer, "title");
    return draft;
}

// There are two levels of outcome: an error means the call itself failed, while an empty optional
// means an answer came back without a usable section.
Result<std::optional<StoryDraft>> request_story_script(const ScriptCallContext& call, std::string user_message,
                                                       llm::LlmRole role) {
    auto response = TRY(send_script_call(call, std::move(user_message), role, story_script_max_tokens));
    return read_story_draft(answer_json(response), call.words_per_sec, call.agent.log);
}

Result<StoryReview> review_story_script(const StoryReviewContext& context, StoryDraft draft) {
    // The rule findings are computed first because the critic receives them along with the
    // sections.
    auto findings = check_story_sentences(draft.sections);
    CritiqueInput input{context.settings, draft.sections, context.facts, findings};
    auto critique = TRY(critique_script(context.agent, input));
    // The draft and findings are moved only now, after the critic has finished with the input
    // built from them. If the critic call fails, no review is returned, not even the rule
    // findings.
    return StoryReview{std::move(draft.title), std::move(draft.focus), std::move(draft.sections), std::move(findings),
                       std::move(critique)};
}

// Counts the joined section texts, the same basis as the length estimate.
std::size_t script_word_count(std::span<const production::ScriptSection> sections) {
    std::size_t words = 0;
    for (const auto& section : sections) words += count_words(section.text);
    return words;
}

}  // namespace qb::agents
