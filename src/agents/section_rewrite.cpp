// The rewrite of one script section the user asked for: the model sees the whole script with the
// section marked, so the new text keeps continuity with its neighbours and about its old length.
#include "agents/script_stage.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

// Looks up the section by id, builds a system prompt from the settings and the section's current
// word count, sends one model call and returns the trimmed text of the answer. The script is only
// read, so putting the new text in place is left to the caller. An unknown id fails before any
// call is sent.
constexpr std::uint32_t section_rewrite_max_tokens = 3000;
constexpr std::string_view default_instruction = "Make it stronger and more engaging.";

// The word count comes from the section's present text, so an 80-word section asks for about 80
// words again. The length is steered by this prompt alone.
std::string section_rewrite_system_prompt(const production::ProductionSettings& settings, std::size_t words) {
    return fmt::format(
        "You rewrite one section of a short-video narration in {}. Keep it about {} words so the total length stays "
        "the same, keep continuity with neighbouring sections, natural spoken language. Keep the viewer watching: use "
        "concrete details from the script only (never invent anything), tell cause and consequence instead of "
        "listing, and end the section with something that pulls into the next one. If it is the first section, its "
        "first sentence is the hook: at most 10 words, a real curiosity gap, never a date or background opener.\n\n{}",
        language_name(settings.language), words, numbers_and_language_rules(settings));
}

}  // namespace

// With sections a and b and the id b, the result is "[a] ..." on one line and "[b ← REWRITE] ..."
// on the next. An id that matches nothing leaves the listing unmarked.
std::string format_sections_for_rewrite(std::span<const production::ScriptSection> sections,
                                        std::string_view section_id) {
    std::string out;
    for (const auto& section : sections) {
        // The brackets make even a section without text non-empty here, so each later section
        // starts on a new line and none trails at the end.
        if (!out.empty()) out.push_back('\n');
        out += fmt::format("[{}{}] {}", section.id, section.id == section_id ? " ← REWRITE" : "", section.text);
    }
    return out;
}

Result<std::string> rewrite_script_section(const AgentContext& agent, const production::ProductionSettings& settings,
                                           const production::Script& script, std::string_view section_id,
                                           const std::optional<std::string>& instruction) {
    auto target = std::find_if(script.sections.begin(), script.sections.end(),
                               [&](const auto& section) { return section.id == section_id; });
    if (target == script.sections.end()) return fail(AppError::not_found("Section does not exist."));

    auto schema = object_schema(json{{"text", string_schema()}}, {"text"});
    auto system = section_rewrite_system_prompt(settings, count_words(target->text));
    ScriptCallContext call{agent, system, schema};
    // An instruction the user left empty is theirs to give; only a missing one gets the default.
    auto message =
        fmt::format("SCRIPT:\n{}\n\nInstruction: {}", format_sections_for_rewrite(script.sections, section_id),
                    instruction ? std::string_view(*instruction) : default_instruction);
    auto response = TRY(send_script_call(call, std::move(message), llm::LlmRole::script, section_rewrite_max_tokens));
    // A missing text member becomes an empty string and so ends in the same error as a blank
    // answer.
    auto text = base::trim(text_member(answer_json(response), "text").value_or(""));
    if (text.empty()) return fail(AppError::other("AI returned no text."));
    return std::string(text);
}

}  // namespace qb::agents
