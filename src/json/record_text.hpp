// The text and value forms of records that hold no file paths. The layer fails a write only on a
// path that is not UTF-8, so for these records a failed write cannot happen and the helpers give
// plain values.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace qb::json {

// The compact JSON text of a record without file paths.
template <class T>
std::string compact_text(const T& record) {
    auto text = write_compact(record);
    return text ? std::move(*text) : std::string();
}

// The value form of a record without file paths.
template <class T>
nlohmann::json value_of(const T& record) {
    auto value = write_value(record);
    return value ? std::move(*value) : nlohmann::json();
}

}  // namespace qb::json
