// Openverse: openly licensed images from many collections, asked only for pictures that allow
// commercial use and changes, with a readable licence and credit for each.
#include <fmt/format.h>

#include "assets/assets.hpp"
#include "assets/picture_http.hpp"
#include "base/text.hpp"
#include "http/http.hpp"

namespace qb::assets {

namespace openverse {

// Binds each JSON key to the member of the same name; only `mature` is marked with_default.
QB_JSON_RECORD(Item) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Item::id>("id"),
        ::qb::json::field<&Item::title>("title"),
        ::qb::json::field<&Item::foreign_landing_url>("foreign_landing_url"),
        ::qb::json::field<&Item::url>("url"),
        ::qb::json::field<&Item::creator>("creator"),
        ::qb::json::field<&Item::license>("license"),
        ::qb::json::field<&Item::license_version>("license_version"),
        ::qb::json::field<&Item::license_url>("license_url"),
        ::qb::json::field<&Item::source>("source"),
        ::qb::json::field<&Item::width>("width"),
        ::qb::json::field<&Item::height>("height"),
        ::qb::json::field<&Item::thumbnail>("thumbnail"),
        ::qb::json::field<&Item::mature>("mature").with_default(),
    };
    return {"Item", fields};
}

QB_JSON_RECORD(Resp) {
    static constexpr ::qb::json::Field fields[] = {
        ::qb::json::field<&Resp::results>("results").with_default(),
    };
    return {"Resp", fields};
}

}  // namespace openverse

namespace {

// Each request, the second try too, must end within this.
constexpr std::chrono::milliseconds openverse_request_limit{25'000};
// The pause before the simpler second try.
constexpr std::chrono::milliseconds openverse_retry_pause{1'500};
// The cooldown key the callers test before they ask the source.
constexpr std::string_view openverse_cooldown_key = "openverse";

// Both tries go through here, so they differ only in their parameters. An HTTP error status comes
// back as a response, which the caller has to examine.
Result<http::Response> openverse_get(const QueryParams& params) {
    return picture_http::send({.label = openverse_label,
                               .endpoint = "openverse_api",
                               .path = "/v1/images/",
                               .params = params,
                               .time_limit = openverse_request_limit});
}

}  // namespace

// The page size stays within 1 to 20: a count of 0 asks for one picture, a count of 50 for 20.
QueryParams openverse_params(const ProviderQuery& request) {
    auto page_size = std::clamp<std::uint32_t>(request.count, 1, 20);
    QueryParams params = {
        {"q", request.query},
        {"page_size", std::to_string(page_size)},
        {"license_type", "commercial,modification"},
        {"mature", "false"},
    };
    // Square pictures are accepted for portrait use too, which widens the choice.
    if (request.portrait) params.emplace_back("aspect_ratio", "tall,square");
    return params;
}

// Works on its own copy, so the caller's parameters stay unchanged; without such a parameter they
// come back as they were.
QueryParams without_aspect_ratio(QueryParams params) {
    std::erase_if(params, [](const auto& pair) { return pair.first == "aspect_ratio"; });
    return params;
}

// "by" with version "4.0" gives "CC BY 4.0", and a code not listed here, such as "by-nd", gives
// "CC BY-ND 4.0". A version that is absent, empty or "N/A" adds nothing, and for "cc0" and "pdm"
// it is ignored.
std::string openverse_licence_text(std::string_view code, const std::optional<std::string>& version) {
    std::string suffix;
    if (version && !version->empty() && *version != "N/A") suffix = fmt::format(" {}", *version);
    if (code == "by") return "CC BY" + suffix;
    if (code == "by-sa") return "CC BY-SA" + suffix;
    if (code == "cc0") return "CC0 1.0";
    if (code == "pdm") return "Public domain";
    return fmt::format("CC {}{}", base::ascii_upper(code), suffix);
}

std::optional<AssetCandidate> openverse_item_to_candidate(const openverse::Item& item, std::string_view query,
                                                          const ArchiveLog& log) {
    // The request already asks for no mature pictures; this also drops any that the answer marks
    // as such.
    if (item.mature) return std::nullopt;
    // 0 stands for an unknown side from here on, in the size test as well as in the candidate.
    std::uint32_t w = item.width.value_or(0);
    std::uint32_t h = item.height.value_or(0);
    // An item that states no width passes: its size is simply unknown.
    if (w != 0 && std::max(w, h) < openverse_min_side) {
        if (log) log(fmt::format("Openverse {}: image too small ({}×{})", item.id, w, h));
        return std::nullopt;
    }
    AssetCandidate c;
    c.id = fmt::format("openverse:{}", item.id);
    c.provider = "openverse";
    c.kind = "image";
    c.url = item.url;
    c.thumb_url = item.thumbnail;
    c.width = w;
    c.height = h;
    // A title of nothing but blanks is left unset.
    if (item.title) {
        auto title = base::trim(*item.title);
        if (!title.empty()) c.title = std::string(title);
    }
    // Creator "Ann" with source "museum" gives "Ann (museum)". A source without a creator is not
    // used as a credit.
    if (item.creator) c.author = item.source ? fmt::format("{} ({})", *item.creator, *item.source) : *item.creator;
    c.source_page = item.foreign_landing_url;
    c.license = openverse_licence_text(item.license, item.license_version);
    c.license_url = item.license_url;
    // Only these two codes waive the credit; every other code, including an unfamiliar one,
    // requires it.
    c.attribution_required = item.license != "cc0" && item.license != "pdm";
    c.query = query;
    return c;
}

// A 403 or a server error gets one second try, while a 429 on the first try goes straight to the
// cooldown and an error. Items that are refused are not replaced, so fewer than the count may come
// back.
Result<std::vector<AssetCandidate>> search_openverse_images(const ProviderQuery& request, const ArchiveLog& log) {
    pace_source_requests("openverse", pacing::openverse);
    auto params = openverse_params(request);
    auto response = TRY(openverse_get(params));

    // Holds the status of the first try only; the tests after the retry ask the response again,
    // because it has been replaced by then.
    int status = response.status();
    if (status == 403 || status >= 500) {
        // Filters such as the aspect ratio are what the service refuses or chokes on most often.
        if (log) log(fmt::format("Openverse: HTTP {} – retrying with a simpler query", status));
        http::clock_sleep(openverse_retry_pause);
        response = TRY(openverse_get(without_aspect_ratio(params)));
        // A 403 starts the cooldown only when the simpler query is refused too, since the filters
        // may have caused the first one.
        if (response.status() == 429 || response.status() == 403) http::start_host_cooldown(openverse_cooldown_key);
    }
    // Catches a 429 from either try, and has to come before the general status check so that it
    // gets its own error.
    if (response.status() == 429) {
        http::start_host_cooldown(openverse_cooldown_key);
        return fail(picture_http::rate_limit_error(openverse_label));
    }
    // The other error statuses are dealt with here, before the body is read as an answer.
    response = TRY(picture_http::checked_status(std::move(response), openverse_label, {}));
    auto answer = TRY(picture_http::read_answer<openverse::Resp>(response, openverse_label, {}));

    std::vector<AssetCandidate> candidates;
    for (const auto& item : answer.results)
        if (auto candidate = openverse_item_to_candidate(item, request.query, log))
            candidates.push_back(std::move(*candidate));
    return candidates;
}

}  // namespace qb::assets
