// The art-direction plan from which image generation makes a production's stills: which scenes
// get a picture and with which prompt, the look every picture shares and the real persons who
// appear in which scenes. A film-style production's plan is built from its style bible; image
// generation makes the pictures from the plan as it is given.
#pragma once

#include <string>
#include <vector>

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

}  // namespace qb::imagegen
