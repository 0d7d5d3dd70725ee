// The finishing pass of a motion plan, scene by scene in storyboard order.
#include "motion_design/plan_finishing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/content_mix.hpp"
#include "motion_design/line_situations.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/palette.hpp"
#include "motion_design/visual_language.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"
#include "styles/style_preset.hpp"

namespace qb::motion_design {

namespace {

using FinishJson = nlohmann::json;
using namespace std::string_view_literals;

// Picked with (rotation + i) % 5 in finish_motion_plan, so a change in the number of looks must be
// matched in that literal modulus.
constexpr std::array<std::string_view, 5> finish_holo_looks = {"particles", "grid", "contours", "scan", "rings"};
// Shares its index with finish_card_cameras: the entries at one position form a pair (blur with
// pullback, grid with orbit, studio with tilt). Both lists must keep three entries because the
// index is taken modulo a literal 3.
constexpr std::array<std::string_view, 3> finish_card_worlds = {"blur", "grid", "studio"};
constexpr std::array<std::string_view, 3> finish_card_cameras = {"pullback", "orbit", "tilt"};
// Tried in ascending order by finish_space_overlay; at an equal distance the later, larger height
// wins.
constexpr std::array<double, 3> finish_overlay_heights = {0.22, 0.32, 0.42};
// Two successive overlays closer than this in "y" count as sitting at the same height.
constexpr double finish_overlay_gap = 0.06;

struct FinishFamilyRow {
    std::string_view family;
    // A view without ownership; it stays valid because the name arrays below have static storage.
    std::span<const std::string_view> names;
};

// The sv suffix makes array deduce string_view elements, which the spans in finish_family_rows
// require; plain literals would deduce const char* and not convert.
constexpr std::array finish_time_names = {"timeline"sv, "calendarDate"sv, "timeTunnel"sv, "analogClock"sv,
                                          "digitalTimer"sv};
constexpr std::array finish_data_names = {"barChart"sv,    "dataTowers"sv,   "numberWorld"sv, "particleCount"sv,
                                          "percentRing"sv, "splitCompare"sv, "statCounter"sv, "versusScene"sv};
constexpr std::array finish_place_names = {"storyMap"sv,  "mapRoute"sv,     "mapPieces"sv,
                                           "globe3d"sv,   "zoomReveal"sv,   "isometricScene"sv,
                                           "cityScene"sv, "dioramaScene"sv, "locationPin"sv};
constexpr std::array finish_document_names = {"classifiedDoc"sv, "newspaperFront"sv, "searchScreen"sv, "webArticle"sv};
constexpr std::array finish_evidence_names = {"idCard"sv, "corkBoard"sv, "evidenceTable"sv};
constexpr std::array finish_media_names = {"archiveClipping"sv, "breakingBanner"sv, "documentReveal"sv,
                                           "editorialSpread"sv, "messageBubbles"sv, "newsHeadline"sv,
                                           "phoneCall"sv,       "radioWaves"sv,     "searchBar"sv};
constexpr std::array finish_person_names = {"portraitTitle"sv, "versusPortraits"sv};
constexpr std::array finish_concept_names = {"blueprintScene"sv, "checklist"sv,     "depthCards"sv,   "iconGrid"sv,
                                             "networkScene"sv,   "orbitScene"sv,    "paperCollage"sv, "parallaxIcons"sv,
                                             "processFlow"sv,    "progressSteps"sv, "sketchDiagram"sv};
constexpr std::array finish_character_names = {"characterScene"sv, "comicPanel"sv, "crowdScene"sv,
                                               "illustratedScene"sv};
constexpr std::array finish_scene_names = {"horizonScene"sv};
constexpr std::array finish_title_names = {"cinematicTitle"sv, "filmIntro"sv, "filmTitle"sv, "quoteScene"sv};

// component_family searches these rows before it looks at layout hints or the text-only test, so a
// name listed here keeps its family whatever its hint says. The array length is written out and
// has to grow with a new row.
const std::array<FinishFamilyRow, 11> finish_family_rows = {{
    {"time", finish_time_names},
    {"data", finish_data_names},
    {"place", finish_place_names},
    {"document", finish_document_names},
    {"evidence", finish_evidence_names},
    {"media", finish_media_names},
    {"person", finish_person_names},
    {"concept", finish_concept_names},
    {"character", finish_character_names},
    {"scene", finish_scene_names},
    {"title", finish_title_names},
}};

// The flat languages' stand-ins when an entry holds a three-dimensional component.
std::string_view finish_flat_substitute(std::string_view language) {
    // Each pair reads language, then substitute: an entry tagged "iso" that holds a forbidden
    // component is tagged "blueprint" instead.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table = {{
        {"iso", "blueprint"},
        {"sketch", "chalk"},
        {"paper", "archive"},
        {"swiss", "cinema"},
        {"editorial", "cinema"},
        {"comic", "neon"},
    }};
    for (const auto& [flat, substitute] : table)
        if (flat == language) return substitute;
    // A flat language without a row of its own ends here, so a new one works without a change to
    // the table.
    return "studio";
}

// Decides which props may be changed merely for variety. Some keys depend on the component:
// "style" rotates for wordReveal and trackedCallout but stays as planned elsewhere, and "variant"
// rotates everywhere except for chapterTitle and percentRing.
bool finish_is_variety_key(std::string_view component, std::string_view key) {
    if (key == "camera" || key == "palette" || key == "pattern" || key == "world") return true;
    if (key == "variant") return component != "chapterTitle" && component != "percentRing";
    if (key == "mode") return component == "holoLayer";
    if (key == "style") return component == "wordReveal" || component == "trackedCallout";
    return false;
}

// Gives an empty string for props that are no object, a missing key or a value of another type, so
// callers can concatenate the result without checks.
std::string finish_text_prop(const FinishJson& props, std::string_view key) {
    if (!props.is_object()) return {};
    auto it = props.find(key);
    return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The shortest decimal text that reads back as `value`, never with an exponent.
std::string finish_number_text(double value) {
    double whole = std::trunc(value);
    // Drops a tiny excess over the whole number towards zero: 3.0000000001 becomes 3. A value just
    // below a whole number, such as 2.9999999999, is not rounded up, because trunc gives 2.
    double shown = std::abs(value - whole) < 1e-9 ? whole : value;
    // Catches negative zero too, which would otherwise print as "-0".
    if (shown == 0.0) return "0";
    // Fixed notation of the largest double needs 309 digits and a sign, so 400 characters hold any
    // finite value that gets this far.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), shown, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", shown);
    std::string text(buffer.data(), end);
    // Turns the decimal point into a comma: 2.5 reads "2,5". No thousands separators are added, so
    // 1200000 stays "1200000".
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Follows props, then properties, in a catalogue entry and gives null as soon as a step is missing
// or no object. The pointer refers into the entry itself and is valid only while that JSON lives
// unchanged.
const FinishJson* finish_schema_properties(const FinishJson& entry) {
    if (!entry.is_object()) return nullptr;
    auto props = entry.find("props");
    if (props == entry.end() || !props->is_object()) return nullptr;
    auto properties = props->find("properties");
    return properties != props->end() && properties->is_object() ? &*properties : nullptr;
}

double finish_number_member(const FinishJson& schema, std::string_view key, double fallback) {
    if (!schema.is_object()) return fallback;
    auto it = schema.find(key);
    return it != schema.end() && it->is_number() ? it->get<double>() : fallback;
}

bool finish_entry_holds(const MotionPlanEntry& entry, std::string_view name) {
    return std::any_of(entry.components.begin(), entry.components.end(), [&](const auto& c) { return c.name == name; });
}

// The component starts with its scene and has no spoken word set; a caller that wants one sets
// at_word afterwards.
production::ComponentSpec finish_new_component(std::string name, FinishJson props, double seconds) {
    production::ComponentSpec spec;
    spec.name = std::move(name);
    spec.start = 0.0;
    spec.duration = seconds;
    spec.props = json::Any(props);
    return spec;
}

// Rotates the variety props of one catalogue component against the values of the components before it.
void finish_rotate_variety(production::ComponentSpec& component, const FinishJson& properties,
                           std::map<std::string, FinishJson, std::less<>>& memory) {
    auto& props = component.props.get();
    for (const auto& [key, schema] : properties.items()) {
        if (!finish_is_variety_key(component.name, key) || !schema.is_object()) continue;
        auto choices = schema.find("enum");
        // With fewer than two choices there is nothing to rotate to.
        if (choices == schema.end() || !choices->is_array() || choices->size() < 2) continue;
        std::vector<FinishJson> candidates;
        // Leaves "text" out for footageWindow, so rotation cannot switch a window to it; a planned
        // "text" stays unless it repeats the remembered value.
        for (const auto& value : *choices)
            if (!(component.name == "footageWindow" && value.is_string() && value.get<std::string>() == "text"))
                candidates.push_back(value);
        // The memory is keyed by prop name alone, not by component, so the "palette" of one
        // component is compared with the "palette" of a different component before it.
        auto remembered = memory.find(key);
        auto held = props.find(key);
        if (held != props.end()) {
            if (remembered != memory.end() && *held == remembered->second && candidates.size() >= 2) {
                // Steps to the next choice and wraps around: with a, b, c a repeated b becomes c
                // and a repeated c becomes a. A repeated value that is not among the candidates
                // goes to the first one.
                auto at = std::find(candidates.begin(), candidates.end(), remembered->second);
                *held =
                    at == candidates.end() || std::next(at) == candidates.end() ? candidates.front() : *std::next(at);
            }
            // Stores the value after any change, so the next component is compared with what this
            // one really ends up with.
            memory.insert_or_assign(key, *held);
        } else if (key == "camera" && remembered != memory.end()) {
            // The camera is the one prop filled in when the plan leaves it out, and only once an
            // earlier component has set one. Other missing props stay missing and leave the memory
            // as it is.
            auto other = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const FinishJson& value) { return value != remembered->second; });
            if (other == candidates.end()) continue;
            props[key] = *other;
            remembered->second = *other;
        }
    }
}

// Moves an overlay off the height of the overlay before it; gives the height it ends at.
double finish_space_overlay(production::ComponentSpec& component, const FinishJson& y_schema,
                            std::optional<double> previous) {
    auto& props = component.props.get();
    double lo = finish_number_member(y_schema, "minimum", 0.0);
    double hi = finish_number_member(y_schema, "maximum", 1.0);
    auto y = props.find("y");
    // A missing or non-numeric "y" is compared as 0.4.
    double cur = y != props.end() && y->is_number() ? y->get<double>() : 0.4;
    double next = cur;
    // Without a previous overlay, or with enough distance to it, the planned height stays.
    if (previous && std::abs(cur - *previous) < finish_overlay_gap) {
        std::optional<double> best;
        for (double height : finish_overlay_heights) {
            // Heights outside the schema's range are skipped. If none is left, best stays empty
            // and the overlay keeps its height despite the small gap.
            if (height < lo || height > hi) continue;
            // Keeps the allowed height farthest from the previous one. Previous 0.40 and current
            // 0.42 give distances 0.18, 0.08 and 0.02, so 0.22 wins; with a minimum of 0.3 it
            // would be 0.32.
            if (!best || std::abs(height - *previous) >= std::abs(*best - *previous)) best = height;
        }
        if (best) next = *best;
    }
    // Writes only a real move, so a component without "y" does not gain one just by being
    // examined.
    if (std::abs(next - cur) > 1e-6) props["y"] = next;
    return next;
}

}  // namespace

// Tests run from specific to general: the name table, then the hybrid layout hint, then text-only,
// and "other" for the rest. The returned views refer to string literals and do not depend on the
// arguments.
std::string_view component_family(const LayoutHintMap& hints, std::string_view name) {
    for (const auto& row : finish_family_rows)
        if (std::find(row.names.begin(), row.names.end(), name) != row.names.end()) return row.family;
    if (component_layout_hint(hints, name) == "hybrid") return "hybrid";
    if (is_text_only_component(name)) return "text";
    return "other";
}

// Leaves the given component untouched and builds a new one; an empty result tells
// finish_motion_plan to try the scene's next component.
std::optional<production::ComponentSpec> shot_shatter_from_component(const production::ComponentSpec& component) {
    const auto& props = component.props.get();
    FinishJson made;
    if (component.name == "glitchText" || component.name == "kineticHeadline") {
        if (!props.is_object()) return std::nullopt;
        auto text = props.find("text");
        if (text == props.end() || !text->is_string()) return std::nullopt;
        auto trimmed = base::trim(text->get_ref<const std::string&>());
        // Measured after trimming: 16 is still accepted, 17 is refused.
        if (base::scalar_count(trimmed) > 16) return std::nullopt;
        made = {{"title", std::string(trimmed)}};
        if (auto it = props.find("kicker"); it != props.end() && it->is_string()) made["kicker"] = *it;
    } else if (component.name == "statCounter") {
        if (!props.is_object()) return std::nullopt;
        auto value = props.find("value");
        if (value == props.end() || !value->is_number()) return std::nullopt;
        // Prefix and suffix are optional: "$", 2.5 and " Mio" give "$2,5 Mio". The length limit of
        // the text branch does not apply here.
        made = {{"title", finish_text_prop(props, "prefix") + finish_number_text(value->get<double>()) +
                              finish_text_prop(props, "suffix")}};
        if (auto it = props.find("label"); it != props.end() && it->is_string()) made["sub"] = *it;
    } else {
        return std::nullopt;
    }
    production::ComponentSpec shatter;
    shatter.name = "shotShatter";
    shatter.at_word = component.at_word;
    shatter.start = 0.0;
    // At least three seconds, even for a shorter source. finish_motion_plan replaces both start
    // and duration with values fitted to its scene.
    shatter.duration = std::max(component.duration, 3.0);
    shatter.props = json::Any(made);
    return shatter;
}

// Examples: 1 scene gives 0.3 and so 0, 4 give 1.2 and so 1, 5 give 1.5 and so 2. A video with a
// single footage scene therefore gets no added graphic from this budget.
std::size_t hybrid_budget(std::size_t footage_scenes) {
    return static_cast<std::size_t>(std::llround(0.3 * static_cast<double>(footage_scenes)));
}

void finish_motion_plan(const production::Production& production, const styles::StylePreset& style,
                        std::span<const CatalogComponent> catalogue, std::vector<MotionPlanEntry>& plan,
                        const DesignLog& log) {
    // Checked here as well, so the stored history is not loaded for a production without a
    // storyboard.
    if (!production.storyboard) return;
    finish_motion_plan(production, style, catalogue, load_motion_history(), plan, log);
}

// Gathers video-wide facts first (recent components, budget, marks), then walks the scenes once.
// In each scene components are replaced or added first, then families compared, props varied and
// tags written, so added components get the same treatment as planned ones. The counters and
// memories declared before the loop carry over from scene to scene, which makes the result depend
// on storyboard order.
void finish_motion_plan(const production::Production& production, const styles::StylePreset& style,
                        std::span<const CatalogComponent> catalogue, std::span<const HistEntry> history,
                        std::vector<MotionPlanEntry>& plan, const DesignLog& log) {
    if (!production.storyboard) return;
    const auto& scenes = production.storyboard->scenes;
    auto by_name = catalog_by_name(catalogue);
    auto hints = collect_layout_hints(catalogue);
    auto palettes = choose_palette(production, style, scenes);
    const auto& language = visual_language_by_name(choose_visual_language(production, style.id, history));

    std::vector<std::string> recent;
    std::size_t taken = 0;
    for (const auto& entry : history) {
        // The production's own earlier runs are skipped without being counted, so finishing it
        // again does not make it avoid its own components. With a history of itself, A, B, C, the
        // names come from A and B.
        if (entry.id == production.id) continue;
        if (taken++ >= 2) break;
        recent.insert(recent.end(), entry.comps.begin(), entry.comps.end());
    }
    // The binary search in recently needs this order; recent must not change after this point.
    std::sort(recent.begin(), recent.end());
    recent.erase(std::unique(recent.begin(), recent.end()), recent.end());
    auto recently = [&](std::string_view name) { return std::binary_search(recent.begin(), recent.end(), name); };

    auto mix = plan_content_mix(scenes, share_targets(profiles::effective_video_type_profile(production)));
    auto hybrid_marks = pick_hybrid_scenes(scenes, mix);
    auto footage_scenes =
        std::count_if(scenes.begin(), scenes.end(), [](const auto& s) { return s.asset.has_value(); });
    auto budget = hybrid_budget(static_cast<std::size_t>(footage_scenes));
    std::size_t hybrid_count = 0;
    // Starts as used when a recent video had the card or, through the loop below, when the plan
    // already holds one.
    bool card_used = recently("footageCard3D");
    // Counts entries, not components: a scene with two hybrid graphics uses one unit of the
    // budget. Graphics already planned thus reduce what may be added.
    for (const auto& entry : plan) {
        if (std::any_of(entry.components.begin(), entry.components.end(),
                        [&](const auto& c) { return component_layout_hint(hints, c.name) == "hybrid"; }))
            ++hybrid_count;
        if (finish_entry_holds(entry, "footageCard3D")) card_used = true;
    }
    // All marks stay false when both kinds of surprise were used recently. If only one was, scenes
    // are still marked and the branches below check their own kind.
    std::vector<bool> break_marks(scenes.size(), false);
    if (!(recently("shotShatter") && recently("footageCard3D"))) break_marks = pick_break_scenes(scenes);
    bool shatter_allowed = !recently("shotShatter");
    bool surprise_done =
        std::any_of(plan.begin(), plan.end(), [](const auto& e) { return finish_entry_holds(e, "shotShatter"); });

    // Counts the graphics added in the loop and so advances the looks; scenes that receive none do
    // not move it.
    std::size_t rotation = 0;
    std::optional<std::string_view> previous_family;
    // Unlike the family, this is not cleared by scenes without graphics: an overlay is compared
    // with the last one placed, however many scenes lie between.
    std::optional<double> previous_height;
    std::map<std::string, FinishJson, std::less<>> memory;

    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& scene = scenes[i];
        auto entry =
            std::find_if(plan.begin(), plan.end(), [&](const auto& e) { return plan_key_scene_id(e.key) == scene.id; });
        // A scene without an entry is skipped before any state changes, so the previous family
        // survives it.
        if (entry == plan.end()) continue;
        // A key without a mode counts as footage.
        std::string_view mode = plan_key_mode(entry->key).value_or("footage");
        bool footage = mode == "footage";
        double d = scene_seconds(scene);
        // Ends just before the scene does, but lasts at least half a second: 6 s gives 5.95, 0.3 s
        // gives 0.5.
        double fill = std::max(d - 0.05, 0.5);
        bool moving = scene.asset && scene.asset->candidate.kind != "image";
        std::string_view palette = i < palettes.size() ? palettes[i] : std::string_view();

        // The surprise moment of the video.
        if (i < break_marks.size() && break_marks[i] && !surprise_done && footage && scene.asset &&
            by_name.contains("shotShatter")) {
            if (!entry->components.empty()) {
                for (auto& component : entry->components) {
                    auto shatter = shot_shatter_from_component(component);
                    if (!shatter) continue;
                    // When the shatter was used recently, the first convertible component stays as
                    // it is and the search ends. surprise_done remains false, so a later marked
                    // scene can still have the moment.
                    if (shatter_allowed) {
                        log(fmt::format("{}: {} \u2192 shotShatter (surprise moment of the video)", scene.id,
                                        component.name));
                        // Starts no later than three seconds before the end. In an 8 s scene a
                        // start of 6.5 moves to 5; a start of 2 stays.
                        shatter->start = std::min(component.start, std::max(d - 3.0, 0.0));
                        // Runs to just before the scene's end, but not under 3 s or the whole of a
                        // shorter scene: 8 s with start 5 leaves 2.95, raised to 3; a 2 s scene
                        // gives 2.
                        shatter->duration = std::max(d - shatter->start - 0.05, std::min(d, 3.0));
                        component = std::move(*shatter);
                        surprise_done = true;
                    }
                    break;
                }
            } else if (moving && !card_used) {
                log(fmt::format("{}: surprise moment \u2013 the shot flies off as a card into 3D space", scene.id));
                entry->components.push_back(
                    finish_new_component("footageCard3D", {{"world", "space"}, {"camera", "orbit"}}, fill));
                // The flying card counts towards the budget that limits the graphics added below.
                ++hybrid_count;
                card_used = true;
                surprise_done = true;
            }
        }

        // A graphic worked into the shot.
        if (footage && entry->components.empty() && scene.asset && i < hybrid_marks.size() && hybrid_marks[i] &&
            d >= 3.0 && hybrid_count < budget) {
            production::ComponentSpec added;
            // The card needs a moving shot of at least 4.5 s and appears once at most; other
            // marked scenes get a holoLayer.
            if (d >= 4.5 && moving && !card_used) {
                added = finish_new_component(
                    "footageCard3D",
                    {{"world", finish_card_worlds[rotation % 3]}, {"camera", finish_card_cameras[rotation % 3]}}, fill);
                // Two words are required so that index 1 exists.
                if (scene.voice && scene.voice->words.size() >= 2) added.at_word = production::WordIndex{1};
                card_used = true;
            } else {
                // Adding the scene index varies the look even while rotation stands still:
                // rotation 1 in scene index 4 gives 5 % 5 = 0, "particles".
                added = finish_new_component("holoLayer", {{"mode", finish_holo_looks[(rotation + i) % 5]}}, fill);
            }
            // Only a component the catalogue knows is placed; otherwise budget and rotation stay
            // untouched.
            if (by_name.contains(added.name)) {
                log(fmt::format("{}: graphic integrated into the shot ({}) \u2013 variety, blended with the footage",
                                scene.id, added.name));
                entry->components.push_back(std::move(added));
                ++hybrid_count;
                ++rotation;
            }
        }

        if (entry->components.empty()) {
            // A scene without graphics breaks the comparison, so the same family on both sides of
            // it is not reported.
            previous_family.reset();
            continue;
        }

        // The first standalone component speaks for the scene. If there is none, the family is
        // empty and the next scene has nothing to be compared with.
        std::optional<std::string_view> family;
        for (const auto& component : entry->components)
            if (is_standalone_component(component.name)) {
                family = component_family(hints, component.name);
                break;
            }
        // Only a note in the log; the components stay. "other" is exempt because it gathers
        // unrelated graphics.
        if (family && previous_family && *family == *previous_family && *family != "other")
            log(fmt::format("{}: same graphic family as the previous scene ({})", scene.id, *family));
        previous_family = family;

        for (auto& component : entry->components) {
            auto found = by_name.find(component.name);
            // Components the catalogue does not know get no variety, spacing or palette tag, but
            // can still receive the language tag below.
            if (found == by_name.end()) continue;
            // Props must be an object before keys are written: indexing a JSON array, string or
            // number by key throws.
            if (!component.props.get().is_object()) component.props = json::Any(FinishJson::object());
            const auto* properties = finish_schema_properties(*found->second);
            if (properties) finish_rotate_variety(component, *properties, memory);
            if (footage && properties && component_layout_hint(hints, component.name) == "overlay" &&
                properties->contains("y"))
                previous_height = finish_space_overlay(component, properties->at("y"), previous_height);
            component.props.get()["__look"] = std::string(palette);
        }

        std::string_view tag = language.name;
        // One forbidden component switches the tag for the whole entry, so all graphics of a scene
        // share one language while other scenes keep the chosen one.
        if (language.flat && std::any_of(entry->components.begin(), entry->components.end(), [](const auto& c) {
                return base::is_one_of(flat_forbidden_components, c.name);
            }))
            tag = finish_flat_substitute(language.name);
        for (auto& component : entry->components)
            if (component.props.get().is_object()) component.props.get()["__lang"] = std::string(tag);
    }

    // Merges only neighbouring repeats, so the log shows the course of the video: A, A, B, A reads
    // A → B → A.
    std::vector<std::string_view> sequence;
    for (auto palette : palettes)
        if (sequence.empty() || sequence.back() != palette) sequence.push_back(palette);
    std::string joined;
    for (auto palette : sequence) {
        if (!joined.empty()) joined.append(" \u2192 ");
        joined.append(palette);
    }
    log(fmt::format("Graphics look: language \"{}\", palettes by topic and section \u2013 {}", language.label_en,
                    joined));
}

}  // namespace qb::motion_design
