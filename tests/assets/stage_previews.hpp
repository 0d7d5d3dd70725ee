// What the assets tests that score through the cloud stand-in share: the picture editor's answer
// that gives each shown candidate one score. The previews it looks at are the footage fakes'.
#pragma once

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qb::assets::previews {

// The picture editor's JSON answer giving every candidate up to the eighth the parts that add
// up to `score` (at most 100).
inline nlohmann::json shot_score_answer(int score) {
    auto entries = nlohmann::json::array();
    for (int i = 0; i < 8; ++i)
        entries.push_back({{"index", i},
                           {"subject", std::min(score, 40)},
                           {"context", std::clamp(score - 40, 0, 25)},
                           {"quality", std::clamp(score - 65, 0, 20)},
                           {"coherence", std::clamp(score - 85, 0, 15)},
                           {"anachronism", false},
                           {"watermark", false}});
    return {{"candidates", entries}, {"reason", "fits"}};
}

}  // namespace qb::assets::previews
