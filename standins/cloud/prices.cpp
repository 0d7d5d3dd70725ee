// The stand-in's list prices in whole credits (one credit is 0.01 USD): what its kinds charge for
// a job, and what its estimate of a production run adds up, so that the range it gives before a
// run holds what the run is charged.
#include "standin_internal.hpp"

#include <cmath>

namespace qb::standin {

std::int64_t text_credits(std::string_view quality, bool web_search) {
    std::int64_t price = quality == "economy" ? 1 : quality == "premium" ? 4 : 2;
    return price + (web_search ? 1 : 0);
}

std::int64_t picture_credits(std::string_view quality, bool draft) {
    // 0.041 USD at the medium picture quality of the premium tier; 0.005 USD at the low quality
    // of the other tiers and of every draft, in whole credits.
    return !draft && quality == "premium" ? 4 : 1;
}

std::int64_t speech_credits(std::size_t chars) {
    // 0.09 USD per 1000 characters.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(static_cast<double>(chars) * 9.0 / 1000.0)));
}

std::int64_t clip_credits(double seconds) {
    // 0.04 USD per started second, the clip model's list price at every tier.
    return 4 * static_cast<std::int64_t>(std::ceil(seconds));
}

std::int64_t music_credits(std::string_view quality) { return quality == "economy" ? 3 : quality == "premium" ? 8 : 5; }

}  // namespace qb::standin
