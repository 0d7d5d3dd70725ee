// The reply schema, the component parser and the two prop normalisers.
#include "motion_design/motion_reply.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "motion_design/component_rules.hpp"
#include "motion_design/prop_schema.hpp"
#include "projects/projects.hpp"
#include "state/app_state.hpp"

namespace qb::motion_design {

namespace {

// Builds the strict JSON schema for an LLM reply and turns one component of such a reply into a
// spec that can be rendered. The parser reads the props from their JSON text, removes unusable
// pictures, fits texts and cuts the safe box before it checks the catalogue's schema, so the check
// judges the repaired props. Start and duration are worked out after that, because the minimum
// life is taken from the props, and the timing props are then rewritten to suit. Which picture
// files count depends on the data folder of the global app state.
nlohmann::json strict_object(nlohmann::json properties, std::initializer_list<std::string_view> order) {
    nlohmann::json required = nlohmann::json::array();
    for (auto key : order) required.push_back(std::string(key));
    return {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(required)},
            {"additionalProperties", false}};
}

// A number given as text, such as "3", counts as missing and yields the fallback, so limits and
// timing props of the wrong type never throw here.
double number_or(const nlohmann::json& object, const std::string& key, double fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Writes a timing rule's result; null props become an object, other non-objects stay alone.
void put_timing(nlohmann::json& props, const std::string& key, double value) {
    if (props.is_null()) props = nlohmann::json::object();
    if (!props.is_object()) return;
    // JSON has no form for NaN or infinity, so null is written in their place.
    props[key] = std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

bool is_own_picture_file(const std::string& text, const std::filesystem::path& data_dir) {
    // An empty data folder refuses every file, which leaves image data texts as the one accepted
    // form when the folder is unknown.
    if (text.empty() || data_dir.empty()) return false;
    std::error_code ec;
    const std::filesystem::path path(text);
    return std::filesystem::is_regular_file(path, ec) && projects::lies_inside(path, data_dir);
}

// Accepts a plain text or an object whose "image" member is that text. An object without "image"
// is invalid, so the caller removes it whole.
bool valid_picture(const nlohmann::json& value, const std::filesystem::path& data_dir) {
    const nlohmann::json* text = &value;
    if (value.is_object()) {
        auto it = value.find("image");
        if (it == value.end()) return false;
        text = &*it;
    }
    if (!text->is_string()) return false;
    const auto& s = text->get_ref<const std::string&>();
    return is_image_data_text(s) || is_own_picture_file(s, data_dir);
}

// Whether the member `key` is a picture reference (a text or an object) that is not valid.
bool invalid_picture_member(const nlohmann::json& object, const std::string& key,
                            const std::filesystem::path& data_dir) {
    auto it = object.find(key);
    // Numbers, booleans, null and arrays are not judged here and stay in the props.
    return it != object.end() && (it->is_string() || it->is_object()) && !valid_picture(*it, data_dir);
}

// Minutes after midnight of an "hh:mm" time, none for any other text.
std::optional<int> clock_minutes(const nlohmann::json& props, const char* key) {
    if (!props.is_object()) return std::nullopt;
    auto it = props.find(key);
    if (it == props.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    const auto colon = text.find(':');
    // One or two digits for the hour and exactly two for the minute: "7:05" has its colon at 1 and
    // a size of 4, while "7:5" is refused. The value is 7 * 60 + 5 = 425, the same as for "07:05".
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return std::nullopt;
    int hours = 0, minutes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        (i < colon ? hours : minutes) = (i < colon ? hours : minutes) * 10 + (text[i] - '0');
    }
    if (hours > 23 || minutes > 59) return std::nullopt;
    return hours * 60 + minutes;
}

// A "safeRect" the graphic keeps inside: a box outside the frame would place it where nobody
// sees it, so the box is cut to the frame, and one with nothing left (or no numbers) goes, which
// lets the graphic take its own place.
void clamp_safe_rect(nlohmann::json& props) {
    if (!props.is_object()) return;
    auto it = props.find("safeRect");
    if (it == props.end()) return;
    auto number = [&](const char* key) -> std::optional<double> {
        if (!it->is_object()) return std::nullopt;
        auto member = it->find(key);
        if (member == it->end() || !member->is_number()) return std::nullopt;
        auto value = member->get<double>();
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    };
    auto x = number("x"), y = number("y"), w = number("w"), h = number("h");
    if (!x || !y || !w || !h) {
        props.erase(it);
        return;
    }
    const double left = std::clamp(*x, 0.0, 1.0), top = std::clamp(*y, 0.0, 1.0);
    // The far edges come from the uncut x and y, so the box is cut and not shifted: x -0.2 with w
    // 0.5 becomes x 0 with w 0.3. With x 0.95 and w 0.5 just 0.05 is left, and the box goes.
    const double right = std::clamp(*x + *w, 0.0, 1.0), bottom = std::clamp(*y + *h, 0.0, 1.0);
    // Less than a tenth of the frame either way is no room for a graphic.
    if (right - left < 0.1 || bottom - top < 0.1) {
        props.erase(it);
        return;
    }
    *it = {{"x", left}, {"y", top}, {"w", right - left}, {"h", bottom - top}};
}

}  // namespace

bool is_image_data_text(std::string_view text) { return text.starts_with("data:image/"); }

// The schema is built from the inside out, component, then scene, then reply, because each level
// is moved into the "items" of the next.
nlohmann::json motion_reply_schema(std::span<const std::string> component_names,
                                   std::span<const std::string_view> visual_modes) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& name : component_names) names.push_back(name);
    nlohmann::json modes = nlohmann::json::array();
    for (auto mode : visual_modes) modes.push_back(std::string(mode));

    // Free JSON keeps its keys sorted; "required" carries the order of the members.
    auto component = strict_object({{"name", {{"type", "string"}, {"enum", std::move(names)}}},
                                    {"atWord", {{"type", "integer"}}},
                                    {"start", {{"type", "number"}}},
                                    {"duration", {{"type", "number"}}},
                                    {"propsJson", {{"type", "string"}}}},
                                   {"name", "atWord", "start", "duration", "propsJson"});
    auto scene = strict_object({{"id", {{"type", "string"}}},
                                {"visualMode", {{"type", "string"}, {"enum", std::move(modes)}}},
                                {"components", {{"type", "array"}, {"items", std::move(component)}}}},
                               {"id", "visualMode", "components"});
    return strict_object({{"scenes", {{"type", "array"}, {"items", std::move(scene)}}}}, {"scenes"});
}

tl::expected<production::ComponentSpec, std::string> parse_component_choice(const nlohmann::json& entry,
                                                                            const nlohmann::json& component,
                                                                            double scene_sec, std::size_t word_count,
                                                                            bool fill) {
    auto member = [&](const std::string& key) -> const nlohmann::json* {
        if (!component.is_object()) return nullptr;
        auto it = component.find(key);
        return it == component.end() ? nullptr : &*it;
    };
    production::ComponentSpec spec;
    if (auto* name = member("name"); name && name->is_string()) spec.name = name->get<std::string>();

    std::string props_text = "{}";
    if (auto* text = member("propsJson"); text && text->is_string()) props_text = text->get<std::string>();
    // Parsing without exceptions returns a discarded value for broken text, which becomes the
    // error below. A missing propsJson has already become "{}", so it is judged by the schema as
    // empty props.
    nlohmann::json props = nlohmann::json::parse(props_text, nullptr, false);
    if (props.is_discarded()) return tl::unexpected<std::string>("props are not valid JSON");

    // Pictures go before the schema check. If a schema requires a picture that is removed here,
    // the component is refused and not passed on without it.
    normalize_picture_props(props);
    static const nlohmann::json accept_all = nlohmann::json::object();
    const nlohmann::json* schema = &accept_all;
    if (entry.is_object())
        if (auto it = entry.find("props"); it != entry.end()) schema = &*it;
    fit_texts_to_schema(*schema, props);
    clamp_safe_rect(props);
    // A clock shows hours passing: without two real times it shows nothing but "00:00".
    if (spec.name == "analogClock") {
        // The comparison is in minutes, so "7:05" and "07:05" count as the same time and are
        // refused.
        auto from = clock_minutes(props, "from"), to = clock_minutes(props, "to");
        if (!from || !to || *from == *to)
            return tl::unexpected<std::string>("analogClock: from and to must be two different times (hh:mm)");
    }
    if (auto violation = validate_against_schema(*schema, props, spec.name))
        return tl::unexpected<std::string>(std::move(*violation));

    if (auto* at = member("atWord"); at && value_has_type(*at, "integer")) {
        const double index = at->get<double>();
        // The range is tested on the double before the cast, since a negative index would not
        // survive the turn to unsigned. With 12 words 0 to 11 are taken; with 0 words no index is.
        // An index out of range is dropped without an error.
        if (index >= 0 && index < static_cast<double>(word_count))
            spec.at_word = production::WordIndex{static_cast<std::uint64_t>(index)};
    }

    const double d = scene_sec;
    const double lo_cat = number_or(entry, "min_duration", 0.5);
    const double hi_cat = number_or(entry, "max_duration", 30.0);
    const double m = component_min_seconds(spec.name, props);
    // The shortest time the component needs, cut to the scene. The later steps keep the duration
    // from falling below it: the start leaves room for it, and the wanted length is raised to it.
    const double life = std::min(std::max(m, lo_cat), d);
    // The latest start leaves the life plus 0.05 s. In a 5 s scene with a life of 2.5 s, a start
    // of 4 is pulled back to 2.45; a scene too short for that starts at 0.
    const double start = std::min(std::max(number_or(component, "start", 0.0), 0.0), std::max(d - life - 0.05, 0.0));
    const double wanted = std::max(number_or(component, "duration", d), life);
    // std::clamp needs its lower bound not above its upper one. That holds because life is at
    // least min(lo_cat, d), even when the catalogue's maximum is below its minimum.
    const double bounded = std::clamp(wanted, std::min(lo_cat, d), std::max(hi_cat, life));
    const double fitted = std::min(bounded, d - start);
    // The timing props follow the length before `fill` stretches it. In a 5 s scene with start 0
    // and duration 3, they are fitted to 3 s while the filled component stays for 4.95 s.
    normalize_timing_props(spec.name, props, std::max(fitted, life));
    double duration = fill ? std::max(fitted, d - start - 0.05) : fitted;
    duration = std::max(duration, 0.3);

    // A year is shown, not counted up to.
    if (spec.name == "statCounter" && props.is_object() && props.contains("from")) {
        auto value = props.find("value");
        if (value != props.end() && value->is_number()) {
            const double year = value->get<double>();
            // Whole values from 1000 to 2100 pass for years: a value of 1969 sets "from" to 1969
            // too, so there is nothing to count. 1969.5 or 2500 keeps its own "from".
            if (year == std::floor(year) && year >= 1000 && year <= 2100) props["from"] = *value;
        }
    }

    spec.start = start;
    spec.duration = duration;
    spec.props = std::move(props);
    return spec;
}

void normalize_timing_props(std::string_view name, nlohmann::json& props, double seconds) {
    const double d = seconds;
    if (name == "particleCount") {
        // Fill time ends about a second before the component does. For 3 s the span is 2, so a
        // given 0.5 becomes 1.8 and a given 5 becomes 2. The lower bound is min(span, 1.8) so that
        // it stays below the span for short components.
        const double span = std::min(6.0, std::max(0.5, d - 1.0));
        const double given = number_or(props, "fillDuration", std::min(span, 3.0));
        put_timing(props, "fillDuration", std::clamp(given, std::min(span, 1.8), span));
    } else if (name == "processFlow") {
        put_timing(props, "speed", std::clamp(number_or(props, "speed", 0.75), 0.3, 0.8));
    } else if (name == "analogClock") {
        // The run takes 60 % of the time but at least 2 s, limited so that 1.1 s remain at the
        // end: 5 s gives 3, and 2 s gives 0.9. A longer given run is kept, a shorter one is raised
        // to this.
        const double base = std::min(std::max(0.6 * d, 2.0), std::max(d - 1.1, 0.8));
        const double run = std::max(number_or(props, "runSeconds", base), base);
        put_timing(props, "runSeconds", std::round(run * 100.0) / 100.0);
    } else if (name == "storyMap" && props.is_object()) {
        auto events = props.find("events");
        if (events == props.end() || !events->is_array()) return;
        for (auto& event : *events) {
            if (!event.is_object()) continue;
            auto duration = event.find("duration");
            // Raises only lengths that are present; an event without a numeric duration keeps
            // none.
            if (duration != event.end() && duration->is_number()) *duration = std::max(duration->get<double>(), 1.2);
        }
    }
}

void normalize_picture_props(nlohmann::json& props, const std::filesystem::path& data_dir) {
    if (props.is_array()) {
        for (auto& element : props) normalize_picture_props(element, data_dir);
        return;
    }
    if (!props.is_object()) return;
    for (auto key : picture_prop_keys) {
        if (key == "cutout") continue;  // judged with its image
        const std::string name(key);
        if (!invalid_picture_member(props, name, data_dir)) continue;
        props.erase(name);
        if (key == "image") props.erase("cutout");
    }
    // Descends after the removals above, so no member is erased while this loop walks the object,
    // and only what was kept is visited.
    for (auto& value : props) normalize_picture_props(value, data_dir);
}

void normalize_picture_props(nlohmann::json& props) {
    auto state = global_app_state();
    normalize_picture_props(props, state ? state->data_dir : std::filesystem::path());
}

}  // namespace qb::motion_design
