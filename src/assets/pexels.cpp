// Pexels: stock photographs and clips under the Pexels licence, searched with the user's own
// key. Photos are asked of the image service as compressed renditions of at most 2160 pixels;
// clips come as one MP4 rendition chosen by size.
#include <fmt/format.h>

#include "assets/assets.hpp"
#include "assets/picture_http.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"

namespace qb::assets {

namespace pexels {

// Each entry ties a member to its key in the service's JSON. Of the renditions offered, only the
// original, which the download address is built on, and the medium one, used as the thumbnail, are
// read.
QB_JSON_RECORD(PhotoSrc) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&PhotoSrc::original>("original"),
        ::qb::json::field<&PhotoSrc::medium>("medium"),
    };
    return {"PhotoSrc", fields};
}

QB_JSON_RECORD(Photo) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Photo::id>("id"),
        ::qb::json::field<&Photo::width>("width"),
        ::qb::json::field<&Photo::height>("height"),
        ::qb::json::field<&Photo::url>("url"),
        ::qb::json::field<&Photo::photographer>("photographer"),
        ::qb::json::field<&Photo::alt>("alt"),
        ::qb::json::field<&Photo::src>("src"),
    };
    return {"Photo", fields};
}

// The list has a default, and the conversion turns an empty list into no candidates, so a search
// without hits is a success rather than a failure.
QB_JSON_RECORD(PhotoResp) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&PhotoResp::photos>("photos").with_default(),
    };
    return {"PhotoResp", fields};
}

QB_JSON_RECORD(User) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&User::name>("name"),
    };
    return {"User", fields};
}

// Size and type may be absent from a rendition. pexels_mp4_files sorts those cases out before
// anything reads the values.
QB_JSON_RECORD(VideoFile) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&VideoFile::width>("width"),
        ::qb::json::field<&VideoFile::height>("height"),
        ::qb::json::field<&VideoFile::link>("link"),
        ::qb::json::field<&VideoFile::file_type>("file_type"),
    };
    return {"VideoFile", fields};
}

QB_JSON_RECORD(Video) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Video::id>("id"),
        ::qb::json::field<&Video::url>("url"),
        ::qb::json::field<&Video::duration>("duration"),
        ::qb::json::field<&Video::image>("image"),
        ::qb::json::field<&Video::user>("user"),
        ::qb::json::field<&Video::video_files>("video_files").with_default(),
    };
    return {"Video", fields};
}

QB_JSON_RECORD(VideoResp) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&VideoResp::videos>("videos").with_default(),
    };
    return {"VideoResp", fields};
}

}  // namespace pexels

namespace {

std::optional<std::string> pexels_licence_url() {
    auto url = http::endpoint_url("pexels_web", "/license/");
    return url ? std::optional<std::string>(*url) : std::nullopt;
}

// Fills what photos and clips have in common; the callers add address, size, title and author. The
// kind "image" is written as "photo" in the identifier, so photo 12 becomes "pexels:photo:12", and
// any other kind is written as "video".
AssetCandidate pexels_candidate(std::string_view kind, std::uint64_t id, std::string_view page,
                                std::string_view query) {
    AssetCandidate c;
    c.id = fmt::format("pexels:{}:{}", kind == "image" ? "photo" : "video", id);
    c.provider = "pexels";
    c.kind = std::string(kind);
    c.source_page = std::string(page);
    c.license = "Pexels License";
    // This stays empty when the endpoint table gives no address, and the candidate is still
    // produced.
    c.license_url = pexels_licence_url();
    c.attribution_required = false;
    c.query = std::string(query);
    return c;
}

// Whole characters are decoded rather than bytes, so white space outside ASCII is recognised too.
// Empty text has nothing visible and gives false.
bool has_visible_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!base::is_white_space(base::next_scalar(text, pos))) return true;
    return false;
}

}  // namespace

QueryParams pexels_params(const ProviderQuery& request) {
    return {
        {"query", request.query},
        {"per_page", std::to_string(std::clamp<std::uint32_t>(request.count, 1, 80))},
        {"orientation", request.portrait ? "portrait" : "landscape"},
        {"size", "medium"},
    };
}

std::vector<AssetCandidate> pexels_items_to_candidates(const pexels::PhotoResp& answer, std::string_view query) {
    std::vector<AssetCandidate> candidates;
    candidates.reserve(answer.photos.size());
    for (const auto& photo : answer.photos) {
        auto c = pexels_candidate("image", photo.id, photo.url, query);
        // The 1 keeps the requested side from becoming zero when the service reports no
        // dimensions.
        std::uint32_t longest = std::max({photo.width, photo.height, std::uint32_t{1}});
        // The photo's own longest side is the ceiling, so a picture smaller than the limit is not
        // requested enlarged.
        std::uint32_t side = std::min(longest, pexels_photo_limit);
        // The image service scales by the side named; a square photo is asked for by width.
        auto size_param = fmt::format("{}={}", photo.width < photo.height ? "h" : "w", side);
        c.url = fmt::format("{}?auto=compress&cs=tinysrgb&{}", photo.src.original, size_param);
        c.thumb_url = photo.src.medium;
        // The stored size has to describe the rendition requested above, not the original. With a
        // limit of 2160, a photo of 4000×6000 is requested with h=2160 and recorded as 1440×2160.
        auto size = fit_longest_side({photo.width, photo.height}, pexels_photo_limit);
        c.width = size.width;
        c.height = size.height;
        // A description made only of white space counts as missing, and the title is then taken
        // from the page address.
        c.title = photo.alt && has_visible_text(*photo.alt) ? photo.alt : title_from_url_slug(photo.url);
        c.author = photo.photographer;
        candidates.push_back(std::move(c));
    }
    return candidates;
}

// The pointers refer into the given video, which must outlive them. A rendition without a type is
// accepted as MP4, but one lacking width or height is left out because the choice is made by size.
std::vector<const pexels::VideoFile*> pexels_mp4_files(const pexels::Video& video) {
    std::vector<const pexels::VideoFile*> files;
    for (const auto& file : video.video_files)
        if ((!file.file_type || *file.file_type == "video/mp4") && file.width && file.height) files.push_back(&file);
    return files;
}

std::optional<AssetCandidate> pexels_video_to_candidate(const pexels::Video& video, std::string_view query) {
    auto files = pexels_mp4_files(video);
    std::vector<RenditionSize> sizes;
    sizes.reserve(files.size());
    // Sizes are pushed in the order of the files, so the index chosen from one list is valid in
    // the other. Reading both dimensions relies on the filter in pexels_mp4_files.
    for (const auto* file : files) sizes.push_back({*file->width, *file->height});
    auto chosen = choose_clip_rendition(sizes);
    // A clip without a usable rendition gives no candidate, and search_pexels leaves it out
    // without failing the search.
    if (!chosen) return std::nullopt;
    auto c = pexels_candidate("video", video.id, video.url, query);
    c.url = files[*chosen]->link;
    c.thumb_url = video.image;
    c.width = sizes[*chosen].width;
    c.height = sizes[*chosen].height;
    c.duration_sec = video.duration;
    c.title = title_from_url_slug(video.url);
    if (video.user) c.author = video.user->name;
    return c;
}

Result<std::vector<AssetCandidate>> search_pexels(std::string_view api_key, const ProviderQuery& request) {
    // The pause comes before the request, so photo and clip searches share one pace under the name
    // "pexels".
    pace_source_requests("pexels", pacing::pexels);
    auto response = TRY(picture_http::send({
        .label = pexels_label,
        .endpoint = "pexels_api",
        .path = request.video ? "/videos/search" : "/v1/search",
        .params = pexels_params(request),
        // The service takes the key alone, without a scheme word.
        .headers = {{"Authorization", std::string(api_key)}},
        .secret = api_key,
    }));
    // This has to come before checked_status, which would report the refusal with its general text
    // instead of the advice to try again.
    if (response.status() == 429) return fail(picture_http::rate_limit_error(pexels_label));
    response = TRY(picture_http::checked_status(std::move(response), pexels_label, api_key));

    // The two searches answer with different records, so the same flag that chose the path must
    // choose the reader.
    if (!request.video) {
        auto answer = TRY(picture_http::read_answer<pexels::PhotoResp>(response, pexels_label, api_key));
        return pexels_items_to_candidates(answer, request.query);
    }
    auto answer = TRY(picture_http::read_answer<pexels::VideoResp>(response, pexels_label, api_key));
    std::vector<AssetCandidate> candidates;
    for (const auto& video : answer.videos)
        if (auto candidate = pexels_video_to_candidate(video, request.query))
            candidates.push_back(std::move(*candidate));
    return candidates;
}

}  // namespace qb::assets
