// The planning numbers, the component menu, the answer schema and the request of the shot list.
#include "cinematic/shot_list.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "assets/assets.hpp"
#include "imagegen/generation.hpp"
#include "motion_design/component_rules.hpp"

namespace qb::cinematic {

namespace {

using Json = nlohmann::json;

// This list and the next share no name; is_text_graphic_component joins them, so a kinetic
// component belongs here only.
constexpr std::array<std::string_view, 5> kinetic_type_components = {"kineticHeadline", "kineticQuote", "keywordSpace",
                                                                     "wordReveal", "quoteScene"};
constexpr std::array<std::string_view, 11> text_graphic_components = {
    "webArticle",     "statCounter",     "chapterTitle",    "classifiedDoc", "newspaperFront", "documentReveal",
    "cinematicTitle", "archiveClipping", "mysteryQuestion", "filmTitle",     "filmIntro"};

// The menu's base list, in its order; the news and top-list backbones follow it in their formats.
constexpr std::array<std::string_view, 28> base_components = {
    "newspaperFront", "webArticle",     "classifiedDoc", "archiveClipping", "documentReveal", "mapPieces",
    "mapRoute",       "storyMap",       "zoomReveal",    "globe3d",         "orbitScene",     "timeTunnel",
    "sketchDiagram",  "processFlow",    "particleCount", "wordReveal",      "quoteScene",     "evidenceTable",
    "corkBoard",      "idCard",         "portraitTitle", "versusPortraits", "calendarDate",   "timeline",
    "filmIntro",      "cinematicTitle", "filmTitle",     "statCounter"};

// The most AI stills any production gets, whatever its format allows.
constexpr std::size_t most_stills = 34;
constexpr std::uint32_t shot_list_max_tokens = 32000;

// A template because it searches both the fixed arrays of views and the menu's vectors of strings.
// The search is linear.
template <class List>
bool contains(const List& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A real as a count: halves away from zero, negative and non-finite values 0.
std::size_t rounded_count(double value) {
    // The test must come before the cast: converting NaN, infinity or a value outside the range of
    // an unsigned size is undefined behaviour.
    if (!std::isfinite(value) || value <= 0) return 0;
    return static_cast<std::size_t>(std::round(value));
}

// The pointer refers into the entry itself, so it is valid only while that JSON value lives
// unchanged. A non-object, a missing key and a value that is not a string all give null, which
// lets callers skip odd catalogue entries without an exception.
const std::string* entry_text(const Json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

Json string_enum(std::span<const std::string_view> names) { return agents::enum_schema(names); }

}  // namespace

bool is_kinetic_type_component(std::string_view name) { return contains(kinetic_type_components, name); }

bool is_text_graphic_component(std::string_view name) {
    return is_kinetic_type_component(name) || contains(text_graphic_components, name);
}

ShotListNumbers shot_list_numbers(double estimated_sec, const profiles::VideoTypeDirection& profile,
                                  double min_scene_sec) {
    // A negative or non-finite duration is planned as 0 seconds and so ends at the lower limits
    // below.
    const double d = std::isfinite(estimated_sec) ? std::max(estimated_sec, 0.0) : 0.0;
    ShotListNumbers numbers;
    // 60 s at 4 s a scene gives 15 scenes. A scene_sec of 0 makes the quotient infinite or NaN,
    // which rounded_count turns into 0, and the floor of 3 applies.
    numbers.scene_count = std::max<std::size_t>(rounded_count(d / profile.scene_sec), 3);
    // Rounded up so that a started interval still gets its still: 60 s at one per 7 s is 8.57, so
    // 9. A format without a still interval starts from 4.
    std::size_t budget = profile.still_sec > 0 ? static_cast<std::size_t>(std::ceil(d / profile.still_sec)) : 4;
    budget = std::max<std::size_t>(budget, 4);
    // The format's limit is applied after the floor of 4 and therefore wins over it: a format that
    // allows 2 stills gets 2.
    budget = std::min<std::size_t>(budget, profile.ai_picture_budget);
    numbers.picture_budget = std::min(budget, most_stills);
    const auto n = static_cast<std::ptrdiff_t>(numbers.scene_count);
    // Signed arithmetic, so that k - 1 gives -1 for k = 0 instead of wrapping round; the floor of
    // 1 then catches it. With 15 scenes and a share of 0.4, k is 6 and the range is 5 to 7. With 3
    // scenes and a share of 1, n - 1 holds the maximum at 2, which leaves one scene that is no
    // graphic.
    const auto k = static_cast<std::ptrdiff_t>(rounded_count(static_cast<double>(n) * profile.graphics_share));
    numbers.min_graphics = static_cast<std::size_t>(std::max<std::ptrdiff_t>(k - 1, 1));
    numbers.max_graphics = static_cast<std::size_t>(std::max<std::ptrdiff_t>(std::min(k + 1, n - 1), 1));
    // The minimum stays 0.6 s below the average scene so that the split has room to vary, yet
    // never drops under 1.8 s. With a wish of 3 s, a scene length of 3.2 s gives 2.6 s and one of
    // 2 s gives 1.8 s.
    numbers.min_speech_sec = std::max(std::min(min_scene_sec, profile.scene_sec - 0.6), 1.8);
    numbers.one_insert_above_sec = profile.max_picture_sec;
    // With 4 s as the longest picture, one insert is due above 4 s and two above 8.5 s.
    numbers.two_inserts_above_sec = 2 * profile.max_picture_sec + 0.5;
    return numbers;
}

// Other names pass through unchanged as a view of the argument, so the caller's text must outlive
// the result.
std::string_view shot_list_language(std::string_view graphics_lang) {
    if (graphics_lang == "tarnpaper") return "editorial";
    if (graphics_lang == "tarnblue") return "cinema";
    return graphics_lang;
}

std::vector<std::string> doc_anim_component_names(std::span<const motion_design::CatalogComponent> catalogue,
                                                  bool layer_images,
                                                  const std::function<bool(std::string_view)>& allowed_in_language) {
    std::vector<std::string> names;
    for (const auto& entry : catalogue) {
        const Json& e = entry.get();
        const auto* family = entry_text(e, "family");
        if (!family || *family != "doc-anim") continue;
        // The value may have any shape, so it is searched as compact text. A component without the
        // key is searched as "null" and needs no pictures.
        const Json requires_value = e.is_object() && e.contains("requires") ? e.at("requires") : Json(nullptr);
        const std::string requires_text = json::write_compact(requires_value).value_or("null");
        auto needs = [&](std::string_view part) { return requires_text.find(part) != std::string::npos; };
        // Stage and item pictures rule a component out even when layer pictures are available.
        if (needs("stages[].image") || needs("items[].image")) continue;
        if (needs("layers[].image") && !layer_images) continue;
        const auto* name = entry_text(e, "name");
        if (name && allowed_in_language(*name)) names.push_back(*name);
    }
    return names;
}

ComponentMenu shot_list_menu(std::span<const motion_design::CatalogComponent> catalogue,
                             const profiles::VideoTypeDirection& profile, std::string_view video_type_id,
                             std::string_view language, bool cloud_images) {
    auto known = [&](std::string_view name) { return motion_design::name_in_catalog(catalogue, name); };
    // Both tests are needed: the base list is fixed and may name components this catalogue lacks.
    auto usable = [&](std::string_view name) {
        return known(name) && motion_design::component_allowed_in_language(language, name);
    };

    // The animated documentary components, without those whose pictures cannot be made.
    auto documentary = doc_anim_component_names(catalogue, cloud_images, [&](std::string_view name) {
        return motion_design::component_allowed_in_language(language, name);
    });

    // The list is built in order: base, documentary, then the format's additions. Later steps
    // check it for names already present, so no name from them is entered twice.
    std::vector<std::string> allowed;
    std::vector<std::string_view> base(base_components.begin(), base_components.end());
    if (video_type_id == "news") base.push_back("breakingBanner");
    if (video_type_id == "top_list") base.push_back("rankCountdown");
    for (auto name : base)
        if (usable(name)) allowed.emplace_back(name);
    // Each new name goes to the front, so the documentary components end up in reverse catalogue
    // order ahead of the base list: A, B, C become C, B, A. One that the base list already holds
    // keeps its place there.
    for (const auto& name : documentary)
        if (!contains(allowed, name)) allowed.insert(allowed.begin(), name);
    // These additions need only be in the catalogue; the language filter is not applied to them.
    for (auto name : profile.components)
        if (name.starts_with("mdk") && known(name) && !contains(allowed, name)) allowed.emplace_back(name);

    std::vector<std::string> choice;
    for (auto name : profile.components)
        if (contains(allowed, name)) choice.emplace_back(name);
    // Added before the count below, so portraitTitle can be the fourth name that makes the
    // format's own choice large enough.
    if (!contains(choice, "portraitTitle") && contains(allowed, "portraitTitle")) choice.emplace_back("portraitTitle");

    ComponentMenu menu;
    // Text graphics stay on offer here but are left out of the preferred names. In the fallback
    // branch they can be preferred, since it simply takes the first eight allowed names.
    if (choice.size() >= 4) {
        menu.offered = choice;
        for (const auto& name : choice)
            if (menu.preferred.size() < 8 && !is_text_graphic_component(name)) menu.preferred.push_back(name);
    } else {
        menu.offered = allowed;
        for (const auto& name : allowed)
            if (menu.preferred.size() < 8) menu.preferred.push_back(name);
    }

    std::vector<std::string> core;
    for (const auto& entry : catalogue) {
        const auto* tier = entry_text(entry.get(), "tier");
        const auto* name = entry_text(entry.get(), "name");
        if (tier && *tier == "core" && name) core.push_back(*name);
    }
    // The core tier is taken as the catalogue gives it, with no language check. This must run
    // after the menu above is complete, because the backbone survives only if that menu offered
    // it.
    if (!core.empty()) {
        ComponentMenu core_menu;
        core_menu.offered = core;
        if (profile.backbone_component && contains(menu.offered, *profile.backbone_component) &&
            !contains(core, *profile.backbone_component))
            core_menu.offered.emplace_back(*profile.backbone_component);
        // The two excluded names stay on offer and are only not recommended. Unlike the lists
        // above, this one has no limit of eight.
        for (const auto& name : core)
            if (name != "corePlace" && name != "coreName") core_menu.preferred.push_back(name);
        menu = std::move(core_menu);
    }
    return menu;
}

// Both values are looked up when the functions are called, not when the environment is built, so a
// later sign-in or change of setting is seen by the next prompt.
ShotListEnvironment installed_shot_list_environment() {
    return {
        .cloud_images_available = [] { return imagegen::cloud_image_provider().has_value(); },
        .youtube_footage_mode = [] { return std::string(assets::youtube_footage_mode()); },
    };
}

Json shot_list_schema(std::span<const std::string> offered_components) {
    using agents::array_schema;
    using agents::number_schema;
    using agents::object_schema;
    using agents::string_schema;

    // The component field is required in each scene, so "none" gives film shots a valid answer. It
    // also keeps the enum from being empty when nothing is offered.
    Json components = Json::array({"none"});
    for (const auto& name : offered_components) components.push_back(name);
    const Json component_schema = {{"type", "string"}, {"enum", std::move(components)}};

    constexpr std::array<std::string_view, 6> sources = {"aiImage", "footage",  "samePlate",
                                                         "graphic", "portrait", "archivePhoto"};
    constexpr std::array<std::string_view, 6> framings = {"wide", "medium", "close", "detail", "aerial", "insert"};
    constexpr std::array<std::string_view, 7> moves = {"push-in",  "pull-out",   "truck-left",  "truck-right",
                                                       "crane-up", "dolly-zoom", "orbit-slight"};
    constexpr std::array<std::string_view, 5> overlay_kinds = {"none", "place", "date", "placeDate", "name"};
    constexpr std::array<std::string_view, 6> atmospheres = {"none", "dust", "embers", "snow", "ash", "smoke"};
    constexpr std::array<std::string_view, 4> roles = {"bg", "mid", "fg", "subject"};
    constexpr std::array<std::string_view, 5> transitions = {"cut", "dissolve", "fadeBlack", "blur", "lightLeak"};

    // The second argument lists the required names and has to match the properties above it: a new
    // field belongs in both. Since all are required, the prompt must say what a scene writes into
    // a field it does not use, such as an empty label or an empty list.
    Json scene = object_schema(
        {
            {"sectionId", string_schema()},
            {"narration", string_schema()},
            {"source", string_enum(sources)},
            {"shot", string_schema()},
            {"framing", string_enum(framings)},
            {"move", string_enum(moves)},
            {"focusX", number_schema()},
            {"focusY", number_schema()},
            {"searchQueries", array_schema(string_schema())},
            {"overlay", object_schema({{"kind", string_enum(overlay_kinds)},
                                       {"text", string_schema()},
                                       {"sub", string_schema()},
                                       {"lat", number_schema()},
                                       {"lon", number_schema()}},
                                      {"kind", "text", "sub", "lat", "lon"})},
            {"graphic", object_schema({{"component", component_schema}, {"propsJson", string_schema()}},
                                      {"component", "propsJson"})},
            {"animation", string_schema()},
            {"inserts", array_schema(string_schema())},
            {"callout",
             object_schema(
                 {{"label", string_schema()}, {"sub", string_schema()}, {"x", number_schema()}, {"y", number_schema()}},
                 {"label", "sub", "x", "y"})},
            {"atmos", string_enum(atmospheres)},
            {"layers", array_schema(object_schema(
                           {{"role", string_enum(roles)}, {"prompt", string_schema()}, {"anim", string_schema()}},
                           {"role", "prompt", "anim"}))},
            {"transition", string_enum(transitions)},
            {"sfx", array_schema(string_enum(agents::sfx_names()))},
            {"intensity", number_schema()},
            {"tone", string_schema()},
        },
        {"sectionId", "narration",     "source",     "shot",    "framing",   "move",    "focusX",
         "focusY",    "searchQueries", "overlay",    "graphic", "animation", "inserts", "callout",
         "atmos",     "layers",        "transition", "sfx",     "intensity", "tone"});
    return object_schema({{"scenes", array_schema(std::move(scene))}}, {"scenes"});
}

// Only the two texts and the schema go into the request. The counts and the profile in the call
// are not sent as fields of their own; they remain with the caller for checking the answer.
llm::LlmRequest shot_list_request(const ShotListCall& call) {
    llm::LlmRequest request;
    request.role = llm::LlmRole::storyboard;
    request.system = call.system_prompt;
    request.parts.push_back(llm::LlmPart::text(call.user_text));
    request.schema = call.schema;
    request.max_tokens = shot_list_max_tokens;
    return request;
}

}  // namespace qb::cinematic
