// The edit in words: a user's instruction on a finished production becomes a small list of
// concrete operations from one model call, each checked in code and carried out on the
// production in memory, with a line per operation for what was and was not done.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "base/error.hpp"
#include "production/edit.hpp"
#include "production/production.hpp"
#include "styles/style_preset.hpp"

namespace qb::agents {

// ---------------------------------------------------------------- one operation

// What one operation did: applied or refused, its line, and the stages it makes stale.
struct EditStep {
    bool applied = false;
    std::string line;
    bool new_footage = false;    // an applied replace_footage
    bool new_narration = false;  // an applied set_narration
    bool operator==(const EditStep&) const = default;
};

// Checks one operation object of the model's answer and, when it passes, carries it out on the
// production: scene fields of the storyboard, the overrides, or the style. A refused operation
// changes nothing. `styles` are those a change_style may pick.
EditStep apply_edit_operation(production::Production& production, std::span<const styles::StylePreset> styles,
                              const nlohmann::json& operation);

// An applied line with the model's reason after " – ", as sent; the line alone when it is empty.
std::string append_why(std::string_view line, std::string_view why);

// Adds one operation's step to the outcome: a refused line as it stands, an applied one after
// append_why, with the flags it raises.
void add_edit_step(production::EditOutcome& outcome, const EditStep& step, std::string_view why);

// ---------------------------------------------------------------- the agent

// The summary of one storyboard scene the model sees (keys written in byte order).
nlohmann::json edit_scene_summary(const production::StoryScene& scene);
// The system prompt, with the styles a change_style may pick as "id (name)".
std::string edit_system_prompt(std::span<const styles::StylePreset> styles);
// The user message: the style, the caption overrides, the scene summaries and the instruction.
std::string edit_user_message(const production::Production& production, std::string_view instruction);
// The answer schema: the operation list and the lines the model cannot do.
nlohmann::json edit_answer_schema();

// Reads an answer (JSON null when the call brought none) and carries out its operations in
// order on the production: the "cannot do" lines first among the refused ones.
production::EditOutcome apply_edit_answer(production::Production& production,
                                          std::span<const styles::StylePreset> styles, const nlohmann::json& answer);

// The whole edit in words: Invalid "The production has no storyboard yet." without a call, the
// gateway's error unchanged with the production untouched, else the outcome of the answer. The
// production is changed in place and saved by the caller; the instruction comes trimmed.
Result<production::EditOutcome> plan_edit_operations(const AgentContext& agent, production::Production& production,
                                                     std::span<const styles::StylePreset> styles,
                                                     std::string_view instruction);

}  // namespace qb::agents
