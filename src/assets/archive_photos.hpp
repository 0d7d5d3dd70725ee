// Archive photos: what every archive source (Commons, the national library, Openverse, the space
// agency) hands back, the year finder, and the screening that judges each find against the
// story's year before it may become a scene's candidate. The word tools come from base/words.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/words.hpp"
#include "production/asset_candidate.hpp"

namespace qb::assets {

using production::AssetCandidate;

// One notice line of an archive source (a refusal, a rejection); the caller decides where it goes.
using ArchiveLog = std::function<void(std::string_view line)>;

// ---------------------------------------------------------------- the record

// One picture found by an archive source, with the facts the screening judges.
struct ArchivePhoto {
    // The found picture as it may end up in a scene.
    AssetCandidate candidate;
    // What describes the picture: for Commons files title, file name, categories and
    // description; for other sources the candidate's title (empty when it has none).
    std::string caption;
    // The year the picture's own metadata names, 1000 to 2099.
    std::optional<int> year;
    // The full-size file in pixels; both 0 when unknown, and then the candidate's size stands in.
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    bool operator==(const ArchivePhoto&) const = default;
};

// The first year a text names: four ASCII digits from 1000 to 2099 with no ASCII digit right
// before or after them ("c1920" gives 1920, "19505" gives none). Letters around them do not matter.
std::optional<int> extract_year(std::string_view text);

// A plain candidate as an archive photo: its title as caption, the year of that title, no full size.
ArchivePhoto archive_photo_from_candidate(AssetCandidate candidate);

// ---------------------------------------------------------------- words and keyword tables

using base::significant_words;
using base::text_words;

// A table of lower-case keywords: an entry with a blank is a phrase of whole words, the others
// are single words.
using KeywordTable = std::span<const std::string_view>;

// Words that make a picture a map or a plan.
inline constexpr std::array<std::string_view, 10> map_words = {
    "map", "maps", "atlas", "diagram", "diagrams", "chart", "charts", "floor plan", "site plan", "plan of",
};
// Words of posters, emblems, money and other graphics.
inline constexpr std::array<std::string_view, 24> graphic_words = {
    "poster",   "posters",   "logo",       "logos",  "coat of arms", "stamp",         "stamps",         "postage",
    "banknote", "banknotes", "reichsmark", "coin",   "coins",        "advertisement", "advertisements", "infographic",
    "flag of",  "icon",      "svg",        "emblem", "insignia",     "cartoon",       "cartoons",       "comic",
};
// Words of scanned papers and pages.
inline constexpr std::array<std::string_view, 18> document_words = {
    "newspaper",   "newspapers",   "front page", "frontpage",  "headline",        "headlines",
    "gazette",     "manuscript",   "letter",     "telegram",   "document",        "documents",
    "book images", "scanned book", "page from",  "title page", "literary digest", "magazine cover",
};
// Words of drawn, painted and printed pictures.
inline constexpr std::array<std::string_view, 28> artwork_words = {
    "engraving",     "engravings",   "woodcut",       "woodcuts",  "etching",     "etchings",   "lithograph",
    "lithographs",   "illustration", "illustrations", "drawing",   "drawings",    "painting",   "paintings",
    "sketch",        "sketches",     "artwork",       "artworks",  "fresco",      "watercolor", "watercolour",
    "oil on canvas", "copperplate",  "mezzotint",     "miniature", "illuminated", "aquatint",   "chromolithograph",
};
// Words of pictures taken long after the event: markers, museums, re-enactments, colouring.
inline constexpr std::array<std::string_view, 15> present_day_words = {
    "historical marker", "plaque",     "plaques",     "memorial",     "museum",
    "exhibit",           "exhibition", "reenactment", "re enactment", "taken with",
    "anniversary",       "replica",    "colorized",   "colourized",   "restored by",
};
// Words of stock previews that carry a watermark.
inline constexpr std::array<std::string_view, 9> watermark_words = {
    "watermark", "watermarked", "watermarks", "shutterstock", "alamy", "getty", "dreamstime", "istock", "stock photo",
};

// True when an entry of `table` occurs in `words`: a single word equal to one of them, a phrase
// as whole words in that order. The first entry that matches decides.
bool contains_keyword(std::span<const std::string> words, KeywordTable table);

// ---------------------------------------------------------------- screening

// What a text says a picture is; the names double as words in a kept photo's reason.
enum class PictureKind { Photo, Artwork, Document, Map, Graphic };

// "Photo", "Artwork", "Document", "Map" or "Graphic".
std::string_view picture_kind_name(PictureKind kind);

// The kind a text names, the tables tried in the order map, graphic, document, artwork;
// `Photo` when none matches.
PictureKind picture_text_class(std::string_view text);

// True when the text names a marker, museum, re-enactment or a modern camera.
bool looks_present_day(std::string_view text);

// The judgement of one archive photo.
struct PhotoVerdict {
    // The rejection reason, or for a kept photo a short description ("Photo 1600×1200, 1936").
    std::string reason;
    bool keep = false;
    // 0 best: a photograph whose shorter side is at least 1000 px, and every video; 1 a smaller
    // photograph or one of unknown size; 2 period artwork.
    int rank = 1;
    PictureKind picture_kind = PictureKind::Photo;
    bool operator==(const PhotoVerdict&) const = default;
};

// Judges one photo against the story year: its kind, the licence gate, modern stock, videos,
// maps and scans, watermarks, the year window, present-day pictures, the query's words and the
// size, in that order; the first refusal decides. The photo is not changed.
PhotoVerdict classify_not_a_photograph(const ArchivePhoto& photo, std::optional<int> story_year);

// The usable candidates of an archive search, best first: every photo judged, each rejection
// logged as "Archive: rejected <id> – <reason>", the year and a period-artwork mark added to
// kept titles, ordered by rank, dated before undated and list order, and weaker ranks dropped
// when enough better ones exist (three of rank 0 drop rank 1; two of rank 0 or 1 drop rank 2).
std::vector<AssetCandidate> mark_period_artwork(std::vector<ArchivePhoto> photos, std::optional<int> story_year,
                                                const ArchiveLog& log);

}  // namespace qb::assets
