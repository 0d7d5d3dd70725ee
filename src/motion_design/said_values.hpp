// Whether a clock, a chart or a counter shows values that were really said. A model asked for a
// graphic fills its numbers whether or not the script gives any, and a clock at "00:00" or bars
// of made-up figures look like facts; such a graphic is not placed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qb::production {
struct Production;
}

namespace qb::motion_design {

// What a production says: its research (summary and facts), its script and every scene's line,
// one passage a line.
std::string said_text(const production::Production& production);

// Why the component `name` with `props` would show values that `said` does not hold: a clock
// whose two times are not said, a timer whose span is not said, a number ("value", "total",
// "highlight") that no passage gives, or a chart item whose number no passage gives beside a
// word of its label. Nothing when every shown value is said or the component shows none.
std::optional<std::string> unsaid_values_reason(std::string_view name, const nlohmann::json& props,
                                                std::string_view said);

}  // namespace qb::motion_design
