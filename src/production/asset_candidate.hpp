// One picture or clip found for a scene, as every footage source produces it and every later
// step (ranking, download, the chosen scene asset) passes it on, with its JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "json/json.hpp"

namespace qb::production {

// A found picture or clip. The array form must give all 15 values, null standing for an absent
// optional one.
struct AssetCandidate {
    // The provider's name, a colon and the source's own key ("pexels:video:123").
    std::string id;
    // "pexels", "pixabay", "wikimedia", "openverse", "nasa", "archive", "youtube", "loc", "user".
    std::string provider;
    // "image" or "video"; the edit stage measures the cuts of everything that is not "image".
    std::string kind;
    // The media file; a video excerpt ends in "#t=<start>,<end>", own material begins "file:".
    std::string url;
    std::optional<std::string> thumb_url;
    std::uint32_t width = 0;   // pixels, as the source reports them; 0 is allowed
    std::uint32_t height = 0;  // pixels
    std::optional<double> duration_sec;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> source_page;
    // The licence as credits show it ("CC BY 3.0").
    std::string license;
    std::optional<std::string> license_url;
    bool attribution_required = false;
    // The search query that found the item, exactly as searched; ranking groups by it.
    std::string query;
    bool operator==(const AssetCandidate&) const = default;
};
QB_JSON_RECORD(AssetCandidate);

// The number of fields, which is also the length of the array form.
inline constexpr std::size_t asset_candidate_field_count = 15;

// The candidate as a JSON object with all 15 keys (absent values, and a duration that is not a
// finite number, as null).
nlohmann::json asset_candidate_to_value(const AssetCandidate& candidate);
// Reads a candidate from a parsed value: an object by its keys or an array of exactly 15 values;
// any other value fails with "invalid type: ..., expected struct AssetCandidate".
json::Read<AssetCandidate> asset_candidate_from_value(const nlohmann::json& value);
// Reads a candidate from JSON text, object or array form. A known key given twice fails with
// "duplicate field `<key>`"; errors carry the line and column where reading stopped.
json::Read<AssetCandidate> parse_asset_candidate_text(std::string_view text);
// Reads the object form of a parsed value; a key given twice in the text it came from has
// already kept its last value. Any value that is not an object fails with an invalid type.
json::Read<AssetCandidate> parse_asset_candidate_value(const nlohmann::json& object);
// Reads the array form of a parsed value: exactly 15 elements in field order. Any value that is
// not an array fails with an invalid type.
json::Read<AssetCandidate> parse_asset_candidate_seq(const nlohmann::json& array);
// The position (0 to 14) of an object key among the fields, compared byte for byte; nothing for
// every other key, which readers pass over.
std::optional<std::size_t> match_asset_candidate_field(std::string_view key);

// ---------------------------------------------------------------- time ranges in links

// The part of a longer video a clip stands for, as its link carries it.
struct TimeFragment {
    std::string base;  // the link before "#t="
    double start_sec = 0;
    double duration_sec = 0;
    bool operator==(const TimeFragment&) const = default;
};

// The link without any fragment, with "#t=<start>,<end>" in seconds with one decimal
// ("clip.mp4#t=12.0,19.5").
std::string with_time_fragment(std::string_view url, double start_sec, double duration_sec);
// The range of a link whose "#t=" names a start and an end with 0 <= start < end; nothing for a
// whole file.
std::optional<TimeFragment> parse_time_fragment(std::string_view url);

}  // namespace qb::production
