// The request one stock or archive source receives for one query of the footage search.
#pragma once

#include <cstdint>
#include <string>

namespace qb::assets {

struct ProviderQuery {
    // The search words, sent as given and copied into every candidate found.
    std::string query;
    // Results wanted; each source holds it within its own page limits.
    std::uint32_t count = 0;
    // Clips instead of pictures, where the source has both.
    bool video = false;
    // Upright pictures wanted; read only by the sources that can ask for them.
    bool portrait = false;
};

}  // namespace qb::assets
