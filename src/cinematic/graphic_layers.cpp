// Graphic layers from AI pictures.
#include "cinematic/graphic_layers.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cinematic/component_props.hpp"
#include "cinematic/image_prompts.hpp"
#include "motion_design/motion_reply.hpp"
#include "motion_design/prop_schema.hpp"

namespace qb::cinematic {

namespace {

constexpr std::string_view object_model = "gpt-image-1-mini";
constexpr std::string_view object_quality = "medium";
constexpr std::string_view fallback_role = "mid";

constexpr std::array<std::string_view, 9> movement_words = {"drift", "sway",   "float",   "enter", "grow",
                                                            "fade",  "reveal", "flicker", "path"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> movement_synonyms = {{
    {"rise", "float"},
    {"hover", "float"},
    {"approach", "enter"},
    {"fall", "enter"},
}};

std::string layer_prompt_text(const production::LayerPrompt& layer, const StyleBible& bible, bool plate) {
    auto subject = std::string(base::trim(layer.prompt));
    while (subject.ends_with('.')) subject.pop_back();
    auto continuity = continuity_clause(bible, layer.prompt);
    auto style = style_clause(bible);
    if (plate)
        return fmt::format(
            "{}.{} Background plate only \u2013 the empty setting without the moving objects, calm areas for "
            "animation. Style: {} {} {}",
            subject, continuity, style, framing_sentence, content_sentence);
    return fmt::format(
        "{}.{} ONE single isolated object, whole and uncropped, centred, on a fully transparent background, no "
        "ground, no shadow box. Style: {} {}",
        subject, continuity, style, content_sentence);
}

// The layer entry of one made picture, fitted to the component's item schema.
nlohmann::json layer_entry(const production::LayerPrompt& layer, const std::filesystem::path& image,
                           const nlohmann::json* item_schema, const std::filesystem::path& data_dir) {
    nlohmann::json entry = layer.extra.get().is_object() ? layer.extra.get() : nlohmann::json::object();
    // Picture members the model wrote are kept only when they name a file of ours.
    motion_design::normalize_picture_props(entry, data_dir);
    entry["image"] = image.string();
    entry["role"] = layer.role;
    if (!entry.contains("subject")) entry["subject"] = layer.prompt;
    if (!(entry.contains("anim") && entry["anim"].is_object())) {
        if (auto word = layer_movement(layer.anim))
            entry["anim"] = {{"type", *word}};
        else
            entry.erase("anim");
    }
    if (item_schema && item_schema->is_object()) {
        for (auto it = entry.begin(); it != entry.end();) {
            bool declared = item_schema->contains(it.key());
            bool empty_text = it->is_string() && it->get_ref<const std::string&>().empty();
            if (!declared || empty_text)
                it = entry.erase(it);
            else
                ++it;
        }
        if (const auto* roles = member_at(*item_schema, {"role", "enum"}); roles && roles->is_array()) {
            nlohmann::json role = layer.role;
            if (std::find(roles->begin(), roles->end(), role) == roles->end())
                entry["role"] = roles->empty() ? nlohmann::json(fallback_role) : roles->front();
        }
    }
    return entry;
}

bool has_layer_work(const production::StoryScene& scene) {
    return scene.cine && !scene.cine->graphic.empty() && !scene.cine->layer_prompts.empty();
}

}  // namespace

std::optional<std::string_view> layer_movement(std::string_view anim) {
    auto lower = base::to_lower(anim);
    for (auto word : movement_words)
        if (lower.find(word) != std::string::npos) return word;
    for (const auto& [word, movement] : movement_synonyms)
        if (lower.find(word) != std::string::npos) return movement;
    return std::nullopt;
}

GraphicLayerResult make_graphic_layers(const std::filesystem::path& data_dir, production::Production& production,
                                       const StyleBible& bible,
                                       std::span<const motion_design::CatalogComponent> catalogue,
                                       std::string_view plate_quality, const std::function<void(std::string_view)>& log,
                                       const std::function<bool()>& stop) {
    if (!production.storyboard || production.storyboard->scenes.empty()) return {};
    const auto& scenes = production.storyboard->scenes;
    if (std::none_of(scenes.begin(), scenes.end(), has_layer_work)) return {};
    return make_graphic_layers(imagegen::cloud_image_provider(), data_dir, production, bible, catalogue, plate_quality,
                               log, stop);
}

GraphicLayerResult make_graphic_layers(const std::optional<imagegen::ImageProvider>& provider,
                                       const std::filesystem::path& data_dir, production::Production& production,
                                       const StyleBible& bible,
                                       std::span<const motion_design::CatalogComponent> catalogue,
                                       std::string_view plate_quality, const std::function<void(std::string_view)>& log,
                                       const std::function<bool()>& stop) {
    auto say = [&](std::string_view line) {
        if (log) log(line);
    };
    if (!production.storyboard || production.storyboard->scenes.empty()) return {};
    auto& scenes = production.storyboard->scenes;
    if (std::none_of(scenes.begin(), scenes.end(), has_layer_work)) return {};
    if (!provider) {
        say("Graphic layers: AI images are not available \u2013 graphics will use their own drawn elements");
        return {};
    }

    auto cache_dir = imagegen::imagegen_cache_dir(data_dir);
    GraphicLayerResult result;
    std::size_t skipped = 0;
    bool stopped = false;
    for (auto& scene : scenes) {
        if (!has_layer_work(scene)) continue;
        auto& shot = *scene.cine;
        const auto* entry = motion_design::find_catalog_entry(catalogue, shot.graphic);
        if (!entry) continue;
        const auto* layers_schema = member_at(*entry, {"props", "properties", "layers"});
        if (!layers_schema || !layers_schema->is_object()) continue;
        // Props of another kind than an object cannot take a layer list; such a shot stays as it is.
        const auto& old_props = shot.graphic_props.get();
        if (!old_props.is_null() && !old_props.is_object()) continue;
        const auto* item_schema = member_at(*layers_schema, {"items", "properties"});

        nlohmann::json entries = nlohmann::json::array();
        auto prompts = shot.layer_prompts;
        for (const auto& layer : prompts) {
            if (stopped || (stop && stop())) {
                stopped = true;
                break;
            }
            bool plate = layer.role == "bg";
            imagegen::ImageRequest request;
            request.quality = plate ? std::string(plate_quality) : std::string(object_quality);
            request.width = plate ? 1080 : 1024;
            request.height = plate ? 1920 : 1024;
            request.transparent = !plate;
            auto estimate = imagegen::estimate_image_cost_usd(provider->kind, plate ? "" : object_model,
                                                              request.quality, request.width, request.height);
            if (result.spent_usd + estimate > graphic_layer_budget_usd) {
                ++skipped;
                continue;
            }
            request.prompt = layer_prompt_text(layer, bible, plate);
            auto made = imagegen::generate_image(provider->kind, provider->key, request, cache_dir, log);
            if (!made) {
                say(fmt::format("{}: graphic layer ({}) failed \u2013 {}", scene.id, layer.role,
                                made.error().display()));
                // An invalid key or an empty account fails every later picture too.
                if (imagegen::stops_batch(made.error())) return result;
                continue;
            }
            ++result.made;
            result.spent_usd += made->usd;
            entries.push_back(layer_entry(layer, made->path, item_schema, data_dir));
        }
        if (!entries.empty()) {
            nlohmann::json props = old_props.is_object() ? old_props : nlohmann::json::object();
            props["layers"] = std::move(entries);
            const auto* schema = member_at(*entry, {"props"});
            auto problem = motion_design::validate_against_schema(*schema, props, shot.graphic);
            if (problem)
                say(fmt::format("{}: graphic layers of {} failed validation ({}) \u2013 graphic without them", scene.id,
                                shot.graphic, *problem));
            else
                shot.graphic_props = props;
        }
    }
    auto skip_note =
        skipped ? fmt::format(", {} skipped \u2013 budget ${:.2f}", skipped, graphic_layer_budget_usd) : std::string();
    say(fmt::format("Graphic layers: {} AI layers for animated graphics (\u2248 ${:.3f}{})", result.made,
                    result.spent_usd, skip_note));
    return result;
}

}  // namespace qb::cinematic
