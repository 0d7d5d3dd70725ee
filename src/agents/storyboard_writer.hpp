// The storyboard writer: the narrated script becomes the list of scenes every later stage works
// on, in one structured model call with one corrected retry and a storyboard made by rules as
// the last resort. Here too: its request and the lenient reading of the answer's scenes, the
// editing rules that close its system prompt, and the debug copy of the last large answers.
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
#include "base/error.hpp"
#include "llm/llm.hpp"
#include "production/script.hpp"
#include "production/settings.hpp"
#include "production/storyboard.hpp"
#include "styles/style_preset.hpp"

namespace qb::profiles {
struct VideoTypeProfile;
}

namespace qb::agents {

// ---------------------------------------------------------------- debug copies

// The file name of the debug copy of `name`: "quillbay-{name}-last.json".
std::string debug_copy_file_name(std::string_view name);
// The text of a debug copy: two spaces per level, one member or element per line, members in
// the byte order of their keys, UTF-8 unescaped, no line break at the end.
std::string debug_copy_text(const nlohmann::json& value);
// Keeps a readable copy of the last structured answer of a large call, replacing the earlier
// copy of that name, in the user's private work folder (never the shared temporary folder).
// Never fails: a copy that cannot be written is simply not written.
void dump_last_llm_json(std::string_view name, const nlohmann::json& value);

// ---------------------------------------------------------------- editing rules

// The fixed style guide for vertical short videos, in Markdown, every line ended with "\r\n"
// (the last one too).
const std::string& editing_rules_text();

// ---------------------------------------------------------------- request and scenes

// The strict answer schema of a storyboard: {"scenes": [scene]} with the 22 scene properties
// and the 10 of its graphic, every one required.
nlohmann::json storyboard_answer_schema();

// The text under `key` of an object when it is exactly one of `allowed`, else `fallback`; a
// value that is no object gives `fallback`.
std::string allowed_string_or(const nlohmann::json& value, std::string_view key,
                              std::span<const std::string_view> allowed, std::string_view fallback);

// One answer element as a scene, number `position` (from 1) of the answer's list. `script_words`
// (at least 1) and `script_sec` share the script's length out to the narrations.
production::StoryScene read_storyboard_scene(const nlohmann::json& item, std::size_t position, std::size_t script_words,
                                             double script_sec);
// Every element of the answer's "scenes" list as a scene, in order; none when the answer is no
// object or has no such list.
std::vector<production::StoryScene> read_storyboard_scenes(const nlohmann::json& answer,
                                                           const production::Script& script);

// What one storyboard call sends besides its role and optional correction.
struct StoryboardPrompt {
    std::string user_text;
    std::string system_text;
    nlohmann::json schema;
};

// One storyboard call: the user text (and `extra` as a second part when given), no web search,
// 16000 tokens, the strict schema. The answer is kept as the "storyboard" debug copy and read
// scene by scene; a failed call returns its error unchanged and writes nothing.
Result<std::vector<production::StoryScene>> request_storyboard(const AgentContext& agent,
                                                               const StoryboardPrompt& prompt,
                                                               const production::Script& script,
                                                               const std::optional<std::string>& extra,
                                                               llm::LlmRole role);

// ---------------------------------------------------------------- the writer

// The values the writer derives once per call from the video type, the style and the script.
struct StoryboardTargets {
    // Seconds: the larger of 2.3 and the style's average shot length times the type's factor.
    double average_scene_sec = 0.0;
    double min_scene_sec = 0.0;
    // The minimum scene seconds at the script's speaking rate, rounded up.
    std::uint64_t min_scene_words = 0;
    std::string video_share_text;
    std::string graphic_share_text;
    std::string footage_low_percent;
    std::string footage_high_percent;
    std::string motion_graphics_percent;
    // The style's graphic density times 55, held within 15 to 45.
    std::string overlay_percent;
    // The style's preferred transition kinds, "Dissolve/Whip".
    std::string preferred_transitions;
    std::string transition_percent;
    // The scene count the corrected call asks for: the script's length over the average scene
    // length, at least 2.
    std::uint64_t retry_scene_count = 0;
};

StoryboardTargets storyboard_targets(const profiles::VideoTypeProfile& profile, const styles::StylePreset& style,
                                     const production::Script& script);

// The visual director's brief with the targets put in.
std::string storyboard_brief(const StoryboardTargets& targets, const styles::StylePreset& style);
// The whole system prompt: the brief, the video format, the minimum length, the generated
// pictures, the search queries, the footage sources block (the footage module's summary of its
// sources, in their order) and the editing rules.
std::string storyboard_system_prompt(const profiles::VideoTypeProfile& profile, const StoryboardTargets& targets,
                                     const styles::StylePreset& style, std::string_view footage_sources);
// The user text: the idea block, the style and the script's lines after "SCRIPT:".
std::string storyboard_user_text(std::string_view idea, const production::ProductionSettings& context,
                                 const styles::StylePreset& style, const production::Script& script);
// The text of the corrected call after a rejection for `reason`.
std::string storyboard_rejection_text(std::string_view reason, std::uint64_t scene_count);

// A word's normal form for the narration comparison: its letters and digits, lower-cased; empty
// for a word of punctuation only.
std::string normal_word(std::string_view word);
// True when the scenes' narrations, word by word in normal form, are the script's words.
bool narration_matches_script(std::span<const production::StoryScene> scenes, const production::Script& script);

// The storyboard of a script: one call (role storyboard), a corrected call (storyboard_fix) when
// the first answer fails or is rejected, else the storyboard made by rules; then the narrations
// made to say the script word for word. Cancelled when the job was cancelled during either call
// (nothing is returned for storing); Other "AI returned no scenes." when no scene is left.
// `context` is the video type's writing context; the type's profile comes from its `videoType`.
Result<std::vector<production::StoryScene>> write_storyboard(const AgentContext& agent, std::string_view idea,
                                                             const production::ProductionSettings& context,
                                                             const production::Script& script,
                                                             const styles::StylePreset& style,
                                                             std::string_view footage_sources);

}  // namespace qb::agents
