// The fixed knowledge of the footage sources: the asset-source table that the local provider
// search walks, and the resource registry, a JSON document carried inside the program that gives
// every source its name, media kinds, what it is best for, its topic words and its ranking
// weight. The storyboard writer puts `prompt_hint` into its prompt so that the search queries it
// writes suit the sources; the ranking orders providers by `provider_priority`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace qb::assets {

// One source the local provider search can ask.
struct AssetSource {
    // The provider id that candidates carry in `provider` and before the first colon of `id`.
    std::string_view id;
    // The provider key the source's own interface needs; none for the keyless sources.
    std::optional<std::string_view> key_name;
    bool video = false;        // searched for clips
    bool image = false;        // searched for pictures
    bool topic_gated = false;  // asked only for queries that fit the source's registry topics
};

// The seven sources in the order the search walks them.
inline constexpr std::array<AssetSource, 7> asset_sources = {{
    {"pexels", "pexels", true, true, false},
    {"pixabay", "pixabay", true, true, false},
    {"wikimedia", std::nullopt, true, true, false},
    {"openverse", std::nullopt, false, true, false},
    {"nasa", std::nullopt, true, true, true},
    {"archive", std::nullopt, true, false, true},
    {"youtube", "youtube", true, false, false},
}};

// The row of a provider id (exact bytes), or null.
const AssetSource* find_asset_source(std::string_view id);

// One provider of the registry; the document's other keys (integrated, key, limits, quality)
// are not read.
struct ProviderInfo {
    std::string id;
    std::string name;                   // the display name in `prompt_hint`
    std::vector<std::string> kinds;     // "video", "image", "audio"
    std::string licence;                // a summary, kept but not read
    std::vector<std::string> best_for;  // what the source is best for, in `prompt_hint`
    std::vector<std::string> topics;    // lower-case words and phrases (with a blank)
    double weight = 0.0;                // the base of the provider priority
    bool operator==(const ProviderInfo&) const = default;
};
QB_JSON_RECORD(ProviderInfo);

// The parsed registry: its providers in document order.
struct Registry {
    std::vector<ProviderInfo> providers;
    // The first provider whose id equals `id` byte for byte, or null.
    const ProviderInfo* find(std::string_view id) const;
    bool operator==(const Registry&) const = default;
};
QB_JSON_RECORD(Registry);

// The built-in registry document.
std::string_view registry_document();
// Reads a registry document strictly (a known key twice, a wrong type, a missing required key
// or anything but white space after the value are errors); any error gives the empty registry,
// silently, so that the search then simply ranks every provider alike.
Registry parse_registry(std::string_view text);
// The built-in registry, parsed at the first call; shared read-only by every thread afterwards.
const Registry& registry();

// The summary of the sources for the storyboard writer's prompt: a heading line, one line per
// provider in registry order ("- {name} ({kinds}): best for {bestFor}.", the kinds joined with
// `kinds_separator`, "+" unless given) and the fixed advice on writing queries.
std::string prompt_hint();
std::string prompt_hint(const Registry& registry, std::string_view kinds_separator = "+");

// True when one of the provider's topics names a word (or, for a phrase, a run of words) of the
// query; for "archive" a year word from 1890 to 1979 fits too. An unlisted provider fits nothing.
bool provider_fits_topic(std::string_view provider, std::string_view query);
bool provider_fits_topic(const Registry& registry, std::string_view provider, std::string_view query);

// The provider's registry weight (0.5 when it is not listed), plus 1.0 when it fits the query.
double provider_priority(std::string_view provider, std::string_view query);
double provider_priority(const Registry& registry, std::string_view provider, std::string_view query);

// True when provider `a` goes before provider `b` for the query: its priority is greater in the
// total order of numbers. Equal priorities keep their order in a stable sort.
bool compare_provider_priority(std::string_view query, std::string_view a, std::string_view b);
bool compare_provider_priority(const Registry& registry, std::string_view query, std::string_view a,
                               std::string_view b);

}  // namespace qb::assets
