// The checker of component props against the small JSON-Schema subset the catalogue writes its
// prop schemas in ("type", "enum", "minimum", "maximum", "required", "properties",
// "additionalProperties": false, "items"; every other key is ignored). It reports the first
// violation as one short message that begins with the path where it was found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qb::motion_design {

// Whether `value` has the JSON type `type_name` ("null", "boolean", "integer" — a number
// without fractional part, 3.0 included —, "number", "string", "array", "object"); any other
// name matches every value.
bool value_has_type(const nlohmann::json& value, std::string_view type_name);

// Exact JSON equality: integers equal only integers of the same sign and value, numbers with a
// fraction or exponent only such numbers (so 1 differs from 1.0), strings byte for byte, arrays
// element by element, objects key by key.
bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

// Checks `value` against `schema` with `path` naming the top value; none when it conforms, else
// the message of the first violation ("barChart.title: missing", "props.values[0]: expected type
// \"number\"").
std::optional<std::string> validate_against_schema(const nlohmann::json& schema, const nlohmann::json& value,
                                                   std::string_view path);

// Shortens every text of `value` that is longer than the "maxLength" of its schema to the whole
// words that fit: a model's answer may run over the room a graphic has, or stop inside a word at
// it, and a graphic never shows half a word.
void fit_texts_to_schema(const nlohmann::json& schema, nlohmann::json& value);

}  // namespace qb::motion_design
