// The script stage's writers and editors: the script writer with its retention rounds, the story
// script writer with its quality gate, the retention review both rounds read, the native-language
// polish of Czech and Slovak narration, and the rewrite of one section the user asks for. Each
// writer decides in code around the model calls of script_tools.hpp, which it reuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agents/agents.hpp"
#include "agents/script_tools.hpp"
#include "base/error.hpp"
#include "production/research.hpp"
#include "production/script.hpp"
#include "production/settings.hpp"

namespace qb::styles {
struct StylePreset;
}

namespace qb::agents {

// ---------------------------------------------------------------- retention review

// One opening sentence the writer drafted, with the name of the formula it used.
struct HookCandidate {
    // Trimmed, never empty.
    std::string text;
    // As answered; empty when missing.
    std::string formula;
    bool operator==(const HookCandidate&) const = default;
};

// The retention editor's verdict on one draft.
struct RetentionReview {
    // The rewrite notes joined by "\n- " (the first carries no dash).
    std::string notes;
    std::uint64_t unsupported_count = 0;
    bool revise = false;
    std::uint8_t hook_score = 0;
    // The log line calls it "flow".
    std::uint8_t retention_score = 0;
    std::uint8_t ending_score = 0;
    std::uint8_t clarity_score = 0;
    std::uint8_t story_score = 0;
    bool operator==(const RetentionReview&) const = default;
};

// What the review reads, all borrowed for the call.
struct RetentionInput {
    const production::ProductionSettings& settings;
    std::span<const production::ScriptSection> sections;
    std::span<const HookCandidate> hooks;
    // The research block of the writer's own prompt.
    std::string_view facts;
    // The code checks' findings of this draft; may be empty.
    std::span<const std::string> findings;
};

// One line per section, "[{id} | {purpose}{ label}] {text}", joined by line feeds.
std::string format_draft_lines(std::span<const production::ScriptSection> sections);

// The review's strict answer schema (twelve keys).
nlohmann::json retention_review_schema();
// The review's system prompt for the narration language of these settings.
std::string retention_system_prompt(const production::ProductionSettings& settings);
// The review's user message: format, target, facts, hook candidates, script and findings.
std::string retention_user_message(const RetentionInput& input);
// The review read from an answer: scores clamped to 0..10 (hook, flow and ending 0 when missing,
// clarity and story 10), the notes in their order and the revise decision.
RetentionReview read_retention_review(const nlohmann::json& answer, std::span<const HookCandidate> hooks,
                                      std::span<const std::string> findings);
// "Retention check: hook …/10, … → rewriting weak spots" or "… → no changes".
std::string retention_log_line(const RetentionReview& review);

// One retention call. A failed call is logged and gives no review; only a cancelled job is an
// error, so that a cancelled stage is never saved as done.
Result<std::optional<RetentionReview>> review_retention(const AgentContext& agent, const RetentionInput& input);

// ---------------------------------------------------------------- language polish

// The polish's strict answer schema: sections with id and text.
nlohmann::json polish_schema();
// The polish's system prompt for these settings.
std::string polish_system_prompt(const production::ProductionSettings& settings);
// The user message: "NARRATION:\n" and one "[{id}] {text}" line per section.
std::string polish_user_message(std::span<const production::ScriptSection> sections);
// Takes the answer's section texts that stay close to the old length (within max(15 %, 3 words))
// into `sections`, scaling their estimated seconds; returns how many it changed.
std::size_t apply_polish_answer(const nlohmann::json& answer, std::vector<production::ScriptSection>& sections);

// A native editor's pass over Czech and Slovak narration; nothing for other languages. A failed
// call is logged and changes nothing; only a cancelled job is an error.
Status polish_script_language(const AgentContext& agent, const production::ProductionSettings& settings,
                              std::vector<production::ScriptSection>& sections);

// ---------------------------------------------------------------- section rewrite

// The script's lines for a section rewrite: "[{id}{ ← REWRITE}] {text}", joined by line feeds;
// every section whose id equals `section_id` carries the marker.
std::string format_sections_for_rewrite(std::span<const production::ScriptSection> sections,
                                        std::string_view section_id);

// The new text of one section: NotFound "Section does not exist." before any call when no
// section has that id; Other "AI returned no text." for an answer without a non-blank text.
Result<std::string> rewrite_script_section(const AgentContext& agent, const production::ProductionSettings& settings,
                                           const production::Script& script, std::string_view section_id,
                                           const std::optional<std::string>& instruction);

// ---------------------------------------------------------------- the writers

// What both writers write from, borrowed.
struct ScriptWriterInput {
    // The production's topic.
    std::string_view topic;
    // The settings with the concrete video type.
    const production::ProductionSettings& settings;
    const std::optional<production::Research>& research;
    const styles::StylePreset& style;
};

// The length the script writer decided for a story script.
struct StoryScriptTargets {
    double words_per_sec = 0.0;
    std::uint64_t target_words = 0;
    std::uint32_t min_sections = 0;
    std::uint32_t max_sections = 0;
};

// The research facts as prompt lines, "- ({confidence}) {text}", joined by line feeds.
std::string research_fact_lines(const production::Research& research);
// The story writer's research block (protagonist-centred wording).
std::string story_research_block(const std::optional<production::Research>& research);
// The idea block with every "VIDEO FORMAT:" line cut to the format's label.
std::string story_idea_block(std::string_view topic, const production::ProductionSettings& settings);
// The story writer's system prompt: rules, examples, cache marker and this video's numbers.
std::string story_script_system_prompt(const production::ProductionSettings& settings, const styles::StylePreset& style,
                                       const StoryScriptTargets& targets);
// The strict answer schema of every story-script call: focus, chain, title, sections of sentences.
nlohmann::json story_script_schema();
// The gate's score of a reviewed version: the critic's scores (clarity-5s twice) less 3 per
// unsupported claim (at most 3), less one per code finding (at most 3), less 3 outside the window.
int story_version_score(const StoryReview& version, bool in_window);

// The narration of a story-format production: a draft with picture notes, at most two rewrites
// that must each beat the version before on the score, a trim of a far too long script, the
// critic's sentence corrections or the language polish.
Result<production::Script> write_story_script(const AgentContext& agent, const ScriptWriterInput& input,
                                              const StoryScriptTargets& targets);

// The seconds of narration the script writer aims at: a share of the duration that leaves room
// for pictures (all of it in the "mixed" visual mode), at least 10.
double script_narration_seconds(const settings::AppSettings& app, const production::ProductionSettings& settings,
                                double words_per_sec);
// The script writer's research block.
std::string script_research_block(const std::optional<production::Research>& research);
// The beat map of the script writer's prompt for `narration_sec` at `words_per_sec` × the type's
// word factor (`paced_words_per_sec`).
std::string script_beat_map(double narration_sec, double paced_words_per_sec);
// The hook candidates of a script answer: at most 6, items without text skipped.
std::vector<HookCandidate> read_hook_candidates(const nlohmann::json& answer);
// The strict answer schema of the script writer's draft and rewrites.
nlohmann::json script_writer_schema();

// The narration script of a production: the story writer for story formats, else a draft, the
// retention rounds, a final length adjustment, the polish and the kept hook.
Result<production::Script> write_script(const AgentContext& agent, const ScriptWriterInput& input,
                                        double words_per_sec);

}  // namespace qb::agents
