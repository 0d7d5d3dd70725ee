/*
 * Searches YouTube for footage and keeps count of the API units spent each day. With an API key a
 * search charges its units, asks for ids and then fetches the details of those ids in a second
 * request; without one it goes through yt-dlp. The surviving videos become excerpts, which
 * search_youtube mixes, remembers for the life of the process and cuts to the caller's limit. The
 * unit count lives in a file in the data folder and is guarded by quota_mutex_, the remembered
 * results by memo_mutex_. Units must be charged before a request is sent.
 */
#include "videoplatform/youtube_search.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "videoplatform/internal.hpp"
#include "videoplatform/ytdlp_documents.hpp"

namespace qb::videoplatform {

namespace fs = std::filesystem;
using nlohmann::json;

using detail::log_target;

namespace {

constexpr std::chrono::seconds api_time_limit{20};
// yt-dlp is asked for ten results so that some may fail the filter; at most eight of the rest are
// kept. Five videos with up to three excerpts each then make at most 15 candidates for a query.
// The Data API path does not use the first two numbers and asks for eight results itself.
constexpr std::uint32_t ytdlp_search_results = 10;
constexpr std::size_t videos_kept = 8;
constexpr std::size_t videos_turned_into_candidates = 5;

// A query value in the form RFC 3986 leaves unreserved.
std::string encode_query_value(std::string_view value) {
    std::string out;
    // Read as unsigned bytes, so each byte of a UTF-8 letter gives two hex digits: "é" becomes
    // "%C3%A9". A "&" becomes "%26" and cannot start a new parameter.
    for (unsigned char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Turns the reasons a user can act on into advice and leaves the rest as status and reason.
// "badRequest" is taken for a bad key only together with status 400. Quota reasons are handled by
// youtube_api_get before it comes here.
std::string api_error_message(int status, const std::string& reason) {
    if (reason == "forbidden" || reason == "accessNotConfigured")
        return "YouTube: the API key may not use the YouTube Data API v3 \xE2\x80\x93 enable it in the Google Cloud "
               "console.";
    if ((reason == "keyInvalid" || reason == "badRequest") && status == 400)
        return "YouTube: the API key is not valid (Settings \xE2\x86\x92 Providers).";
    return fmt::format("YouTube: HTTP {} {}", status, reason);
}

// These reasons make youtube_api_get mark the whole day as used up, so only add one that means no
// more calls today or for now.
bool is_quota_reason(const std::string& reason) {
    return reason == "quotaExceeded" || reason == "rateLimitExceeded" || reason == "dailyLimitExceeded";
}

// Reads error.errors[0].reason, the first entry alone. Any other shape, a body that is no JSON
// included, gives empty text; parsing without exceptions keeps an HTML error page from throwing
// here.
std::string api_error_reason(std::string_view body) {
    auto document = json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return {};
    auto error = document.find("error");
    if (error == document.end() || !error->is_object()) return {};
    auto errors = error->find("errors");
    if (errors == error->end() || !errors->is_array() || errors->empty() || !errors->front().is_object()) return {};
    auto reason = errors->front().find("reason");
    return reason != errors->front().end() && reason->is_string() ? reason->get<std::string>() : std::string();
}

}  // namespace

std::string youtube_quota_day(std::chrono::system_clock::time_point now) {
    // The quota day runs eight hours behind UTC: 07:59 UTC still belongs to the day before, and
    // 08:00 begins the new one.
    auto shifted = std::chrono::floor<std::chrono::days>(now - std::chrono::hours(8));
    std::chrono::year_month_day date{shifted};
    return fmt::format("{:04}-{:02}-{:02}", int(date.year()), unsigned(date.month()), unsigned(date.day()));
}

std::string without_url_queries(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        // The address runs to the next blank, quote or closing bracket.
        auto end = text.find_first_of(" \t\r\n\"'<>()[]", scheme);
        if (end == std::string_view::npos) end = text.size();
        auto address = text.substr(pos, end - pos);
        // The search starts at the scheme, so a question mark in the words before the address does
        // not cut them off.
        auto query = address.find_first_of("?#", scheme - pos);
        out.append(query == std::string_view::npos ? address : address.substr(0, query));
        pos = end;
    }
    // A key that stands outside an address ("key=..." in a library's own words) goes as well.
    for (std::size_t at = out.find("key="); at != std::string::npos; at = out.find("key=", at + 4)) {
        auto end = out.find_first_of(" \t\r\n&\"'", at + 4);
        out.replace(at + 4, (end == std::string::npos ? out.size() : end) - (at + 4), "\xE2\x80\xA6");
    }
    return out;
}

YoutubeSearch::YoutubeSearch(YoutubeSearchSetup setup) : setup_(std::move(setup)) {}

fs::path YoutubeSearch::quota_path() const { return setup_.data_dir / std::string(youtube_quota_file); }

std::string YoutubeSearch::quota_day() const {
    return youtube_quota_day(setup_.now ? setup_.now() : std::chrono::system_clock::now());
}

// Must be called with quota_mutex_ held, as must write_units. A missing or unreadable file, a
// wrong shape or a count from another day all read as 0, which is how the count starts afresh:
// nothing resets the file when the day changes.
std::uint32_t YoutubeSearch::read_units() const {
    auto text = base::read_file(quota_path());
    if (!text) return 0;
    auto document = json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return 0;
    auto day = document.find("day");
    if (day == document.end() || !day->is_string() || day->get<std::string>() != quota_day()) return 0;
    auto units = document.find("units");
    if (units == document.end() || !units->is_number_integer()) return 0;
    // Large values are capped, not cut down: 5000000000 reads as 4294967295. The unsigned case
    // comes first because a value beyond the signed 64-bit range would turn negative in the branch
    // below and read as 0.
    if (units->is_number_unsigned()) {
        auto value = units->get<std::uint64_t>();
        return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(value);
    }
    auto value = units->get<std::int64_t>();
    if (value < 0) return 0;
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(value);
}

void YoutubeSearch::write_units(std::uint32_t units) const {
    json document = json::object();
    document["day"] = quota_day();
    document["units"] = units;
    // This error is ignored on purpose: if the folder cannot be made, the write below fails and
    // logs it. A count that cannot be saved does not stop the search.
    std::error_code ec;
    fs::create_directories(setup_.data_dir, ec);
    if (auto written = base::write_file_atomic(quota_path(), document.dump()); !written)
        log::warn(log_target, "The YouTube quota count could not be saved: {}", written.error().display());
}

std::uint32_t YoutubeSearch::youtube_quota_units() {
    std::lock_guard lock(quota_mutex_);
    return read_units();
}

// Adds a single unit and stays at the largest value instead of wrapping to 0. Unlike charge_units
// it does not look at the budget.
void YoutubeSearch::add_youtube_quota_units() {
    std::lock_guard lock(quota_mutex_);
    auto units = read_units();
    if (units < std::numeric_limits<std::uint32_t>::max()) ++units;
    write_units(units);
}

Status YoutubeSearch::charge_units(std::uint32_t units) {
    // The check and the charge are one step, so that two calls never both pass a budget that has
    // room for one.
    std::lock_guard lock(quota_mutex_);
    // The sum is taken in 64 bits so that it cannot wrap past the budget check. Reaching the
    // budget exactly is allowed, and a refused charge writes nothing. A charge is not given back
    // when the request after it fails.
    auto spent = read_units();
    if (std::uint64_t(spent) + units > youtube_daily_budget)
        return fail(AppError::other("today's YouTube API budget is used up \xE2\x80\x93 skipped until tomorrow"));
    write_units(spent + units);
    return {};
}

// Sends one GET and gives back the parsed JSON of a 2xx answer; every other outcome is an error
// with a text for the user. It charges nothing itself, so callers do that first. It takes
// quota_mutex_ when the quota is used up, so it must be called without that lock.
Result<json> YoutubeSearch::youtube_api_get(std::string_view endpoint,
                                            const std::vector<std::pair<std::string, std::string>>& params,
                                            std::string_view api_key) {
    std::string query;
    for (const auto& [name, value] : params)
        query += fmt::format("{}{}={}", query.empty() ? "?" : "&", encode_query_value(name), encode_query_value(value));
    query += fmt::format("{}key={}", query.empty() ? "?" : "&", encode_query_value(api_key));
    auto url = TRY(http::endpoint_url("youtube_data_api", fmt::format("/{}{}", endpoint, query)));
    http::Request request{.method = "GET", .url = url, .label = "YouTube", .time_limit = api_time_limit};
    auto network_error = [](std::string_view detail) {
        // Every network error text passes through without_url_queries, because the client's detail
        // may quote the address with the key in it.
        return AppError::other(fmt::format("YouTube: network error \xE2\x80\x93 {}", without_url_queries(detail)));
    };
    // The client's own texts begin with the label; the detail after it is what the message needs.
    auto detail_of = [](const AppError& error) {
        std::string text = error.display();
        constexpr std::string_view prefix = "YouTube: network error \xE2\x80\x93 ";
        return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
    };
    auto response = http::http_client().send(request);
    if (!response) return fail(network_error(detail_of(response.error())));
    auto body = response->read_all();
    if (!body) return fail(network_error(detail_of(body.error())));
    int status = response->status();
    if (status >= 200 && status <= 299) {
        try {
            return json::parse(*body);
        } catch (const json::parse_error& e) {
            // A 2xx answer that is no JSON is reported as a network error and starts no cooldown.
            return fail(network_error(e.what()));
        }
    }
    auto reason = api_error_reason(*body);
    // Reached for every status outside 2xx, whatever the reason; a failed connection has returned
    // above without a cooldown.
    http::start_host_cooldown("youtube");
    if (is_quota_reason(reason)) {
        {
            std::lock_guard lock(quota_mutex_);
            // Overwrites the local count, which may be lower than what the service has counted,
            // for example when the same key is used elsewhere. charge_units reads this value until
            // the quota day changes.
            write_units(youtube_exhausted_units);
        }
        return fail(AppError::other(
            "YouTube: today's free API quota is used up \xE2\x80\x93 Creative Commons videos are searched again "
            "tomorrow."));
    }
    return fail(AppError::other(api_error_message(status, reason)));
}

Result<PlatformLicence> YoutubeSearch::youtube_video_licence(std::string_view api_key, std::string_view video_id) {
    if (base::trim(api_key).empty()) return fail(AppError::invalid("no YouTube API key"));
    // Charged before the request, so a spent budget ends here without touching the network. An
    // error from this method means no answer was had; `unknown` means the answer came but named no
    // licence for this video.
    TRY(charge_units(youtube_videos_units));
    auto answer = TRY(youtube_api_get("videos", {{"part", "status"}, {"id", std::string(video_id)}}, api_key));
    if (auto items = answer.find("items"); answer.is_object() && items != answer.end() && items->is_array())
        for (const auto& item : *items) {
            if (!item.is_object()) continue;
            auto id = item.find("id");
            // Only the item with the asked id counts; an answer about another video leaves the
            // licence unknown.
            if (id == item.end() || !id->is_string() || id->get<std::string>() != video_id) continue;
            auto status = item.find("status");
            if (status == item.end() || !status->is_object()) return PlatformLicence::unknown;
            auto licence = status->find("license");
            if (licence == status->end() || !licence->is_string()) return PlatformLicence::unknown;
            if (licence->get<std::string>() == "creativeCommon") return PlatformLicence::creative_commons;
            if (licence->get<std::string>() == "youtube") return PlatformLicence::standard;
            return PlatformLicence::unknown;
        }
    return PlatformLicence::unknown;
}

Result<std::vector<YoutubeVideo>> YoutubeSearch::search_youtube_data_api(std::string_view api_key,
                                                                         std::string_view query, const Logger& log) {
    auto mode = setup_.footage_mode ? setup_.footage_mode() : std::string("any");
    bool key_present = !base::trim(api_key).empty();
    // Creative Commons only without a key gives nothing, because yt-dlp entries are never marked
    // as Creative Commons. This is an empty result and not an error, so the caller can go on with
    // other sources.
    if (mode == "off" || (mode == "cc" && !key_present)) return std::vector<YoutubeVideo>{};
    if (base::trim(query).empty()) return std::vector<YoutubeVideo>{};

    if (!key_present) {
        Ytdlp& ytdlp = setup_.ytdlp ? *setup_.ytdlp : shared_ytdlp();
        auto entries = TRY(ytdlp_search(ytdlp, query, ytdlp_search_results, log));
        std::vector<YoutubeVideo> videos;
        for (const auto& entry : entries)
            if (auto video = video_from_ytdlp_entry(entry)) videos.push_back(std::move(*video));
        // Counted before the list is shortened, so videos cut by the limit are not reported as
        // skipped.
        if (videos.size() < entries.size())
            note(log, fmt::format("YouTube '{}': {} of {} videos skipped (music/film/length/live)", query,
                                  entries.size() - videos.size(), entries.size()));
        // Shortened first and sorted after: the best ranked eight stay, and the archive channels
        // move up only among those.
        if (videos.size() > videos_kept) videos.resize(videos_kept);
        sort_archive_channels_first(videos);
        return videos;
    }

    bool regular_allowed = mode == "any";
    TRY(charge_units(youtube_search_units));
    std::vector<std::pair<std::string, std::string>> params = {{"part", "snippet"},
                                                               {"type", "video"},
                                                               {"safeSearch", "strict"},
                                                               {"maxResults", "8"},
                                                               {"q", std::string(query)}};
    // Narrows the search at the service, so its few results are not spent on videos that
    // video_from_api_item would refuse; that check is made again on the details.
    if (!regular_allowed) params.emplace_back("videoLicense", "creativeCommon");
    auto found = TRY(youtube_api_get("search", params, api_key));
    std::vector<std::string> ids;
    if (auto items = found.find("items"); found.is_object() && items != found.end() && items->is_array())
        for (const auto& item : *items)
            if (item.is_object())
                if (auto id = item.find("id"); id != item.end() && id->is_object())
                    if (auto video_id = id->find("videoId"); video_id != id->end() && video_id->is_string())
                        ids.push_back(video_id->get<std::string>());
    // Returns before the second request, which would have no ids to ask for.
    if (ids.empty()) return std::vector<YoutubeVideo>{};
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    // One request covers all the ids, joined as "a,b,c". It is needed because the search answer
    // was asked for snippets only, while duration, definition and licence are in these parts.
    auto details = TRY(youtube_api_get(
        "videos", {{"part", "status,contentDetails,snippet"}, {"id", joined}, {"maxResults", "50"}}, api_key));
    // Counted after the request, so a failed one has already returned. There is no budget check
    // here: the search has been paid for, and its details are still fetched when it used the last
    // units.
    add_youtube_quota_units();
    std::vector<YoutubeVideo> kept;
    std::size_t item_count = 0;
    if (auto items = details.find("items"); details.is_object() && items != details.end() && items->is_array()) {
        item_count = items->size();
        for (const auto& item : *items)
            if (auto video = video_from_api_item(item, regular_allowed)) kept.push_back(std::move(*video));
    }
    if (kept.size() < item_count)
        note(log, fmt::format("YouTube '{}': {} of {} videos dropped (licence/music/film/length/live check)", query,
                              item_count - kept.size(), item_count));
    // Puts the kept videos back into the order of the search, whatever order the details came in:
    // ids a, b, c with c and a kept give a, c. The archive sort below relies on that order within
    // its groups.
    std::vector<YoutubeVideo> ordered;
    for (const auto& id : ids)
        for (const auto& video : kept)
            if (video.id == id) {
                ordered.push_back(video);
                break;
            }
    sort_archive_channels_first(ordered);
    return ordered;
}

Result<std::vector<AssetCandidate>> YoutubeSearch::search_youtube(std::string_view api_key,
                                                                  const YoutubeSearchRequest& request,
                                                                  const Logger& log) {
    if (!request.wants_video) return std::vector<AssetCandidate>{};
    auto mode = setup_.footage_mode ? setup_.footage_mode() : std::string("any");
    bool key_present = !base::trim(api_key).empty();
    if (mode == "off" || (mode == "cc" && !key_present)) return std::vector<AssetCandidate>{};
    // The mode and the kind of source are in the key, since each gives other videos for the same
    // words; " Moon Landing " gives "any|dl|moon landing". The limit is left out because the full
    // list is stored.
    auto key = fmt::format("{}|{}|{}", mode, key_present ? "api" : "dl", base::to_lower(base::trim(request.query)));
    auto limited = [&](const std::vector<AssetCandidate>& all) {
        std::vector<AssetCandidate> out(all.begin(), all.begin() + std::min<std::size_t>(all.size(), request.limit));
        // A remembered list may come from a query with other capitals or blanks, so each candidate
        // gets the text of the present request.
        for (auto& candidate : out) candidate.query = request.query;
        return out;
    };
    {
        // Held only for the lookup, not during the search, so a slow search does not block others.
        // Two equal queries at the same time may both search, and the later result replaces the
        // earlier.
        std::lock_guard lock(memo_mutex_);
        if (auto hit = memo_.find(key); hit != memo_.end()) return limited(hit->second);
    }
    // A failed search returns here and is not remembered, so the next call tries again.
    auto videos = TRY(search_youtube_data_api(api_key, request.query, log));
    if (videos.size() > videos_turned_into_candidates) videos.resize(videos_turned_into_candidates);
    std::vector<std::vector<AssetCandidate>> per_video;
    for (const auto& video : videos) per_video.push_back(youtube_segment_candidates(video, request.query));
    std::vector<AssetCandidate> interleaved;
    // Takes the first excerpt of every video, then the second, then the third: videos A with
    // three, B with one and C with three give A1 B1 C1 A2 C2 A3 C3. A small limit thus covers
    // several videos before any repeats. Three rounds match the most youtube_segment_candidates
    // returns, so raise both together.
    for (std::size_t round = 0; round < 3; ++round)
        for (const auto& candidates : per_video)
            if (round < candidates.size()) interleaved.push_back(candidates[round]);
    // An empty list is what a search gives while the network is down; it is no answer to keep
    // for the life of the process, any more than in the disk cache.
    if (!interleaved.empty()) {
        std::lock_guard lock(memo_mutex_);
        memo_[key] = interleaved;
    }
    return limited(interleaved);
}

YoutubeSearch& shared_youtube_search() {
    // Built at the first call and shared from then on, which is what makes the locks and the
    // remembered results work across callers. The data folder is fixed at that moment, while the
    // footage mode is asked again at every search, so a changed setting needs no restart.
    static YoutubeSearch service(YoutubeSearchSetup{
        .data_dir = data_dir(),
        .footage_mode = [] { return std::string(youtube_footage_mode()); },
        .now = [] { return std::chrono::system_clock::now(); },
        .ytdlp = &shared_ytdlp(),
    });
    return service;
}

Result<std::vector<AssetCandidate>> search_youtube(std::string_view api_key, const YoutubeSearchRequest& request,
                                                   const Logger& log) {
    return shared_youtube_search().search_youtube(api_key, request, log);
}

// Goes past the remembered results, which only search_youtube uses: with a key, each call charges
// units again.
Result<std::vector<YoutubeVideo>> search_youtube_data_api(std::string_view api_key, std::string_view query,
                                                          const Logger& log) {
    return shared_youtube_search().search_youtube_data_api(api_key, query, log);
}

}  // namespace qb::videoplatform
