// The research and script agents: how every agent calls the AI gateway (one context carrying the
// job's settings, its log, its cancel test and the gateway entry), the strict answer schema and
// the lenient reading of answers, the prompt blocks many prompts share, the readers of answer
// list items, and the code rules that check a narration's sentences, hook and ending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "llm/llm.hpp"
#include "production/script.hpp"
#include "production/settings.hpp"
#include "settings/settings.hpp"

namespace qb::jobs {
struct JobContext;
}

namespace qb::agents {

// ---------------------------------------------------------------- calling the gateway

// Receives one plain English line about what an agent decided or what the gateway did.
using LogSink = std::function<void(std::string_view line)>;
// True once the user has asked the running job to stop.
using CancelTest = std::function<bool()>;
// The AI text entry an agent calls; the sink receives the gateway's own lines (credits, cache).
using LlmEntry = std::function<Result<llm::LlmResponse>(const llm::LlmRequest& request, const LogSink& log)>;

// The real gateway with the process-wide cloud session and answer cache. The quality tier sent
// is the calling thread's cloud scope's, so an agent never chooses it.
LlmEntry cloud_llm_entry();

// What every agent receives from its caller. Tests replace `llm` only for outcomes the cloud
// gateway cannot produce yet (a call that ends as cancelled).
struct AgentContext {
    // The job's app settings, with the production's quality profile when the job has one.
    settings::AppSettings settings;
    // Where the agent's lines go; empty drops them.
    LogSink log;
    // Asked before every model call; empty never cancels.
    CancelTest cancel_requested;
    LlmEntry llm = cloud_llm_entry();

    // Writes one line to the log sink.
    void say(std::string_view line) const;
    // AppError::cancelled() once the cancel test says so, success otherwise.
    Status check_cancel() const;
    // One model call: Cancelled without sending anything when the job was cancelled, else the
    // gateway's answer or its error unchanged.
    Result<llm::LlmResponse> request(const llm::LlmRequest& request) const;
};

// The context of an agent running inside a job: its lines go to the job's log as "info" lines,
// its cancel test reads the job's cancel flag. The job context must outlive the agent's run.
AgentContext job_agent_context(const jobs::JobContext& job, settings::AppSettings settings);

// The context of an agent that a stage step calls: the run's profile, the step's info log and its
// cancel check.
AgentContext stage_agent_context(settings::AppSettings settings, LogSink log, CancelTest cancel_requested);

// ---------------------------------------------------------------- answer schemas

// A strict object schema: exactly "type" "object", "properties" as given, "required" with the
// names in the given order (an empty list stays an empty array) and "additionalProperties" false.
nlohmann::json object_schema(nlohmann::json properties, std::span<const std::string_view> required);
nlohmann::json object_schema(nlohmann::json properties, std::initializer_list<std::string_view> required);
// The other property fragments agents send: {"type": "string"}, the same with an "enum" of
// the allowed texts, {"type": "integer"} and {"type": "array", "items": <items>}.
nlohmann::json string_schema();
nlohmann::json enum_schema(std::initializer_list<std::string_view> allowed);
nlohmann::json enum_schema(std::span<const std::string_view> allowed);
nlohmann::json integer_schema();
// {"type": "number"}: any JSON number, with or without a fraction.
nlohmann::json number_schema();
nlohmann::json array_schema(nlohmann::json items);

// The names the answer schemas offer for a scene's entry and camera: the 22 transition kinds of
// the timeline in their order, and the 8 camera moves of a storyboard scene.
std::span<const std::string_view> transition_names();
std::span<const std::string_view> camera_move_names();

// ---------------------------------------------------------------- reading answers

// The structured answer of a call; JSON null when it brought none.
const nlohmann::json& answer_json(const llm::LlmResponse& response);
// The text under `key` of an object; nothing when `value` is no object, the key is missing or
// holds another type.
std::optional<std::string_view> text_member(const nlohmann::json& value, std::string_view key);
// The array under `key` of an object; an empty array in every other case.
const nlohmann::json& list_member(const nlohmann::json& value, std::string_view key);
// The number under `key` of an object, integer or not, as a double; nothing when `value` is no
// object, the key is missing or holds another type.
std::optional<double> number_member(const nlohmann::json& value, std::string_view key);
// A score under `key`: a JSON integer clamped to 0..`max`; nothing when `value` is no object,
// the key is missing or holds anything else (a number with a fraction included).
std::optional<std::uint8_t> score_member(const nlohmann::json& value, std::string_view key, std::uint8_t max);

// ---------------------------------------------------------------- shared prompt blocks

// The user's idea and the production settings as one prompt block.
std::string user_idea_block(std::string_view idea, const production::ProductionSettings& settings);
// How the narration writes numbers and which register of its language it uses.
std::string numbers_and_language_rules(const production::ProductionSettings& settings);
// The English name of a narration language code: "cs" or "cs-CZ" give "Czech"; the part before
// the first "-" is compared exactly, and every unknown code gives "English".
std::string_view language_name(std::string_view language_code);
// True for the types whose research and scripts centre on a protagonist: story, mystery,
// explainer and documentary, and so every id that has no profile of its own (including "auto").
bool is_story_format(std::string_view video_type);

// ---------------------------------------------------------------- answer items

// The 24 scene sound-effect names, in the order the answer schemas offer them.
std::span<const std::string_view> sfx_names();
// True when `name` is exactly one of the sound-effect names (no trimming, no case folding).
bool is_known_sfx_name(std::string_view name);
// True when `name` is exactly one of the six scene effect names of the timeline.
bool is_known_effect_name(std::string_view name);
// The texts of an answer list that pass `known`, in order, at most `limit` of them; items that
// are no texts are skipped, and anything but an array gives none.
std::vector<std::string> keep_known_names(const nlohmann::json& list, bool (*known)(std::string_view),
                                          std::size_t limit = SIZE_MAX);

// The picture kinds a story sentence may ask for; anything else reads as "ai_image".
std::span<const std::string_view> beat_visual_kinds();
// One sentence of a story-script answer: its words joined by single spaces (nothing when none),
// `see` trimmed, `visual` one of the picture kinds.
std::optional<production::ScriptBeat> read_story_beat(const nlohmann::json& item);
// The beats of every item of a list that gives one, in order.
std::vector<production::ScriptBeat> read_story_beats(const nlohmann::json& list);

// A sentence correction of the script critic: the sentence number (from 1) and the new text.
struct NumberedCorrection {
    std::uint64_t n = 0;
    std::string text;
    bool operator==(const NumberedCorrection&) const = default;
};
// An item with a JSON integer `n` of 1 or more and a `text` that is not blank (stored trimmed).
std::optional<NumberedCorrection> read_numbered_correction(const nlohmann::json& item);

// ---------------------------------------------------------------- sentences and script rules

// The number of words: maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);
// The first sentence of `text`, a prefix of it (untrimmed): it ends after ".", "!", "?" or "…"
// followed by a space or the end. A full stop after a digit ends it only when a space and an
// upper-case letter follow, so "12. března", "3.5" and "12. 3. 1945" stay whole. A text without
// an end is one sentence.
std::string_view first_sentence(std::string_view text);
// The trimmed, non-empty sentences of `text`, in order.
std::vector<std::string> split_sentences(std::string_view text);

// The problems of a script's hook, its ending and its vague questions, as the plain English
// texts the script writer and the models see, in the order of the rules; none for no sections.
std::vector<std::string> check_hook_and_ending(std::span<const production::ScriptSection> sections);
// The problems of a story script: the hook and ending findings without the hook-length and
// administrative-ending ones, then the sentence rules over all beats, the shrugging ending and
// the "and then" chains.
std::vector<std::string> check_story_sentences(std::span<const production::ScriptSection> sections);

}  // namespace qb::agents
