// The art-direction plan from which image generation makes a production's stills: which scenes
// get a picture and with which prompt, the look every picture shares and the real persons who
// appear in which scenes. A film-style production's plan is built from its style bible; image
// generation makes the pictures from the plan as it is given. Every other production's plan
// comes from one "director" call over the scenes to illustrate (`plan_ai_images`), or from the
// storyboard's own descriptions when that call gives nothing usable.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qb::production {
struct Production;
struct StoryScene;
}  // namespace qb::production

namespace qb::agents {
struct AgentContext;
}

namespace qb::imagegen {

// The still of one scene.
struct ScenePrompt {
    std::string scene_id;
    // What the picture centres on ("place" for plans made from a style bible).
    std::string focus;
    std::string prompt;
    // "high", "medium" or "low"; empty leaves the quality to image generation.
    std::string quality;
    bool operator==(const ScenePrompt&) const = default;
};

// A real, named person and the scenes whose narration mentions them.
struct Person {
    std::string name;
    std::vector<std::string> scene_ids;
    bool operator==(const Person&) const = default;
};

struct Plan {
    std::vector<ScenePrompt> scenes;
    // The style text shared by every picture.
    std::string look;
    std::vector<Person> people;
    // How the plan was made ("bible" for one made from the style bible).
    std::string method;
    bool operator==(const Plan&) const = default;
};

// The medium every picture of a visual language is made in, and its default palette; a name
// outside the table gives the photographic film still and its muted amber and teal-grey.
std::string_view image_style_for_language(std::string_view language);
std::string_view palette_for_language(std::string_view language);

// The plan made from the scenes' own descriptions: the look "{medium}; {palette}.", one "place"
// prompt "{description}. Mood: {tone}." per scene, no people, method "fallback".
Plan image_look_for_language(std::string_view language, std::span<const ::qb::production::StoryScene* const> scenes);

// The director's answer read as a plan: an object by key or an array by position, for the plan,
// its prompts and its people alike; a missing key leaves its field empty, a wrong type fails.
std::optional<Plan> read_art_plan(const nlohmann::json& value);
// The strict answer schema of the director call.
nlohmann::json art_direction_schema();
// The director's fixed brief.
std::string_view art_direction_system_text();
// The user message of the call for the production, the visual language, the scenes to
// illustrate and the whole storyboard.
std::string art_direction_message(const ::qb::production::Production& production, std::string_view language,
                                  std::span<const ::qb::production::StoryScene* const> chosen,
                                  std::span<const ::qb::production::StoryScene> storyboard);
// The answer cleaned against the scenes to illustrate: method "llm", prompts of other scenes or
// of 10 bytes or less dropped and replaced by fallback prompts at the end, the look behind the
// medium, people of two words or more and at most 60 bytes, the first four of them.
Plan clean_art_plan(Plan answer, std::string_view language,
                    std::span<const ::qb::production::StoryScene* const> chosen);

// One prompt per scene to illustrate and the shared look, asked once of the "director"; the
// fallback plan (with a log line) when the call fails or its answer is no plan. Never fails.
Plan plan_ai_images(const ::qb::agents::AgentContext& agent, const ::qb::production::Production& production,
                    std::string_view language, std::span<const ::qb::production::StoryScene* const> chosen,
                    std::span<const ::qb::production::StoryScene> storyboard);

}  // namespace qb::imagegen
