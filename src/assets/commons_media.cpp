// Commons as a stock source of the footage search: one generator search for bitmap images or
// videos, the answer read strictly into the MediaWiki records, each file screened and turned
// into a candidate with a display-sized rendition and a 500-pixel preview.
#include "assets/clip_sources.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "assets/assets.hpp"
#include "assets/commons.hpp"
#include "assets/source_fetch.hpp"
#include "base/text.hpp"

namespace qb::assets {

namespace {

// A full video above this many bytes is delivered as a smaller derivative when there is one.
constexpr std::uint64_t commons_video_max_bytes = 157'286'400;  // 150 MiB
// Renditions whose longer side is below this are too small to show.
constexpr std::uint32_t commons_media_min_side = 640;
// A full video with a longer side above this is delivered as its derivative when there is one.
constexpr std::uint32_t commons_video_max_side = 1920;
// Upper bound for the requested number of hits, whatever the caller asks for.
constexpr std::uint32_t gsr_limit_max = 50;
// The answer carries only the metadata named here, so a name newly read in screen_page has to be
// added to this list too.
constexpr std::string_view commons_media_metadata_filter =
    "LicenseShortName|LicenseUrl|Artist|AttributionRequired|ObjectName|NonFree|Copyrighted|Categories|"
    "DateTimeOriginal";

// An address with the pixel size that belongs to it; the helpers below build it only when all
// three are present.
struct Rendition {
    std::string url;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A missing type counts as not a video, so such a page can still pass in an image search but never
// in a video search.
bool counts_as_video(const mediawiki::Info& info) {
    return info.mime && info.mime->size() > 5 && info.mime->starts_with("video/");
}

// An absent entry and an empty one both come back as empty text.
std::string cleaned_meta(const mediawiki::Info& info, std::string_view name) {
    return decode_html_entities(mediawiki::meta_value_text(info.extmetadata, name).value_or(""));
}

// Surrounding blanks and letter case are ignored. An absent entry says nothing, so the result is
// false for every word, which lets both NonFree and AttributionRequired fall back to their usual
// meaning.
bool meta_says(const mediawiki::Info& info, std::string_view name, std::string_view word) {
    auto text = mediawiki::meta_value_text(info.extmetadata, name);
    return text && base::ascii_iequals(base::trim(*text), word);
}

// Finds the first suitable derivative and lets pick_webm_derivative compare it with those after
// it. The result points into the given vector, and is null when none is suitable.
const mediawiki::Derivative* choose_webm(const std::vector<mediawiki::Derivative>& derivatives) {
    for (std::size_t i = 0; i < derivatives.size(); ++i)
        if (is_suitable_webm(derivatives[i]))
            return pick_webm_derivative(std::span(derivatives).subspan(i + 1), &derivatives[i]);
    return nullptr;
}

// The scaled rendition goes before the full file, and each is used only with its address and both
// dimensions present.
std::optional<Rendition> image_rendition(const mediawiki::Info& info) {
    if (info.thumburl && info.thumbwidth && info.thumbheight)
        return Rendition{*info.thumburl, *info.thumbwidth, *info.thumbheight};
    if (info.url && info.width && info.height) return Rendition{*info.url, *info.width, *info.height};
    return std::nullopt;
}

// Nothing with `too_large` set when the video has no version small enough to deliver.
std::optional<Rendition> video_rendition(const mediawiki::Info& info, bool& too_large) {
    const mediawiki::Derivative* webm = choose_webm(info.derivatives);
    // May be called only when a derivative was chosen. Its width and height can be read unchecked
    // because is_suitable_webm demands both.
    auto from_webm = [&] { return Rendition{webm->src, *webm->width, *webm->height}; };
    bool full_usable = info.url && info.width && info.height;
    // An unknown size is not assumed to be small: such a file is passed over in favour of a
    // derivative.
    if (full_usable && info.size && *info.size <= commons_video_max_bytes) {
        // A 3840 x 2160 file of 100 MB gives way to a 1280 x 720 derivative, but is delivered
        // itself when there is none. At 1920 x 1080 the full file is kept in either case.
        if (std::max(*info.width, *info.height) <= commons_video_max_side || !webm)
            return Rendition{*info.url, *info.width, *info.height};
        return from_webm();
    }
    if (webm) return from_webm();
    too_large = true;
    return std::nullopt;
}

// Prefers the thumbnail Commons supplied, then an address derived from the file. Can return
// nothing, which the candidate then carries as a missing preview.
std::optional<std::string> preview_url(const mediawiki::Info& info, bool video) {
    // Only a path part of exactly 1920 pixels is exchanged; a thumbnail of another width keeps its
    // address.
    if (info.thumburl && info.thumburl->find("/thumb/") != std::string::npos)
        return replace_every(*info.thumburl, "/1920px-", "/500px-");
    if (!info.url) return info.thumburl;
    // No preview address is derived for a video from its file name; it has the supplied thumbnail
    // or none.
    if (video) return info.thumburl;
    // An unknown width is passed as 0, which commons_thumbnail_url counts as narrow, so the file
    // then serves as its own preview.
    return commons_thumbnail_url(*info.url, *info.url, info.width.value_or(0), info.size);
}

// Decides on one page and builds its candidate. Non-free files, licence problems and videos too
// large to deliver are logged; pages without file information, of the wrong kind or too small are
// dropped without a line.
std::optional<AssetCandidate> screen_page(const mediawiki::Page& page, const ProviderQuery& query,
                                          const ArchiveLog& log) {
    // The request asks for one of the two lists, depending on the kind searched, so the other is
    // normally empty. The pointer stays valid as long as the page does.
    const mediawiki::Info* info = !page.imageinfo.empty()   ? &page.imageinfo.front()
                                  : !page.videoinfo.empty() ? &page.videoinfo.front()
                                                            : nullptr;
    if (!info) return std::nullopt;
    // Enforces the kind on the answer itself, in addition to the file type filter in the search
    // text.
    if (counts_as_video(*info) != query.video) return std::nullopt;

    // Returns nullopt so that logging and leaving fit in one return statement at each rejection.
    auto reject = [&](std::string_view why) {
        if (log) log(fmt::format("{} {}: {} – rejected", commons_label, page.title, why));
        return std::nullopt;
    };
    if (meta_says(*info, "NonFree", "true")) return reject("non-free file");
    auto licence = cleaned_meta(*info, "LicenseShortName");
    auto artist = cleaned_meta(*info, "Artist");
    auto categories = mediawiki::meta_value_text(info->extmetadata, "Categories").value_or("");
    // The categories are handed over as sent, with their separators, while licence, artist and
    // date are decoded first.
    if (auto note = check_commons_pd_scope(licence, categories, cleaned_meta(*info, "DateTimeOriginal"),
                                           is_known_author(artist)))
        return reject(*note);

    // Tells the two empty outcomes of a video apart: one is worth a log line, the other is merely
    // unusable.
    bool too_large = false;
    auto rendition = query.video ? video_rendition(*info, too_large) : image_rendition(*info);
    if (too_large) return reject("video is too large and has no smaller version");
    // The longer side counts and the bound is inclusive: 640 x 360 passes, 600 x 639 does not.
    if (!rendition || std::max(rendition->width, rendition->height) < commons_media_min_side) return std::nullopt;

    AssetCandidate c;
    c.id = fmt::format("wikimedia:{}", page.pageid);
    c.provider = "wikimedia";
    c.kind = query.video ? "video" : "image";
    c.url = std::move(rendition->url);
    c.thumb_url = preview_url(*info, query.video);
    c.width = rendition->width;
    c.height = rendition->height;
    // A duration of zero or less is treated as unknown and left unset.
    if (query.video && info->duration && *info->duration > 0) c.duration_sec = *info->duration;
    if (auto name = mediawiki::meta_value_text(info->extmetadata, "ObjectName")) {
        c.title = decode_html_entities(*name);
    } else {
        // Strips the prefix as often as it occurs, so "File:File:Town.jpg" becomes "Town.jpg". The
        // file extension stays in the title.
        std::string_view title = page.title;
        while (title.starts_with("File:")) title.remove_prefix(5);
        c.title = std::string(title);
    }
    // Moved only now because the licence check above still needed the text. An empty artist leaves
    // the author unset.
    if (!artist.empty()) c.author = std::move(artist);
    c.source_page = info->descriptionurl;
    c.license = std::move(licence);
    if (auto url = mediawiki::meta_value_text(info->extmetadata, "LicenseUrl"); url && !url->empty())
        c.license_url = std::move(*url);
    c.attribution_required = !meta_says(*info, "AttributionRequired", "false");
    c.query = query.query;
    return c;
}

}  // namespace

// Accepts a derivative by its type or, failing that, by its file ending. The type is matched by
// its beginning, so a codec list after it does no harm. Both dimensions must be known, which lets
// callers read them unchecked.
bool is_suitable_webm(const mediawiki::Derivative& d) {
    bool webm = (d.type && d.type->size() > 9 && d.type->starts_with("video/webm")) ||
                (d.src.size() > 4 && d.src.ends_with(".webm"));
    if (!webm || !d.width || !d.height) return false;
    // Measuring the shorter side treats portrait and landscape alike: 854 x 480 and 1080 x 1920
    // pass, 2560 x 1440 does not.
    auto shorter = std::min(*d.width, *d.height);
    return shorter >= 480 && shorter <= 1080;
}

// Returns the largest suitable derivative by area, starting from the current one, which may be
// null and is not tested itself. On equal areas the later entry wins.
const mediawiki::Derivative* pick_webm_derivative(std::span<const mediawiki::Derivative> rest,
                                                  const mediawiki::Derivative* current) {
    auto area = [](const mediawiki::Derivative& d) {
        // Widened before multiplying, since two 32-bit sides can overflow: 65536 x 65536 would
        // come out as 0. An unknown side makes the area 0.
        return static_cast<std::uint64_t>(d.width.value_or(0)) * d.height.value_or(0);
    };
    for (const auto& d : rest)
        if (is_suitable_webm(d) && (!current || area(d) >= area(*current))) current = &d;
    return current;
}

// Builds one search request for either kind. Videos and images use different modules of the API,
// whose parameters differ by the prefix "vi" or "ii", so the prefix and the "prop" value must
// change together.
QueryParams commons_media_params(const ProviderQuery& query, WikiReads reads) {
    std::string_view prefix = query.video ? "vi" : "ii";
    // A count of 0 asks for 1 hit and a count of 200 for 50.
    auto limit = std::clamp<std::uint32_t>(query.count, 1, gsr_limit_max);
    QueryParams params = {
        {"action", "query"},
        {"format", "json"},
        {"maxlag", "5"},
        {"formatversion", "2"},
        {"generator", "search"},
        {"gsrsearch", fmt::format("{} {}", query.query, query.video ? "filetype:video" : "filetype:bitmap")},
        {"gsrnamespace", "6"},
        {"gsrlimit", std::to_string(limit)},
        {"prop", query.video ? "videoinfo" : "imageinfo"},
        {fmt::format("{}prop", prefix),
         query.video ? "url|size|mime|extmetadata|derivatives" : "url|size|mime|extmetadata"},
        {fmt::format("{}urlwidth", prefix), query.video ? "960" : "1920"},
        {fmt::format("{}extmetadatafilter", prefix), std::string(commons_media_metadata_filter)},
    };
    // With maxlag the server refuses a request while its databases lag. Interactive reads go
    // without it and get their answer even then.
    if (reads == WikiReads::interactive)
        std::erase_if(params, [](const auto& param) { return param.first == "maxlag"; });
    return params;
}

// Calls commons_api_body directly and not commons_request, so these answers neither come from the
// response cache nor enter it.
Result<std::vector<AssetCandidate>> search_commons_media(const ProviderQuery& query, const ArchiveLog& log,
                                                         WikiReads reads) {
    // The client's own limits apply: a video search answer can be slow to arrive.
    auto body = TRY(commons_api_body(commons_media_params(query, reads), std::nullopt));
    // The body is read as a whole: if it cannot be, the entire search fails, unlike the
    // page-by-page reading of read_commons_imageinfo.
    auto answer = mediawiki::read_mediawiki_response(body);
    if (!answer)
        return fail(AppError::other(fmt::format("{}: network error – {}", commons_label, answer.error().text())));

    std::vector<AssetCandidate> found;
    // An answer without a query part means no hits, which is an empty result and not an error.
    if (!answer->query) return found;
    auto& pages = answer->query->pages;
    // Pages without an index go after every indexed one, the largest index included.
    auto order = [](const mediawiki::Page& page) {
        return page.index ? std::uint64_t{*page.index} : std::numeric_limits<std::uint64_t>::max();
    };
    // Restores the search ranking, which the order of pages in the answer does not promise. Pages
    // with equal keys keep their places.
    std::stable_sort(pages.begin(), pages.end(),
                     [&](const mediawiki::Page& a, const mediawiki::Page& b) { return order(a) < order(b); });
    for (const auto& page : pages)
        if (auto candidate = screen_page(page, query, log)) found.push_back(std::move(*candidate));
    return found;
}

}  // namespace qb::assets
