// The keyless clip and picture sources of the footage search: the Commons media search, the
// space agency's image and video library and the Internet Archive's public-domain films. Each
// search is a blocking call that returns every usable candidate of one answer in the answer's
// order or one error; a refused result costs one line to the log sink, never the search.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assets/archive_photos.hpp"
#include "assets/mediawiki_records.hpp"
#include "assets/provider_query.hpp"
#include "base/error.hpp"

namespace qb::assets {

// ---------------------------------------------------------------- Commons media

// Commons bitmap images or videos of one query as candidates: one search request, the answer
// read strictly into the MediaWiki records, non-free, US-only public-domain, too small and (for
// videos) too large files dropped, the rest in the generator's order.
// Who waits for a wiki read: batch work, which asks the servers to give way while they lag
// ("maxlag"=5, as Wikimedia's etiquette asks of it), or a user, whose reads go without.
enum class WikiReads { batch, interactive };

Result<std::vector<AssetCandidate>> search_commons_media(const ProviderQuery& query, const ArchiveLog& log,
                                                         WikiReads reads = WikiReads::batch);

// The query of that search, in the order it is sent ("maxlag" third, in batch reads only).
std::vector<std::pair<std::string, std::string>> commons_media_params(const ProviderQuery& query,
                                                                      WikiReads reads = WikiReads::batch);

// True for a WebM derivative with both sides known and the shorter one from 480 to 1080 pixels.
bool is_suitable_webm(const mediawiki::Derivative& derivative);
// The suitable WebM derivative of largest area among `current` and `rest` (the later one of
// equal areas), where `current` is the first suitable one and `rest` the derivatives after it.
const mediawiki::Derivative* pick_webm_derivative(std::span<const mediawiki::Derivative> rest,
                                                  const mediawiki::Derivative* current);

// ---------------------------------------------------------------- the space agency's library

// Photographs (the best image rendition of each result) or checked video clips, cut to a
// usable segment, from the agency's image and video library.
Result<std::vector<AssetCandidate>> search_nasa_library(const ProviderQuery& query, const ArchiveLog& log);

// A checked video item: its candidate, or the reason it was refused.
using NasaCheck = std::variant<AssetCandidate, std::string>;
// Checks one video result of the search answer: its file list and metadata fetched, rights,
// duration and size judged, a rendition, a preview and a segment chosen.
NasaCheck check_nasa_asset(std::string_view query, const nlohmann::json& item);

// A GET of a library address (normalised first) read as JSON, with the library's error texts.
Result<nlohmann::json> nasa_get_json(std::string_view url);

// One image link of a search result.
struct NasaLink {
    std::string href;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rel;  // "canonical", "preview", ...; empty when absent
    bool operator==(const NasaLink&) const = default;
};
// The link when its `href` is text and both sides are non-negative JSON integers.
std::optional<NasaLink> parse_nasa_link(const nlohmann::json& link);

// The longest side of the library's "~large" copies.
inline constexpr std::uint32_t nasa_large_side = 1920;

// One copy of a library photo that a search result links.
struct NasaPhotoCopy {
    std::string href;
    // Its size: the link's own, else the original's scaled to `side`; 0×0 when unknown.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The longer side it has at most; 0 for an original whose size nothing tells.
    std::uint32_t side = 0;
    // True when the link gave the size.
    bool sized = false;
    bool canonical = false;
};

// The longer side a copy has at most by its name when its link gives no size: 1920 for a file
// ending "~large", 1280 for "~medium", 0 (unknown) for "~orig"; nothing for other names.
std::optional<std::uint32_t> nasa_named_copy_side(std::string_view href);
// The image copies of a result's links: those with a size, and those without one that
// nasa_named_copy_side knows, their sizes taken from the largest sized link when there is one.
std::vector<NasaPhotoCopy> nasa_photo_copies(const nlohmann::json& links);
// The copy to take: the largest whose longer side is known to be at most 1920, else the smallest
// known to be larger, else an original of unknown size (the canonical one first).
std::optional<NasaPhotoCopy> choose_nasa_photo_copy(const std::vector<NasaPhotoCopy>& copies);

// True when a text names another rights holder ("©", "courtesy of", "getty", ...), compared in
// full Unicode lower case.
bool has_third_party_notice(std::string_view text);

// A duration in seconds from a number, "12.5 s" or "0:01:23.5"; nothing for anything else.
std::optional<double> parse_nasa_duration(const nlohmann::json& value);

// The first "http://" made "https://" and every space "%20".
std::string normalize_nasa_href(std::string_view href);

// The library's details page of an item, its id percent-encoded.
std::string nasa_details_url(std::string_view nasa_id);

// True for an https address on one of the library's API or file hosts: the only addresses of an
// answer that the source itself fetches.
bool is_nasa_answer_address(std::string_view url);

// ---------------------------------------------------------------- Internet Archive films

// Short segments of openly licensed films of a few trusted collections; only video queries.
Result<std::vector<AssetCandidate>> search_internet_archive(const ProviderQuery& query, const ArchiveLog& log);

// The distinctive search terms of a query: letters, digits, apostrophes and hyphens kept, lower
// case, at most four, stop words, short words and years or decades left out.
std::vector<std::string> archive_search_terms(std::string_view query);

// The rows asked of the advanced search for `count` candidates, 2 to 8.
std::string archive_rows_text(std::uint32_t count);

// A video file of an item that a segment may come from.
struct ArchiveFileCandidate {
    std::string name;
    double length_sec = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // "h.264 HD" 4, "h.264" and "h.264 IA" 3, "MPEG4" 2, "512Kb MPEG4" 1: higher is better.
    int rank = 0;
    bool operator==(const ArchiveFileCandidate&) const = default;
};
// The playable files of an item's "files" list, in list order: a known "format" (exactly as
// written), a "name" ending in ".mp4" in any case, a "length" (a number or a text holding one) of
// at least 6 s, and no side above 1920. "width" and "height" may be numbers or texts; they are
// held to the 32-bit range, and a missing or unreadable one counts as 0.
std::vector<ArchiveFileCandidate> pick_archive_video_files(const nlohmann::json& files);

// The segments of one film, or the reason it was refused.
using ArchiveCheck = std::variant<std::vector<AssetCandidate>, std::string>;
// Checks one search result document: its metadata fetched, a rendition chosen and up to three
// segments cut around the item's thumbnails.
ArchiveCheck check_archive_item(std::string_view query, const nlohmann::json& doc);

// The result documents of the advanced search for `terms` in the trusted collections.
Result<std::vector<nlohmann::json>> archive_advanced_search(std::string_view rows, std::string_view terms);

// A GET of an archive address with the query pairs, read as JSON, with the archive's error texts.
Result<nlohmann::json> archive_get_json(std::string_view url,
                                        const std::vector<std::pair<std::string, std::string>>& params);

// The licence text and attribution duty of a free licence address.
struct ArchiveLicence {
    std::string text;  // "CC0 1.0", "Public domain", "CC BY-SA", "CC BY"
    bool attribution_required = false;
    bool operator==(const ArchiveLicence&) const = default;
};
// Nothing for an address that is not one of the free licences.
std::optional<ArchiveLicence> licence_url_is_free(std::string_view url);

// The download address of a file of an item: its name percent-encoded, slashes kept.
std::string archive_download_url(std::string_view identifier, std::string_view name);

// True for an identifier that can only name an item: letters, digits, ".", "_" and "-", and
// not only dots, so that no answer can change the path of a request built from it.
bool is_safe_archive_identifier(std::string_view identifier);

}  // namespace qb::assets
