// The picture plan of a film-style production: the stills image generation makes, taken straight
// from the storyboard and the style bible, within the production's budget of generated stills.
#include <algorithm>

#include "base/text.hpp"
#include "cinematic/image_prompts.hpp"
#include "production/production.hpp"

namespace qb::cinematic {

namespace {

bool is_generated(const production::StoryScene& scene) {
    return scene.asset && scene.asset->candidate.provider == "generated";
}

bool wants_picture(const production::StoryScene& scene, std::optional<std::span<const PictureNote>> notes) {
    if (scene.asset) return false;
    bool ai_shot = scene.asset_kind == "aiImage" || (notes && scene.cine && scene.cine->source == "aiImage");
    if (!ai_shot) return false;
    if (!notes) return true;
    return std::any_of(notes->begin(), notes->end(), [&](const PictureNote& n) { return n.scene_id == scene.id; });
}

}  // namespace

PicturePlan plan_pictures_from_bible(const production::Production& production, const StyleBible& bible,
                                     std::optional<std::span<const PictureNote>> notes) {
    static const std::vector<production::StoryScene> no_scenes;
    const auto& scenes = production.storyboard ? production.storyboard->scenes : no_scenes;

    auto generated = static_cast<std::size_t>(std::count_if(scenes.begin(), scenes.end(), is_generated));
    auto budget = generated >= picture_budget ? 0 : picture_budget - generated;

    PicturePlan out;
    for (std::size_t i = 0; i < scenes.size() && out.positions.size() < budget; ++i)
        if (wants_picture(scenes[i], notes)) out.positions.push_back(i);

    for (auto i : out.positions) {
        imagegen::ScenePrompt prompt;
        prompt.scene_id = scenes[i].id;
        prompt.prompt = scene_picture_prompt(scenes[i], bible, notes);
        prompt.focus = "place";
        // Only the first still of a whole plan asks for medium quality; the others leave it to image generation.
        if (!notes && out.plan.scenes.empty()) prompt.quality = "medium";
        out.plan.scenes.push_back(std::move(prompt));
    }

    for (const auto& name : bible.people) {
        auto words = base::split_white(name);
        if (words.empty()) continue;
        auto key = base::to_lower(words.back());
        if (key.size() < 3) continue;
        imagegen::Person person{name, {}};
        for (const auto& scene : scenes)
            if (base::to_lower(scene.narration).find(key) != std::string::npos) person.scene_ids.push_back(scene.id);
        if (!person.scene_ids.empty()) out.plan.people.push_back(std::move(person));
    }

    out.plan.look = style_clause(bible);
    out.plan.method = "bible";
    return out;
}

}  // namespace qb::cinematic
