// The script of a production: its narration in sections and beats, its story focus and the
// critic's scores, with their JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"

namespace qb::production {

// One sentence of a story-format section with its picture notes.
struct ScriptBeat {
    std::string text;
    // What the viewer sees while the sentence is spoken; may be empty.
    std::string see;
    // The kind of picture: "real_footage", "archive_photo", "ai_image", ...
    std::string visual;
    bool operator==(const ScriptBeat&) const = default;
};

// The protagonist, question and answer of a story-format script.
struct StoryFocus {
    std::string protagonist;
    std::string question;
    std::string answer;
    bool operator==(const StoryFocus&) const = default;
};

// The script critic's scores; no range is checked on reading.
struct ScriptQuality {
    std::uint8_t hook = 0;
    std::uint8_t clarity = 0;
    std::uint8_t curiosity = 0;
    std::uint8_t payoff = 0;
    std::uint8_t showability = 0;
    // Claims the critic found wrong against the research facts.
    std::uint32_t unsupported = 0;
    // What the video is about after its first sentence, as the critic understood it.
    std::string about;
    bool operator==(const ScriptQuality&) const = default;
};

// One section of the narration.
struct ScriptSection {
    // Unique within the script; storyboard scenes name their section by it.
    std::string id;
    std::string purpose;
    std::string text;
    double est_sec = 0.0;
    std::optional<std::string> label;
    std::vector<ScriptBeat> beats;
    bool operator==(const ScriptSection&) const = default;
};

// The whole script.
struct Script {
    std::string title;
    std::vector<ScriptSection> sections;
    double estimated_sec = 0.0;
    double target_sec = 0.0;
    double words_per_sec = 0.0;
    // How many times the script stage rewrote the script after writing it.
    std::uint32_t revisions = 0;
    std::optional<StoryFocus> focus;
    std::optional<ScriptQuality> quality;
    bool operator==(const Script&) const = default;
};

// The field tables that give these records their JSON form.
QB_JSON_RECORD(ScriptBeat);
QB_JSON_RECORD(StoryFocus);
QB_JSON_RECORD(ScriptQuality);
QB_JSON_RECORD(ScriptSection);
QB_JSON_RECORD(Script);

// Reads a script from stored JSON text; errors carry the line and column.
json::Read<Script> parse_script(std::string_view json_text);
// Reads a script from a parsed value, such as the argument of the script-saving command.
json::Read<Script> parse_script_value(const nlohmann::json& value);
// The same two readers for the parts of a script.
json::Read<ScriptSection> parse_script_section(std::string_view json_text);
json::Read<ScriptSection> parse_script_section_value(const nlohmann::json& value);
json::Read<ScriptBeat> parse_script_beat(std::string_view json_text);
json::Read<ScriptBeat> parse_script_beat_value(const nlohmann::json& value);
json::Read<StoryFocus> parse_story_focus(std::string_view json_text);
json::Read<StoryFocus> parse_story_focus_value(const nlohmann::json& value);
json::Read<ScriptQuality> parse_script_quality(std::string_view json_text);
json::Read<ScriptQuality> parse_script_quality_value(const nlohmann::json& value);

}  // namespace qb::production
