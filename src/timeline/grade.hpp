// The colour grade of a timeline or a scene, also embedded in the editing styles.
#pragma once

#include "json/json.hpp"

namespace qb::timeline {

// Six colour corrections; a default-constructed grade is the neutral grade, which changes nothing.
// The ranges are what the values mean; reading takes any number and the renderer clamps.
struct ColorGrade {
    double brightness = 0.0;   // -1 to 1
    double contrast = 1.0;     // 0 to 2
    double saturation = 1.0;   // 0 to 2; 0 is grey
    double temperature = 0.0;  // -1 to 1; positive warms
    double vignette = 0.0;     // 0 to 1
    double grain = 0.0;        // 0 to 1
    bool operator==(const ColorGrade&) const = default;
};
QB_JSON_RECORD(ColorGrade);

}  // namespace qb::timeline
