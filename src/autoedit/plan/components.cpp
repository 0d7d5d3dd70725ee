/*
 * Decides which catalogue components may be used as overlays and turns requested graphics into
 * cues that fit the preset's density and spacing. select_overlay_components yields the permitted
 * names and plan_catalogue indexes components by name; check_graphic_cues takes both a name list
 * and such an index, then filters, cleans and validates the cues in time order. Whether a
 * component's schema lists safeRect steers the name selection as well as the props that are filled
 * in. The small JSON lookups answer null or false for a malformed component, so one bad entry does
 * not stop the rest.
 */
#include "autoedit/plan/plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "motion_design/prop_schema.hpp"

namespace qb::autoedit::plan {

namespace {

// Membership here has two effects: the name is selected even if its schema has no safeRect, and
// its cues fall under the extra six-second gap in check_graphic_cues.
constexpr std::array<std::string_view, 5> full_frame_names = {"mdkChain", "mdkKinetic", "depthCards", "numberWorld",
                                                              "keywordSpace"};

// The overlay choice of a catalogue older than the safe rectangle.
constexpr std::array<std::string_view, 14> older_overlay_names = {
    "iconGrid",    "mdkChain",    "checklist",    "lowerThird",   "mdkKinetic",    "depthCards",      "statCounter",
    "percentRing", "numberWorld", "warningAlert", "keywordSpace", "progressSteps", "kineticHeadline", "highlightMarker",
};

// The choice when the catalogue offers nothing (or could not be read).
constexpr std::array<std::string_view, 9> fallback_overlay_names = {
    "kineticHeadline", "highlightMarker", "statCounter",   "percentRing",  "checklist",
    "lowerThird",      "iconGrid",        "progressSteps", "warningAlert",
};

// The result points into the component passed in, so it is valid only while that JSON lives and
// stays unchanged. Null means that some level of props.properties is missing or is not an object.
const nlohmann::json* component_property_table(const nlohmann::json& component) {
    if (!component.is_object()) return nullptr;
    auto props = component.find("props");
    if (props == component.end() || !props->is_object()) return nullptr;
    auto properties = props->find("properties");
    if (properties == props->end() || !properties->is_object()) return nullptr;
    return &*properties;
}

const std::string* component_name(const nlohmann::json& component) {
    if (!component.is_object()) return nullptr;
    auto name = component.find("name");
    if (name == component.end() || !name->is_string()) return nullptr;
    return &name->get_ref<const std::string&>();
}

// Whether the list prop `key` describes items that take an "at" time (and no "atWord").
bool items_take_at(const nlohmann::json* properties, const std::string& key) {
    // A null table is accepted so that callers can pass on the result of component_property_table
    // without testing it first.
    if (properties == nullptr) return false;
    auto prop = properties->find(key);
    if (prop == properties->end() || !prop->is_object()) return false;
    auto items = prop->find("items");
    if (items == prop->end() || !items->is_object()) return false;
    auto item_props = items->find("properties");
    if (item_props == items->end() || !item_props->is_object()) return false;
    return item_props->contains("at") && !item_props->contains("atWord");
}

// A word needs both a time and a segment to carry a graphic. One that has a time but belongs to no
// segment is reported as having no time.
std::optional<double> graphic_word_time(const WordTimes& times, const WordSegments& segments, std::uint64_t word) {
    auto time = times.find(word);
    if (time == times.end() || !segments.contains(word)) return std::nullopt;
    return time->second;
}

}  // namespace

// Components without a string name are left out, and when two share a name the later one replaces
// the earlier.
PlanCatalogue plan_catalogue(std::span<const json::Any> components) {
    PlanCatalogue catalogue;
    for (const auto& component : components)
        if (const std::string* name = component_name(component.get())) catalogue[*name] = component;
    return catalogue;
}

nlohmann::json safe_rect_value() { return {{"x", 0.3}, {"y", 0.1}, {"w", 0.4}, {"h", 0.4}}; }

bool component_accepts_safe_rect(const nlohmann::json& component) {
    const nlohmann::json* properties = component_property_table(component);
    return properties != nullptr && properties->contains("safeRect");
}

bool is_full_frame_cutaway(std::string_view name) { return base::is_one_of(full_frame_names, name); }

// A ctaButton counts only while captions are off; the other names count in both cases.
bool builder_places_graphic(std::string_view component, bool captions) {
    return is_full_frame_cutaway(component) || component == "checklist" || component == "listBuilder" ||
           (component == "ctaButton" && !captions);
}

std::size_t placed_graphic_count(std::span<const GraphicCue> graphics, bool captions) {
    return static_cast<std::size_t>(std::count_if(graphics.begin(), graphics.end(), [&](const GraphicCue& cue) {
        return builder_places_graphic(cue.component, captions);
    }));
}

// The result keeps catalogue order and is never empty, because the fallback names step in when
// nothing was chosen.
std::vector<std::string> select_overlay_components(std::span<const json::Any> catalogue) {
    // A single component with safeRect switches the whole catalogue to the property test. The list
    // of older names is consulted only when no component has it.
    const bool any_safe_rect = std::any_of(catalogue.begin(), catalogue.end(),
                                           [](const json::Any& c) { return component_accepts_safe_rect(c.get()); });
    std::vector<std::string> names;
    for (const auto& component : catalogue) {
        const std::string* name = component_name(component.get());
        if (name == nullptr) continue;
        const bool chosen = any_safe_rect ? is_full_frame_cutaway(*name) || component_accepts_safe_rect(component.get())
                                          : base::is_one_of(older_overlay_names, *name);
        if (chosen) names.push_back(*name);
    }
    // This also covers a catalogue that has entries but none with a matching name.
    if (names.empty()) names.assign(fallback_overlay_names.begin(), fallback_overlay_names.end());
    return names;
}

// Works greedily: cues are visited in time order and each is accepted or dropped for good,
// measured against the cues accepted so far. Only a schema failure leaves a note; the other
// rejections are silent.
std::vector<GraphicCue> check_graphic_cues(const std::vector<GraphicCue>& graphics, const WordTimes& times,
                                           const WordSegments& segments, const std::vector<bool>& kept, std::uint64_t n,
                                           double minutes, const EditStylePreset& preset,
                                           const PlanCatalogue& catalogue, const std::vector<std::string>& overlay,
                                           std::vector<std::string>& notes) {
    // Sort keys: whole milliseconds, a graphic without a time after every other.
    std::vector<GraphicCue> sorted = graphics;
    // Times of 1.2341 and 1.2349 seconds both give the key 1234, so the stable sort leaves such
    // cues in their incoming order.
    auto sort_key = [&](const GraphicCue& cue) -> std::pair<int, long long> {
        auto t = graphic_word_time(times, segments, cue.at_word);
        if (!t) return {1, 0};
        return {0, static_cast<long long>(std::trunc(*t * 1000.0))};
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const GraphicCue& a, const GraphicCue& b) { return sort_key(a) < sort_key(b); });

    // Rounding up favours one more graphic: 2 per minute over 1.6 minutes is 3.2, which allows 4.
    // A limit that is zero, negative or not finite allows none, and the cap of 1e9 keeps the cast
    // within range.
    const double limit = std::ceil(preset.graphics_per_min * minutes);
    const std::size_t max_count =
        std::isfinite(limit) && limit > 0 ? static_cast<std::size_t>(std::min(limit, 1e9)) : 0;
    // Starting at minus infinity lets the first cue pass both distance tests without a special
    // case.
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    double last_time = minus_infinity;
    double last_full_frame_time = minus_infinity;
    std::optional<std::string> last_component;
    std::vector<GraphicCue> accepted;

    for (const GraphicCue& cue : sorted) {
        auto time = graphic_word_time(times, segments, cue.at_word);
        if (!time) continue;
        const double t = *time;
        if (!base::is_one_of(overlay, cue.component)) continue;
        // Three quarters of the preset spacing is enough, so a spacing of 8 seconds requires a gap
        // of 6. The gap runs from the last accepted cue, which means a dropped cue never blocks
        // the one after it.
        if (t - last_time < 0.75 * preset.graphic_spacing_sec) continue;
        if (accepted.size() >= max_count) continue;
        const bool full_frame = is_full_frame_cutaway(cue.component);
        if (full_frame && t - last_full_frame_time < 6.0) continue;
        // Only a direct repeat is refused; the same component may return once a different one has
        // been accepted in between.
        if (last_component == cue.component) continue;
        auto entry = catalogue.find(cue.component);
        // A permitted name can still be absent from the catalogue, for instance one from the
        // fallback list, and then there is no schema to check the props against.
        if (entry == catalogue.end()) continue;
        if (!cue.props.get().is_object()) continue;

        // The edits are made on a copy, so the caller's cue stays as it was. Incoming placement
        // values are removed first, and safeRect is then set from the program's own value where
        // the schema has it.
        nlohmann::json props = cue.props.get();
        props.erase("atWord");
        props.erase("y");
        props.erase("safeRect");
        const nlohmann::json& component = entry->second.get();
        if (component_accepts_safe_rect(component)) props["safeRect"] = safe_rect_value();

        const nlohmann::json* properties = component_property_table(component);
        for (auto it = props.begin(); it != props.end(); ++it) {
            // Other arrays pass through untouched, including those whose items declare atWord
            // themselves.
            if (!it->is_array() || !items_take_at(properties, it.key())) continue;
            for (auto& item : *it) {
                if (!item.is_object()) continue;
                std::optional<std::uint64_t> word;
                if (auto at_word = item.find("atWord"); at_word != item.end()) {
                    // The library keeps signed and unsigned integers apart, so a non-negative
                    // signed value has to be admitted separately. Negative numbers, fractions and
                    // strings leave the word unset.
                    if (at_word->is_number_unsigned() ||
                        (at_word->is_number_integer() && at_word->get<std::int64_t>() >= 0))
                        word = at_word->get<std::uint64_t>();
                    item.erase(at_word);
                }
                // Any incoming time is discarded even when no word can be resolved, so the item
                // then has no "at" at all and the schema check decides whether that is acceptable.
                item.erase("at");
                if (!word) continue;
                auto item_time = times.find(*word);
                if (item_time == times.end()) continue;
                // Item times count from the start of the graphic, with 0.08 added, and are rounded
                // to hundredths. For a graphic at 10.0, a word at 12.333 gives 2.413 and is stored
                // as 2.41; a word at 9.5 would give a negative value and becomes 0.
                item["at"] = std::round(std::max(item_time->second - t + 0.08, 0.0) * 100.0) / 100.0;
            }
        }

        const auto schema_it = component.is_object() ? component.find("props") : component.end();
        const nlohmann::json schema =
            component.is_object() && schema_it != component.end() ? *schema_it : nlohmann::json(nullptr);
        // Validation runs after the edits so that the inserted safeRect and item times are checked
        // too. A failing cue leaves the spacing state alone, so the next cue can take its place.
        if (auto problem = motion_design::validate_against_schema(schema, props, cue.component)) {
            notes.push_back(fmt::format("Graphic {} skipped: {}", cue.component, *problem));
            continue;
        }

        // An unusable end word costs the cue only its end, not its place. The end must not precede
        // the start word, and it must be in range, kept and part of a segment.
        std::optional<std::uint64_t> to_word;
        if (cue.to_word && *cue.to_word >= cue.at_word && *cue.to_word < n && *cue.to_word < kept.size() &&
            kept[*cue.to_word] && segments.contains(*cue.to_word))
            to_word = cue.to_word;

        accepted.push_back(GraphicCue{cue.at_word, to_word, cue.component, json::Any(props)});
        // This state changes only on acceptance; updating it earlier would let rejected cues push
        // away later ones.
        last_time = t;
        if (full_frame) last_full_frame_time = t;
        last_component = cue.component;
    }
    return accepted;
}

}  // namespace qb::autoedit::plan
