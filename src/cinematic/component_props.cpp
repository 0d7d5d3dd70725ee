// Catalogue lines and the props rules of the components the shot list chooses.
#include "cinematic/component_props.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "motion_design/motion_reply.hpp"
#include "motion_design/prop_schema.hpp"

namespace qb::cinematic {

namespace {

using Json = nlohmann::json;

// The first entry is also the fallback passed to pick_allowed_value in parse_component_props, and
// the match is exact, so "Serif" is not accepted as "serif".
constexpr std::array<std::string_view, 4> film_title_variants = {"serif", "location", "chapter", "credits"};
constexpr std::array<std::string_view, 2> portrait_title_variants = {"full", "card"};

bool is_picture_key(std::string_view key) {
    return std::find(motion_design::picture_prop_keys.begin(), motion_design::picture_prop_keys.end(), key) !=
           motion_design::picture_prop_keys.end();
}

// A copy of a prop schema without "layers" in its "required" list.
Json without_required_layers(const Json& schema) {
    // The schema belongs to the catalogue and is shared between calls, so the list is trimmed in a
    // copy. A schema that is not an object, or whose "required" is not an array, comes back
    // unchanged.
    Json copy = schema;
    if (copy.is_object()) {
        auto it = copy.find("required");
        if (it != copy.end() && it->is_array()) {
            Json kept = Json::array();
            for (const auto& name : *it)
                if (!(name.is_string() && name.get_ref<const std::string&>() == "layers")) kept.push_back(name);
            *it = std::move(kept);
        }
    }
    return copy;
}

}  // namespace

const Json* member_at(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* at = &value;
    for (auto key : path) {
        // The check comes before each step down, so an array, string or null on the way ends in
        // null. An empty path gives `value` itself. The result points into `value` and must not
        // outlive it.
        if (!at->is_object()) return nullptr;
        auto it = at->find(std::string(key));
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::string pick_allowed_value(const Json& value, std::span<const std::string_view> allowed,
                               std::string_view fallback) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) return text;
    }
    return std::string(fallback);
}

bool component_declares_layers(std::span<const motion_design::CatalogComponent> catalogue, std::string_view name) {
    const Json* entry = motion_design::find_catalog_entry(catalogue, name);
    if (!entry) return false;
    // An unknown component and one without layers both give false, so a caller cannot tell the two
    // apart here.
    const Json* layers = member_at(*entry, {"props", "properties", "layers"});
    return layers && layers->is_object();
}

bool is_image_layer_component(const Json& entry) {
    const Json* image = member_at(entry, {"props", "properties", "layers", "items", "properties", "image"});
    return image && image->is_object();
}

void strip_model_written_props(Json& props) {
    if (props.is_array()) {
        for (auto& element : props) strip_model_written_props(element);
        return;
    }
    if (!props.is_object()) return;
    // Erasing hands back the next iterator, so the loop advances by itself only for members that
    // stay. A kept member is then searched in turn, which is how nested objects and arrays are
    // reached.
    for (auto it = props.begin(); it != props.end();) {
        const std::string& key = it.key();
        const bool theme = key.starts_with("__");
        // Under a picture key only a string can stay. An object there, such as {"src": ...}, goes
        // as a whole, without a look at what it holds.
        const bool foreign_picture =
            is_picture_key(key) &&
            !(it->is_string() && motion_design::is_image_data_text(it->get_ref<const std::string&>()));
        if (theme || foreign_picture) {
            it = props.erase(it);
        } else {
            strip_model_written_props(*it);
            ++it;
        }
    }
}

tl::expected<json::Any, std::string> parse_component_props(std::span<const motion_design::CatalogComponent> catalogue,
                                                           std::string_view name, std::string_view props_json) {
    const Json* entry = motion_design::find_catalog_entry(catalogue, name);
    if (!entry) return tl::unexpected(std::string(name) + " is not in the library");
    // With exceptions turned off, bad JSON yields a discarded value, which has to be tested before
    // any other use.
    Json props = Json::parse(props_json, nullptr, false);
    if (props.is_discarded()) return tl::unexpected<std::string>("props are not valid JSON");
    if (!props.is_object()) return tl::unexpected<std::string>("props are not an object");

    const bool image_layers = is_image_layer_component(*entry);
    // The layers go as a whole here, which is why the schema check below must not demand them.
    if (image_layers) props.erase("layers");
    strip_model_written_props(props);
    motion_design::normalize_picture_props(props);

    if (name == "filmTitle") {
        // A missing variant reads as null, which is no string, so it ends as "serif" just like an
        // unknown one. Letterbox is overwritten whatever the model chose.
        props["variant"] = pick_allowed_value(props.value("variant", Json()), film_title_variants, "serif");
        props["letterbox"] = true;
    } else if (name == "statCounter") {
        props["variant"] = "plain";
        props.erase("icon");
        props.erase("ratio");
        auto value = props.find("value");
        if (value != props.end() && value->is_number()) {
            const double number = value->get<double>();
            // A whole number from 1000 to 2100 is taken for a year: 1969 is refused, while 1969.5
            // and 2500 pass. A value given as text does not reach this test.
            if (number == std::floor(number) && number >= 1000 && number <= 2100)
                return tl::unexpected<std::string>("a year is not a counter");
        }
    } else if (name == "portraitTitle") {
        props["variant"] = pick_allowed_value(props.value("variant", Json()), portrait_title_variants, "full");
    }

    // An entry without "props" is checked against this empty schema. It is static, so the pointer
    // to it stays valid.
    static const Json accept_all = Json::object();
    const Json* schema = &accept_all;
    if (auto it = entry->find("props"); it != entry->end()) schema = &*it;
    // The trimmed copy is named so that it lives through the validation call, and it is built only
    // for components with image layers.
    const Json checked = image_layers ? without_required_layers(*schema) : Json();
    // The schema is applied last, so it judges the props as they will be used, after the removals
    // and forced values above.
    if (auto violation = motion_design::validate_against_schema(image_layers ? checked : *schema, props, name))
        return tl::unexpected(std::move(*violation));
    return json::Any(std::move(props));
}

std::vector<std::string> catalog_component_lines(std::span<const motion_design::CatalogComponent> catalogue,
                                                 std::span<const std::string> names) {
    std::vector<std::string> lines;
    for (const auto& component : catalogue) {
        const Json& e = component.get();
        if (!e.is_object()) continue;
        auto name = e.find("name");
        if (name == e.end() || !name->is_string()) continue;
        // The outer loop runs over the catalogue, so a name repeated in `names` still gives one
        // line, and a name the catalogue lacks gives none.
        if (std::find(names.begin(), names.end(), name->get_ref<const std::string&>()) == names.end()) continue;
        auto member = [&](const char* key) {
            auto it = e.find(key);
            return it == e.end() ? Json(nullptr) : *it;
        };
        // Free JSON writes its keys in ascending order: name, props, when.
        Json line = {{"name", *name}, {"props", member("props")}, {"when", member("description")}};
        // An entry that cannot be written becomes the text "null" instead of being left out, so
        // the number of lines still equals the number of matching entries.
        lines.push_back(json::write_compact(line).value_or("null"));
    }
    return lines;
}

}  // namespace qb::cinematic
