// Portraits of people a script names: the person identified on Wikidata (a human who lived at
// the scene's time and has an image) with the file's information and licence from Commons, else
// the first Commons media search result that looks like a portrait of the name. Finds a
// candidate; downloads nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "production/asset_candidate.hpp"

namespace qb::assets {

using production::AssetCandidate;

// Receives one finished log line.
using PortraitLog = std::function<void(std::string_view line)>;

// Words whose presence in a Commons result's title or page link makes it no portrait; the
// three with a blank are phrases.
extern const std::array<std::string_view, 41> non_portrait_words;

// One GET of a MediaWiki endpoint (Wikidata's when the address holds its domain, else Commons)
// with `params`, paced and back-off-aware, read as JSON; the errors are labelled "Wikimedia".
// The portrait lookup is interactive, so no "maxlag" is sent.
Result<nlohmann::json> wikimedia_api_json(std::string_view endpoint_url,
                                          const std::vector<std::pair<std::string, std::string>>& params);

// The year of the claim of `property` that Wikidata holds true (the first preferred one, else
// the first normal one, never a deprecated one; its time value such as "+1938-05-02T00:00:00Z"),
// negative for a time before year 1; none when the claim or its text is missing or unreadable.
std::optional<std::int32_t> wikidata_claim_year(const nlohmann::json& claims, std::string_view property);

// The extended-metadata entry `name` of a Commons file information object when it is a string,
// cleaned by decode_html_entities; none when missing, not a string or empty after cleaning.
std::optional<std::string> extmetadata_text(const nlohmann::json& info, std::string_view name);

// Whether a folded result text may show the person of `first_form`: none of the non-portrait
// words (single words whole or with a plural "s"), and the first name word present as a word
// when the form has several.
bool portrait_text_ok(std::string_view folded_text, std::string_view first_form);

// The first Commons search result that is freely licensed, names the surname, is at most 1.25
// times as wide as high and passes portrait_text_ok.
std::optional<AssetCandidate> pick_commons_portrait(const std::vector<AssetCandidate>& results,
                                                    std::string_view surname_key, std::string_view first_form);

// A freely licensed photograph of the named person, alive at `year` when one is given; none when
// nothing fits. Never fails: each failed step writes its line to `log` and the search goes on.
std::optional<AssetCandidate> find_person_portrait(std::string_view name, std::optional<std::int32_t> year,
                                                   const PortraitLog& log);

}  // namespace qb::assets
