// Pixabay: stock photographs and clips under the Pixabay content licence, searched with the
// user's own key, which the service wants in the query. Because the request's address carries
// the key, no text made here names that address.
#include <fmt/format.h>

#include "assets/assets.hpp"
#include "assets/picture_http.hpp"
#include "http/endpoints.hpp"

namespace qb::assets {

namespace pixabay {

// The quoted names are the keys looked up in the service's JSON, so they must stay spelled exactly
// as the service sends them, mixed case included.
QB_JSON_RECORD(ImgHit) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&ImgHit::id>("id"),
        ::qb::json::field<&ImgHit::pageURL>("pageURL"),
        ::qb::json::field<&ImgHit::tags>("tags"),
        ::qb::json::field<&ImgHit::webformatURL>("webformatURL"),
        ::qb::json::field<&ImgHit::largeImageURL>("largeImageURL"),
        ::qb::json::field<&ImgHit::imageWidth>("imageWidth"),
        ::qb::json::field<&ImgHit::imageHeight>("imageHeight"),
        ::qb::json::field<&ImgHit::user>("user"),
    };
    return {"ImgHit", fields};
}

QB_JSON_RECORD(ImgResp) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&ImgResp::hits>("hits").with_default(),
    };
    return {"ImgResp", fields};
}

QB_JSON_RECORD(VidFile) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&VidFile::url>("url"),
        ::qb::json::field<&VidFile::width>("width"),
        ::qb::json::field<&VidFile::height>("height"),
        ::qb::json::field<&VidFile::thumbnail>("thumbnail"),
    };
    return {"VidFile", fields};
}

QB_JSON_RECORD(VidHit) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&VidHit::id>("id"),     ::qb::json::field<&VidHit::pageURL>("pageURL"),
        ::qb::json::field<&VidHit::tags>("tags"), ::qb::json::field<&VidHit::duration>("duration"),
        ::qb::json::field<&VidHit::user>("user"), ::qb::json::field<&VidHit::videos>("videos").with_default(),
    };
    return {"VidHit", fields};
}

QB_JSON_RECORD(VidResp) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&VidResp::hits>("hits").with_default(),
    };
    return {"VidResp", fields};
}

}  // namespace pixabay

namespace {

// Fills what photos and clips have in common. The callers then add the address, the size and the
// thumbnail, and for clips the duration.
AssetCandidate pixabay_candidate(std::string_view kind, std::uint64_t id, const std::string& page,
                                 const std::optional<std::string>& tags, const std::optional<std::string>& user,
                                 std::string_view query) {
    AssetCandidate c;
    // The middle word keeps a photo and a clip with the same number apart: number 42 gives
    // "pixabay:photo:42" for kind "image" and "pixabay:video:42" otherwise. The candidate's own
    // kind stays "image".
    c.id = fmt::format("pixabay:{}:{}", kind == "image" ? "photo" : "video", id);
    c.provider = "pixabay";
    c.kind = std::string(kind);
    c.title = tags;
    c.author = user;
    c.source_page = page;
    c.license = "Pixabay Content License";
    // When the endpoint table gives no address, the candidate is still made and merely lacks its
    // licence link.
    if (auto url = http::endpoint_url("pixabay_web", "/service/license-summary/")) c.license_url = *url;
    c.attribution_required = false;
    c.query = std::string(query);
    return c;
}

}  // namespace

QueryParams pixabay_params(std::string_view api_key, const ProviderQuery& request) {
    QueryParams params = {
        {"key", std::string(api_key)},
        {"q", request.query},
        {"per_page", std::to_string(std::clamp<std::uint32_t>(request.count, 3, 200))},
        {"safesearch", "true"},
    };
    // A clip search stops at the four pairs above, so the portrait wish has no effect on clips.
    if (!request.video) {
        params.emplace_back("image_type", "photo");
        params.emplace_back("orientation", request.portrait ? "vertical" : "all");
    }
    return params;
}

std::optional<AssetCandidate> pixabay_image_to_candidate(const pixabay::ImgHit& hit, std::string_view query) {
    if (!hit.largeImageURL) return std::nullopt;
    auto c = pixabay_candidate("image", hit.id, hit.pageURL, hit.tags, hit.user, query);
    c.url = *hit.largeImageURL;
    c.thumb_url = hit.webformatURL;
    // The hit states the size of the original picture, while the address is that of the large
    // rendition, so the size is calculated: 6000×4000 becomes 1280×853, and 800×600 stays as it
    // is.
    auto size = fit_longest_side({hit.imageWidth, hit.imageHeight}, pixabay_photo_limit);
    c.width = size.width;
    c.height = size.height;
    return c;
}

std::optional<AssetCandidate> pixabay_video_to_candidate(const pixabay::VidHit& hit, std::string_view query) {
    // The renditions come by name, in name order; only the height goes untested here.
    std::vector<const pixabay::VidFile*> usable;
    // Grows in step with `usable`, because the index chosen from the sizes picks the file there.
    // An entry must go into both or into neither.
    std::vector<RenditionSize> sizes;
    for (const auto& [name, file] : hit.videos) {
        if (file.url.empty() || file.width == 0) continue;
        usable.push_back(&file);
        sizes.push_back({file.width, file.height});
    }
    // With large 3840×2160, medium 1920×1080 and small 1280×720, the large one exceeds 1920 and
    // the medium one is taken. No usable file leaves the list empty, and the hit is dropped.
    auto chosen = choose_clip_rendition(sizes);
    if (!chosen) return std::nullopt;
    const auto& file = *usable[*chosen];
    auto c = pixabay_candidate("video", hit.id, hit.pageURL, hit.tags, hit.user, query);
    c.url = file.url;
    c.width = file.width;
    c.height = file.height;
    c.thumb_url = file.thumbnail;
    // The "tiny" entry is looked up among all renditions, so it can lend its thumbnail even if it
    // was passed over above.
    if (!c.thumb_url)
        if (auto tiny = hit.videos.find("tiny"); tiny != hit.videos.end()) c.thumb_url = tiny->second.thumbnail;
    c.duration_sec = hit.duration;
    return c;
}

Result<std::vector<AssetCandidate>> search_pixabay(std::string_view api_key, const ProviderQuery& request) {
    // Pacing comes before the request is sent, so that searches in quick succession are spaced
    // out.
    pace_source_requests("pixabay", pacing::pixabay);
    // The key is passed twice: in the query for the service, and as the secret that error texts
    // are cleaned of.
    auto response = TRY(picture_http::send({
        .label = pixabay_label,
        .endpoint = "pixabay_api",
        .path = request.video ? "/api/videos/" : "/api/",
        .params = pixabay_params(api_key, request),
        .secret = api_key,
    }));
    // Tested before the general status check, which would otherwise turn a 429 into its ordinary
    // status text.
    if (response.status() == 429) return fail(picture_http::rate_limit_error(pixabay_label));
    response = TRY(picture_http::checked_status(std::move(response), pixabay_label, api_key));

    std::vector<AssetCandidate> candidates;
    // Photos and clips answer with different records, so each branch reads its own type. Hits that
    // give no candidate are skipped and the rest keep the answer's order.
    if (!request.video) {
        auto answer = TRY(picture_http::read_answer<pixabay::ImgResp>(response, pixabay_label, api_key));
        for (const auto& hit : answer.hits)
            if (auto candidate = pixabay_image_to_candidate(hit, request.query))
                candidates.push_back(std::move(*candidate));
        return candidates;
    }
    auto answer = TRY(picture_http::read_answer<pixabay::VidResp>(response, pixabay_label, api_key));
    for (const auto& hit : answer.hits)
        if (auto candidate = pixabay_video_to_candidate(hit, request.query))
            candidates.push_back(std::move(*candidate));
    return candidates;
}

}  // namespace qb::assets
