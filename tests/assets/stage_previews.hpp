// What the assets tests that score through the cloud stand-in share: one small preview still
// served under a stock site's name, so that the picture editor sees a picture for every
// candidate, and the editor's answer that gives each shown candidate one score.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/media_maker.hpp"
#include "support/temp_dir.hpp"

namespace qb::assets::previews {

inline constexpr std::string_view preview_host = "images.pexels.com";

// The preview's address on the routed stock host; the shot's id, if any, rides in its query.
inline std::string preview_url(std::string_view shot = {}) {
    auto url = fmt::format("https://{}/preview.jpg", preview_host);
    if (!shot.empty()) url += fmt::format("?shot={}", shot);
    return url;
}

// The preview every candidate shows: one small still, made once for the test program when a
// preview is first asked for; empty when ffmpeg could not make it (the candidates then score
// as unseen, which the tests' expectations show).
inline const std::filesystem::path& preview_still() {
    static const auto* folder = new qb::test::TempDir();
    static const std::filesystem::path path = [] {
        auto made = qb::test::make_still(folder->path(), "preview.jpg", "navy");
        return made ? *made : std::filesystem::path();
    }();
    return path;
}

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
