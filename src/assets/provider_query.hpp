// The requests of the footage search: one search over many sources, and what one source search
// receives from its caller (the footage search's provider worker, the archive photo worker, the
// portrait search).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb::assets {

// One search of the footage sources.
struct AssetSearchRequest {
    std::vector<std::string> queries;
    // "any", "image" or "video".
    std::string kind = "any";
    // Candidates wanted per provider.
    std::uint32_t per_provider = 8;
    // Upright pictures wanted.
    bool portrait = true;
};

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
