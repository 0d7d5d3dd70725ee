// Layer prompts from the props of a graphic or from the shot's own layer descriptions.
#include "cinematic/layer_prompts.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::cinematic {

namespace {

using Json = nlohmann::json;
using production::LayerPrompt;

constexpr std::array<std::string_view, 4> layer_roles = {"subject", "mid", "bg", "fg"};
// The upper limits count characters, while the minimum lengths tested below count bytes.
constexpr std::size_t max_prompt_chars = 500;
constexpr std::size_t max_anim_chars = 40;

// Gives a pointer into the element itself, so it is valid only while that element lives unchanged.
// Null covers both a missing key and a value that is not a string.
const std::string* layer_text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The comparison is exact: "BG" becomes "mid" and so escapes the rule of a single background.
std::string known_role(std::string_view role) {
    return std::find(layer_roles.begin(), layer_roles.end(), role) != layer_roles.end() ? std::string(role) : "mid";
}

std::vector<LayerPrompt> props_layers(std::string_view props_json) {
    std::vector<LayerPrompt> layers;
    // With exceptions switched off, malformed text gives a discarded value, which ends in an empty
    // list instead of a throw.
    Json props = Json::parse(props_json, nullptr, false);
    if (props.is_discarded() || !props.is_object()) return layers;
    auto list = props.find("layers");
    if (list == props.end() || !list->is_array()) return layers;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        // An empty subject still wins over the prompt.
        const std::string* source = layer_text(element, "subject");
        if (!source) source = layer_text(element, "prompt");
        const auto text = base::trim(source ? std::string_view(*source) : std::string_view());
        if (text.size() < 6) continue;
        LayerPrompt layer;
        const std::string* role = layer_text(element, "role");
        layer.role = known_role(role ? std::string_view(*role) : std::string_view());
        layer.prompt = std::string(base::first_scalars(text, max_prompt_chars));
        const std::string* anim = layer_text(element, "anim");
        layer.anim = anim ? std::string(base::first_scalars(*anim, max_anim_chars)) : std::string();
        // A copy, so that erasing the key leaves the parsed props untouched.
        Json extra = element;
        extra.erase("image");
        layer.extra = std::move(extra);
        layers.push_back(std::move(layer));
    }
    return layers;
}

// Used only when the props gave no layer. Unlike there, role and movement are trimmed, so " bg "
// is still the background here but would become "mid" in props.
std::vector<LayerPrompt> shot_layers_of(const Json* shot_layers) {
    std::vector<LayerPrompt> layers;
    if (!shot_layers || !shot_layers->is_array()) return layers;
    for (const auto& element : *shot_layers) {
        if (!element.is_object()) continue;
        const std::string* prompt = layer_text(element, "prompt");
        const auto text =
            base::first_scalars(base::trim(prompt ? std::string_view(*prompt) : std::string_view()), max_prompt_chars);
        // Measured after trimming and cutting, so nine bytes are the least that passes.
        if (text.size() <= 8) continue;
        LayerPrompt layer;
        const std::string* role = layer_text(element, "role");
        layer.role = known_role(base::trim(role ? std::string_view(*role) : std::string_view()));
        layer.prompt = std::string(text);
        const std::string* anim = layer_text(element, "anim");
        layer.anim = std::string(
            base::first_scalars(base::trim(anim ? std::string_view(*anim) : std::string_view()), max_anim_chars));
        layer.extra = Json(nullptr);
        layers.push_back(std::move(layer));
    }
    return layers;
}

}  // namespace

// The two sources are not mixed: one usable layer in the props is enough to ignore the shot's own
// layers.
std::vector<LayerPrompt> make_layer_prompts(std::string_view props_json, const Json* shot_layers) {
    auto layers = props_layers(props_json);
    if (layers.empty()) layers = shot_layers_of(shot_layers);

    // Kept outside the predicate and captured by reference, so copies of the predicate made by the
    // algorithm share the same flag.
    bool background_seen = false;
    std::erase_if(layers, [&](const LayerPrompt& layer) {
        if (layer.role != "bg") return false;
        if (background_seen) return true;
        background_seen = true;
        return false;
    });
    // Has to come before the cut to four, or a late background would be lost: subject, mid, fg,
    // mid, bg becomes bg, subject, mid, fg. The stable form keeps the other layers in their given
    // order.
    std::stable_partition(layers.begin(), layers.end(), [](const LayerPrompt& layer) { return layer.role == "bg"; });
    if (layers.size() > max_layer_prompts) layers.resize(max_layer_prompts);
    return layers;
}

}  // namespace qb::cinematic
