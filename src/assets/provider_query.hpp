// The request one source search receives from its caller (the footage search's provider
// worker, the archive photo worker, the portrait search).
#pragma once

#include <cstdint>
#include <string>

namespace qb::assets {

struct ProviderQuery {
    // The search words, copied into every candidate's `query`.
    std::string query;
    // Results wanted; each source clamps it to its own page limit.
    std::uint32_t count = 0;
    // Clips instead of pictures where the source has both.
    bool video = false;
    // Upright pictures wanted; read only by the sources that say so.
    bool portrait = false;
};

}  // namespace qb::assets
