// The native-language polish: Czech and Slovak narration written by a model reads like a
// translation, so a second model edits only its language, and a section's new wording is taken
// only when it stays close to the old one in length.
#include "agents/script_stage.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

constexpr std::uint32_t polish_max_tokens = 4000;
// The prompt asks for ±10 %; the check allows a little more, or three words for short sections.
constexpr double allowed_word_change = 0.15;
constexpr double allowed_word_floor = 3.0;

bool is_polished_language(std::string_view language) { return language == "Czech" || language == "Slovak"; }

}  // namespace

json polish_schema() {
    auto section = object_schema(json{{"id", string_schema()}, {"text", string_schema()}}, {"id", "text"});
    return object_schema(json{{"sections", array_schema(std::move(section))}}, {"sections"});
}

std::string polish_system_prompt(const production::ProductionSettings& settings) {
    return fmt::format(
        "You are a native {} language editor of documentary voiceovers. Fix ONLY the language of the narration: "
        "unnatural word order, calques from English, bookish or clumsy phrasing, grammar, and number notation. Do NOT "
        "change facts, names, numbers' values, the meaning, the order of ideas or the hook; keep each section about "
        "the same number of words (±10 %). If a sentence is already natural, leave it exactly as it is. Return every "
        "section with its id. {}",
        language_name(settings.language), numbers_and_language_rules(settings));
}

std::string polish_user_message(std::span<const production::ScriptSection> sections) {
    std::string narration;
    for (const auto& section : sections) {
        if (!narration.empty()) narration.push_back('\n');
        narration += fmt::format("[{}] {}", section.id, section.text);
    }
    return "NARRATION:\n" + narration;
}

std::size_t apply_polish_answer(const json& answer, std::vector<production::ScriptSection>& sections) {
    std::size_t edited = 0;
    for (const auto& item : list_member(answer, "sections")) {
        auto id = text_member(item, "id");
        auto text = text_member(item, "text");
        if (!id || !text) continue;
        auto polished = base::trim(*text);
        auto section = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.id == *id; });
        if (section == sections.end()) continue;
        if (polished.empty() || polished == section->text) continue;
        auto old_words = static_cast<double>(count_words(section->text));
        auto new_words = static_cast<double>(count_words(polished));
        if (std::abs(new_words - old_words) > std::max(allowed_word_change * old_words, allowed_word_floor)) continue;
        section->est_sec = section->est_sec * new_words / std::max(old_words, 1.0);
        section->text = std::string(polished);
        ++edited;
    }
    return edited;
}

Status polish_script_language(const AgentContext& agent, const production::ProductionSettings& settings,
                              std::vector<production::ScriptSection>& sections) {
    auto language = language_name(settings.language);
    if (!is_polished_language(language)) return {};
    auto schema = polish_schema();
    auto system = polish_system_prompt(settings);
    ScriptCallContext call{agent, system, schema};
    auto response = send_script_call(call, polish_user_message(sections), llm::LlmRole::polish, polish_max_tokens);
    if (!response) {
        // The polish is optional, a stopped job is not: the stage must end as cancelled.
        if (response.error().kind() == ErrorKind::Cancelled) return fail(response.error());
        agent.say(fmt::format("Language polish skipped: {}", response.error().display()));
        return {};
    }
    auto edited = apply_polish_answer(answer_json(*response), sections);
    agent.say(fmt::format("Language polish ({}): edited {}/{} sections", language, edited, sections.size()));
    return {};
}

}  // namespace qb::agents
