// The page spec that shows one motion component alone, over nothing, for the tests that draw
// components in the headless browser.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace qb::motion::fixture
