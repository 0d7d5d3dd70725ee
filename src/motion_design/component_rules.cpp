// The component classes and the minimum on-screen time.
#include "motion_design/component_rules.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "edit/edit.hpp"
#include "motion/catalogue.hpp"
#include "motion_design/line_situations.hpp"
#include "motion_design/motion_reply.hpp"
#include "motion_design/visual_language.hpp"
#include "production/storyboard.hpp"

namespace qb::motion_design {

using namespace std::string_view_literals;

// The lists may overlap: keywordSpace is also flat-forbidden and highlightMarker is also an
// accent, so a change here can touch several rules. The size is fixed in the header too; if it
// exceeded the number of names, the spare slots would be empty views and an empty name would
// match.
const std::array<std::string_view, 9> text_only_components = {
    "quoteCard"sv,    "wordReveal"sv,      "glitchText"sv,      "quoteScene"sv,      "chapterTitle"sv,
    "keywordSpace"sv, "kineticHeadline"sv, "mysteryQuestion"sv, "highlightMarker"sv,
};

// ambientBackdrop belongs here although it covers the frame: scene_is_bare and the content-mix
// report rely on a backdrop counting as an accent, so that a backdrop alone is no graphic.
const std::array<std::string_view, 5> accent_components = {
    "lowerThird"sv, "ambientBackdrop"sv, "highlightMarker"sv, "arrowCallout"sv, "accentShapes"sv,
};

const std::array<std::string_view, 9> flat_forbidden_components = {
    "globe3d"sv,    "storyMap"sv,     "zoomReveal"sv,   "orbitScene"sv,     "timeTunnel"sv,
    "depthCards"sv, "horizonScene"sv, "keywordSpace"sv, "blueprintScene"sv,
};

const std::array<std::string_view, 38> dense_components = {
    "idCard"sv,          "mapRoute"sv,        "storyMap"sv,         "barChart"sv,       "timeline"sv,
    "iconGrid"sv,        "checklist"sv,       "corkBoard"sv,        "mapPieces"sv,      "zoomReveal"sv,
    "orbitScene"sv,      "timeTunnel"sv,      "comicPanel"sv,       "webArticle"sv,     "processFlow"sv,
    "versusScene"sv,     "shotShatter"sv,     "horizonScene"sv,     "networkScene"sv,   "splitCompare"sv,
    "newsHeadline"sv,    "paperCollage"sv,    "searchScreen"sv,     "particleCount"sv,  "progressSteps"sv,
    "footageCard3D"sv,   "footageWindow"sv,   "sketchDiagram"sv,    "classifiedDoc"sv,  "evidenceTable"sv,
    "documentReveal"sv,  "messageBubbles"sv,  "isometricScene"sv,   "newspaperFront"sv, "archiveClipping"sv,
    "editorialSpread"sv, "versusPortraits"sv, "illustratedScene"sv,
};

// Keys are matched exactly, and a match mutes the strings directly under the key or in arrays
// under it. An object below such a key is judged by its own member keys.
const std::array<std::string_view, 25> non_text_prop_keys = {
    "icon"sv,   "time"sv,   "kind"sv,   "mode"sv,   "type"sv,       "side"sv,  "variant"sv, "subject"sv, "preset"sv,
    "effect"sv, "status"sv, "region"sv, "target"sv, "background"sv, "style"sv, "color"sv,   "state"sv,   "align"sv,
    "shape"sv,  "image"sv,  "theme"sv,  "paper"sv,  "position"sv,   "url"sv,   "era"sv,
};

namespace {

constexpr std::string_view fullscreen_hint = "fullscreen-graphic";

// The answers of the installed catalogue (its process-wide layout hints) to the timing checks
// and to the edit builder.
class InstalledCatalogue final : public edit::ComponentCatalogue {
public:
    // The namespace qualification in these overrides is needed: inside the class the plain name
    // would find the member function itself, not the free function that holds the rule.
    double component_min_seconds(std::string_view name, const json::Any& props) const override {
        return motion_design::component_min_seconds(name, props.get());
    }
    std::optional<std::string> component_layout_hint(std::string_view name) const override {
        return motion_design::component_layout_hint(name);
    }
    bool is_fullscreen_graphic(std::string_view name) const override {
        return motion_design::is_fullscreen_graphic(name);
    }
    bool text_has_number(std::string_view text) const override { return motion_design::text_has_number(text); }
    void normalize_timing_props(std::string_view name, json::Any& props, double seconds) const override {
        motion_design::normalize_timing_props(name, props.get(), seconds);
    }
    bool is_standalone_component(std::string_view name) const override {
        return motion_design::is_standalone_component(name);
    }
    std::optional<std::optional<std::pair<double, double>>> component_text_rows(std::string_view name, double width,
                                                                                double height) const override {
        return motion::component_text_rows(name, width, height);
    }
};

}  // namespace

// The backdrop is ruled out before its hint is looked at, so a full-screen hint in the catalogue
// cannot change the answer. A component without a hint compares unequal and gives false.
bool is_fullscreen_graphic(const LayoutHintMap& hints, std::string_view name) {
    if (name == "ambientBackdrop") return false;
    return component_layout_hint(hints, name) == fullscreen_hint;
}

bool is_fullscreen_graphic(std::string_view name) { return is_fullscreen_graphic(layout_hint_map(), name); }

// Stricter than is_fullscreen_graphic, which looks at the hint alone apart from the backdrop: a
// chapterTitle whose hint is "fullscreen-graphic" passes there and fails here, because pure text
// is refused first. An unknown name, an entry that is no object, and a missing or non-string hint
// all give false; the string test must precede get_ref, which throws on another type.
bool catalog_entry_is_fullscreen(const CatalogByName& catalog, std::string_view name) {
    if (is_text_only_component(name) || name == "ambientBackdrop") return false;
    auto it = catalog.find(name);
    if (it == catalog.end()) return false;
    const nlohmann::json& entry = *it->second;
    if (!entry.is_object()) return false;
    auto hint = entry.find("layout_hint");
    return hint != entry.end() && hint->is_string() && hint->get_ref<const std::string&>() == fullscreen_hint;
}

bool is_text_only_component(std::string_view name) { return base::is_one_of(text_only_components, name); }

bool is_standalone_component(std::string_view name) { return !base::is_one_of(accent_components, name); }

bool component_allowed_in_language(std::string_view language, std::string_view name) {
    if (!visual_language_by_name(language).flat) return true;
    return !base::is_one_of(flat_forbidden_components, name);
}

bool fullscreen_allowed_in_language(const CatalogByName& catalog, std::string_view language,
                                    const nlohmann::json& entry) {
    // The entry supplies just its name; the hint is then read from the catalogue map. If a name
    // occurs twice, the entry held by the map decides for both.
    auto name = catalog_entry_name(entry);
    if (!name || !catalog_entry_is_fullscreen(catalog, *name)) return false;
    return component_allowed_in_language(language, *name);
}

// The order of the tests matters. A missing or empty plan entry is bare even for a blackout, a
// blackout with components is not, and one full-screen graphic settles the matter before the
// backdrop is considered.
bool scene_is_bare(std::span<const MotionPlanEntry> plan, const CatalogByName& catalog,
                   const production::StoryScene& scene) {
    const auto* entry = find_plan_entry(plan, scene.id);
    if (!entry || entry->components.empty()) return true;
    if (plan_key_mode(entry->key) == "blackout") return false;
    const auto& components = entry->components;
    for (const auto& component : components)
        if (catalog_entry_is_fullscreen(catalog, component.name)) return false;
    // Without a backdrop, overlays do not fill the scene, so a lone barChart without a full-screen
    // hint leaves it bare. With a backdrop it depends on what lies over it: backdrop plus
    // lowerThird is bare, backdrop plus barChart is not. The backdrop is itself in the accent
    // list, so it does not spoil the all_of test.
    const bool backdrop = std::any_of(components.begin(), components.end(),
                                      [](const auto& component) { return component.name == "ambientBackdrop"; });
    if (!backdrop) return true;
    // A backdrop with nothing but accents over it is still no graphic.
    return std::all_of(components.begin(), components.end(),
                       [](const auto& component) { return base::is_one_of(accent_components, component.name); });
}

// Walks the value recursively. For {"title": "Rome", "icon": "star", "items": ["a", "bc"]} it adds
// 4 for the title, 0 for the icon and 3 for the items, 7 in all. Numbers, booleans and null add
// nothing.
std::size_t count_prop_chars(const nlohmann::json& value, std::string_view key) {
    if (value.is_string())
        return base::is_one_of(non_text_prop_keys, key) ? 0 : base::scalar_count(value.get_ref<const std::string&>());
    std::size_t count = 0;
    if (value.is_array()) {
        // Elements inherit the key of their array, so a list of strings under "icon" stays
        // uncounted just like a single string.
        for (const auto& element : value) count += count_prop_chars(element, key);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key().starts_with("__")) continue;
            count += count_prop_chars(*it, it.key());
        }
    }
    return count;
}

// Worked values: 14 characters need 1.6 s to read, so the floor of 2.5 s (dense: 3.5 s) applies;
// 70 characters give 5.6 s for either kind; from 104 characters on the cap of 8 s holds. Reading
// time overtakes the floor at 27 characters, or at 41 for a dense component.
double component_min_seconds(std::string_view name, const nlohmann::json& props) {
    const auto chars = static_cast<double>(count_prop_chars(props, ""));
    const double base = base::is_one_of(dense_components, name) ? 3.5 : 2.5;
    const double reading = chars / 14.0 + 0.6;
    return std::min(8.0, std::max(2.5, std::max(base, reading)));
}

const edit::ComponentCatalogue& installed_component_catalogue() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The object has no data of its own; each answer is computed when asked.
    static const InstalledCatalogue catalogue;
    return catalogue;
}

// The same object seen through its base class, so the timing checks and the edit builder cannot
// disagree about a component.
const profiles::MotionComponentRules& installed_component_rules() { return installed_component_catalogue(); }

}  // namespace qb::motion_design
