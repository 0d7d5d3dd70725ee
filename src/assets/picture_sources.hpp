// The picture sources with a search interface of their own: the Openverse catalogue of openly
// licensed images, the photo search of the Library of Congress, and the Pexels and Pixabay stock
// libraries, which need the user's own API key. Each search is one paced, blocking request whose
// answer becomes candidates in the answer's order, or one error: never part of an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assets/archive_photos.hpp"
#include "assets/provider_query.hpp"
#include "base/error.hpp"
#include "json/json.hpp"

namespace qb::secrets {
class CredentialStore;
}

namespace qb::assets {

// The query of one request: (key, value) pairs, sent form-encoded in this order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The names the sources give themselves in their error texts and notices.
inline constexpr std::string_view openverse_label = "Openverse";
inline constexpr std::string_view loc_label = "Library of Congress";
inline constexpr std::string_view pexels_label = "Pexels";
inline constexpr std::string_view pixabay_label = "Pixabay";

// ---------------------------------------------------------------- shared pieces

// The width and height of a picture or one of its renditions, in pixels.
struct RenditionSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RenditionSize&) const = default;
};

// The size scaled so that its longer side is at most `limit` (never enlarged), each side rounded
// to the nearest pixel with halves away from zero: 3000×4500 at 2160 gives 1440×2160.
RenditionSize fit_longest_side(RenditionSize size, std::uint32_t limit);

// Which of a clip's renditions the stock sources take: among those whose longer side is at most
// 1920 and whose shorter side is at least 360 the largest (the later one of equal areas), else
// the smallest that is not empty (the first one of equal areas); nothing when all are empty.
std::optional<std::size_t> choose_clip_rendition(std::span<const RenditionSize> sizes);

// The user's key of a stock provider ("pexels", "pixabay") from the credential store; nothing
// when none is stored (an empty entry counts as none). The key is a secret: callers hand it to
// the search and write it nowhere else.
Result<std::optional<std::string>> stock_provider_key(secrets::CredentialStore& store, std::string_view provider);

// ---------------------------------------------------------------- Openverse

namespace openverse {

// One image of an answer.
struct Item {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> foreign_landing_url;
    std::string url;
    std::optional<std::string> creator;
    std::string license;
    std::optional<std::string> license_version;
    std::optional<std::string> license_url;
    std::optional<std::string> source;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> thumbnail;
    bool mature = false;
    bool operator==(const Item&) const = default;
};
QB_JSON_RECORD(Item);

// The answer of the image search.
struct Resp {
    std::vector<Item> results;
    bool operator==(const Resp&) const = default;
};
QB_JSON_RECORD(Resp);

}  // namespace openverse

// Pictures whose longer side is below this are too small for a scene.
inline constexpr std::uint32_t openverse_min_side = 800;

// The query of an image search: q, page_size (the count held within 1..20), license_type,
// mature and, for upright pictures, aspect_ratio.
QueryParams openverse_params(const ProviderQuery& request);
// The same pairs in order without aspect_ratio, for the simpler second try.
QueryParams without_aspect_ratio(QueryParams params);

// The licence as credits show it: "CC BY 4.0", "CC BY-SA", "CC0 1.0", "Public domain", or "CC "
// with the code in capitals; a version of "N/A" or empty is left out.
std::string openverse_licence_text(std::string_view code, const std::optional<std::string>& version);

// The candidate of one item, or nothing for a mature one and for a known width whose longer
// side is under 800 pixels (the latter with the line "Openverse <id>: image too small (W×H)").
std::optional<AssetCandidate> openverse_item_to_candidate(const openverse::Item& item, std::string_view query,
                                                          const ArchiveLog& log);

// Searches openly licensed images that allow commercial use and changes. A refusal (403) or a
// server error is tried once more after 1.5 s without the aspect ratio; a rate limit, and a
// refusal of the second try, cool the source down for the callers.
Result<std::vector<AssetCandidate>> search_openverse_images(const ProviderQuery& request, const ArchiveLog& log);

// ---------------------------------------------------------------- Library of Congress

// One published rendition of a picture: its https address and the size its fragment states.
struct LocRendition {
    std::string address;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const LocRendition&) const = default;
};

// The rendition an "image_url" entry names ("<address>#h=640&w=480"): an "http://" address is
// upgraded to https, one that is then not https gives nothing; a missing size reads as 0.
std::optional<LocRendition> loc_rendition(std::string_view entry);

// The image-server address of the rendition that fits inside n × n pixels: the size segment
// after "/full/" becomes "!n,n". Nothing when the address has no size segment.
std::optional<std::string> sized_image_url(std::string_view address, std::uint32_t n);

// The licence a rights statement allows: "No known restrictions (Library of Congress)" or
// "Public domain (Library of Congress)"; nothing for a statement that is unusable or empty.
std::optional<std::string> loc_rights_licence(std::string_view statement);

// The query of a photo search: q, fo, c (the count held within 4..25) and fa.
QueryParams loc_params(std::string_view query, std::uint32_t count);

// The usable photos of a search answer, in result order; an answer without results gives none.
// Results with unusable rights are left out with the line "LoC <id>: rights '<statement>' –
// not usable".
std::vector<ArchivePhoto> parse_loc_results(const nlohmann::json& answer, std::string_view query,
                                            const ArchiveLog& log);

// Searches the Library's photos that are free to use. While the source cools down the answer
// is empty without a request; a bot challenge, a refusal or a rate limit starts that pause.
Result<std::vector<ArchivePhoto>> search_loc_photos(std::string_view query, std::uint32_t count, const ArchiveLog& log);

// ---------------------------------------------------------------- Pexels

namespace pexels {

struct PhotoSrc {
    std::string original;
    std::optional<std::string> medium;
    bool operator==(const PhotoSrc&) const = default;
};
QB_JSON_RECORD(PhotoSrc);

struct Photo {
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string url;
    std::optional<std::string> photographer;
    std::optional<std::string> alt;
    PhotoSrc src;
    bool operator==(const Photo&) const = default;
};
QB_JSON_RECORD(Photo);

struct PhotoResp {
    std::vector<Photo> photos;
    bool operator==(const PhotoResp&) const = default;
};
QB_JSON_RECORD(PhotoResp);

struct User {
    std::optional<std::string> name;
    bool operator==(const User&) const = default;
};
QB_JSON_RECORD(User);

// One rendition of a video.
struct VideoFile {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::string link;
    std::optional<std::string> file_type;
    bool operator==(const VideoFile&) const = default;
};
QB_JSON_RECORD(VideoFile);

struct Video {
    std::uint64_t id = 0;
    std::string url;
    std::optional<double> duration;
    std::optional<std::string> image;
    std::optional<User> user;
    std::vector<VideoFile> video_files;
    bool operator==(const Video&) const = default;
};
QB_JSON_RECORD(Video);

struct VideoResp {
    std::vector<Video> videos;
    bool operator==(const VideoResp&) const = default;
};
QB_JSON_RECORD(VideoResp);

}  // namespace pexels

// The longer side of the photo renditions asked of the image service.
inline constexpr std::uint32_t pexels_photo_limit = 2160;

// The query of a search, photos and videos alike: query, per_page (the count held within
// 1..80), orientation and size.
QueryParams pexels_params(const ProviderQuery& request);
// One candidate per photo, in order, each asking for a compressed rendition of at most 2160 px.
std::vector<AssetCandidate> pexels_items_to_candidates(const pexels::PhotoResp& answer, std::string_view query);
// The MP4 files of a video that state their size, in listed order (a file without a type counts).
std::vector<const pexels::VideoFile*> pexels_mp4_files(const pexels::Video& video);
// The candidate of one video, or nothing when it has no usable rendition.
std::optional<AssetCandidate> pexels_video_to_candidate(const pexels::Video& video, std::string_view query);
// Searches photos or videos with the user's key, which goes in the Authorization header alone.
Result<std::vector<AssetCandidate>> search_pexels(std::string_view api_key, const ProviderQuery& request);

// ---------------------------------------------------------------- Pixabay

namespace pixabay {

struct ImgHit {
    std::uint64_t id = 0;
    std::string pageURL;
    std::optional<std::string> tags;
    std::optional<std::string> webformatURL;
    std::optional<std::string> largeImageURL;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    std::optional<std::string> user;
    bool operator==(const ImgHit&) const = default;
};
QB_JSON_RECORD(ImgHit);

struct ImgResp {
    std::vector<ImgHit> hits;
    bool operator==(const ImgResp&) const = default;
};
QB_JSON_RECORD(ImgResp);

// One rendition of a video.
struct VidFile {
    std::string url;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> thumbnail;
    bool operator==(const VidFile&) const = default;
};
QB_JSON_RECORD(VidFile);

struct VidHit {
    std::uint64_t id = 0;
    std::string pageURL;
    std::optional<std::string> tags;
    std::optional<double> duration;
    std::optional<std::string> user;
    // By rendition name ("large", "medium", "small", "tiny").
    std::map<std::string, VidFile> videos;
    bool operator==(const VidHit&) const = default;
};
QB_JSON_RECORD(VidHit);

struct VidResp {
    std::vector<VidHit> hits;
    bool operator==(const VidResp&) const = default;
};
QB_JSON_RECORD(VidResp);

}  // namespace pixabay

// The longer side that a photo's stated size is scaled to.
inline constexpr std::uint32_t pixabay_photo_limit = 1280;

// The query of a search: key, q, per_page (the count held within 3..200), safesearch and, for
// photos only, image_type and orientation.
QueryParams pixabay_params(std::string_view api_key, const ProviderQuery& request);
// The candidate of a photo hit, or nothing when it has no large rendition.
std::optional<AssetCandidate> pixabay_image_to_candidate(const pixabay::ImgHit& hit, std::string_view query);
// The candidate of a video hit, or nothing when no rendition can be chosen.
std::optional<AssetCandidate> pixabay_video_to_candidate(const pixabay::VidHit& hit, std::string_view query);
// Searches photos or videos with the user's key, which travels in the query. No error text
// names the request's address.
Result<std::vector<AssetCandidate>> search_pixabay(std::string_view api_key, const ProviderQuery& request);

}  // namespace qb::assets
