// The file information of Commons pages, read into archive photos: which files are usable
// photographs, which rendition a scene gets, its preview, title, caption, year, author and
// licence. The answer is walked as a plain document, so one odd page never costs the others.
#include "assets/commons.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "base/text.hpp"

namespace qb::assets {

namespace {

using nlohmann::json;

// The width the request scales renditions to, and the width of a preview.
constexpr std::string_view commons_rendition_width = "1920";
// Held as text because it is only spliced into rendition names such as 500px-Town.jpg and never
// calculated with.
constexpr std::string_view commons_preview_width = "500";
// Files this narrow, or this small, are previews of themselves.
constexpr std::uint64_t commons_own_preview_max_width = 500;
// Inclusive, and enough on its own: a very wide file of 1,400,000 bytes or less still serves as
// its own preview.
constexpr std::uint64_t commons_own_preview_max_bytes = 1'400'000;

// Cut lengths in characters of the texts taken from the metadata.
constexpr std::size_t commons_description_chars = 400;
// Applied to the credit before it is wrapped in "Unknown author (source: ...)". The wrapper adds
// 25 characters, so the result is at most 145 long and its closing bracket survives the author cut
// of 160.
constexpr std::size_t commons_credit_chars = 120;
// Applied last, when the candidate is filled, so the licence check still judges the uncut author.
constexpr std::size_t commons_author_chars = 160;

// Returns a pointer into the given document, valid only while that document lives unchanged.
// Anything but an object yields null, so callers can descend level by level without checking types
// first. A key holding JSON null still gives a pointer.
const json* commons_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Only a JSON string counts; a number or a boolean is treated as absent and not converted.
std::optional<std::string> commons_member_text(const json& object, std::string_view key) {
    const auto* value = commons_member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A non-negative JSON integer; every other value counts as absent.
std::optional<std::uint64_t> commons_member_count(const json& object, std::string_view key) {
    const auto* value = commons_member(object, key);
    if (!value) return std::nullopt;
    // Unsigned values are taken first because those above the signed 64-bit maximum would not
    // survive the signed read below.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// A pixel count that fits the candidate's fields.
std::optional<std::uint32_t> commons_member_pixels(const json& object, std::string_view key) {
    // 4294967295 still passes; 4294967296 becomes absent and is not wrapped round to 0.
    auto value = commons_member_count(object, key);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
std::string commons_replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Without a question mark find gives npos, and substr then returns the whole URL. The result is a
// view, so the argument's text must outlive it.
std::string_view before_query(std::string_view url) { return url.substr(0, url.find('?')); }

// Bytes of the form 10xxxxxx continue a UTF-8 character; they never begin one.
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The same name written twice in a row ("Town MuseumTown Museum"), as some uploads carry it.
std::optional<std::string> doubled_name(std::string_view artist) {
    // Two equal halves need an even number of bytes: "Town MuseumTown Museum" has 22, so bytes 0
    // to 10 are compared with bytes 11 to 21.
    if (artist.size() < 2 || artist.size() % 2 != 0) return std::nullopt;
    auto half = artist.size() / 2;
    // A continuation byte here means the cut would fall inside a character, so the text is left as
    // it stands.
    if (is_utf8_continuation(artist[half])) return std::nullopt;
    if (artist.substr(0, half) != artist.substr(half)) return std::nullopt;
    return std::string(artist.substr(0, half));
}

// The pages in the generator's order; a page without a usable index goes after all others.
std::vector<const json*> pages_in_generator_order(const json& pages) {
    // The pointers refer to elements of the caller's document, which must stay alive and
    // unmodified while the list is in use.
    std::vector<std::pair<std::uint64_t, const json*>> keyed;
    for (const auto& page : pages)
        keyed.emplace_back(commons_member_count(page, "index").value_or(std::numeric_limits<std::uint64_t>::max()),
                           &page);
    // Stability keeps pages with equal keys, above all those without an index, in document order:
    // indexes 3, none, 1 come out as 1, 3, none.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const json*> ordered;
    ordered.reserve(keyed.size());
    for (const auto& [index, page] : keyed) ordered.push_back(page);
    return ordered;
}

// Turns one page into a photo, or into nothing when it cannot be used. Structure and type are
// checked first, then the non-free mark, the file's size and the licence. Only the non-free and
// licence rejections are logged; a page with missing or unsuitable fields is dropped silently.
std::optional<ArchivePhoto> commons_page_photo(const json& page, std::string_view query, const ArchiveLog& log) {
    const auto* infos = commons_member(page, "imageinfo");
    // The emptiness test has to come before front(), which is undefined on an empty array. Only
    // the first entry is read.
    if (!infos || !infos->is_array() || infos->empty() || !infos->front().is_object()) return std::nullopt;
    const auto& info = infos->front();

    auto mime = commons_member_text(info, "mime");
    // SVG is an image type too but holds drawings, not photographs, so it is excluded by name.
    if (!mime || !mime->starts_with("image/") || *mime == "image/svg+xml") return std::nullopt;

    // Static so that the reference below has something lasting to bind to. Without metadata each
    // name then reads as empty text, and the rest needs no special case.
    static const json no_metadata = json::object();
    const auto* found_meta = commons_member(info, "extmetadata");
    const json& meta = found_meta ? *found_meta : no_metadata;
    auto meta_text = [&](std::string_view name) { return commons_meta_text(meta, name); };

    std::string file = commons_member_text(page, "title").value_or("");
    if (file.starts_with("File:")) file.erase(0, 5);

    // A missing NonFree entry reads as empty text and therefore passes.
    if (base::ascii_iequals(meta_text("NonFree"), "true")) {
        if (log) log(fmt::format("{} {}: non-free – rejected", commons_label, file));
        return std::nullopt;
    }

    auto url = commons_member_text(info, "url");
    auto width = commons_member_pixels(info, "width");
    auto height = commons_member_pixels(info, "height");
    // All three are required even when a scaled rendition exists: they are the fallback for it,
    // and they supply the full dimensions recorded at the end.
    if (!url || !width || !height) return std::nullopt;

    // The rendition scaled to 1920 px when Commons made one; a narrower file is its own.
    std::string chosen_url = *url;
    std::uint32_t chosen_width = *width;
    std::uint32_t chosen_height = *height;
    auto thumb_url = commons_member_text(info, "thumburl");
    auto thumb_width = commons_member_pixels(info, "thumbwidth");
    auto thumb_height = commons_member_pixels(info, "thumbheight");
    // The rendition is taken whole or not at all. With one of its fields missing, address, width
    // and height all stay those of the full file, so the size always belongs to the address.
    if (thumb_url && thumb_url->find("/thumb/") != std::string::npos && thumb_width && thumb_height) {
        chosen_url = *thumb_url;
        chosen_width = *thumb_width;
        chosen_height = *thumb_height;
    }

    // Only the last dot ends the name: "Old_Town.v2.jpg" becomes "Old Town.v2". A title without a
    // dot is used entire.
    auto dot = file.rfind('.');
    std::string name = commons_replace_all(dot == std::string::npos ? file : file.substr(0, dot), "_", " ");
    std::string title = meta_text("ObjectName");
    if (title.empty()) title = name;
    auto categories_raw = meta_text("Categories");
    // For the caption, "Ships|Harbours" becomes "Ships. Harbours". The raw form is kept as well
    // because the licence check further down is given that one.
    auto categories = commons_replace_all(categories_raw, "|", ". ");
    auto description = std::string(base::first_scalars(meta_text("ImageDescription"), commons_description_chars));
    auto date = meta_text("DateTimeOriginal");
    // The metadata date has precedence; the file name is consulted only when no year comes out of
    // the date.
    auto year = extract_year(date);
    if (!year) year = extract_year(name);

    auto artist = meta_text("Artist");
    auto credit = std::string(base::first_scalars(meta_text("Credit"), commons_credit_chars));
    std::optional<std::string> author;
    // Order of preference: a doubled artist reduced to one copy, the artist as given, then the
    // credit line marked as a source. With both empty, the author stays unset.
    if (auto once = doubled_name(artist))
        author = std::move(*once);
    else if (!artist.empty())
        author = artist;
    else if (!credit.empty())
        author = fmt::format("Unknown author (source: {})", credit);
    // Attribution is required unless the metadata says "false"; a missing entry keeps it required.
    bool attribution = !base::ascii_iequals(meta_text("AttributionRequired"), "false");
    // The text built from the credit above begins with "Unknown author" and so must not count as a
    // known author in the licence check.
    bool author_known = author && !author->starts_with("Unknown author") && is_known_author(*author);

    auto licence = meta_text("LicenseShortName");
    // A returned note is the reason for rejection; no note means the photo goes on.
    if (auto note = check_commons_pd_scope(licence, categories_raw, date, author_known)) {
        if (log) log(fmt::format("{} {}: {} – rejected", commons_label, file, *note));
        return std::nullopt;
    }

    ArchivePhoto photo;
    auto& c = photo.candidate;
    // The same id form is used in commons_media.cpp, and the searches in commons_pool.cpp
    // recognise duplicates by it.
    c.id = fmt::format("wikimedia:{}", commons_member_count(page, "pageid").value_or(0));
    c.provider = "wikimedia";
    c.kind = "image";
    c.url = chosen_url;
    c.width = chosen_width;
    c.height = chosen_height;
    // Gets the chosen rendition and the full file, because either can be the basis of the preview.
    // The result can be empty, and the category pool later leaves out such candidates.
    c.thumb_url = commons_thumbnail_url(chosen_url, *url, *width, commons_member_count(info, "size"));
    c.title = title;
    if (author) c.author = std::string(base::first_scalars(*author, commons_author_chars));
    c.source_page = commons_member_text(info, "descriptionurl");
    c.license = licence;
    // An empty address leaves the field unset, so readers need not tell an empty string from none.
    if (auto licence_url = meta_text("LicenseUrl"); !licence_url.empty()) c.license_url = std::move(licence_url);
    c.attribution_required = attribution;
    c.query = std::string(query);

    photo.caption = fmt::format("{}. {}. {}. {}", title, name, categories, description);
    photo.year = year;
    // The candidate carries the rendition's size and these two the original's: a 6000 x 4000 file
    // delivered at 1920 x 1280 keeps both pairs.
    photo.full_width = *width;
    photo.full_height = *height;
    return photo;
}

}  // namespace

// Reads the "value" inside the named entry. A missing entry, a missing value and JSON null all
// give empty text. Values that are not strings are written out as JSON first, so a boolean true
// compares equal to "true" just as the string does.
std::string commons_meta_text(const json& extmetadata, std::string_view name) {
    const auto* entry = commons_member(extmetadata, name);
    if (!entry) return {};
    const auto* value = commons_member(*entry, "value");
    if (!value || value->is_null()) return {};
    if (value->is_string()) return decode_html_entities(value->get_ref<const std::string&>());
    return decode_html_entities(value->dump());
}

// Tries three sources in order: the rendition already chosen, the full file when it is narrow or
// small, and last a thumbnail address built from the full file's path. Query strings are cut off
// first, so none ends up inside a file name.
std::optional<std::string> commons_thumbnail_url(std::string_view chosen_url, std::string_view full_url,
                                                 std::uint64_t full_width, std::optional<std::uint64_t> file_size) {
    auto chosen = before_query(chosen_url);
    auto full = before_query(full_url);

    if (chosen.find("/thumb/") != std::string_view::npos) {
        auto px = chosen.rfind("px-");
        if (px != std::string_view::npos) {
            auto slash = chosen.rfind('/', px);
            if (slash != std::string_view::npos)
                return fmt::format("{}{}{}", chosen.substr(0, slash + 1), commons_preview_width, chosen.substr(px));
        }
    }
    // A size of 0 or an unknown size does not count as small; the width alone then decides.
    bool small_file = file_size && *file_size >= 1 && *file_size <= commons_own_preview_max_bytes;
    if (full_width <= commons_own_preview_max_width || small_file) return std::string(full);

    constexpr std::string_view commons_path = "/wikipedia/commons/";
    auto at = full.find(commons_path);
    // The thumbnail layout is known only for this path, so an address elsewhere gets no preview.
    if (at == std::string_view::npos) return std::nullopt;
    auto host = full.substr(0, at);
    auto rest = full.substr(at + commons_path.size());
    // For ".../wikipedia/commons/a/ab/Town.jpg" the rest is "a/ab/Town.jpg" and the file
    // "Town.jpg". A rest without a slash is itself the file.
    auto file = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
    // Lowered only to compare the extension; the address keeps the original letter case, which it
    // depends on.
    auto lower = base::ascii_lower(file);
    // Browsers cannot show TIFF scans: their previews are JPEG renderings of the first page.
    auto preview = lower.ends_with(".tif") || lower.ends_with(".tiff")
                       ? fmt::format("lossy-page1-{}px-{}.jpg", commons_preview_width, file)
                       : fmt::format("{}px-{}", commons_preview_width, file);
    // The example above ends as ".../wikipedia/commons/thumb/a/ab/Town.jpg/500px-Town.jpg".
    return fmt::format("{}{}thumb/{}/{}", host, commons_path, rest, preview);
}

// Combines the fixed part of the request with a generator that names the pages. Format version 2
// matters because it delivers the pages as an array, the only form read_commons_imageinfo accepts.
// Each metadata name that commons_page_photo reads must be in the filter, or it will always look
// absent.
QueryParams commons_imageinfo_params(const QueryParams& generator) {
    QueryParams params = {
        {"action", "query"},
        {"format", "json"},
        {"formatversion", "2"},
        {"prop", "imageinfo"},
        {"iiprop", "url|size|mime|extmetadata"},
        {"iiurlwidth", std::string(commons_rendition_width)},
        {"iiextmetadatafilter",
         "LicenseShortName|LicenseUrl|Artist|Credit|AttributionRequired|ObjectName|ImageDescription|"
         "DateTimeOriginal|Categories|NonFree"},
    };
    params.insert(params.end(), generator.begin(), generator.end());
    return params;
}

// An answer without the expected structure gives an empty list, not an error. Pages that
// commons_page_photo turns down are simply missing from the result.
std::vector<ArchivePhoto> read_commons_imageinfo(const json& answer, std::string_view query, const ArchiveLog& log) {
    std::vector<ArchivePhoto> photos;
    const auto* found_query = commons_member(answer, "query");
    const auto* pages = found_query ? commons_member(*found_query, "pages") : nullptr;
    if (!pages || !pages->is_array()) return photos;
    for (const auto* page : pages_in_generator_order(*pages))
        if (auto photo = commons_page_photo(*page, query, log)) photos.push_back(std::move(*photo));
    return photos;
}

// Only a failed request or an unparsable body is an error here. A refusal by the API comes back
// from commons_request as an ordinary answer, has no pages to read and ends as an empty list.
Result<std::vector<ArchivePhoto>> fetch_commons_imageinfo(const QueryParams& generator, std::string_view query,
                                                          const ArchiveLog& log) {
    auto answer = TRY(commons_request(commons_imageinfo_params(generator)));
    return read_commons_imageinfo(answer, query, log);
}

}  // namespace qb::assets
