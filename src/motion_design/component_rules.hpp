// The fixed rules on motion components: whether one fills the frame or sits over the picture,
// whether it is only typography or a mere accent, whether a flat visual language may use it,
// whether a storyboard scene still lacks a real graphic, and how long a placed component must
// stay on screen. Names are compared byte for byte, case-sensitively.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "motion_design/catalog.hpp"
#include "motion_design/motion_plan.hpp"
#include "profiles/timing.hpp"

namespace qb::production {
struct StoryScene;
}
namespace qb::edit {
class ComponentCatalogue;
}

namespace qb::motion_design {

// Pure typography.
extern const std::array<std::string_view, 9> text_only_components;
// Small accents that are no graphic of their own.
extern const std::array<std::string_view, 5> accent_components;
// Three-dimensional components a flat visual language never uses.
extern const std::array<std::string_view, 9> flat_forbidden_components;
// Components that need longer to read (their minimum starts at 3.5 s instead of 2.5 s).
extern const std::array<std::string_view, 38> dense_components;
// Prop keys whose string values are settings, not text to read.
extern const std::array<std::string_view, 25> non_text_prop_keys;

// The layout hint of a component, from given hints or the installed catalogue's map (the motion
// module's rule, which its page work follows too).
using motion::component_layout_hint;

// Whether the component fills the frame by its layout hint; never the ambient backdrop.
bool is_fullscreen_graphic(const LayoutHintMap& hints, std::string_view name);
bool is_fullscreen_graphic(std::string_view name);

// Whether `name` is a full-screen graphic of the given catalogue: its entry says
// "fullscreen-graphic", and it is neither pure text nor the ambient backdrop.
bool catalog_entry_is_fullscreen(const CatalogByName& catalog, std::string_view name);

bool is_text_only_component(std::string_view name);
// False exactly for the accents.
bool is_standalone_component(std::string_view name);

// Whether the visual language (a name that is no language counts as studio) may use the
// component: a flat language refuses the three-dimensional ones.
bool component_allowed_in_language(std::string_view language, std::string_view name);

// The filter of the catalogue entries offered to scenes without footage: a named full-screen
// graphic of `catalog` that `language` allows.
bool fullscreen_allowed_in_language(const CatalogByName& catalog, std::string_view language,
                                    const nlohmann::json& entry);

// Whether a storyboard scene still needs a full-screen graphic under `plan`: it has no entry or
// no components, or (unless it is a blackout) none of them is a full-screen graphic and what it
// has is no more than an ambient backdrop with accents.
bool scene_is_bare(std::span<const MotionPlanEntry> plan, const CatalogByName& catalog,
                   const production::StoryScene& scene);

// The characters a reader must read in a props value: code points of strings, except under the
// setting keys, and nothing of members whose key begins with "__". `key` is the key the value
// was found under (empty at the top).
std::size_t count_prop_chars(const nlohmann::json& value, std::string_view key);

// The least on-screen time of a component: its reading time (characters / 14 + 0.6 s) with a
// floor of 2.5 s (3.5 s for the dense components), capped at 8 s.
double component_min_seconds(std::string_view name, const nlohmann::json& props);

// The installed catalogue's answers about components for the edit builder: the layout hints
// and on-screen times above, the timing props fitted to a component's time on screen and the
// number test of the number-word table.
const edit::ComponentCatalogue& installed_component_catalogue();
// The timing rules of the same catalogue, for the timing checks of a finished timeline and the
// fix pass.
const profiles::MotionComponentRules& installed_component_rules();

}  // namespace qb::motion_design
