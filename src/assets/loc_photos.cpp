// The Library of Congress as an archive source: its photo search, kept to results whose rights
// advisory (else, without one, whose rights statement) says they are free to use, each taken at
// the largest rendition its image server publishes. The site guards itself with bot challenges;
// the source then pauses instead of pressing on.
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "assets/picture_http.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"

namespace qb::assets {

namespace {

// Turns a search query into photo records ready for the licence gate. A search first respects the
// shared cooldown and the request pacing, then checks the response for a challenge before it reads
// the body. Each result must have an identity, acceptable rights and an https rendition, or it is
// dropped without ending the search. The size fragments of the renditions then decide which
// address is used and which dimensions are reported. A refusal by the host starts the cooldown and
// gives an empty list, while other request or parsing failures are returned as errors.
constexpr std::chrono::milliseconds loc_request_limit{25'000};
// The cooldown key the archive search and this source share.
constexpr std::string_view loc_cooldown_key = "loc";
// The long side asked of the image server for the picture and for its preview.
constexpr std::uint32_t loc_picture_side = 2560;
constexpr std::uint32_t loc_preview_side = 500;
// Without a sizable address, the preview is the smallest rendition at least this large.
constexpr std::uint32_t loc_min_preview_side = 300;
constexpr std::size_t loc_rights_excerpt_chars = 80;

// The pointer refers into `object` and is valid only while that value lives unchanged. Null stands
// for a missing key as well as for a value that is not a string.
const std::string* loc_string(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A string gives itself, an array its string elements; anything else nothing.
void append_strings(const nlohmann::json& object, std::string_view key, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (it->is_string()) {
        out.push_back(it->get<std::string>());
    } else if (it->is_array()) {
        for (const auto& element : *it)
            if (element.is_string()) out.push_back(element.get<std::string>());
    }
}

std::vector<std::string> loc_strings(const nlohmann::json& object, std::string_view key) {
    std::vector<std::string> out;
    append_strings(object, key, out);
    return out;
}

std::string replace_first(std::string text, std::string_view what, std::string_view with) {
    if (auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// An unsigned 32-bit number with an optional leading "+"; 0 for anything else.
std::uint32_t fragment_number(std::string_view text) {
    // std::from_chars accepts no leading plus sign, so it is taken off first.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "640px", and a number too large for 32 bits sets
    // the error; both count as an unknown size of 0.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

// Follows the same whole-text rule as fragment_number, but reports failure as nullopt, which keeps
// it apart from a real 0.
std::optional<double> loc_percentage(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The negated comparison also catches NaN. Converting NaN or a value beyond the 32-bit range to an
// integer is undefined, so both ends are settled before the cast.
std::uint32_t clamp_pixels(double value) {
    if (!(value > 0)) return 0;
    constexpr double top = std::numeric_limits<std::uint32_t>::max();
    return value >= top ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(value);
}

// The width is widened before the multiplication: 70000 x 70000 is 4.9 billion, more than 32 bits
// can hold.
std::uint64_t area_of(const LocRendition& r) { return static_cast<std::uint64_t>(r.width) * r.height; }

// Trailing slashes go first, since otherwise the last segment would be empty; an identity ending
// in "item/123/" becomes "loc:123".
std::string loc_item_id(std::string_view identity) {
    while (identity.ends_with('/')) identity.remove_suffix(1);
    auto slash = identity.rfind('/');
    return fmt::format("loc:{}", slash == std::string_view::npos ? identity : identity.substr(slash + 1));
}

// A challenge page stands in for the answer: the marker header of the site's bot shield, or an
// HTML page where JSON was asked for. Only a header made of visible ASCII is read.
bool is_challenge_answer(const http::Response& response) {
    if (response.header("cf-mitigated")) return true;
    auto type = response.header("content-type");
    if (!type) return false;
    for (unsigned char c : *type)
        if (!((c >= 0x20 && c < 0x7f) || c == '\t')) return false;
    return type->find("text/html") != std::string_view::npos;
}

// An endpoint that cannot be resolved leaves the licence link empty instead of costing the photo.
std::string loc_legal_url() {
    auto url = http::endpoint_url("loc_web", "/legal/");
    return url ? *url : std::string();
}

// Gives nullopt for a result that cannot be used. Rights are judged before the renditions, so a
// rights refusal is logged even when the result has no picture; the other refusals are silent.
std::optional<ArchivePhoto> loc_result_photo(const nlohmann::json& result, std::string_view query,
                                             const ArchiveLog& log) {
    const std::string* identity = loc_string(result, "id");
    if (!identity) identity = loc_string(result, "url");
    if (!identity) return std::nullopt;
    // Only a boolean true excludes the result here. A missing flag or one of another type leaves
    // the decision to the rights text.
    if (auto restricted = result.find("access_restricted");
        restricted != result.end() && restricted->is_boolean() && restricted->get<bool>())
        return std::nullopt;

    const std::string* raw_title = loc_string(result, "title");
    std::string title(raw_title ? base::trim(*raw_title) : std::string_view());

    std::vector<std::string> rights;
    // Stands in for a missing "item" so that the lookups below need no separate case. It must
    // outlive the reference `item`, which may be bound to it.
    const nlohmann::json empty = nlohmann::json::object();
    auto item_it = result.find("item");
    const nlohmann::json& item = item_it != result.end() && item_it->is_object() ? *item_it : empty;
    append_strings(result, "rights_advisory", rights);
    append_strings(item, "rights_advisory", rights);
    // The rights advisory is the library's verdict on the item. The free-text rights statement
    // beside it is often the collection's general notice, which speaks of copyright and
    // permissions for every item alike; it is read only where no advisory is given.
    if (rights.empty()) {
        append_strings(result, "rights", rights);
        append_strings(item, "rights", rights);
    }
    // All strings are judged as one text, so a refusing word in one of them outweighs a free
    // phrase in another.
    auto statement = fmt::format("{}", fmt::join(rights, " "));
    auto licence = loc_rights_licence(statement);
    if (!licence) {
        if (log)
            log(fmt::format("LoC {}: rights '{}' – not usable", *identity,
                            base::first_scalars(statement, loc_rights_excerpt_chars)));
        return std::nullopt;
    }

    std::vector<LocRendition> renditions;
    for (const auto& entry : loc_strings(result, "image_url"))
        if (auto rendition = loc_rendition(entry)) renditions.push_back(std::move(*rendition));
    if (renditions.empty()) return std::nullopt;
    // The largest area wins and, through the >= below, the later entry among equals. When no entry
    // carries a size, every area is 0 and the last one is taken.
    const LocRendition* chosen = &renditions.front();
    for (const auto& r : renditions)
        if (area_of(r) >= area_of(*chosen)) chosen = &r;

    // A "pct:" size says which share of the full picture this rendition is.
    RenditionSize full{chosen->width, chosen->height};
    // A rendition of 600 x 400 at "pct:25" gives a full size of 2400 x 1600. Without a readable
    // percentage above 0, the rendition's own size stands as the full size.
    if (auto at = chosen->address.find("/pct:"); at != std::string::npos) {
        std::string_view rest = std::string_view(chosen->address).substr(at + 5);
        rest = rest.substr(0, rest.find('/'));
        if (auto p = loc_percentage(rest); p && *p > 0)
            full = {clamp_pixels(std::round(chosen->width * 100.0 / *p)),
                    clamp_pixels(std::round(chosen->height * 100.0 / *p))};
    }

    ArchivePhoto photo;
    auto& c = photo.candidate;
    c.id = loc_item_id(*identity);
    c.provider = "loc";
    c.kind = "image";
    // The same address serves picture and preview when its size part can be replaced. Otherwise
    // the chosen rendition is used as it is, and the preview must come from the published list.
    if (auto sized = sized_image_url(chosen->address, loc_picture_side)) {
        c.url = std::move(*sized);
        // The 1 in the list prevents a division by zero when the size is unknown. A full size of
        // 5120 x 3840 gives a factor of 0.5 and so 2560 x 1920; the cap of 1.0 keeps smaller
        // pictures from being reported larger than they are.
        double longest = std::max({full.width, full.height, std::uint32_t{1}});
        double factor = std::min(loc_picture_side / longest, 1.0);
        c.width = clamp_pixels(std::trunc(full.width * factor));
        c.height = clamp_pixels(std::trunc(full.height * factor));
        c.thumb_url = sized_image_url(chosen->address, loc_preview_side);
    } else {
        c.url = chosen->address;
        c.width = chosen->width;
        c.height = chosen->height;
        // Renditions without a size count as 0 and never qualify. If none reaches the minimum, the
        // preview address stays unset.
        const LocRendition* preview = nullptr;
        for (const auto& r : renditions)
            if (std::max(r.width, r.height) >= loc_min_preview_side && (!preview || area_of(r) < area_of(*preview)))
                preview = &r;
        if (preview) c.thumb_url = preview->address;
    }
    if (!title.empty()) c.title = title;
    auto contributors = loc_strings(result, "contributor");
    c.author = contributors.empty() ? std::string("Library of Congress")
                                    : fmt::format("{} (Library of Congress)", fmt::join(contributors, ", "));
    c.source_page = replace_first(*identity, "http://", "https://");
    c.license = std::move(*licence);
    c.license_url = loc_legal_url();
    c.attribution_required = true;
    c.query = query;

    auto formats = loc_strings(result, "original_format");
    // Removes only entries equal to this whole text; a longer format description that contains it
    // stays in the caption.
    std::erase(formats, "photo, print, drawing");
    photo.caption = fmt::format("{}. {}. {}. {}", title, fmt::join(loc_strings(result, "subject"), ". "),
                                fmt::join(formats, ". "), fmt::join(loc_strings(result, "description"), " "));

    std::string date;
    // A string in "date" takes precedence even if no year can be read from it; "dates" is
    // consulted only when "date" is missing or not a string, and from an array only its first
    // string counts.
    if (const auto* text = loc_string(result, "date")) {
        date = *text;
    } else if (auto dates = result.find("dates"); dates != result.end()) {
        if (dates->is_string()) {
            date = dates->get<std::string>();
        } else if (dates->is_array()) {
            for (const auto& element : *dates)
                if (element.is_string()) {
                    date = element.get<std::string>();
                    break;
                }
        }
    }
    photo.year = extract_year(date);
    // The title is only a fallback, because a year named there may belong to the subject and not
    // to the photograph.
    if (!photo.year) photo.year = extract_year(title);
    photo.full_width = full.width;
    photo.full_height = full.height;
    return photo;
}

}  // namespace

// Splits an entry into its address and the size notes behind "#", so "#h=640&w=480" gives height
// 640 and width 480 in either order. Unknown keys are passed over.
std::optional<LocRendition> loc_rendition(std::string_view entry) {
    auto hash = entry.find('#');
    // Without a hash, the substring is the whole entry. Plain http is raised to https before the
    // scheme test, so both forms pass and anything else is refused.
    auto address = replace_first(std::string(entry.substr(0, hash)), "http://", "https://");
    if (!address.starts_with("https://")) return std::nullopt;
    LocRendition rendition{std::move(address)};
    if (hash == std::string_view::npos) return rendition;
    std::string_view fragment = entry.substr(hash + 1);
    while (true) {
        auto amp = fragment.find('&');
        auto param = fragment.substr(0, amp);
        auto eq = param.find('=');
        auto key = param.substr(0, eq);
        // A parameter without "=" has its whole text as the key and an empty value, which reads as
        // 0.
        auto value = eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1);
        if (key == "w") rendition.width = fragment_number(value);
        if (key == "h") rendition.height = fragment_number(value);
        // The loop has to end before remove_prefix: npos + 1 wraps to 0, nothing would be removed
        // and the last parameter would be read forever.
        if (amp == std::string_view::npos) break;
        fragment.remove_prefix(amp + 1);
    }
    return rendition;
}

// Replaces the size segment after "/full/" and keeps the rest: with n = 500,
// "/full/pct:25/0/default.jpg" becomes "/full/!500,500/0/default.jpg". Nullopt tells the caller
// that the address has no such segment.
std::optional<std::string> sized_image_url(std::string_view address, std::uint32_t n) {
    auto full = address.find("/full/");
    if (full == std::string_view::npos) return std::nullopt;
    // The search starts right behind the six characters of "/full/", so it finds the slash that
    // closes the size segment.
    auto next = address.find('/', full + 6);
    if (next == std::string_view::npos) return std::nullopt;
    return fmt::format("{}/full/!{},{}{}", address.substr(0, full), n, n, address.substr(next));
}

// Refusing phrases are tested before accepting ones, and a statement with neither, including an
// empty one, is refused too. The caller therefore needs a positive phrase to keep a photo.
std::optional<std::string> loc_rights_licence(std::string_view statement) {
    auto lower = base::to_lower(statement);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    // "No renewal in Copyright office" names the office where the copyright lapsed, no claim.
    constexpr std::string_view office = "copyright office";
    // The office name is cut from a copy, because the phrase tests through `has` still need the
    // full statement.
    auto claims = lower;
    for (auto at = claims.find(office); at != std::string::npos; at = claims.find(office))
        claims.erase(at, office.size());
    bool names_copyright = claims.find("copyright") != std::string::npos;
    if (has("not evaluated") || (has("restricted") && !has("no known restrictions")) || has("permission") ||
        (names_copyright && !has("no known copyright")))
        return std::nullopt;
    // The returned labels begin with words that the licence gate lists among its usable prefixes;
    // a change of their start would make the gate refuse these photos.
    if (has("no known restrictions") || has("no known copyright restrictions"))
        return std::string("No known restrictions (Library of Congress)");
    if (has("public domain")) return std::string("Public domain (Library of Congress)");
    return std::nullopt;
}

// The count is held between 4 and 25, so a request for 1 asks for 4 and one for 100 asks for 25.
// The parsed list is not cut afterwards and can be longer than the caller's count.
QueryParams loc_params(std::string_view query, std::uint32_t count) {
    return {
        {"q", std::string(query)},
        {"fo", "json"},
        {"c", std::to_string(std::clamp<std::uint32_t>(count, 4, 25))},
        {"fa", "online-format:image"},
    };
}

// An answer of an unexpected shape gives an empty list, not an error, and a result that is not an
// object is skipped without affecting its neighbours.
std::vector<ArchivePhoto> parse_loc_results(const nlohmann::json& answer, std::string_view query,
                                            const ArchiveLog& log) {
    std::vector<ArchivePhoto> photos;
    if (!answer.is_object()) return photos;
    auto results = answer.find("results");
    if (results == answer.end() || !results->is_array()) return photos;
    for (const auto& result : *results) {
        if (!result.is_object()) continue;
        if (auto photo = loc_result_photo(result, query, log)) photos.push_back(std::move(*photo));
    }
    return photos;
}

// An empty list can mean that nothing usable was found, that the source is paused or that the host
// has just refused; only the log tells the last case apart.
Result<std::vector<ArchivePhoto>> search_loc_photos(std::string_view query, std::uint32_t count,
                                                    const ArchiveLog& log) {
    // Comes before pacing and sending, so a paused source makes no request at all.
    if (http::host_in_cooldown(loc_cooldown_key)) return std::vector<ArchivePhoto>{};
    pace_source_requests("loc", pacing::loc);
    auto response = TRY(picture_http::send({.label = loc_label,
                                            .endpoint = "loc_web",
                                            .path = "/photos/",
                                            .params = loc_params(query, count),
                                            .time_limit = loc_request_limit}));

    // The challenge comes first: the site serves it with 200 as readily as with 403.
    bool challenge = is_challenge_answer(response);
    int status = response.status();
    // Must precede the general status check, so that 403 and 429 start the cooldown and end in an
    // empty list. The next search then stops at the cooldown test.
    if (challenge || status == 403 || status == 429) {
        http::start_host_cooldown(loc_cooldown_key);
        if (log)
            log(fmt::format("Library of Congress: HTTP {}{} – source skipped for now", status,
                            challenge ? " (bot challenge)" : ""));
        return std::vector<ArchivePhoto>{};
    }
    response = TRY(picture_http::checked_status(std::move(response), loc_label, {}));
    auto body = TRY(picture_http::read_body(response, loc_label, {}));
    nlohmann::json answer;
    // The JSON library reports malformed text by throwing; the exception is turned into an error
    // result here so that it does not leave the search.
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(picture_http::network_error(loc_label, e.what(), {}));
    }
    return parse_loc_results(answer, query, log);
}

}  // namespace qb::assets
