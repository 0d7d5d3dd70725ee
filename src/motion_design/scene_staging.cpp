// The keyword tables of illustrated scenes and the components built from them.
#include "motion_design/scene_staging.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "motion_design/keywords.hpp"
#include "motion_design/prop_schema.hpp"
#include "motion_design/story_year.hpp"
#include "motion_design/visual_language.hpp"
#include "production/production.hpp"

namespace qb::motion_design {

namespace {

// Picks the staging of a scene by looking for keywords in its texts and builds ready components
// from the result. The staging (action, setting, time) feeds the illustrated scene wherever one is
// made here. A scene without footage is first tried by its leading situation and then falls back
// to an illustrated scene or a horizon, depending on the visual language. The historic pass works
// on an existing plan and rewrites its components in place. Keyword tables are tested in a fixed
// order and the first hit wins, so moving a row or a test changes results.
struct ActionRow {
    std::string_view action;
    std::span<const std::string_view> keywords;
};

// Czech and English word stems, in lower case because the texts are lowered before the search; a
// new keyword must be lower case too. A space belongs to the keyword and marks where a word begins
// or ends.
constexpr std::string_view boat_words[] = {"člun", "loďk", "veslic", "lifeboat", "rowboat", " boat"};
constexpr std::string_view swim_words[] = {"plav", "swim"};
constexpr std::string_view run_words[] = {"běž", "utek", "utík", "unikl", "ran ", "escap"};
constexpr std::string_view fall_words[] = {"padl", "zhroutil", "fell", "collaps"};
constexpr std::string_view bike_words[] = {"kolo ", "kole ", "bike"};
constexpr std::string_view argue_words[] = {"hádal", "spor", "argu", "hádk"};
constexpr std::string_view cheer_words[] = {"slavil", "vyhrál", "radoval", "celebr", "won "};
constexpr std::string_view wait_words[] = {"čekal", "wait"};
constexpr std::string_view doctor_words[] = {"lékař", "doktor", "nemocnic", "doctor"};
constexpr std::string_view work_words[] = {"pracoval", "psal", "kancelář", "počítač", "worked"};
constexpr std::string_view sit_words[] = {"seděl", "sat "};
constexpr std::string_view talk_words[] = {"řekl", "mluv", "volal", "křičel", "said", "told"};
constexpr std::string_view think_words[] = {"přemýšl", "rozhodl", "myslel", "nevěděl", "decid", "thought"};
constexpr std::string_view crowd_words[] = {" lidé", " dav", "tisíc", "obyvatel", "crowd", "people"};
constexpr std::string_view walk_words[] = {"šel", "šla", "kráč", "walk", "odešel", "vyšel", "dorazil"};

// Tested in this order; no row gives "stand".
constexpr ActionRow action_rows[] = {
    {"boat", boat_words},     {"swim", swim_words},   {"run", run_words},     {"fall", fall_words},
    {"bike", bike_words},     {"argue", argue_words}, {"cheer", cheer_words}, {"wait", wait_words},
    {"doctor", doctor_words}, {"work", work_words},   {"sit", sit_words},     {"talk", talk_words},
    {"think", think_words},   {"crowd", crowd_words}, {"walk", walk_words},
};

constexpr std::string_view river_words[] = {" řek", "river"};
// Decides whether a swimmer is at sea; the shore table holds the same words and "pláž" besides.
constexpr std::string_view open_sea_words[] = {" moř", "oceán", "sea "};
constexpr std::string_view shore_words[] = {" moř", "oceán", "sea ", "pláž"};
constexpr std::string_view office_words[] = {"kancel", "úřad", "office"};
constexpr std::string_view lab_words[] = {"laborato", "lab "};
constexpr std::string_view room_words[] = {"pokoj", "doma", " dům", "byt ", "room", "home"};
constexpr std::string_view forest_words[] = {" les", "forest"};
constexpr std::string_view field_words[] = {"pole", "louk", "venkov", "field"};
constexpr std::string_view city_words[] = {"měst", "ulic", "city", "street", "náměst"};
constexpr std::string_view night_words[] = {" noc", "večer", " tma", "night"};

constexpr std::string_view factory_words[] = {"továrn", "elektrárn", "reaktor", "factory", "plant"};

// The horizon has its own, wider tables, apart from those of the illustrated scene: "ship" means
// sea here but is no keyword of the staging.
constexpr std::string_view horizon_sea_words[] = {"sea",   "ocean", "ship",    "boat", "moř",
                                                  "oceán", "loď",   "přístav", "vlna", "pláž"};
constexpr std::string_view horizon_city_words[] = {"city", "town",  "street", "building", "měst",
                                                   "ulic", "budov", "dům",    "domy"};
constexpr std::string_view horizon_mountain_words[] = {"mountain", "peak", "summit", "hor", "vrchol", "skal"};
// The preset for a scene whose texts name no landscape, chosen by its position so that neighbours
// differ. "hills" can come from here alone, as no keyword leads to it.
constexpr std::string_view horizon_by_position[] = {"hills", "sea", "mountains", "city"};
constexpr std::string_view dark_words[] = {"dark", "tragic", "sad", "tense", "myster", "ominous", "grim", "fear"};
constexpr std::string_view hopeful_words[] = {"hope", "triumph", "uplift", "warm", "joy", "inspir"};

// The action must be settled before this is called, since it can decide the setting where the
// words do not. Place words are tried from water to city, and the first that fits is taken.
std::string_view staging_setting(std::string_view text, std::string_view action) {
    if (action == "boat") return "sea";  // a boat always sits on the sea
    if (contains_any_keyword(text, river_words)) return "river";
    // A swimmer goes to the river unless the text names the open sea. With "oceán" this line is
    // passed and the shore test below answers "sea".
    if (action == "swim" && !contains_any_keyword(text, open_sea_words)) return "river";
    if (contains_any_keyword(text, shore_words)) return "sea";
    // Someone at work sits in an office even when no office is named, but river and sea words have
    // been tested before and win.
    if (contains_any_keyword(text, office_words) || action == "work") return "office";
    if (contains_any_keyword(text, lab_words)) return "lab";
    if (contains_any_keyword(text, room_words)) return "room";
    if (contains_any_keyword(text, forest_words)) return "forest";
    if (contains_any_keyword(text, field_words)) return "field";
    if (contains_any_keyword(text, city_words)) return "city";
    // These actions need no particular place, so without a place word they get a stage; what is
    // left, such as "run" or "stand", ends in the street.
    if (action == "fall" || action == "cheer" || action == "talk" || action == "think") return "stage";
    return "street";
}

// Components built in code: from the scene's start to 0.05 s before its end, at least 0.5 s.
production::ComponentSpec built_component(std::string_view name, nlohmann::json props, double seconds) {
    production::ComponentSpec spec;
    spec.name = std::string(name);
    spec.start = 0.0;
    // A scene of 4 s gets 3.95 s. One of 0.3 s gets the floor of 0.5 s and so runs longer than the
    // scene.
    spec.duration = std::max(seconds - 0.05, 0.5);
    spec.props = std::move(props);
    return spec;
}

// Keywords in the narration, the visual or the search queries set the preset, the scene's tone
// sets the light, and the position matters only when no keyword is found.
nlohmann::json horizon_props(const production::StoryScene& scene, std::size_t position) {
    std::string queries;
    for (const auto& query : scene.search_queries) {
        if (!queries.empty()) queries += ' ';
        queries += query;
    }
    const std::string text = base::to_lower(scene.narration + " " + scene.visual + " " + queries);
    // Position 5 gives "sea" (5 % 4 = 1). A keyword below replaces this, with sea before city
    // before mountains, so a ship off a town shows the sea.
    std::string_view preset = horizon_by_position[position % 4];
    if (contains_any_keyword(text, horizon_sea_words))
        preset = "sea";
    else if (contains_any_keyword(text, horizon_city_words))
        preset = "city";
    else if (contains_any_keyword(text, horizon_mountain_words))
        preset = "mountains";

    const std::string tone = base::to_lower(scene.tone);
    // Dark is asked first wherever both apply: a tone "sad but hopeful" gives "night" and
    // "nightfall". A tone with neither gives "dusk" and the effect "none".
    const bool dark = contains_any_keyword(tone, dark_words);
    const bool hopeful = contains_any_keyword(tone, hopeful_words);
    nlohmann::json props = {{"preset", std::string(preset)}, {"time", dark ? "night" : hopeful ? "dawn" : "dusk"}};
    // At 3 s or less the "effect" key is left out altogether, which differs from "none".
    if (scene_seconds(scene) > 3.0) props["effect"] = dark ? "nightfall" : hopeful ? "sunrise" : "none";
    return props;
}

}  // namespace

// Gives an object with "action", "setting" and "time", each always filled: without a hit they are
// "stand", "street" and "day".
nlohmann::json detect_scene_staging(const production::StoryScene& scene) {
    // The added spaces let keywords such as " boat" or "ran " match at the very start or end of a
    // text, and keep the last word of the narration apart from the first of the visual.
    const std::string text = " " + base::to_lower(scene.narration) + " " + base::to_lower(scene.visual) + " ";
    std::string_view action = "stand";
    for (const auto& row : action_rows)
        if (contains_any_keyword(text, row.keywords)) {
            // The first row that hits ends the search: "He ran to the doctor" is "run", because
            // that row stands before "doctor".
            action = row.action;
            break;
        }
    return {{"action", std::string(action)},
            {"setting", std::string(staging_setting(text, action))},
            {"time", contains_any_keyword(text, night_words) ? "night" : "day"}};
}

production::ComponentSpec portrait_title_component(std::string_view person, double seconds) {
    return built_component("portraitTitle", {{"name", std::string(person)}, {"variant", "card"}}, seconds);
}

// Adds the uses recorded in `counts` to those in `current`. The two must not overlap: a component
// already recorded in the map and still in the list would count twice.
std::size_t component_use_count(const std::map<std::string, std::size_t, std::less<>>& counts,
                                std::span<const production::ComponentSpec> current, std::string_view name) {
    auto it = counts.find(name);
    std::size_t uses = it == counts.end() ? 0 : it->second;
    uses += static_cast<std::size_t>(
        std::count_if(current.begin(), current.end(), [&](const auto& spec) { return spec.name == name; }));
    return uses;
}

// Only the first situation is looked at. When its component is missing from the catalogue, used up
// or cannot be filled, the result is none, and the later situations are not tried.
std::optional<production::ComponentSpec> situation_component(const production::StoryScene& scene,
                                                             std::span<const LineSituation> situations,
                                                             std::span<const CatalogComponent> catalogue,
                                                             const UseCounter& uses) {
    // front() below is undefined on an empty span.
    if (situations.empty()) return std::nullopt;
    const double seconds = scene_seconds(scene);
    switch (situations.front()) {
        case LineSituation::person:
            // The name comes from the narration alone; a person line in which none is found gets
            // no component.
            if (find_catalog_entry(catalogue, "portraitTitle") && uses("portraitTitle") == 0)
                if (auto name = find_person_name(scene.narration)) return portrait_title_component(*name, seconds);
            return std::nullopt;
        case LineSituation::place:
            // Allowed once per count from `uses`, like the portrait title; a second place line
            // gets nothing.
            if (find_catalog_entry(catalogue, "isometricScene") && uses("isometricScene") == 0) {
                const bool factory = contains_any_keyword(base::to_lower(scene.narration), factory_words);
                return built_component("isometricScene", {{"preset", factory ? "factory" : "city"}}, seconds);
            }
            return std::nullopt;
        case LineSituation::character:
            // An illustrated scene may appear twice in a video.
            if (find_catalog_entry(catalogue, "illustratedScene") && uses("illustratedScene") <= 1)
                return built_component("illustratedScene", detect_scene_staging(scene), seconds);
            return std::nullopt;
        default: return std::nullopt;
    }
}

std::optional<production::ComponentSpec> bare_scene_fallback_component(const production::StoryScene& scene,
                                                                       std::span<const CatalogComponent> catalogue,
                                                                       std::size_t position,
                                                                       std::string_view language) {
    const auto situations = classify_line_situations(scene);
    // The counter that returns 0 switches the limits on repeats off, so a scene without footage
    // gets its component even when the video has used it before.
    if (auto component = situation_component(scene, situations, catalogue, [](std::string_view) { return 0; }))
        return component;
    const double seconds = scene_seconds(scene);
    // Reached when the first situation gave nothing. The illustrated scene is built here without
    // regard to situation or earlier uses.
    if (visual_language_by_name(language).flat) {
        // Flat languages refuse the 3-D horizon.
        if (!find_catalog_entry(catalogue, "illustratedScene")) return std::nullopt;
        return built_component("illustratedScene", detect_scene_staging(scene), seconds);
    }
    const auto* entry = find_catalog_entry(catalogue, "horizonScene");
    if (!entry) return std::nullopt;
    auto props = horizon_props(scene, position);
    auto schema = entry->find("props");
    // A returned message means a violation, so the branch is entered when the props do not
    // conform. They are then dropped for an empty object, which passes if the schema requires no
    // member; if that fails as well, no component is made. The messages themselves are not passed
    // on.
    if (schema != entry->end() && validate_against_schema(*schema, props, "horizonScene")) {
        props = nlohmann::json::object();
        if (validate_against_schema(*schema, props, "horizonScene")) return std::nullopt;
    }
    return built_component("horizonScene", std::move(props), seconds);
}

// Changes the plan only when a story year is known and there is a storyboard. Entries whose key
// leads to no scene of the storyboard stay as they are.
void apply_historic_era(const production::Production& production, std::span<const CatalogComponent> catalogue,
                        std::span<MotionPlanEntry> plan, const std::function<void(const std::string&)>& log) {
    const auto year = story_period_year(production);
    if (!year || !production.storyboard) return;
    const bool has_illustrated = find_catalog_entry(catalogue, "illustratedScene") != nullptr;
    const auto& scenes = production.storyboard->scenes;
    for (auto& entry : plan) {
        const auto scene_id = plan_key_scene_id(entry.key);
        auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const auto& s) { return s.id == scene_id; });
        if (scene == scenes.end()) continue;
        for (auto& component : entry.components) {
            // A reference into the component, so the assignments below change the plan itself.
            auto& props = component.props.get();
            if (component.name == "comicPanel" || component.name == "illustratedScene") {
                // The test matters because nlohmann throws when a string key is used on an array
                // or a plain value.
                if (props.is_object()) props["era"] = "historic";
            } else if ((component.name == "crowdScene" || component.name == "characterScene") && has_illustrated) {
                // The staging is worked out anew from the scene's texts and replaces all former
                // props, while start and duration stay. Without an illustrated scene in the
                // catalogue the component is left alone.
                auto staged = detect_scene_staging(*scene);
                staged["era"] = "historic";
                // Must come before the new name is set, since the message names the component
                // being replaced.
                log(
                    fmt::format("{}: {} has modern figures, the story is from {} \u2192 illustrated scene with period "
                                "silhouettes",
                                scene->id, component.name, *year));
                component.name = "illustratedScene";
                props = std::move(staged);
            }
        }
    }
}

}  // namespace qb::motion_design
