// The cinematic shot plan of a storyboard scene (`CineShot`): where the picture comes from, what
// it shows, how it is framed and moved, and what is laid over it, with the picture layers of a
// layered graphic (`LayerPrompt`). No key of either record is required.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"

namespace qb::production {

// One picture layer of a layered graphic.
struct LayerPrompt {
    // "bg", "mid", "fg" or "subject".
    std::string role;
    std::string prompt;
    // How the layer moves ("drift", "sway", ...); empty when none was given.
    std::string anim;
    // The layer's whole description from the shot list, without its "image".
    json::Any extra;
    bool operator==(const LayerPrompt&) const = default;
};

// The shot plan of one scene. The four trailing texts are written only when not empty.
struct CineShot {
    // "aiImage", "footage", "archivePhoto", "samePlate", "graphic" or "portrait".
    std::string source;
    // The English brief of the picture.
    std::string shot;
    // "wide", "medium", "close", "detail", "aerial" or "insert".
    std::string framing;
    // The slow camera move over the still ("push-in", "truck-left", ...).
    std::string move;
    double focus_x = 0.0;  // where the eye goes, fractions of the frame
    double focus_y = 0.0;
    // "none", "place", "date", "placeDate" or "name".
    std::string overlay_kind;
    std::string overlay_text;
    std::string overlay_sub;
    // The motion component that draws a graphic or portrait scene; empty for film shots.
    std::string graphic;
    json::Any graphic_props;
    // For a "samePlate" shot, the scene whose picture is shown again.
    std::optional<std::string> plate_of;
    std::string animation;
    std::vector<LayerPrompt> layer_prompts;
    // Further picture briefs of the same moment in other framings.
    std::vector<std::string> inserts;
    std::string callout_label;
    std::string callout_sub;
    double callout_x = 0.0;
    double callout_y = 0.0;
    std::optional<double> place_lat;  // degrees
    std::optional<double> place_lon;
    // "none", "embers", "ash", "snow", "smoke" or "dust".
    std::string atmos;
    std::string visual_type;
    std::string person;
    std::string alt_subject;
    // What the footage search found for this shot.
    std::string found_note;
    bool operator==(const CineShot&) const = default;
};

QB_JSON_RECORD(LayerPrompt);
QB_JSON_RECORD(CineShot);

// Readers from JSON text (errors with line and column) and from parsed values.
json::Read<CineShot> parse_cine_shot(std::string_view json_text);
json::Read<CineShot> parse_cine_shot_value(const nlohmann::json& value);
json::Read<LayerPrompt> parse_layer_prompt(std::string_view json_text);
json::Read<LayerPrompt> parse_layer_prompt_value(const nlohmann::json& value);

}  // namespace qb::production
