#include "production/asset_candidate.hpp"

#include <nlohmann/json.hpp>

namespace qb::production {

// The optional values may be missing from an object, but an array gives all 15.
QB_JSON_RECORD(AssetCandidate) {
    static constexpr json::Field fields[] = {
        json::field<&AssetCandidate::id>("id"),
        json::field<&AssetCandidate::provider>("provider"),
        json::field<&AssetCandidate::kind>("kind"),
        json::field<&AssetCandidate::url>("url"),
        json::field<&AssetCandidate::thumb_url>("thumbUrl").required_in_array_form(),
        json::field<&AssetCandidate::width>("width"),
        json::field<&AssetCandidate::height>("height"),
        json::field<&AssetCandidate::duration_sec>("durationSec").required_in_array_form(),
        json::field<&AssetCandidate::title>("title").required_in_array_form(),
        json::field<&AssetCandidate::author>("author").required_in_array_form(),
        json::field<&AssetCandidate::source_page>("sourcePage").required_in_array_form(),
        json::field<&AssetCandidate::license>("license"),
        json::field<&AssetCandidate::license_url>("licenseUrl").required_in_array_form(),
        json::field<&AssetCandidate::attribution_required>("attributionRequired"),
        json::field<&AssetCandidate::query>("query"),
    };
    return {"AssetCandidate", fields};
}

nlohmann::json asset_candidate_to_value(const AssetCandidate& candidate) {
    // A candidate holds no file paths, so its value form cannot fail.
    auto value = json::write_value(candidate);
    return value ? std::move(*value) : nlohmann::json();
}

json::Read<AssetCandidate> asset_candidate_from_value(const nlohmann::json& value) {
    return json::read_value<AssetCandidate>(value);
}

}  // namespace qb::production
