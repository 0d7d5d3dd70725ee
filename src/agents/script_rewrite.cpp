// The script writer's rewrite tools: the call that returns a whole rewritten script, the notes
// code can find by itself, and the one note on length that tells the rewriter whether to keep
// the length or by how much to change it.
#include "agents/script_tools.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "profiles/profile.hpp"
#include "profiles/tarn.hpp"

namespace qb::agents {

using nlohmann::json;

namespace {

constexpr std::uint32_t rewrite_max_tokens = 8000;
constexpr std::size_t label_max_scalars = 24;

// A script may run a little over its target; it counts as too short only well below it,
// scaled by the type's length factor (the writer shortens its word target by that factor too).
constexpr double length_window_low = 0.85;
constexpr double length_window_high = 1.05;

}  // namespace

std::vector<production::ScriptSection> read_rewritten_sections(const json& answer, double words_per_sec) {
    std::vector<production::ScriptSection> sections;
    std::size_t position = 0;
    for (const auto& item : list_member(answer, "sections")) {
        ++position;
        auto text = base::trim(text_member(item, "text").value_or(""));
        if (text.empty()) continue;
        production::ScriptSection section;
        // The answer's own position names the section, so a dropped item leaves a gap.
        section.id = fmt::format("s{}", position);
        section.purpose = section_purpose(item);
        section.text = std::string(text);
        if (auto label = base::trim(text_member(item, "label").value_or("")); !label.empty())
            section.label = std::string(base::first_scalars(label, label_max_scalars));
        section.est_sec = estimated_section_sec(section.text, words_per_sec);
        sections.push_back(std::move(section));
    }
    return sections;
}

Result<std::vector<production::ScriptSection>> rewrite_script_sections(const ScriptCallContext& call,
                                                                       std::string user_message, llm::LlmRole role) {
    auto response = TRY(send_script_call(call, std::move(user_message), role, rewrite_max_tokens));
    return read_rewritten_sections(answer_json(response), call.words_per_sec);
}

std::vector<std::string> collect_script_warnings(const ScriptWarningContext& context,
                                                 std::span<const production::ScriptSection> script) {
    auto notes = check_hook_and_ending(script);
    if (!context.tarn_rules) return notes;
    std::vector<std::string> texts;
    texts.reserve(script.size());
    for (const auto& section : script) texts.push_back(section.text);
    for (auto& violation : profiles::check_script_style_rules(context.video_type, texts, context.words_per_sec))
        notes.push_back(std::move(violation));
    return notes;
}

std::string script_length_note(const ScriptLengthContext& context, std::span<const production::ScriptSection> script) {
    double estimated = 0.0;
    for (const auto& section : script) estimated += section.est_sec;
    const double target_sec = context.settings.duration_sec;
    const double ratio = estimated / target_sec;
    if (context.profile.length_factor * length_window_low <= ratio && ratio <= length_window_high)
        return fmt::format("Keep the length: about {} words.", context.target_words);
    return fmt::format(
        "LENGTH: the draft has {} words ≈ {:.0f} s – {} for {:.0f} s. Rewrite it to about {} words; do not just cut "
        "the ending, restructure (merge or drop the weakest beat, or add one concrete fact from the FACTS).",
        script_word_count(script), estimated, estimated > target_sec ? "TOO LONG" : "TOO SHORT", target_sec,
        context.target_words);
}

}  // namespace qb::agents
