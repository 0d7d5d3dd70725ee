// The page spec that shows one motion component alone, over nothing, for the tests that draw
// components in the headless browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::motion::fixture {

// A `width` x `height` page at 30 frames a second with the component `name` from 0 for
// `duration` seconds, given `props`.
inline nlohmann::json component_page_spec(std::uint32_t width, std::uint32_t height, const std::string& name,
                                          double duration, const nlohmann::json& props) {
    using nlohmann::json;
    return {{"width", width},
            {"height", height},
            {"fps", 30},
            {"duration", duration},
            {"theme", {{"accent", "#ffc24b"}, {"text", "#f7f5f0"}, {"headingFont", "Inter"}, {"bodyFont", "Inter"}}},
            {"words", json::array()},
            {"elements", {{{"name", name}, {"start", 0.0}, {"duration", duration}, {"props", props}, {"full", false}}}},
            {"base", "color"},
            {"bg", nullptr},
            {"cam", nullptr},
            {"footage", nullptr}};
}

// Words of realistic lengths up to exactly `length` characters.
inline std::string long_text(std::size_t length) {
    static const std::vector<std::string> words = {"Extraordinary", "international", "W", "documentation", "seventeen",
                                                   "Ůžasná",        "investigation"};
    std::string out;
    std::size_t count = 0, i = 0;
    while (count < length) {
        std::string word = words[i++ % words.size()];
        if (count > 0) {
            out += ' ';
            ++count;
        }
        std::size_t chars = 0;
        for (std::size_t k = 0; k < word.size(); ++k)
            if ((static_cast<unsigned char>(word[k]) & 0xC0) != 0x80) ++chars;
        if (count + chars > length) word = std::string(length - count, 'M'), chars = length - count;
        out += word;
        count += chars;
    }
    return out;
}

// The type a schema names; of a list of types (["number", "null"]) the first.
inline std::string schema_type(const nlohmann::json& schema) {
    auto it = schema.find("type");
    if (it == schema.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array() && !it->empty() && it->front().is_string()) return it->front().get<std::string>();
    return "";
}

// The props with every text at its longest and every list at its longest, from the schema;
// enums, numbers and pictures keep the example's values.
inline nlohmann::json longest(const nlohmann::json& schema, const nlohmann::json& example) {
    if (!schema.is_object()) return example;
    const std::string type = schema_type(schema);
    if (type == "string" && schema.contains("maxLength") && !schema.contains("enum"))
        return long_text(schema["maxLength"].get<std::size_t>());
    if (type == "array" && schema.contains("items")) {
        const std::size_t count = schema.value("maxItems", std::size_t{6});
        nlohmann::json out = nlohmann::json::array();
        const nlohmann::json sample = example.is_array() && !example.empty() ? example[0] : nlohmann::json::object();
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(longest(schema["items"], example.is_array() && i < example.size() ? example[i] : sample));
        return out;
    }
    if (type == "object" && schema.contains("properties")) {
        nlohmann::json out = example.is_object() ? example : nlohmann::json::object();
        for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) {
            const nlohmann::json& member = *it;
            const bool present = out.contains(it.key());
            const std::string member_type = schema_type(member);
            if (member_type == "string" && member.contains("maxLength") && !member.contains("enum"))
                out[it.key()] = long_text(member["maxLength"].get<std::size_t>());
            else if (present || member_type == "array" || member_type == "object")
                out[it.key()] = longest(member, present ? out[it.key()] : nlohmann::json());
        }
        return out;
    }
    return example;
}

}  // namespace qb::motion::fixture
