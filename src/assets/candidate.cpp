/*
 * Turns an asset candidate into JSON and back through one shared field table, so a change to an
 * entry affects writing and reading alike.
 */
#include "assets/candidate.hpp"

#include <nlohmann/json.hpp>

namespace qb::assets {

// Each key is a text of its own, apart from the member's name: renaming `thumb_url` leaves
// "thumbUrl" in the JSON as it is, while changing the key stops matching values written earlier.
QB_JSON_RECORD(AssetCandidate) {
    static constexpr json::Field fields[] = {
        json::field<&AssetCandidate::id>("id"),
        json::field<&AssetCandidate::provider>("provider"),
        json::field<&AssetCandidate::kind>("kind"),
        json::field<&AssetCandidate::url>("url"),
        json::field<&AssetCandidate::thumb_url>("thumbUrl"),
        json::field<&AssetCandidate::width>("width"),
        json::field<&AssetCandidate::height>("height"),
        json::field<&AssetCandidate::duration_sec>("durationSec"),
        json::field<&AssetCandidate::title>("title"),
        json::field<&AssetCandidate::author>("author"),
        json::field<&AssetCandidate::source_page>("sourcePage"),
        json::field<&AssetCandidate::license>("license"),
        json::field<&AssetCandidate::license_url>("licenseUrl"),
        json::field<&AssetCandidate::attribution_required>("attributionRequired"),
        json::field<&AssetCandidate::query>("query"),
    };
    return {"AssetCandidate", fields};
}

nlohmann::json asset_candidate_to_value(const AssetCandidate& candidate) {
    // A candidate holds no file paths, so its value form cannot fail.
    auto value = json::write_value(candidate);
    // A failed write would come out as a JSON null, with no error for the caller to see.
    return value ? std::move(*value) : nlohmann::json();
}

// The reader's outcome is passed on unchanged in its `json::Read` wrapper; unlike the writing
// side, nothing is replaced by a default here.
json::Read<AssetCandidate> asset_candidate_from_value(const nlohmann::json& value) {
    return json::read_value<AssetCandidate>(value);
}

}  // namespace qb::assets
