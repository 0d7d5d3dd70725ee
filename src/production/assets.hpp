// What the later stages attach to a storyboard scene: the chosen picture or clip (`SceneAsset`),
// the recorded narration (`SceneVoice`), the simple on-screen graphic (`GraphicSpec`) and the
// motion-graphics components placed on it (`ComponentSpec`), with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"
#include "production/asset_candidate.hpp"
#include "timeline/word_timing.hpp"

namespace qb::production {

// The picture or clip shown in a scene. Arrays give 3 to 6 values.
struct SceneAsset {
    AssetCandidate candidate;
    // The local file that is shown (cached download, generated picture or the user's file).
    std::string path;
    // One line on why this picture was chosen.
    std::string reason;
    // How well the picture fits the narration, 0 to 100; 75 and up counts as a match.
    std::optional<std::uint8_t> match_score;
    // "ai", "ai-strict" or "user".
    std::optional<std::string> match_by;
    // Where the clip itself cuts, in seconds from the file's start; absent until measured (the key
    // is then left out), empty when measured without a cut.
    std::optional<std::vector<double>> cuts;
    bool operator==(const SceneAsset&) const = default;
};

// The narration audio of a scene. Arrays give 3 to 5 values.
struct SceneVoice {
    std::string path;  // WAV
    double duration_sec = 0.0;
    // "provider", "estimated" or "none".
    std::string timing_source;
    // The spoken words, in seconds from the start of this audio.
    std::vector<timeline::WordTiming> words;
    // Fingerprint of what the audio was made from; the voice stage remakes the audio when it differs.
    std::string key;
    bool operator==(const SceneVoice&) const = default;
};

// The simple graphic overlay of a scene. Every key may be missing; a type the edit builder does not
// know (the empty text included) draws nothing.
struct GraphicSpec {
    // "title", "counter", "callout", "dateStamp", "lowerThird", "progressBar", "highlightBox".
    std::string type;
    std::string text;
    std::string subtitle;
    double number_from = 0.0;
    double number_to = 0.0;
    std::uint32_t decimals = 0;
    std::string prefix;
    std::string suffix;
    double x = 0.0;  // fraction of the frame width
    double y = 0.0;  // fraction of the frame height
    bool operator==(const GraphicSpec&) const = default;
};

// A position in the scene's narration words; its JSON kind is named "usize" in reading errors.
struct WordIndex {
    std::uint64_t value = 0;
    bool operator==(const WordIndex&) const = default;
};

// One motion-graphics component placed on a scene. Only "name" is required; arrays give 1 to 5
// values.
struct ComponentSpec {
    // A component of the motion catalogue.
    std::string name;
    double start = 0.0;     // seconds after the scene's start
    double duration = 0.0;  // seconds on screen
    // The narration word the component lands on; none when "start" alone times it.
    std::optional<WordIndex> at_word;
    // The component's properties as its catalogue entry defines them (normally an object).
    json::Any props;
    bool operator==(const ComponentSpec&) const = default;
};

QB_JSON_RECORD(SceneAsset);
QB_JSON_RECORD(SceneVoice);
QB_JSON_RECORD(GraphicSpec);
QB_JSON_RECORD(ComponentSpec);

// Readers from JSON text (errors with line and column) and from parsed values.
json::Read<SceneAsset> parse_scene_asset(std::string_view json_text);
json::Read<SceneAsset> parse_scene_asset_value(const nlohmann::json& value);
json::Read<SceneVoice> parse_scene_voice(std::string_view json_text);
json::Read<SceneVoice> parse_scene_voice_value(const nlohmann::json& value);
json::Read<GraphicSpec> parse_graphic_spec(std::string_view json_text);
json::Read<GraphicSpec> parse_graphic_spec_value(const nlohmann::json& value);
json::Read<ComponentSpec> parse_component_spec(std::string_view json_text);
json::Read<ComponentSpec> parse_component_spec_value(const nlohmann::json& value);

// The value form of a component, which the bespoke animation step edits.
nlohmann::json component_spec_to_value(const ComponentSpec& component);

}  // namespace qb::production

namespace qb::json {

// A word index reads as a non-negative integer of 64 bits and is written as one.
template <>
struct Codec<production::WordIndex> {
    static bool read(Reader& reader, const Node& node, production::WordIndex& out);
    static void write(Writer& writer, production::WordIndex index);
};

}  // namespace qb::json
