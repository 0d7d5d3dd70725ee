// The graphic gate of the shot list.
#include "cinematic/graphic_gate.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cinematic/component_props.hpp"
#include "cinematic/layer_prompts.hpp"
#include "cinematic/shot_list.hpp"
#include "production/production.hpp"

namespace qb::cinematic {

namespace {

using Json = nlohmann::json;

constexpr std::string_view portrait_component = "portraitTitle";
constexpr std::array<std::string_view, 3> title_components = {"cinematicTitle", "filmTitle", "filmIntro"};
// Matter without a fixed shape, which looks cheap as a cut-out moving along a process.
constexpr std::array<std::string_view, 18> formless_matter_words = {
    "snow",  "slab",  "wave",  "fire",  "lava", "dust", "water", "flood",     "smoke",
    "cloud", "flame", "storm", "blast", "mud",  "ice",  "fog",   "avalanche", "explosion"};

bool is_title_component(std::string_view name) {
    return std::find(title_components.begin(), title_components.end(), name) != title_components.end();
}

// The graphic of a scene's shot plan; empty for a scene without one.
std::string_view scene_graphic(const production::StoryScene& scene) {
    return scene.cine ? std::string_view(scene.cine->graphic) : std::string_view();
}

const std::string* graphic_text(const Json& shot, const char* key) {
    if (!shot.is_object()) return nullptr;
    auto graphic = shot.find("graphic");
    if (graphic == shot.end() || !graphic->is_object()) return nullptr;
    auto it = graphic->find(key);
    return it != graphic->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Whether a layer other than the background names formless matter.
bool describes_formless_matter(std::string_view props_json, const Json& shot) {
    const Json* layers = nullptr;
    if (shot.is_object())
        if (auto it = shot.find("layers"); it != shot.end()) layers = &*it;
    for (const auto& layer : make_layer_prompts(props_json, layers)) {
        if (layer.role == "bg") continue;
        for (const auto& word : base::alphanumeric_words(base::to_lower(layer.prompt)))
            if (std::find(formless_matter_words.begin(), formless_matter_words.end(), word) !=
                formless_matter_words.end())
                return true;
    }
    return false;
}

RefusedGraphic refuse(std::string reason) { return RefusedGraphic{std::move(reason)}; }

}  // namespace

GraphicVerdict gate_shot_graphic(const Json& shot, GraphicSource source, std::span<const production::StoryScene> scenes,
                                 GraphicTally& tally, std::span<const std::string> offered_components,
                                 std::span<const motion_design::CatalogComponent> catalogue, std::size_t max_graphics,
                                 const profiles::VideoTypeDirection& profile) {
    const std::string* answered = graphic_text(shot, "component");
    std::string component(base::trim(answered ? std::string_view(*answered) : std::string_view()));
    if (source == GraphicSource::portrait) component = std::string(portrait_component);
    const std::string* props_text = graphic_text(shot, "propsJson");
    const std::string_view props_json = props_text ? std::string_view(*props_text) : std::string_view("{}");

    const std::string_view backbone = profile.backbone_component.value_or(std::string_view());
    const bool is_backbone = !backbone.empty() && component == backbone;
    const bool exempt = component == portrait_component || is_backbone;
    const std::size_t in_row = std::max<std::uint64_t>(profile.max_graphics_in_row, 1);
    const std::string_view last = scenes.empty() ? std::string_view() : scene_graphic(scenes.back());
    const bool text_graphic = is_text_graphic_component(component);
    const auto& used = tally.used_components;

    // 1 to 6: names and counts only.
    if (std::find(offered_components.begin(), offered_components.end(), component) == offered_components.end())
        return refuse(fmt::format("{} does not belong in film mode", component));
    if (tally.graphics_count >= max_graphics) return refuse(fmt::format("already {} graphics", max_graphics));
    std::size_t run = 0;
    for (auto it = scenes.rbegin(); it != scenes.rend() && !scene_graphic(*it).empty(); ++it) ++run;
    if (run >= in_row) return refuse(fmt::format("{} graphics in a row", in_row + 1));
    if (!scenes.empty() && last == component) return refuse("same graphic twice in a row");
    if (text_graphic && !last.empty() && is_text_graphic_component(last)) return refuse("two text graphics in a row");
    if (text_graphic && !exempt) {
        const auto text_used = std::count_if(used.begin(), used.end(), [&](const std::string& name) {
            return is_text_graphic_component(name) && !(!backbone.empty() && name == backbone);
        });
        if (static_cast<std::uint64_t>(text_used) >= profile.max_text_graphics)
            return refuse(
                fmt::format("already {} text graphics – animation is the main carrier", profile.max_text_graphics));
    }
    // 7: only a process animation has its layers built.
    if (component == "processAnim" && describes_formless_matter(props_json, shot))
        return refuse("a process with formless matter (snow, water, smoke) looks cheap as a cut-out");
    if (profile.max_text_graphics < 3 && is_kinetic_type_component(component) &&
        std::any_of(used.begin(), used.end(), [](const std::string& name) { return is_kinetic_type_component(name); }))
        return refuse("animated typography is already in the video – the graphic should show concrete content");
    if (!exempt) {
        const auto uses = std::count(used.begin(), used.end(), component);
        const std::ptrdiff_t allowance = component == "storyScene3D" ? 1 : 2;
        if (uses >= allowance) return refuse(fmt::format("{} is already in the video", component));
        if (is_title_component(component) &&
            std::any_of(used.begin(), used.end(), [](const std::string& name) { return is_title_component(name); }))
            return refuse(fmt::format("{} is already in the video", component));
    }
    auto props = parse_component_props(catalogue, component, props_json);
    if (!props) return refuse(std::move(props.error()));

    ++tally.graphics_count;
    tally.used_components.push_back(component);
    return AcceptedGraphic{std::move(component), std::move(*props)};
}

}  // namespace qb::cinematic
