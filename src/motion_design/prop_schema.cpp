// The prop-schema checker.
#include "motion_design/prop_schema.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "json/json.hpp"

namespace qb::motion_design {

namespace {

// Checks a JSON value against a schema and, as a separate step, shortens the value's texts to the
// lengths the schema gives. The validator walks schema and value together, calling itself for each
// member or item with a longer path, and hands the first violation back up unchanged. Type tests
// end in value_has_type and enum tests in json_values_equal. The shortening walk changes the value
// in place and is the one place that reads "maxLength", so an overlong text is no violation.
const nlohmann::json* find_key(const nlohmann::json& object, const std::string& key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool starts_with_two_underscores(std::string_view key) { return key.size() >= 2 && key[0] == '_' && key[1] == '_'; }

bool is_integer_kind(const nlohmann::json& value) { return value.is_number_integer(); }

// Negative integers and the others are two classes: they never compare equal across.
bool integer_is_negative(const nlohmann::json& value) {
    // The unsigned test has to come before the read: nlohmann counts unsigned values as integers
    // too, and one above the int64 range would turn negative in the conversion.
    return value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
}

// A list of names matches when one of its strings does; entries that are no strings are passed
// over, so an empty list matches nothing.
bool type_matches(const nlohmann::json& value, const nlohmann::json& type) {
    if (type.is_string()) return value_has_type(value, type.get_ref<const std::string&>());
    for (const auto& name : type)
        if (name.is_string() && value_has_type(value, name.get_ref<const std::string&>())) return true;
    return false;
}

}  // namespace

bool value_has_type(const nlohmann::json& value, std::string_view type_name) {
    if (type_name == "null") return value.is_null();
    if (type_name == "boolean") return value.is_boolean();
    if (type_name == "integer") {
        if (value.is_number_integer()) return true;
        if (!value.is_number_float()) return false;
        const double number = value.get<double>();
        // 3.0 equals its truncation and passes, 3.5 does not. The finite test is needed because
        // infinity also equals its own truncation.
        return std::isfinite(number) && std::trunc(number) == number;
    }
    if (type_name == "number") return value.is_number();
    if (type_name == "string") return value.is_string();
    if (type_name == "array") return value.is_array();
    if (type_name == "object") return value.is_object();
    return true;
}

bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number()) {
        if (is_integer_kind(a) != is_integer_kind(b)) return false;
        if (!is_integer_kind(a)) return a.get<double>() == b.get<double>();
        // Both sides are read as uint64 further down, where -1 and 18446744073709551615 would be
        // the same number; this line keeps them apart.
        if (integer_is_negative(a) != integer_is_negative(b)) return false;
        if (integer_is_negative(a)) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // Comes after the number branch because nlohmann gives a signed 5 and an unsigned 5 different
    // types, though they are equal here.
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_values_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // Keys are unique within an object, so equal sizes and a partner in b for each key of a
        // prove that the key sets are the same.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_values_equal(*it, *other)) return false;
        }
        return true;
    }
    // null, booleans and strings: nlohmann's comparison is exact for these.
    return a == b;
}

std::optional<std::string> validate_against_schema(const nlohmann::json& schema, const nlohmann::json& value,
                                                   std::string_view path) {
    // An empty schema, or one that is no object, accepts every value.
    if (!schema.is_object() || schema.empty()) return std::nullopt;

    if (const auto* type = find_key(schema, "type"); type && (type->is_string() || type->is_array())) {
        if (!type_matches(value, *type))
            return fmt::format("{}: expected type {}", path, json::write_compact(*type).value_or("null"));
    }

    if (const auto* allowed = find_key(schema, "enum"); allowed && allowed->is_array()) {
        // An empty list refuses every value. Options are compared exactly, so 2.0 passes type
        // "integer" and still fails the enum [1, 2].
        bool found = false;
        for (const auto& option : *allowed) found = found || json_values_equal(option, value);
        if (!found) return fmt::format("{}: value not among allowed options", path);
    }

    if (value.is_number()) {
        // Both bounds are inclusive and compared as doubles: with minimum 0 the value 0 passes and
        // -0.1 is reported.
        const double number = value.get<double>();
        const auto* minimum = find_key(schema, "minimum");
        if (minimum && minimum->is_number() && number < minimum->get<double>())
            return fmt::format("{}: below minimum", path);
        const auto* maximum = find_key(schema, "maximum");
        if (maximum && maximum->is_number() && number > maximum->get<double>())
            return fmt::format("{}: above maximum", path);
    }

    // Object rules apply to objects alone: a schema with "required" but no "type" lets a string
    // through.
    if (value.is_object()) {
        if (const auto* required = find_key(schema, "required"); required && required->is_array()) {
            for (const auto& key : *required) {
                if (!key.is_string()) continue;
                if (!value.contains(key.get_ref<const std::string&>()))
                    return fmt::format("{}.{}: missing", path, key.get_ref<const std::string&>());
            }
        }
        const auto* properties = find_key(schema, "properties");
        // A "properties" of another kind counts as absent; in a closed schema each key without the
        // two underscores is then unknown.
        if (properties && !properties->is_object()) properties = nullptr;
        const auto* additional = find_key(schema, "additionalProperties");
        // Just the literal false closes the object; a schema in this place leaves it open.
        const bool closed = additional && additional->is_boolean() && !additional->get<bool>();
        // nlohmann's default object sorts its keys, so among several bad members the first by key
        // is reported, not the first written.
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            // The system's own annotations ("__lang", "__look") are never the schema's business.
            if (starts_with_two_underscores(key)) continue;
            if (properties) {
                if (const auto* member_schema = find_key(*properties, key)) {
                    if (auto violation = validate_against_schema(*member_schema, *it, fmt::format("{}.{}", path, key)))
                        return violation;
                    // A described member that conforms is finished here and must not reach the
                    // test for unknown keys.
                    continue;
                }
            }
            if (closed) return fmt::format("{}.{}: unknown property", path, key);
        }
    }

    if (value.is_array()) {
        if (const auto* items = find_key(schema, "items")) {
            // One schema serves all items, and the index goes into the path, as in
            // "props.values[0]".
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto violation = validate_against_schema(*items, value[i], fmt::format("{}[{}]", path, i)))
                    return violation;
        }
    }
    return std::nullopt;
}

void fit_texts_to_schema(const nlohmann::json& schema, nlohmann::json& value) {
    if (!schema.is_object()) return;
    if (value.is_string()) {
        auto limit = schema.find("maxLength");
        // The limit must be stored as unsigned, as the parser does for a literal such as 40; a
        // limit built in C++ from a plain int is signed and would be ignored.
        if (limit == schema.end() || !limit->is_number_unsigned()) return;
        auto& text = value.get_ref<std::string&>();
        text = base::first_words(text, limit->get<std::size_t>());
    } else if (value.is_object()) {
        auto properties = schema.find("properties");
        if (properties == schema.end() || !properties->is_object()) return;
        // Members the schema does not describe keep their text, and so does all that lies below
        // them.
        for (auto& [key, member] : value.items())
            if (auto it = properties->find(key); it != properties->end()) fit_texts_to_schema(*it, member);
    } else if (value.is_array()) {
        auto items = schema.find("items");
        if (items == schema.end()) return;
        for (auto& item : value) fit_texts_to_schema(*items, item);
    }
}

}  // namespace qb::motion_design
