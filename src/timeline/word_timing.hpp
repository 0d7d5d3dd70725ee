// One spoken word with the time it is heard, as the voice synthesis reports it; the narration
// of a scene keeps a list of them.
#pragma once

#include <string>

#include "json/json.hpp"

namespace qb::timeline {

// A word and its span in seconds from the start of its audio. All three keys are required and
// the array form is exactly [start, end, text].
struct WordTiming {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    bool operator==(const WordTiming&) const = default;
};
QB_JSON_RECORD(WordTiming);

}  // namespace qb::timeline
