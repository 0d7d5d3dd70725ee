// The result of the research stage: the researched facts with their numbered sources, the story
// angle and the points on which the sources disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace qb::production {

// One concrete statement and the sources that support it.
struct ResearchFact {
    std::string text;
    // "confirmed", "likely" or "uncertain" as the research stage writes it.
    std::string confidence;
    // The numbers `n` of the supporting sources; may be empty.
    std::vector<std::uint32_t> sources;
    bool operator==(const ResearchFact&) const = default;
};

// One numbered source; the array form must give all four values.
struct ResearchSource {
    std::uint32_t n = 0;
    std::string title;
    std::string url;
    std::optional<std::string> publisher;
    bool operator==(const ResearchSource&) const = default;
};

// The research of a production; every key is required.
struct Research {
    std::string summary;
    std::string angle;
    std::vector<ResearchFact> facts;
    std::vector<ResearchSource> sources;
    std::vector<std::string> conflicts;
    // A short label of how the research was made.
    std::string method;
    bool operator==(const Research&) const = default;
};

QB_JSON_RECORD(ResearchFact);
QB_JSON_RECORD(ResearchSource);
QB_JSON_RECORD(Research);

// Reads the research from JSON text; errors carry the line and column.
json::Read<Research> parse_research(std::string_view json_text);

}  // namespace qb::production
