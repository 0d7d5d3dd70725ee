// The shot-list request of a film-style production: the planning numbers of the video (target
// scene count, graphic range, picture budget), the menu of motion components the answer may use,
// the format-specific system prompt, the user text and the strict answer schema. Building it makes
// no network call and writes nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cinematic/style_bible.hpp"
#include "json/json.hpp"
#include "llm/llm.hpp"
#include "motion_design/catalog.hpp"
#include "production/script.hpp"
#include "production/settings.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::cinematic {

// Kinetic typography: kineticHeadline, kineticQuote, keywordSpace, wordReveal, quoteScene.
bool is_kinetic_type_component(std::string_view name);
// Kinetic typography, titles, documents, articles and counters: graphics that are mostly text.
bool is_text_graphic_component(std::string_view name);

// The numbers the shot list is planned with and its reader enforces.
struct ShotListNumbers {
    std::size_t scene_count = 0;
    std::size_t min_graphics = 0;
    std::size_t max_graphics = 0;
    std::size_t picture_budget = 0;
    // Least speech a scene carries, seconds.
    double min_speech_sec = 0.0;
    // A film shot longer than this gets one insert, longer than the second two.
    double one_insert_above_sec = 0.0;
    double two_inserts_above_sec = 0.0;
    bool operator==(const ShotListNumbers&) const = default;
};

// The numbers for a script of `estimated_sec` seconds in a format (already scaled to the edit
// style) whose video type asks for `min_scene_sec` of speech per scene. Halves round away from
// zero; the picture budget lies between 4 and the format's most stills, and never above 34.
ShotListNumbers shot_list_numbers(double estimated_sec, const profiles::VideoTypeDirection& profile,
                                  double min_scene_sec);

// The visual language the menu is filtered by: the bible's graphics language, with the two
// profile palettes read as the languages they are drawn in ("tarnpaper" → "editorial",
// "tarnblue" → "cinema").
std::string_view shot_list_language(std::string_view graphics_lang);

// The components the shot list offers and the ones its prompt prefers, in order.
struct ComponentMenu {
    std::vector<std::string> offered;
    std::vector<std::string> preferred;
    bool operator==(const ComponentMenu&) const = default;
};

// The names of the catalogue's animated documentary components ("family" "doc-anim"), in
// catalogue order, that can be made: none whose "requires" (as compact JSON) holds
// "stages[].image" or "items[].image", one holding "layers[].image" only with `layer_images`,
// and only names that `allowed_in_language` accepts.
std::vector<std::string> doc_anim_component_names(std::span<const motion_design::CatalogComponent> catalogue,
                                                  bool layer_images,
                                                  const std::function<bool(std::string_view)>& allowed_in_language);

// The menu of a catalogue for a format: the animated documentary components (those needing AI
// layer pictures only with `cloud_images`), the base list, the format's "mdk" additions, the
// format's own choice when it keeps at least four, and the core tier replacing everything when
// the catalogue has one.
ComponentMenu shot_list_menu(std::span<const motion_design::CatalogComponent> catalogue,
                             const profiles::VideoTypeDirection& profile, std::string_view video_type_id,
                             std::string_view language, bool cloud_images);

// What the request reads of the running application, so that a test can set it.
struct ShotListEnvironment {
    // Whether the user is signed in to the cloud image provider.
    std::function<bool()> cloud_images_available;
    // The normalised YouTube footage mode ("any", "cc" or "off"); asked only when needed.
    std::function<std::string()> youtube_footage_mode;
};
// The application's own: the cloud image provider's sign-in and the stored setting (a failure
// counts as "any").
ShotListEnvironment installed_shot_list_environment();

// The built request and the numbers its reader enforces.
struct ShotListCall {
    std::string system_prompt;
    std::string user_text;
    json::Any schema;
    std::vector<std::string> offered_components;
    std::size_t scene_count = 0;
    std::size_t min_graphics = 0;
    std::size_t max_graphics = 0;
    std::size_t picture_budget = 0;
    profiles::VideoTypeDirection profile;
};

// The strict answer schema: {"scenes": [scene]} with the twenty scene properties, the component
// enum being "none" and the offered names.
nlohmann::json shot_list_schema(std::span<const std::string> offered_components);

// The whole request for a production. `settings.video_type` is the effective type. Never fails:
// missing parts give empty texts or lists.
ShotListCall build_shot_list_prompt(std::string_view idea, const production::ProductionSettings& settings,
                                    const production::Script& script, const styles::StylePreset& preset,
                                    const StyleBible& bible, std::span<const motion_design::CatalogComponent> catalogue,
                                    const ShotListEnvironment& environment = installed_shot_list_environment());

// The first shot-list call of a request: role "storyboard", 32000 answer tokens, the schema strict.
llm::LlmRequest shot_list_request(const ShotListCall& call);

}  // namespace qb::cinematic
