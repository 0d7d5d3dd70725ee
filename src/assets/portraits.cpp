// The person portrait search: Wikidata first, the Commons media search after it.
#include "assets/portraits.hpp"

#include <algorithm>
#include <charconv>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "assets/clip_sources.hpp"
#include "assets/person_names.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"

namespace qb::assets {

// Words that mark a picture as something other than a portrait. portrait_text_ok compares them
// with accent-folded text, so they are written without accents. A single word also covers its form
// with an added "s": "map" refuses "maps" but not "mapa", which has its own entry. The array size
// must follow the list: a slot left over would be an empty entry, whose "s" form refuses any text
// with the lone word "s".
const std::array<std::string_view, 41> non_portrait_words = {
    "election", "chart",     "graph",   "diagram",   "map",        "logo",       "flag",     "coat of arms", "emblem",
    "seal",     "signature", "results", "statistic", "population", "prefecture", "district", "location",     "locator",
    "icon",     "symbol",    "plan",    "poster",    "stamp",      "banknote",   "coin",     "grave",        "tomb",
    "monument", "memorial",  "statue",  "station",   "building",   "castle",     "church",   "street",       "bridge",
    "volby",    "graf",      "mapa",    "znak",      "vlajka",
};

namespace {

constexpr std::string_view portrait_label = "Wikimedia";
// The order counts, since search_ids stops at the first language that finds anything. "ru" also
// switches the search text to the Cyrillic form.
constexpr std::array<std::string_view, 3> wikidata_languages = {"en", "cs", "ru"};
constexpr std::size_t entities_per_request = 10;
// For a picture of 1950 a birth in 1938 passes and one in 1939 is refused.
constexpr std::int32_t born_at_least_years_before = 12;
// For a picture of 1950 a death in 1945 passes and one in 1944 is refused.
constexpr std::int32_t died_at_most_years_before = 5;
// Measured on the longer side, in pixels: 200×260 passes, 259×259 does not.
constexpr std::uint64_t shortest_long_side = 260;
constexpr std::uint32_t commons_results_per_query = 10;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns a pointer into `value`, valid only as long as that JSON lives and is unchanged. It is
// null when `value` is no object or lacks the key. A key holding JSON null still gives a pointer,
// so callers test the type as well.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The path mainsnak → datavalue → value of one claim.
const nlohmann::json* claim_value(const nlohmann::json& claim) {
    // A null at one step is passed on to the next. Wikidata statements whose value is unknown or
    // absent carry no "datavalue" and so end as null here.
    const auto* snak = member(claim, "mainsnak");
    const auto* data = snak ? member(*snak, "datavalue") : nullptr;
    return data ? member(*data, "value") : nullptr;
}

// A missing or non-text rank counts as "normal". The view points into the claim and must not
// outlive it.
std::string_view claim_rank(const nlohmann::json& claim) {
    const auto* rank = member(claim, "rank");
    return rank && rank->is_string() ? std::string_view(rank->get_ref<const std::string&>()) : "normal";
}

// The statement of `property` that Wikidata itself holds true: the first preferred one, else
// the first normal one; a deprecated one never (it is kept on record as wrong).
const nlohmann::json* best_claim(const nlohmann::json& claims, std::string_view property) {
    const auto* list = member(claims, property);
    if (!list || !list->is_array()) return nullptr;
    const nlohmann::json* normal = nullptr;
    for (const auto& claim : *list) {
        auto rank = claim_rank(claim);
        if (rank == "preferred") return &claim;
        // The first normal claim is only remembered, because a preferred one may still follow:
        // normal A, deprecated B, preferred C gives C, and without C the result is A.
        if (rank == "normal" && !normal) normal = &claim;
    }
    return normal;
}

// The JSON library keeps unsigned and signed whole numbers apart, so both are accepted here.
// Negative numbers, fractions and numbers written as text give nothing.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// Caps instead of cutting off the high bits: 4294967297 becomes the largest 32-bit value, where a
// plain cast would give 1.
std::uint32_t pixel_side(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

// True when one of the item's "instance of" statements (P31) names human (Q5). The whole list is
// searched, because an item can be an instance of several things.
bool is_human(const nlohmann::json& claims) {
    const auto* list = member(claims, "P31");
    if (!list || !list->is_array()) return false;
    for (const auto& claim : *list) {
        const auto* value = claim_value(claim);
        const auto* id = value ? member(*value, "id") : nullptr;
        if (id && id->is_string() && id->get<std::string>() == "Q5") return true;
    }
    return false;
}

// Refuses on a known date that contradicts the year. A missing birth or death never refuses, and
// without a year everyone passes. The sums run in 64 bits so that an extreme year cannot overflow.
bool lived_at(const nlohmann::json& claims, std::optional<std::int32_t> year) {
    if (!year) return true;
    auto birth = wikidata_claim_year(claims, "P569");
    auto death = wikidata_claim_year(claims, "P570");
    if (birth && *birth > static_cast<std::int64_t>(*year) - born_at_least_years_before) return false;
    if (death && *death < static_cast<std::int64_t>(*year) - died_at_most_years_before) return false;
    return true;
}

// Looks at the best image statement (P18) alone; if its value is not text, no other statement is
// tried.
std::optional<std::string> image_file_name(const nlohmann::json& claims) {
    const auto* claim = best_claim(claims, "P18");
    const auto* value = claim ? claim_value(*claim) : nullptr;
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// How one Wikidata stage ended.
enum class StageEnd { nothing, request_failed };

// One search for one person, in two stages: Wikidata finds the person and the image linked to
// them, and Commons is searched by name if that gives nothing. The forms must not be empty, since
// the first one names the person in the log lines. The log is held by reference and must outlive
// the object.
class PortraitSearch {
public:
    PortraitSearch(std::vector<std::string> forms, std::optional<std::int32_t> year, const PortraitLog& log)
        : forms_(std::move(forms)), year_(year), log_(log) {}

    // The job's cancel is looked at before every request: a cancelled search ends with nothing
    // and says nothing, and the caller's own check then ends the search.
    std::optional<AssetCandidate> run() {
        // A cooling-down Wikidata costs just its own stage. A stage that fails also returns
        // nothing, so the Commons search still gets its turn.
        if (!http::host_in_cooldown("wikidata")) {
            if (auto found = wikidata_stage()) return found;
        }
        // The Wikidata stage returns nothing both when it finds nobody and when it is cancelled,
        // so the two are told apart here.
        if (platform::thread_cancel_requested()) return std::nullopt;
        return commons_stage();
    }

private:
    const std::string& display() const { return forms_.front(); }
    // An empty log function is allowed and keeps the search silent.
    void say(std::string line) const {
        if (log_) log_(line);
    }

    // The item ids of one form: English, Czech, then Russian with the Cyrillic form, stopping at
    // the first language that gives any.
    Result<std::vector<std::string>> search_ids(const std::string& form, const std::string& endpoint) const {
        std::vector<std::string> ids;
        for (auto language : wikidata_languages) {
            // Cancellation travels as an error here, and wikidata_stage sorts it out before it
            // logs errors.
            if (platform::thread_cancel_requested()) return fail(AppError::cancelled());
            std::string text = language == "ru" ? cyrillic_name_form(form) : form;
            Pairs params = {{"action", "wbsearchentities"},
                            {"search", text},
                            {"language", std::string(language)},
                            {"uselang", std::string(language)},
                            {"type", "item"},
                            {"limit", "7"},
                            {"format", "json"}};
            // A failed request ends the lookup of this form at once; the remaining languages are
            // not tried.
            auto answer = TRY(wikimedia_api_json(endpoint, params));
            const auto* hits = member(answer, "search");
            if (hits && hits->is_array())
                for (const auto& hit : *hits) {
                    const auto* id = member(hit, "id");
                    if (!id || !id->is_string()) continue;
                    auto text_id = id->get<std::string>();
                    // A repeated id keeps its first place. The order matters, because the first
                    // suitable item in this list becomes the person.
                    if (std::find(ids.begin(), ids.end(), text_id) == ids.end()) ids.push_back(std::move(text_id));
                }
            if (!ids.empty()) break;
        }
        return ids;
    }

    std::optional<AssetCandidate> wikidata_stage() {
        // Without an endpoint the stage ends quietly and the Commons search takes over.
        auto endpoint = http::endpoint_url("wikidata_api");
        if (!endpoint) return std::nullopt;
        for (const auto& form : forms_) {
            auto ids = search_ids(form, *endpoint);
            // Must come before the error branch: a cancelled search_ids returns an error, which
            // would otherwise be logged as a Wikidata failure.
            if (platform::thread_cancel_requested()) return std::nullopt;
            if (!ids) {
                say(fmt::format("Portrait {}: Wikidata – {}", display(), ids.error().display()));
                return std::nullopt;
            }
            if (ids->empty()) continue;
            // The search asks for 7 hits and stops at the first language that gives ids, so this
            // cut matters only if an answer is longer than requested.
            if (ids->size() > entities_per_request) ids->resize(entities_per_request);

            // All ids go into one request, joined like "Q1|Q2", so that weighing several namesakes
            // costs one round trip.
            Pairs params = {{"action", "wbgetentities"},
                            {"ids", fmt::format("{}", fmt::join(*ids, "|"))},
                            {"props", "claims"},
                            {"format", "json"}};
            auto answer = wikimedia_api_json(*endpoint, params);
            if (platform::thread_cancel_requested()) return std::nullopt;
            if (!answer) {
                say(fmt::format("Portrait {}: Wikidata – {}", display(), answer.error().display()));
                return std::nullopt;
            }
            const auto* entities = member(*answer, "entities");
            std::optional<std::pair<std::string, std::string>> person;
            // Walks the ids in search order, not the entities object, whose keys the JSON library
            // sorts as text ("Q10" before "Q9"). The first human who fits the year and has an
            // image is taken.
            for (const auto& id : *ids) {
                const auto* entity = entities ? member(*entities, id) : nullptr;
                const auto* claims = entity ? member(*entity, "claims") : nullptr;
                if (!claims) continue;
                if (!is_human(*claims) || !lived_at(*claims, year_)) continue;
                auto file = image_file_name(*claims);
                if (!file) continue;
                person.emplace(id, std::move(*file));
                break;
            }
            // Nobody suitable under this form; the next spelling may still find the person.
            if (!person) continue;

            if (platform::thread_cancel_requested()) return std::nullopt;
            auto outcome = file_information(form, person->first, person->second);
            if (auto* found = std::get_if<AssetCandidate>(&outcome)) return std::move(*found);
            // A failed request ends the Wikidata stage. A refused file (StageEnd::nothing) moves
            // on to the next form, not to the next item of this one.
            if (std::get<StageEnd>(outcome) == StageEnd::request_failed) return std::nullopt;
        }
        return std::nullopt;
    }

    std::variant<AssetCandidate, StageEnd> file_information(const std::string& form, const std::string& item,
                                                            const std::string& file_name) {
        // The title below adds "File:" itself, so prefixes already there are removed first;
        // "File:A.jpg" and "A.jpg" both end as "File:A.jpg".
        std::string_view bare = file_name;
        while (bare.starts_with("File:")) bare.remove_prefix(5);
        auto endpoint = http::endpoint_url("wikimedia_commons_api");
        if (!endpoint) return StageEnd::request_failed;
        // The request and accepted_file belong together. Format version 2 delivers the pages as
        // the array expected there, and the width of 960 asks for the scaled rendition preferred
        // there. A field that accepted_file reads through extmetadata_text must also be named in
        // the filter, or it will read as missing.
        Pairs params = {{"action", "query"},
                        {"format", "json"},
                        {"formatversion", "2"},
                        {"titles", fmt::format("File:{}", bare)},
                        {"prop", "imageinfo"},
                        {"iiprop", "url|size|mime|extmetadata"},
                        {"iiurlwidth", "960"},
                        {"iiextmetadatafilter",
                         "LicenseShortName|LicenseUrl|Artist|AttributionRequired|ObjectName|NonFree|Categories|"
                         "DateTimeOriginal"}};
        auto answer = wikimedia_api_json(*endpoint, params);
        if (!answer) {
            say(fmt::format("Portrait {}: Commons – {}", display(), answer.error().display()));
            return StageEnd::request_failed;
        }
        auto candidate = accepted_file(*answer, form, file_name);
        if (!candidate) {
            say(fmt::format("Portrait {}: the Wikidata image ({}) has no free licence / is too small", display(),
                            file_name));
            return StageEnd::nothing;
        }
        say(fmt::format("Portrait {}: Wikidata {} → {} ({})", display(), item, file_name, candidate->license));
        return std::move(*candidate);
    }

    // The candidate of a file information answer, or none when the file is refused.
    static std::optional<AssetCandidate> accepted_file(const nlohmann::json& answer, const std::string& form,
                                                       const std::string& file_name) {
        // One title was asked for, so the first page is the file's. A page without image
        // information, as for a file that does not exist, is refused.
        const auto* query = member(answer, "query");
        const auto* pages = query ? member(*query, "pages") : nullptr;
        if (!pages || !pages->is_array() || pages->empty()) return std::nullopt;
        const auto& page = (*pages)[0];
        const auto* infos = member(page, "imageinfo");
        if (!infos || !infos->is_array() || infos->empty()) return std::nullopt;
        const auto& info = (*infos)[0];

        auto text_or_empty = [&](std::string_view name) { return extmetadata_text(info, name).value_or(""); };
        // Only an explicit "true" refuses here; a missing field leaves the decision to the licence
        // checks below.
        if (base::ascii_iequals(text_or_empty("NonFree"), "true")) return std::nullopt;
        // A result that tests true is a refusal. Missing texts go in as empty strings.
        if (check_commons_pd_scope(text_or_empty("LicenseShortName"), text_or_empty("Categories"),
                                   text_or_empty("DateTimeOriginal"), is_known_author(text_or_empty("Artist"))))
            return std::nullopt;

        const auto* mime = member(info, "mime");
        if (!mime || !mime->is_string()) return std::nullopt;
        const auto& mime_text = mime->get_ref<const std::string&>();
        // Still bitmap pictures are wanted: "image/jpeg" passes, while "image/svg+xml" and
        // "image/gif" are refused.
        if (mime_text.size() < 6 || !mime_text.starts_with("image/") || mime_text.find("svg") != std::string::npos ||
            mime_text.find("gif") != std::string::npos)
            return std::nullopt;

        std::string link;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        const auto* thumb = member(info, "thumburl");
        auto thumb_width = non_negative_integer(member(info, "thumbwidth"));
        auto thumb_height = non_negative_integer(member(info, "thumbheight"));
        // The scaled rendition counts only with its address and both sides. Otherwise address and
        // size all come from the original, so that they are not mixed from two renditions.
        if (thumb && thumb->is_string() && thumb_width && thumb_height) {
            link = thumb->get<std::string>();
            width = *thumb_width;
            height = *thumb_height;
        } else {
            const auto* url = member(info, "url");
            if (url && url->is_string()) link = url->get<std::string>();
            width = non_negative_integer(member(info, "width")).value_or(0);
            height = non_negative_integer(member(info, "height")).value_or(0);
        }
        auto own_width = non_negative_integer(member(info, "width")).value_or(0);
        // A rendition wider than the original holds no more detail, so the original's size is
        // recorded: a 500×700 file stated as 960×1344 counts as 500×700. The address stays the one
        // chosen above.
        if (own_width != 0 && own_width < width) {
            width = own_width;
            height = non_negative_integer(member(info, "height")).value_or(0);
        }
        // Comes after the correction above, so that an enlarged rendition cannot lift a tiny
        // original over the limit. Unknown sizes were read as 0 and fail here too.
        if (link.empty() || std::max(width, height) < shortest_long_side) return std::nullopt;

        AssetCandidate candidate;
        const auto* page_id = member(page, "pageid");
        // A page without a whole-number id gets 0, which gives the candidate id "wikimedia:0".
        std::int64_t id_number = page_id && page_id->is_number_integer() ? page_id->get<std::int64_t>() : 0;
        candidate.id = fmt::format("wikimedia:{}", id_number);
        candidate.provider = "wikimedia";
        candidate.kind = "image";
        candidate.url = link;
        candidate.thumb_url = link;
        candidate.width = pixel_side(width);
        candidate.height = pixel_side(height);
        candidate.title = extmetadata_text(info, "ObjectName").value_or(file_name);
        candidate.author = extmetadata_text(info, "Artist");
        const auto* description = member(info, "descriptionurl");
        if (description && description->is_string()) candidate.source_page = description->get<std::string>();
        candidate.license = text_or_empty("LicenseShortName");
        candidate.license_url = extmetadata_text(info, "LicenseUrl");
        // Attribution is waived only by an explicit "false"; a missing or unexpected value keeps
        // it required.
        candidate.attribution_required = !base::ascii_iequals(text_or_empty("AttributionRequired"), "false");
        candidate.query = form;
        // Runs last because it judges the finished candidate, including the licence fields set
        // just above. A result that tests true means refusal.
        if (check_asset_licence(candidate)) return std::nullopt;
        return candidate;
    }

    std::optional<AssetCandidate> commons_stage() {
        // Commons has a cooldown of its own, apart from the "wikidata" one, so either stage can
        // run while the other pauses.
        if (http::host_in_cooldown("wikimedia")) {
            say(fmt::format("Portrait {}: Wikimedia Commons is temporarily rate-limiting – photo search skipped",
                            display()));
            return std::nullopt;
        }
        auto words = base::split_white(forms_.front());
        // The last word of the first form serves as the surname, "Curie" for "Marie Curie". It is
        // folded because pick_commons_portrait looks for it in folded text.
        std::string surname_key = words.empty() ? std::string() : fold_accents(words.back());
        // Two forms with two texts each, the plain name and the name with "portrait", make at most
        // four searches.
        std::size_t tried = std::min<std::size_t>(forms_.size(), 2);
        for (std::size_t i = 0; i < tried; ++i) {
            for (const auto& text : {forms_[i], fmt::format("{} portrait", forms_[i])}) {
                if (platform::thread_cancel_requested()) return std::nullopt;
                ProviderQuery query{text, commons_results_per_query, false, true};
                auto results = search_commons_media(
                    query, [this](std::string_view line) { say(std::string(line)); }, WikiReads::interactive);
                // An error ends the stage at once instead of trying the remaining texts against a
                // service that has just failed.
                if (!results) return std::nullopt;
                // Results found under the second form are still measured against the first form's
                // name, so both spellings must lead to the same person's name.
                if (auto picked = pick_commons_portrait(*results, surname_key, forms_.front())) {
                    say(fmt::format("Portrait {}: Commons search → {} ({})", display(), picked->title.value_or(""),
                                    picked->license));
                    return picked;
                }
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> forms_;
    std::optional<std::int32_t> year_;
    const PortraitLog& log_;
};

}  // namespace

Result<nlohmann::json> wikimedia_api_json(std::string_view endpoint_url, const Pairs& params) {
    // A user waits for the portrait: Wikimedia asks "maxlag" of batch work only, and interactive
    // reads go without it, so that a lagging replica does not hold the answer back.
    auto kind = endpoint_url.find(http::hosts::wikidata_domain) != std::string_view::npos ? http::WikiHost::Wikidata
                                                                                          : http::WikiHost::Wikimedia;
    // The address is built once, outside the callback that wiki_api_get is given; the callback
    // makes a new request from it whenever it runs.
    auto url = fmt::format("{}?{}", endpoint_url, http::form_encode(params));
    auto response = TRY(http::wiki_api_get(kind, portrait_label, [&]() -> Result<http::Response> {
        http::Request request;
        request.url = url;
        request.label = std::string(portrait_label);
        return http::http_client().send(request);
    }));
    auto ok = TRY(http::http_status_message(std::move(response), portrait_label));
    auto body = ok.read_all();
    if (!body)
        return fail(AppError::other(fmt::format("{}: network error – {}", portrait_label, body.error().display())));
    // The parser throws on a body that is not JSON, such as an HTML error page. The exception is
    // turned into an error value here, because callers work with results.
    try {
        return nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception& e) {
        return fail(AppError::other(fmt::format("{}: network error – {}", portrait_label, e.what())));
    }
}

// Reads the year out of a Wikidata time: "+1867-11-07T00:00:00Z" gives 1867 and
// "-0044-03-15T00:00:00Z" gives -44. Nothing comes back when the claim, its time or a readable
// year is missing.
std::optional<std::int32_t> wikidata_claim_year(const nlohmann::json& claims, std::string_view property) {
    const auto* claim = best_claim(claims, property);
    const auto* value = claim ? claim_value(*claim) : nullptr;
    const auto* time = value ? member(*value, "time") : nullptr;
    if (!time || !time->is_string()) return std::nullopt;
    std::string_view text = time->get_ref<const std::string&>();
    bool negative = text.starts_with('-');
    // The sign is skipped and remembered separately, because from_chars does not accept a leading
    // "+".
    auto start = text.find_first_not_of("+-");
    if (start == std::string_view::npos) return std::nullopt;
    auto digits = text.substr(start);
    // With the sign gone, the next "-" ends the year. A text without one is taken whole and must
    // then consist of digits.
    digits = digits.substr(0, digits.find('-'));
    std::int32_t year = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), year);
    // The digits must be used up entirely, and a year beyond 32 bits is refused, so remote
    // geological dates count as unknown.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return negative ? -year : year;
}

std::optional<std::string> extmetadata_text(const nlohmann::json& info, std::string_view name) {
    const auto* meta = member(info, "extmetadata");
    const auto* entry = meta ? member(*meta, name) : nullptr;
    const auto* value = entry ? member(*entry, "value") : nullptr;
    if (!value || !value->is_string()) return std::nullopt;
    auto text = decode_html_entities(value->get_ref<const std::string&>());
    // Empty text counts as missing, so that callers' fallbacks, such as the file name for the
    // title, take effect.
    if (text.empty()) return std::nullopt;
    return text;
}

// Expects text already passed through fold_accents; the name form is folded here.
bool portrait_text_ok(std::string_view folded_text, std::string_view first_form) {
    auto words = base::alphanumeric_words(folded_text);
    auto has_word = [&](std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); };
    for (auto entry : non_portrait_words) {
        // An entry with a space, such as "coat of arms", can never equal a single word, so it is
        // searched in the whole text instead.
        if (entry.find(' ') != std::string_view::npos) {
            if (folded_text.find(entry) != std::string_view::npos) return false;
        } else if (has_word(entry) || has_word(fmt::format("{}s", entry))) {
            return false;
        }
    }
    auto folded_form = fold_accents(first_form);
    auto name_words = base::split_white(folded_form);
    // A name of several words needs its first word as a whole word in the text, which keeps out
    // namesakes who share the surname. A one-word name skips this test.
    if (name_words.size() > 1 && !has_word(name_words.front())) return false;
    return true;
}

// Returns the first result that passes, so the search's own ranking decides between several.
// Pictures may be slightly wider than high: 1000×800 passes, 1001×800 does not.
std::optional<AssetCandidate> pick_commons_portrait(const std::vector<AssetCandidate>& results,
                                                    std::string_view surname_key, std::string_view first_form) {
    for (const auto& result : results) {
        if (check_asset_licence(result)) continue;
        // The page address is searched along with the title, as it can contain the name when the
        // title is missing or says little.
        auto folded = fold_accents(fmt::format("{} {}", result.title.value_or(""), result.source_page.value_or("")));
        // A match inside a longer word is enough, so a surname with an added ending still counts.
        // An empty key matches any text.
        if (folded.find(surname_key) == std::string::npos) continue;
        // width × 0.8 > height, in whole numbers.
        if (std::uint64_t{result.width} * 4 > std::uint64_t{result.height} * 5) continue;
        if (!portrait_text_ok(folded, first_form)) continue;
        return result;
    }
    return std::nullopt;
}

std::optional<AssetCandidate> find_person_portrait(std::string_view name, std::optional<std::int32_t> year,
                                                   const PortraitLog& log) {
    auto forms = portrait_search_forms(name);
    // PortraitSearch relies on at least one form, so a name that yields none ends here without a
    // request.
    if (forms.empty()) return std::nullopt;
    return PortraitSearch(std::move(forms), year, log).run();
}

}  // namespace qb::assets
