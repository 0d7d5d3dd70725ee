// The motion designers' answers: for every scene line of the request the component of the
// offered catalogue that fits its narration best, with props taken from the narration.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "standin_internal.hpp"

namespace qb::standin {

namespace {

// Walks schema.properties[key].items and gives null as soon as one step is missing, so callers can
// test the end result alone. The pointer leads into the schema passed in, which must outlive it.
const Json* motion_items(const Json& schema, std::string_view key) {
    const auto* properties = json_member(schema, "properties");
    const auto* list = properties ? json_member(*properties, key) : nullptr;
    return list ? json_member(*list, "items") : nullptr;
}

// Tests only that the keys are present under "properties". Their types are not looked at, and
// further keys do no harm.
bool motion_has(const Json& schema, std::initializer_list<std::string_view> keys) {
    const auto* properties = json_member(schema, "properties");
    return properties && properties->is_object() &&
           std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return properties->contains(k); });
}

// Takes a null item, so callers can pass on a failed motion_items lookup untested. A missing or
// non-array enum gives an empty list. The schema's order is kept, because mode_or falls back on
// the first entry.
std::vector<std::string> schema_enum(const Json* item, std::string_view key) {
    std::vector<std::string> out;
    const auto* properties = item ? json_member(*item, "properties") : nullptr;
    const auto* member = properties ? json_member(*properties, key) : nullptr;
    const auto* values = member ? json_member(*member, "enum") : nullptr;
    if (values && values->is_array())
        for (const auto& v : *values)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

struct OfferedComponent {
    std::string name;
    std::string layout;
    std::string words;  // lower-case name and description
    // The JSON schema of the component's props, not values; fill_props builds the values from it.
    // It stays an empty object when the catalogue line has none.
    Json props = Json::object();
    double min_dur = 2.5;
};

// The catalogue lines of the system text after `open` (one JSON object per line).
std::vector<OfferedComponent> offered_library(std::string_view system, std::string_view open) {
    std::vector<OfferedComponent> out;
    auto start = system.find(open);
    if (start == std::string_view::npos) return out;
    start += open.size();
    while (start < system.size()) {
        auto end = system.find('\n', start);
        if (end == std::string_view::npos) end = system.size();
        // Parsing with exceptions turned off yields a discarded value for bad text, which the name
        // check below relies on.
        auto line = Json::parse(system.substr(start, end - start), nullptr, false);
        start = end + 1;
        const auto* name = json_member(line, "name");
        if (!name || !name->is_string()) {
            // Text that is not JSON, a blank line included, marks the end of the catalogue. Valid
            // JSON without a string name is merely skipped, and reading goes on.
            if (line.is_discarded()) break;
            continue;
        }
        OfferedComponent component;
        component.name = name->get<std::string>();
        if (const auto* layout = json_member(line, "layout"); layout && layout->is_string())
            component.layout = layout->get<std::string>();
        if (const auto* props = json_member(line, "props"); props && props->is_object()) component.props = *props;
        if (const auto* min = json_member(line, "minDur"); min && min->is_number())
            component.min_dur = min->get<double>();
        std::string words = component.name;
        if (const auto* use = json_member(line, "use"); use && use->is_string()) words += " " + use->get<std::string>();
        // Lower-cased once here because shared_words compares by plain substring search.
        component.words = base::to_lower(words);
        out.push_back(std::move(component));
    }
    return out;
}

struct SceneLine {
    std::string id;
    double seconds = 0.0;
    bool footage = false;
    std::string narration;
};

// Reads lines that start with "[id] " anywhere after the heading. Other lines are passed over and
// do not end the list, unlike in offered_library. A missing heading gives an empty list.
std::vector<SceneLine> scene_lines_of(std::string_view text, std::string_view open) {
    std::vector<SceneLine> out;
    auto start = text.find(open);
    if (start == std::string_view::npos) return out;
    start += open.size();
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("[")) continue;
        auto close = line.find("] ");
        if (close == std::string_view::npos) continue;
        SceneLine scene;
        // For "[s1] ..." the closing bracket is at 3, so two characters from position 1 are taken:
        // "s1".
        scene.id = std::string(line.substr(1, close - 1));
        // When no number can be read, from_chars leaves seconds at 0.0, and motion_design_answer
        // later raises it to 1.
        auto dur = text_between(line, "dur\u2248", "s ");
        std::from_chars(dur.data(), dur.data() + dur.size(), scene.seconds);
        // Only the exact mark "footage=NONE" makes a scene count as having no footage; a line
        // without any such field counts as having it.
        scene.footage = line.find("footage=NONE") == std::string_view::npos;
        scene.narration = std::string(text_between(line, "| narration: ", " | words("));
        out.push_back(std::move(scene));
    }
    return out;
}

// The number the text is about, as its digits: the first one that is no year (1000 to 2100),
// else the first. A blank, comma or point between digits (a thousands separator) joins one number.
std::optional<std::string> main_number(std::string_view text) {
    // For "In 1969 some 12,500 came" the scan meets 1969, keeps it as the fallback and goes on,
    // then joins 12,500 into "12500" and returns that. With 1969 alone, the fallback is returned.
    auto digit_at = [&](std::size_t i) { return i < text.size() && base::is_ascii_digit(text[i]); };
    std::optional<std::string> first;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A number is read only from its first digit, never from the middle of a run.
        if (!digit_at(i) || (i > 0 && digit_at(i - 1))) continue;
        std::string digits;
        for (std::size_t j = i; j < text.size(); ++j) {
            if (digit_at(j))
                digits.push_back(text[j]);
            else if ((text[j] == ' ' || text[j] == ',' || text[j] == '.') && digit_at(j + 1))
                continue;
            else
                break;
        }
        // Comparing as text gives the numeric order here because both sides have exactly four
        // digits.
        bool year = digits.size() == 4 && digits >= "1000" && digits <= "2100";
        if (!year) return digits;
        if (!first) first = digits;
        i += digits.size();
    }
    return first;
}

// Two neighbouring capitalised words of the narration: the person or place it names.
std::optional<std::string> named_pair(std::string_view narration) {
    auto words = base::split_white(narration);
    auto capital = [](std::string_view w) {
        // The casts are needed because isupper and islower are undefined for negative char values,
        // which bytes of non-ASCII text can be.
        return w.size() > 1 && std::isupper(static_cast<unsigned char>(w[0])) &&
               std::islower(static_cast<unsigned char>(w[1]));
    };
    auto bare = [](std::string_view w) {
        while (!w.empty() && std::ispunct(static_cast<unsigned char>(w.back()))) w.remove_suffix(1);
        return w;
    };
    // Starts at the second word, since the first is usually capitalised just for opening the
    // sentence. The first word of a pair must not end in punctuation, so a pair never runs across
    // a comma or full stop, while the second word's is cut off: "We love New York, too" gives "New
    // York".
    for (std::size_t i = 1; i + 1 < words.size(); ++i)
        if (capital(words[i]) && capital(words[i + 1]) && bare(words[i]) == words[i])
            return fmt::format("{} {}", words[i], bare(words[i + 1]));
    return std::nullopt;
}

// The counters that show any number as it stands (a percent ring shows shares only).
bool is_counter(std::string_view name) { return name == "statCounter" || name == "numberWorld"; }
bool is_name_card(std::string_view name) { return name == "lowerThird" || name == "portraitTitle" || name == "idCard"; }

// A graphic of several figures, times or a span (a chart's items, a dot field's total, a clock, a
// timer): the narration's one number cannot fill it, and a careful designer does not make the
// rest up, so it is not chosen.
bool needs_figures_beyond_one(const OfferedComponent& component) {
    if (component.name == "analogClock" || component.name == "digitalTimer") return true;
    const auto* properties = json_member(component.props, "properties");
    if (!properties || !properties->is_object()) return false;
    if (properties->contains("total")) return true;
    // Looks for list members whose items carry a "value", such as bars of label and value. A
    // single "value" directly among the props does not rule a component out, as the narration's
    // number can fill it.
    for (const auto& [key, member] : properties->items()) {
        const auto* item = json_member(member, "items");
        const auto* item_properties = item ? json_member(*item, "properties") : nullptr;
        if (item_properties && item_properties->is_object() && item_properties->contains("value")) return true;
    }
    return false;
}

// The props: what the schema asks for, texts from the narration's words, its number in the
// numeric members and its name in the name members.
Json fill_props(const OfferedComponent& component, const SceneLine& scene, std::uint64_t seed) {
    // schema_instance first builds a complete set of props; the loop then overwrites only members
    // it produced, so no key is added that the instance lacks.
    auto words = filmable_words(scene.narration);
    Json props = schema_instance(component.props, words, seed);
    if (!props.is_object()) return props;
    const auto* properties = json_member(component.props, "properties");
    auto number = main_number(scene.narration);
    auto name = named_pair(scene.narration);
    for (auto& [key, value] : props.items()) {
        const Json* member = properties ? json_member(*properties, key) : nullptr;
        bool has_enum = member && member->contains("enum");
        // A member with an enum keeps the value it got from schema_instance, since words or
        // numbers from the narration could fall outside the allowed list.
        if (has_enum) continue;
        if (value.is_number() && number && (key == "value" || key == "count" || key == "number" || key == "to")) {
            double parsed = 0;
            std::from_chars(number->data(), number->data() + number->size(), parsed);
            // The number is clamped to the schema's bounds: with a maximum of 100, a narrated 250
            // becomes 100.
            if (const Json* min = member ? json_member(*member, "minimum") : nullptr; min && min->is_number())
                parsed = std::max(parsed, min->get<double>());
            if (const Json* max = member ? json_member(*member, "maximum") : nullptr; max && max->is_number())
                parsed = std::min(parsed, max->get<double>());
            // Whole values are stored as JSON integers, so 12 is written as 12 and not 12.0. As
            // main_number returns digits only, a fraction can come only from a bound.
            value = parsed == std::floor(parsed) ? Json(static_cast<long long>(parsed)) : Json(parsed);
        } else if (value.is_string()) {
            // The order matters for "title": it takes the name if one was found and otherwise
            // falls through to the narration's first words.
            if ((key == "name" || key == "title" || key == "person") && name)
                value = *name;
            else if ((key == "value" || key == "number") && number)
                value = *number;
            else if (key == "label" || key == "subtitle" || key == "text" || key == "title")
                value = base::first_words(scene.narration, 60);
            // A careful writer ends a graphic's text on a whole word inside its room.
            const Json* limit = member ? json_member(*member, "maxLength") : nullptr;
            // Runs after the branches above, so it also shortens strings that came unchanged from
            // schema_instance.
            if (limit && limit->is_number_unsigned())
                value = base::first_words(value.get<std::string>(), limit->get<std::size_t>());
        }
    }
    return props;
}

// Counts substring hits, so "art" also matches "chart", and a word listed twice counts twice. The
// component's text is lower-case, so the words must be too.
std::size_t shared_words(const OfferedComponent& component, const std::vector<std::string>& words) {
    std::size_t shared = 0;
    for (const auto& word : words)
        if (component.words.find(word) != std::string::npos) ++shared;
    return shared;
}

}  // namespace

// Recognises the request by the shape of its schema alone. A non-null component implies a non-null
// scene, which is why scene is not tested again before it is dereferenced.
bool is_motion_design_schema(const Json& schema) {
    const auto* scene = motion_items(schema, "scenes");
    const auto* component = scene ? motion_items(*scene, "components") : nullptr;
    return component && motion_has(*scene, {"id", "visualMode", "components"}) &&
           motion_has(*component, {"name", "atWord", "start", "duration", "propsJson"});
}

Json motion_design_answer(const Json& body) {
    const auto* schema = json_member(body, "schema");
    const auto* scene_item = schema ? motion_items(*schema, "scenes") : nullptr;
    const auto* component_item = scene_item ? motion_items(*scene_item, "components") : nullptr;
    auto names = schema_enum(component_item, "name");
    auto modes = schema_enum(scene_item, "visualMode");
    const auto* system_value = json_member(body, "system");
    std::string system = system_value && system_value->is_string() ? system_value->get<std::string>() : "";
    auto user = first_text_part(body);

    // The heading in the user text tells the two request forms apart, and it also decides which
    // catalogue heading is looked for in the system text.
    bool bare_call = user.find("SCENES WITHOUT FOOTAGE:\n") != std::string::npos;
    auto library = offered_library(system, bare_call ? "\nLIBRARY:\n" : "COMPONENT LIBRARY (one JSON per line):\n");
    // Keeps only components the answer schema allows by name. If the schema lists no names, the
    // library ends up empty and every scene gets an empty component list.
    std::erase_if(library, [&](const OfferedComponent& c) {
        return std::find(names.begin(), names.end(), c.name) == names.end();
    });
    auto scenes = scene_lines_of(user, bare_call ? "SCENES WITHOUT FOOTAGE:\n" : "SCENES:\n");
    // Gives the wanted mode if the schema lists it or lists none at all, else the schema's first
    // mode.
    auto mode_or = [&](std::string_view wanted) {
        if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return std::string(wanted);
        return modes.empty() ? std::string(wanted) : modes.front();
    };

    Json out = Json::array();
    // Shared by all scenes, so a component appears at most once in the answer and earlier scenes
    // have first choice.
    std::set<std::string> used;
    std::uint64_t seed = 1;
    for (const auto& scene : scenes) {
        auto words = filmable_words(scene.narration);
        bool full = bare_call || !scene.footage;
        bool number = main_number(scene.narration).has_value();
        bool name = named_pair(scene.narration).has_value();
        const OfferedComponent* best = nullptr;
        // Starting at 0 with a strict comparison means a component without any shared word or
        // bonus is never picked, and on a tie the earlier catalogue entry wins.
        long best_score = 0;
        for (const auto& component : library) {
            if (used.contains(component.name) || needs_figures_beyond_one(component)) continue;
            bool fullscreen = component.layout == "fullscreen-graphic";
            // Fullscreen graphics go only to scenes without footage, and all other layouts only to
            // scenes with it.
            if (full != fullscreen) continue;
            // The weights let a bonus of 3 beat one shared word (2) but lose to two (4).
            long score = static_cast<long>(shared_words(component, words)) * 2;
            if (number && is_counter(component.name)) score += 3;
            if (name && is_name_card(component.name)) score += 3;
            if (score > best_score) {
                best = &component;
                best_score = score;
            }
        }
        Json components = Json::array();
        if (best) {
            used.insert(best->name);
            double seconds = std::max(scene.seconds, 1.0);
            // Over footage the graphic enters late and leaves 0.2 s early: 10 s gives start 0.5
            // and duration 9.3, and 1 s gives 0.25 and 0.55. A full graphic covers the whole scene
            // from 0.
            double start = full ? 0.0 : std::min(0.5, seconds / 4);
            double duration = std::max(0.5, seconds - start - (full ? 0.0 : 0.2));
            components.push_back(Json{{"name", best->name},
                                      {"atWord", -1},
                                      {"start", start},
                                      {"duration", duration},
                                      {"propsJson", fill_props(*best, scene, seed++).dump()}});
        }
        // Every scene that was read gets an entry, in request order, even when no component
        // fitted.
        out.push_back(
            Json{{"id", scene.id}, {"visualMode", mode_or(full ? "graphic" : "footage")}, {"components", components}});
    }
    return Json{{"scenes", std::move(out)}};
}

}  // namespace qb::standin
