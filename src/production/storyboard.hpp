// The scene plan of a production: `Storyboard`, the scenes in playing order, and `StoryScene`,
// one shot of the finished video with the words spoken over it and everything the later stages
// attach to it (footage, voice, components, shot plan), with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "json/json.hpp"
#include "production/asset_candidate.hpp"
#include "production/assets.hpp"
#include "production/shots.hpp"
#include "timeline/transition.hpp"

namespace qb::production {

// One scene of the storyboard. Thirteen keys are required in an object; an array must give at
// least the first 21 values (through "voice"). Text vocabularies are not checked on reading,
// except the transition, which must be one of the timeline's kinds.
struct StoryScene {
    // "sc1", "sc2", ... from the storyboard stage; the timeline scene made from it has the same id.
    std::string id;
    // The script section whose words the scene speaks.
    std::string section_id;
    double duration_sec = 0.0;
    std::string narration;
    std::string purpose;
    std::string tone;
    std::string visual;
    // "video", "image", "graphic", "aiImage" or "illustration".
    std::string asset_kind;
    std::vector<std::string> search_queries;
    // "static", "slowPushIn", "slowPullOut", "panLeft", "panRight", "panUp", "panDown", "punchIn".
    std::string camera;
    std::optional<std::string> motion_graphics;
    std::optional<GraphicSpec> graphic;
    std::optional<std::string> typography;
    // The transition into this scene; the first scene's is not used.
    timeline::TransitionKind transition = timeline::TransitionKind::cut;
    std::vector<std::string> sfx;
    std::optional<std::string> music_cue;
    std::optional<std::string> color_mood;
    double intensity = 0.0;  // 0 to 1 along the story's curve
    std::optional<SceneAsset> asset;
    // The other candidates found for the main picture.
    std::vector<AssetCandidate> alternatives;
    std::optional<SceneVoice> voice;
    // "full", "split", "photoCard", "pip", "collage" or "kinetic".
    std::string layout = "full";
    std::vector<std::string> kinetic_words;
    // Positions in kinetic_words of the words to accent.
    std::vector<std::uint64_t> emphasis;
    std::optional<std::string> kinetic_style;
    std::optional<std::string> shape;
    std::vector<std::string> effects;
    std::vector<std::string> secondary_queries;
    std::vector<SceneAsset> extra_assets;
    // "footage", "graphic" or "blackout".
    std::string visual_mode = "footage";
    std::vector<ComponentSpec> components;
    // Fingerprint of the motion design's inputs; empty until the scene has been designed.
    std::string motion_key;
    // Why the scene has no footage.
    std::optional<std::string> footage_note;
    // The shot plan; the key is left out when there is none.
    std::optional<CineShot> cine;
    bool operator==(const StoryScene&) const = default;
};

// The scenes in playing order; may be empty, but the key "scenes" is required.
struct Storyboard {
    std::vector<StoryScene> scenes;
    bool operator==(const Storyboard&) const = default;
};

QB_JSON_RECORD(StoryScene);
QB_JSON_RECORD(Storyboard);

// The compact JSON text of a storyboard ({"scenes":[...]}).
std::string serialize_storyboard(const Storyboard& storyboard);
// The compact JSON text of one scene.
std::string serialize_story_scene(const StoryScene& scene);
// The same scene as a value, the form a scene patch is applied to.
nlohmann::json story_scene_to_value(const StoryScene& scene);

// Readers from stored JSON text (errors with line and column) and from parsed values (scenes the
// system builds as values and patched scenes).
json::Read<StoryScene> parse_story_scene(std::string_view json_text);
json::Read<StoryScene> parse_story_scene_value(const nlohmann::json& value);
json::Read<Storyboard> parse_storyboard(std::string_view json_text);
json::Read<Storyboard> parse_storyboard_value(const nlohmann::json& value);

}  // namespace qb::production
