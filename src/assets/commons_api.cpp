// The Commons API as every Commons user of the footage sources reaches it: one paced,
// back-off-aware GET per query, and an hour-long memory of the answers, which keeps the load on
// Commons low when several scenes or productions ask the same.
#include "assets/commons.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/endpoints.hpp"
#include "http/http.hpp"

namespace qb::assets {

namespace {

// Past this many entries the cache is trimmed before the next store.
constexpr std::size_t commons_cache_trim_at = 401;
// What may remain after the stale entries went; more, and the cache starts afresh.
constexpr std::size_t commons_cache_keep_at_most = 400;

}  // namespace

struct CommonsResponseCache::State {
    struct Entry {
        std::chrono::steady_clock::time_point stored;
        nlohmann::json answer;
    };
    mutable std::mutex mutex;
    std::map<std::string, Entry, std::less<>> entries;
};

CommonsResponseCache::CommonsResponseCache() : state_(std::make_unique<State>()) {}
CommonsResponseCache::~CommonsResponseCache() = default;

std::optional<nlohmann::json> CommonsResponseCache::lookup(const std::string& key,
                                                           std::chrono::steady_clock::time_point now) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(key);
    if (it == state_->entries.end() || now - it->second.stored >= commons_cache_lifetime) return std::nullopt;
    return it->second.answer;
}

void CommonsResponseCache::store(const std::string& key, const nlohmann::json& answer,
                                 std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(state_->mutex);
    auto& entries = state_->entries;
    if (entries.size() >= commons_cache_trim_at) {
        std::erase_if(entries, [&](const auto& entry) { return now - entry.second.stored >= commons_cache_lifetime; });
        if (entries.size() > commons_cache_keep_at_most) entries.clear();
    }
    entries.insert_or_assign(key, State::Entry{now, answer});
}

std::size_t CommonsResponseCache::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

void CommonsResponseCache::clear() {
    std::lock_guard lock(state_->mutex);
    state_->entries.clear();
}

CommonsResponseCache& commons_response_cache() {
    static CommonsResponseCache cache;
    return cache;
}

std::string commons_cache_key(const QueryParams& params) {
    std::vector<std::string> pairs;
    pairs.reserve(params.size());
    for (const auto& [key, value] : params) pairs.push_back(fmt::format("{}={}", key, value));
    std::sort(pairs.begin(), pairs.end());
    // Names and values stay as they are sent: Commons tells letter case apart in titles and
    // categories past their first letter, in its search operators and in parameter names.
    return fmt::format("{}", fmt::join(pairs, "&"));
}

Result<http::Response> commons_api_request(const QueryParams& params,
                                           std::optional<std::chrono::milliseconds> time_limit) {
    auto base_url = TRY(http::endpoint_url("wikimedia_commons_api"));
    http::Request request;
    request.url = fmt::format("{}?{}", base_url, http::form_encode(params));
    request.label = std::string(commons_label);
    request.time_limit = time_limit;
    return http::http_client().send(request);
}

Result<std::string> commons_api_body(const QueryParams& params, std::optional<std::chrono::milliseconds> time_limit) {
    auto response = http::wiki_api_get(http::WikiHost::Wikimedia, commons_label,
                                       [&] { return commons_api_request(params, time_limit); });
    if (!response) {
        auto text = response.error().display();
        if (text.find("rate limit") != std::string::npos)
            return fail(
                AppError::other(fmt::format("{}: rate limit exceeded – try again in a moment.", commons_label)));
        return fail(response.error());
    }
    auto ok = TRY(http::http_status_message(std::move(*response), commons_label));
    auto body = ok.read_all();
    if (!body)
        return fail(AppError::other(fmt::format("{}: network error – {}", commons_label, body.error().display())));
    return std::move(*body);
}

Result<nlohmann::json> commons_request(const QueryParams& params) {
    auto& cache = commons_response_cache();
    auto key = commons_cache_key(params);
    if (auto hit = cache.lookup(key, http::clock_now())) return std::move(*hit);

    // Asked to wait while the wiki's databases lag; the pair is no part of what the answer means.
    auto sent = params;
    sent.emplace_back("maxlag", "5");
    auto body = TRY(commons_api_body(sent, std::chrono::milliseconds(commons_request_limit)));
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(AppError::other(fmt::format("{}: network error – {}", commons_label, e.what())));
    }

    // A refusal of the API is an answer for this call only; the next call asks again.
    if (answer.is_object() && answer.contains("error")) return answer;
    cache.store(key, answer, http::clock_now());
    return answer;
}

}  // namespace qb::assets
