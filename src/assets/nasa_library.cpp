// The space agency's image and video library as a footage source. Photographs come straight
// from the search answer; each video result is examined on a thread of its own (its file list
// and metadata fetched, rights, length and size judged) and cut to a usable segment. The
// addresses an answer names are fetched only over https on the library's own hosts.
#include "assets/clip_sources.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "assets/picture_sources.hpp"
#include "assets/source_fetch.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"

namespace qb::assets {

namespace {

constexpr SourceFetch nasa_search_fetch{"NASA", "nasa", std::chrono::milliseconds(25'000)};
constexpr SourceFetch nasa_file_fetch{"NASA", "nasa", std::chrono::milliseconds(20'000)};
constexpr std::string_view nasa_licence = "Public domain (NASA media usage guidelines)";
constexpr std::string_view nasa_guidelines_path = "/nasa-brand-center/images-and-media/";
// Photographs whose best rendition is smaller than this on the longer side are skipped.
constexpr std::uint32_t nasa_photo_min_side = 800;
// Clips below this on the longer side are refused.
constexpr std::uint32_t nasa_clip_min_side = 640;
constexpr double nasa_clip_min_sec = 3;
constexpr double nasa_clip_max_sec = 1800;
// Video results examined at most (beyond the count wanted, a few spares for refusals).
constexpr std::uint32_t nasa_video_checks_max = 10;
constexpr std::uint32_t nasa_video_spares = 3;
constexpr std::size_t nasa_description_chars = 160;

// Phrases must be written in lower case here, because they are searched for in lowercased text.
constexpr std::array<std::string_view, 8> nasa_rights_phrases = {
    "©",     "copyright",        "courtesy of", "all rights reserved", "used with permission",
    "getty", "associated press", "reuters",
};

// The first element of the item's `data`, or an empty object.
const nlohmann::json& nasa_item_data(const nlohmann::json& item) {
    // Static, because the function returns a reference that has to outlive the call. The other
    // return refers into the item itself, so the item must stay alive while the result is used.
    static const nlohmann::json empty = nlohmann::json::object();
    const auto* data = json_member(item, "data");
    if (!data || !data->is_array() || data->empty()) return empty;
    return data->front();
}

// The search answer's own fields that may carry a rights notice, joined so that one phrase search
// covers them all.
std::string nasa_rights_text(const nlohmann::json& data) {
    return fmt::format("{} {} {}", json_member_text_or_empty(data, "description"),
                       json_member_text_or_empty(data, "photographer"),
                       json_member_text_or_empty(data, "secondary_creator"));
}

// A non-negative JSON integer taken modulo 2^32; nothing for every other value.
std::optional<std::uint32_t> nasa_pixels(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    // Reached by non-negative numbers that the JSON value holds as signed; negative ones fall
    // through to nothing.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// The whole text must be a number: "12.5" is read, "12.5s" is refused.
std::optional<double> nasa_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string nasa_guidelines_url() { return http::endpoint_url("nasa_web", nasa_guidelines_path).value_or(""); }

// Fills what photographs and videos have in common. The caller still has to set the address, size,
// title and author.
AssetCandidate nasa_candidate(std::string_view kind, std::string_view nasa_id, std::string_view query) {
    AssetCandidate c;
    c.id = fmt::format("nasa:{}:{}", kind, nasa_id);
    c.provider = "nasa";
    c.kind = std::string(kind);
    c.source_page = nasa_details_url(nasa_id);
    c.license = std::string(nasa_licence);
    c.license_url = nasa_guidelines_url();
    c.attribution_required = false;
    c.query = std::string(query);
    return c;
}

// Gives nothing for an item without an id, with a third-party notice or without a usable copy;
// only the notice is logged.
std::optional<AssetCandidate> nasa_photo(const nlohmann::json& item, std::string_view query, const ArchiveLog& log) {
    const auto& data = nasa_item_data(item);
    auto nasa_id = json_member_text(data, "nasa_id");
    if (!nasa_id) return std::nullopt;
    if (has_third_party_notice(nasa_rights_text(data))) {
        if (log) log(fmt::format("NASA {}: contains third-party copyright – rejected", *nasa_id));
        return std::nullopt;
    }
    const auto* links = json_member(item, "links");
    if (!links || !links->is_array()) return std::nullopt;
    auto best = choose_nasa_photo_copy(nasa_photo_copies(*links));
    // A side of 0 means an original of unknown size, which is let through; a known side of 640,
    // for example, is refused.
    if (!best || (best->side != 0 && best->side < nasa_photo_min_side)) return std::nullopt;

    auto c = nasa_candidate("image", *nasa_id, query);
    c.url = normalize_nasa_href(best->href);
    for (const auto& link : *links) {
        // An absent `rel` compares unequal to "preview", so such links are passed over without a
        // separate test. The first preview link ends the search even when it has no address.
        if (json_member_text(link, "rel") != "preview") continue;
        if (auto href = json_member_text(link, "href")) c.thumb_url = normalize_nasa_href(*href);
        break;
    }
    c.width = best->width;
    c.height = best->height;
    c.title = json_member_text(data, "title");
    if (auto creator = json_member_text(data, "secondary_creator"))
        c.author = fmt::format("NASA – {}", *creator);
    else if (auto photographer = json_member_text(data, "photographer"))
        c.author = fmt::format("NASA – {}", *photographer);
    else
        c.author = "NASA";
    return c;
}

// Rounds to the nearest pixel. The clamp comes before the cast because converting a double outside
// the target's range is undefined behaviour.
std::uint32_t nasa_scaled(std::uint32_t side, double factor) {
    auto scaled = std::round(side * factor);
    return static_cast<std::uint32_t>(std::clamp(scaled, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

// The result points into `files`, so the vector must not change while the pointer is in use; null
// means no file has that ending.
const std::string* nasa_first_ending(const std::vector<std::string>& files, std::string_view end) {
    for (const auto& file : files)
        if (file.ends_with(end)) return &file;
    return nullptr;
}

// Keeps the order of the answer and stops once enough photographs are found, so later items are
// neither judged nor logged.
std::vector<AssetCandidate> nasa_photos(const nlohmann::json& items, const ProviderQuery& query,
                                        const ArchiveLog& log) {
    std::vector<AssetCandidate> found;
    for (const auto& item : items) {
        auto photo = nasa_photo(item, query.query, log);
        if (!photo) continue;
        found.push_back(std::move(*photo));
        if (found.size() >= query.count) break;
    }
    return found;
}

// Examines the first few results in parallel, one thread each, then gathers the accepted ones in
// the order of the answer, whichever thread finished first.
std::vector<AssetCandidate> nasa_videos(const nlohmann::json& items, const ProviderQuery& query,
                                        const ArchiveLog& log) {
    // A count of 4 examines 7 results, a count of 20 examines 10 + 3 = 13, and a count of 0
    // examines 4.
    std::size_t examined =
        query.count == 0 ? nasa_video_spares + 1 : std::min(query.count, nasa_video_checks_max) + nasa_video_spares;
    examined = std::min(examined, items.size());
    // Sized before the threads start and not resized while they run: each thread writes only its
    // own slot, so no lock is needed. A slot holds either a candidate or the reason for refusal.
    std::vector<NasaCheck> checks(examined, NasaCheck(std::string("thread error")));
    {
        // The destructor of jthread joins, so the end of this block waits for every worker.
        // Reading `checks` before that point would race with the threads.
        std::vector<std::jthread> workers;
        workers.reserve(examined);
        // The index and the job are captured by value: `i` changes with the next turn, and the
        // current job has to be read on the launching thread.
        for (std::size_t i = 0; i < examined; ++i)
            workers.emplace_back([&, i, job = jobs::current_job()] {
                // The job's cancel reaches the asset's requests on this thread too.
                jobs::CurrentJobScope scope(job);
                // An exception that left the thread's function would terminate the whole process,
                // so it becomes a refusal of this one result.
                try {
                    checks[i] = check_nasa_asset(query.query, items[i]);
                } catch (...) {
                    checks[i] = std::string("thread error");
                }
            });
    }
    std::vector<AssetCandidate> found;
    for (std::size_t i = 0; i < examined; ++i) {
        if (auto* candidate = std::get_if<AssetCandidate>(&checks[i])) {
            found.push_back(std::move(*candidate));
            continue;
        }
        // The id is read again from the item because a refusal carries only its reason; "?" stands
        // in when the item has none.
        auto nasa_id = json_member_text(nasa_item_data(items[i]), "nasa_id").value_or("?");
        if (log) log(fmt::format("NASA video {}: {}", nasa_id, std::get<std::string>(checks[i])));
    }
    // The spares may have passed as well, so the surplus is cut from the end and the earliest
    // results of the answer stay.
    if (found.size() > query.count) found.resize(query.count);
    return found;
}

}  // namespace

// Judges a copy by the end of its file name, with path and extension removed: "a/b~medium.jpg"
// becomes "b~medium" and gives 1280. A 0 stands for the original, whose size the name does not
// tell; other endings give nothing.
std::optional<std::uint32_t> nasa_named_copy_side(std::string_view href) {
    auto name = href.substr(href.rfind('/') == std::string_view::npos ? 0 : href.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    if (name.ends_with("~orig")) return 0;
    if (name.ends_with("~large")) return nasa_large_side;
    if (name.ends_with("~medium")) return 1280;
    return std::nullopt;
}

// Works in two passes: the first collects the links that state a size or have a known name ending,
// the second gives the named ones a size. The second has to wait, since the largest sized link may
// come last.
std::vector<NasaPhotoCopy> nasa_photo_copies(const nlohmann::json& links) {
    std::vector<NasaPhotoCopy> copies;
    if (!links.is_array()) return copies;
    // The largest link with a size stands for the original: its shape is every copy's, and no
    // copy is larger.
    std::optional<RenditionSize> original;
    for (const auto& link : links) {
        if (json_member_text(link, "render") != "image") continue;
        if (auto sized = parse_nasa_link(link)) {
            copies.push_back({sized->href, sized->width, sized->height, std::max(sized->width, sized->height), true,
                              sized->rel == "canonical"});
            if (!original || std::max(sized->width, sized->height) > std::max(original->width, original->height))
                original = RenditionSize{sized->width, sized->height};
            continue;
        }
        auto href = json_member_text(link, "href");
        auto side = href ? nasa_named_copy_side(*href) : std::nullopt;
        if (!side) continue;
        // Width and height stay 0 until the second pass; if no link states a size, they remain 0
        // in the result.
        copies.push_back({std::move(*href), 0, 0, *side, false, json_member_text(link, "rel") == "canonical"});
    }
    if (original)
        for (auto& copy : copies) {
            if (copy.sized) continue;
            auto longest = std::max(original->width, original->height);
            // With an original of 4000×3000 a "~medium" copy keeps 1280 and an "~orig" copy gets
            // 4000; with one of 1000×750 the "~medium" copy is lowered to 1000.
            copy.side = copy.side == 0 ? longest : std::min(copy.side, longest);
            auto fitted = fit_longest_side(*original, copy.side);
            copy.width = fitted.width;
            copy.height = fitted.height;
        }
    return copies;
}

// Tries three groups in turn: copies within nasa_large_side, then larger ones, then those of
// unknown size. An empty list gives nothing.
std::optional<NasaPhotoCopy> choose_nasa_photo_copy(const std::vector<NasaPhotoCopy>& copies) {
    // Known to fit: the largest side, then a measured copy before a named one, the canonical one
    // before the others, and the later of two equal ones.
    auto fit_rank = [](const NasaPhotoCopy& copy) { return std::tuple(copy.side, copy.sized, copy.canonical); };
    const NasaPhotoCopy* best = nullptr;
    for (const auto& copy : copies)
        if (copy.side != 0 && copy.side <= nasa_large_side && (!best || fit_rank(copy) >= fit_rank(*best)))
            best = &copy;
    if (best) return *best;
    // Nothing known to fit: the smallest copy known to be larger, else an original of unknown size.
    for (const auto& copy : copies)
        if (copy.side != 0 && (!best || copy.side < best->side)) best = &copy;
    if (best) return *best;
    // Only copies with side 0 can be left here, as any other would have been chosen above. The
    // first one is taken unless a canonical one follows; among several canonical ones the last
    // wins.
    for (const auto& copy : copies)
        if (!best || copy.canonical) best = &copy;
    if (best) return *best;
    return std::nullopt;
}

// All of address, width and height are required; nasa_photo_copies falls back to the file name
// when this gives nothing.
std::optional<NasaLink> parse_nasa_link(const nlohmann::json& link) {
    auto href = json_member_text(link, "href");
    auto width = nasa_pixels(json_member(link, "width"));
    auto height = nasa_pixels(json_member(link, "height"));
    if (!href || !width || !height) return std::nullopt;
    return NasaLink{std::move(*href), *width, *height, json_member_text(link, "rel").value_or("")};
}

bool has_third_party_notice(std::string_view text) {
    auto lower = base::to_lower(text);
    return std::any_of(nasa_rights_phrases.begin(), nasa_rights_phrases.end(),
                       [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

// Accepts a JSON number, a decimal text with or without a trailing " s", and colon-separated text.
// "12.5 s" gives 12.5.
std::optional<double> parse_nasa_duration(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    std::string_view text = base::trim(value.get_ref<const std::string&>());
    while (text.ends_with(" s")) text.remove_suffix(2);
    text = base::trim(text);
    if (text.find(':') == std::string_view::npos) return nasa_decimal(text);
    double total = 0;
    std::size_t start = 0;
    while (true) {
        auto colon = text.find(':', start);
        // For the last piece the length is npos, which makes substr take the rest of the text. An
        // empty piece, as in "1::30", is no number and fails the whole value.
        auto piece =
            nasa_decimal(base::trim(text.substr(start, colon == std::string_view::npos ? colon : colon - start)));
        if (!piece) return std::nullopt;
        // Each colon moves the sum up by a factor of 60: "0:01:30" goes 0, 1, then 1 * 60 + 30 =
        // 90 seconds.
        total = total * 60 + *piece;
        if (colon == std::string_view::npos) return total;
        start = colon + 1;
    }
}

std::string normalize_nasa_href(std::string_view href) {
    std::string out(href);
    if (auto at = out.find("http://"); at != std::string::npos) out.replace(at, 7, "https://");
    return replace_every(std::move(out), " ", "%20");
}

// The id is percent-encoded because it becomes part of a path. The result is empty when the
// endpoint has no address.
std::string nasa_details_url(std::string_view nasa_id) {
    return http::endpoint_url("nasa_images_web", fmt::format("/details/{}", percent_encode_unreserved(nasa_id)))
        .value_or("");
}

// Compares the host and the effective port with those of the two configured endpoints; an endpoint
// without an address is passed over.
bool is_nasa_answer_address(std::string_view url) {
    auto parsed = http::parse_url(url);
    if (!parsed || parsed->scheme != "https") return false;
    for (std::string_view key : {"nasa_images_api", "nasa_images_assets"}) {
        auto base = http::endpoint_url(key);
        if (!base) continue;
        auto host = http::parse_url(*base);
        if (host && host->host == parsed->host && host->effective_port() == parsed->effective_port()) return true;
    }
    return false;
}

// Normalizes the address itself, so callers may pass it as the answer gave it. It does not test
// the host: callers do that first, on the same normalized form.
Result<nlohmann::json> nasa_get_json(std::string_view url) {
    return source_get_json(nasa_file_fetch, normalize_nasa_href(url));
}

// Returns a finished candidate or a text saying why the result was refused. The tests that need
// only the search answer come first, so a refused item costs no request; the file list and then
// the metadata are fetched after them.
NasaCheck check_nasa_asset(std::string_view query, const nlohmann::json& item) {
    const auto& data = nasa_item_data(item);
    auto nasa_id = json_member_text(data, "nasa_id");
    if (!nasa_id) return std::string("missing id");
    if (has_third_party_notice(nasa_rights_text(data))) return std::string("contains third-party copyright");
    auto href = json_member_text(item, "href");
    // The answer names the file list; it is fetched only from the library's own hosts.
    if (!href || !is_nasa_answer_address(normalize_nasa_href(*href))) return std::string("missing file list");
    auto manifest = nasa_get_json(*href);
    if (!manifest) return manifest.error().display();

    // Entries elsewhere than on the library's hosts are passed over, as if they were not listed.
    std::vector<std::string> files;
    if (manifest->is_array())
        for (const auto& entry : *manifest)
            if (entry.is_string() && is_nasa_answer_address(normalize_nasa_href(entry.get_ref<const std::string&>())))
                files.push_back(normalize_nasa_href(entry.get_ref<const std::string&>()));

    // A file list that is not an array leaves `files` empty and so ends here as well.
    const auto* metadata_url = nasa_first_ending(files, "/metadata.json");
    if (!metadata_url) return std::string("missing metadata");
    auto metadata = nasa_get_json(*metadata_url);
    if (!metadata) return metadata.error().display();

    // A second rights test, on the notices recorded in the file's metadata, which the description
    // in the search answer need not repeat.
    auto rights = fmt::format("{} {} {}", json_member_text_or_empty(*metadata, "XMP:Rights"),
                              json_member_text_or_empty(*metadata, "XMP:UsageTerms"),
                              json_member_text_or_empty(*metadata, "IPTC:CopyrightNotice"));
    if (has_third_party_notice(rights)) return std::string("metadata list third-party copyright");

    // A missing size counts as 0, so a clip with neither side stated is refused below as low
    // resolution.
    auto w = nasa_pixels(json_member(*metadata, "QuickTime:ImageWidth")).value_or(0);
    auto h = nasa_pixels(json_member(*metadata, "QuickTime:ImageHeight")).value_or(0);
    std::optional<double> duration;
    if (const auto* value = json_member(*metadata, "QuickTime:Duration")) duration = parse_nasa_duration(*value);
    // The track's duration is used when the main one is absent and also when it cannot be read.
    if (!duration)
        if (const auto* value = json_member(*metadata, "QuickTime:TrackDuration"))
            duration = parse_nasa_duration(*value);
    if (!duration) return std::string("unknown duration");
    double d = *duration;
    // Both limits are inclusive: exactly 3 seconds and exactly 1800 seconds pass.
    if (d < nasa_clip_min_sec) return std::string("too short");
    if (d > nasa_clip_max_sec) return std::string("too long (over 30 min)");
    auto longer = std::max(w, h);
    // Besides refusing small clips, this keeps `longer` above zero for the division that follows.
    if (longer < nasa_clip_min_side) return fmt::format("low resolution {}×{}", w, h);

    const std::string* rendition = nullptr;
    std::uint32_t width = w;
    std::uint32_t height = h;
    double target = 0;
    // Prefers the large rendition, then the medium one; the original is considered only when
    // neither is listed. `target` is the longer side assumed for the rendition.
    if ((rendition = nasa_first_ending(files, "~large.mp4")))
        target = 1920;
    else if ((rendition = nasa_first_ending(files, "~medium.mp4")))
        target = 1280;
    if (rendition) {
        // Never scaled up: a clip smaller than the rendition's side keeps its own size.
        double factor = std::min(target / longer, 1.0);
        // A 3840×2160 source with the large rendition has a factor of 0.5 and gives 1920×1080; a
        // 1280×720 source has a factor of 1 and stays as it is.
        width = nasa_scaled(w, factor);
        height = nasa_scaled(h, factor);
    } else if ((rendition = nasa_first_ending(files, "~orig.mp4")); !rendition || longer > 1920) {
        // Reached when there is no original either, or when it is longer than 1920 on its longer
        // side. A smaller original is used with the measured size.
        return std::string("no suitable video version");
    }

    const std::string* preview = nullptr;
    // Tries the numbered pictures from 5 down to 1 before the plain medium one and the thumbnail.
    // With none of them the candidate simply gets no preview.
    for (int n = 5; n >= 1 && !preview; --n) preview = nasa_first_ending(files, fmt::format("~medium_{}.jpg", n));
    if (!preview) preview = nasa_first_ending(files, "~medium.jpg");
    if (!preview) preview = nasa_first_ending(files, "~thumb.jpg");

    auto c = nasa_candidate("video", *nasa_id, query);
    std::string note;
    if (d > 25) {
        // A clip of 60 seconds starts at floor(18) = 18 and runs for min(15, 41) = 15 seconds.
        // Above 25 seconds the length always works out at 15, since at least 0.7 * d - 1 seconds
        // remain after the start.
        double start = std::floor(std::max(0.3 * d, 5.0));
        double length = std::min(15.0, std::max(4.0, d - start - 1));
        c.url = with_time_fragment(*rendition, start, length);
        note = fmt::format(" (segment from {:.0f} s)", start);
        c.duration_sec = length;
    } else if (d > 10) {
        // Skips the first 4 seconds and stops half a second before the end: a 20-second clip runs
        // from 4 for 15.5 seconds.
        c.url = with_time_fragment(*rendition, 4, d - 4.5);
        c.duration_sec = d - 4.5;
    } else {
        // Clips of up to 10 seconds are used whole, without a time fragment.
        c.url = *rendition;
        c.duration_sec = d;
    }
    if (preview) c.thumb_url = *preview;
    c.width = width;
    c.height = height;
    // The segment note and the description are only added to an existing title; without one the
    // candidate has no title and the note is dropped.
    if (auto title = json_member_text(data, "title")) {
        std::string full = *title + note;
        if (auto description = json_member_text(data, "description"); description && !description->empty())
            full += fmt::format(" – {}", base::first_scalars(*description, nasa_description_chars));
        c.title = std::move(full);
    }
    // Unlike for photographs, the photographer is not consulted, and an empty creator gives plain
    // "NASA".
    auto creator = json_member_text(data, "secondary_creator");
    c.author = creator && !creator->empty() ? fmt::format("NASA – {}", *creator) : std::string("NASA");
    return c;
}

// Waits for the source's turn, asks for one page of results and hands it to the photograph or the
// video path.
Result<std::vector<AssetCandidate>> search_nasa_library(const ProviderQuery& query, const ArchiveLog& log) {
    pace_source_requests("nasa", pacing::nasa);
    // Asks for twice the count, since some results will be refused: 2 gives 6, 10 gives 20, 40
    // gives 60. Widening to 64 bits first keeps the doubling from overflowing.
    auto page_size = std::clamp<std::uint64_t>(std::uint64_t{query.count} * 2, 6, 60);
    auto url = TRY(http::endpoint_url("nasa_images_api", "/search"));
    auto answer = TRY(source_get_json(nasa_search_fetch, url,
                                      {{"q", query.query},
                                       {"media_type", query.video ? "video" : "image"},
                                       {"page_size", std::to_string(page_size)}}));
    const auto* collection = json_member(answer, "collection");
    const auto* items = collection ? json_member(*collection, "items") : nullptr;
    // An answer without a list of items counts as no results, not as an error.
    if (!items || !items->is_array()) return std::vector<AssetCandidate>{};
    return query.video ? nasa_videos(*items, query, log) : nasa_photos(*items, query, log);
}

}  // namespace qb::assets
