// A film title in place of a graphic that cannot be shown: the facts a component displays
// (places, route points, events, quotes, names, roles, dates) become a title with an optional
// kicker and subtitle, so that a scene keeps what it was meant to say.
#include "pipeline/pipeline.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace qb::pipeline {

namespace {

// Lengths of the three lines, in characters.
constexpr std::size_t title_chars = 60;
constexpr std::size_t kicker_chars = 40;
constexpr std::size_t sub_chars = 70;

const nlohmann::json& empty_object() {
    static const nlohmann::json object = nlohmann::json::object();
    return object;
}

// A string that is not empty after trimming, trimmed.
std::optional<std::string> text_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    auto trimmed = base::trim(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> prop_text(const nlohmann::json& props, const char* key) {
    auto it = props.find(key);
    return it == props.end() ? std::nullopt : text_of(*it);
}

// The texts of a list prop: per element, the first of `keys` that holds a text.
std::vector<std::string> list_texts(const nlohmann::json& props, const char* prop,
                                    std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    auto it = props.find(prop);
    if (it == props.end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        if (!element.is_object()) continue;
        for (const char* key : keys) {
            if (auto text = prop_text(element, key)) {
                out.push_back(std::move(*text));
                break;
            }
        }
    }
    return out;
}

std::string joined_route(const std::vector<std::string>& stops) {
    std::string out;
    for (const auto& stop : stops) {
        if (!out.empty()) out.append(" \u2192 ");
        out.append(stop);
    }
    return out;
}

// The quote marks stripped from both ends of a quote: straight, low and left double quotes.
bool strip_quote_mark(std::string_view& text, bool at_front) {
    for (std::string_view mark : {std::string_view("\""), std::string_view("\u201e"), std::string_view("\u201c")}) {
        if (at_front && text.starts_with(mark)) {
            text.remove_prefix(mark.size());
            return true;
        }
        if (!at_front && text.ends_with(mark)) {
            text.remove_suffix(mark.size());
            return true;
        }
    }
    return false;
}

std::optional<std::string> quote_of(const nlohmann::json& props) {
    auto raw = prop_text(props, "highlight");
    if (!raw) raw = prop_text(props, "quote");
    if (!raw) return std::nullopt;
    std::string_view inner(*raw);
    while (strip_quote_mark(inner, true)) {
    }
    while (strip_quote_mark(inner, false)) {
    }
    return "\u201c" + std::string(inner) + "\u201d";
}

std::string cut(const std::string& text, std::size_t chars) { return std::string(base::first_scalars(text, chars)); }

template <class... Options>
std::optional<std::string> first_present(Options&&... options) {
    std::optional<std::string> out;
    ((out ? void() : void(out = std::forward<Options>(options))), ...);
    return out;
}

}  // namespace

std::optional<production::ComponentSpec> film_title_from_component(const production::ComponentSpec& component) {
    const nlohmann::json& props = component.props.get().is_object() ? component.props.get() : empty_object();

    std::optional<std::string> route;
    if (auto places = list_texts(props, "places", {"name", "label"}); places.size() >= 2)
        route = joined_route(places);
    else if (auto points = list_texts(props, "points", {"label", "name"}); points.size() >= 2)
        route = joined_route(points);
    auto events = list_texts(props, "events", {"label"});
    auto quote = quote_of(props);
    std::optional<std::string> first_event;
    if (!events.empty()) first_event = events.front();

    auto title = first_present(prop_text(props, "name"), quote, prop_text(props, "title"), prop_text(props, "headline"),
                               route, prop_text(props, "label"), first_event);
    if (!title) return std::nullopt;

    auto subtitle = first_present(prop_text(props, "role"), prop_text(props, "sub"), prop_text(props, "subtitle"));
    if (!subtitle && quote) subtitle = prop_text(props, "source");
    auto sub = route && *route != *title ? route : subtitle;

    std::optional<std::string> kicker = prop_text(props, "kicker");
    if (!kicker) {
        auto place = prop_text(props, "place");
        auto dates = prop_text(props, "dates");
        if (place && dates)
            kicker = *place + " \u00b7 " + *dates;
        else
            kicker = place ? place : dates;
    }

    nlohmann::json out = nlohmann::json::object();
    out["title"] = cut(*title, title_chars);
    if (kicker) out["kicker"] = cut(*kicker, kicker_chars);
    if (sub) out["sub"] = cut(*sub, sub_chars);
    for (const auto& [key, value] : props.items())
        if (key.starts_with("__")) out[key] = value;

    production::ComponentSpec made;
    made.name = "filmTitle";
    made.start = 0.0;
    made.duration = component.duration;
    made.props = std::move(out);
    return made;
}

}  // namespace qb::pipeline
