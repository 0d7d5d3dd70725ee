// Politeness towards services that rate-limit us: the process-wide host cooldowns, the three
// pacing slots of the Wikimedia-family hosts and the paced request runner built on them.
#include "http/http.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "http/endpoints.hpp"
#include "http/internal.hpp"

namespace qb::http {

namespace {

using detail::Clock;

// Guarded by the mutex. An entry may outlive its end: host_in_cooldown() drops it the next time
// that key is asked for.
struct Cooldowns {
    std::mutex mutex;
    std::map<std::string, Clock::time_point, std::less<>> until;
};

Cooldowns& cooldowns() {
    static Cooldowns state;
    return state;
}

// One slot per host class: the lock is held across a whole exchange, so requests to one
// class run one at a time across the process, at least the class's gap apart.
struct PacingSlot {
    std::mutex mutex;
    std::optional<Clock::time_point> last;
};

// The enum value is the array index, so the WikiHost values must stay within 0 to 2. A fourth
// class would need a larger array here and a place in the loop of reset_pacing_state().
PacingSlot& slot_of(WikiHost host) {
    static PacingSlot slots[3];
    return slots[static_cast<int>(host)];
}

// Upload and Wikimedia are paced in separate slots but share one cooldown, so a rate limit met on
// either stops both.
std::string_view cooldown_key_of(WikiHost host) { return host == WikiHost::Wikidata ? "wikidata" : "wikimedia"; }

constexpr int wiki_max_sends = 5;
constexpr std::chrono::seconds wiki_max_total_wait{60};

}  // namespace

bool host_in_cooldown(std::string_view key) {
    auto& state = cooldowns();
    std::lock_guard lock(state.mutex);
    auto it = state.until.find(key);
    if (it == state.until.end()) return false;
    // The end moment itself is already free: a 180 s cooldown started at second 0 still blocks at
    // 179 and no longer at 180.
    if (detail::now() < it->second) return true;
    state.until.erase(it);
    return false;
}

std::chrono::seconds host_cooldown_length(std::string_view key) {
    return (key == "wikidata" || key == "wikimedia") ? std::chrono::seconds(300) : std::chrono::seconds(180);
}

void start_host_cooldown(std::string_view key) {
    auto length = host_cooldown_length(key);
    auto end = detail::now() + length;
    {
        auto& state = cooldowns();
        std::lock_guard lock(state.mutex);
        // A repeated start for the same key replaces the end, so the period counts from the latest
        // one.
        state.until.insert_or_assign(std::string(key), end);
    }
    log::info("quillbay_lib::http", "{} is rate-limiting us: no requests to it for {} s", key, length.count());
}

std::optional<WikiHost> classify_wiki_host(std::string_view url_text) {
    auto url = parse_url(url_text);
    if (!url || url->host.empty()) return std::nullopt;
    const auto& host = url->host;
    // Plain suffix tests, as the pacing has always grouped these hosts.
    if (detail::ends_with(host, hosts::wikidata_domain)) return WikiHost::Wikidata;
    // Tested before the wikimedia suffix, so that the upload host gets its own slot and shorter
    // gap even where that suffix matches it too.
    if (host == hosts::wikimedia_upload_host) return WikiHost::Upload;
    if (detail::ends_with(host, hosts::wikimedia_domain) || detail::ends_with(host, hosts::wikipedia_domain))
        return WikiHost::Wikimedia;
    return std::nullopt;
}

std::string url_host_key(std::string_view url_text) {
    auto url = parse_url(url_text);
    if (!url || url->host.empty()) return {};
    // Hosts under both domains share the key that wiki_api_get() cools down for them; other hosts
    // are their own key, and an address that does not parse gives an empty one.
    if (detail::ends_with(url->host, hosts::wikimedia_domain) || detail::ends_with(url->host, hosts::wikipedia_domain))
        return "wikimedia";
    return url->host;
}

std::chrono::milliseconds wiki_min_gap(WikiHost host) {
    return host == WikiHost::Upload ? std::chrono::milliseconds(250) : std::chrono::milliseconds(500);
}

// Runs send() under the lock of the host's slot and repeats it while the service answers with a
// rate limit or lag. A transport error goes back to the caller at once, without a retry or a
// cooldown; running out of sends or of waiting time starts the cooldown.
Result<Response> wiki_api_get(WikiHost host, std::string_view label, const std::function<Result<Response>()>& send) {
    auto key = cooldown_key_of(host);
    if (host_in_cooldown(key)) return fail(AppError::other(fmt::format("{}: temporarily skipped (rate limit exceeded)", label)));

    auto& slot = slot_of(host);
    auto gap = wiki_min_gap(host);
    std::unique_lock lock(slot.mutex);
    std::chrono::milliseconds waited_total{0};
    for (int attempt = 0;; ++attempt) {
        if (slot.last) {
            auto now = detail::now();
            // The clock may stand before the last exchange, for instance after set_timing() swaps
            // it; the difference is then meaningless and a full gap is slept.
            if (now < *slot.last) {
                detail::sleep_for(gap);
            } else if (auto since = now - *slot.last; since < gap) {
                // Rounded up so the gap is never cut short: with a 500 ms gap and 120.3 ms
                // elapsed, 379.7 ms remain and 380 are slept.
                detail::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(gap - since));
            }
        }
        auto response = send();
        slot.last = detail::now();
        if (!response) return fail(response.error());

        int status = response->status();
        // Lag is reported through these two headers whatever the status, so even a 200 carrying
        // both is retried.
        bool lagged = response->header("x-database-lag") && response->header("retry-after");
        if (status != 429 && status != 503 && !lagged) return std::move(*response);

        std::chrono::seconds wait;
        auto retry_after = response->header("retry-after");
        // A readable Retry-After is held within 1 to 30 s. Without one the wait doubles per
        // attempt: 2, 4, 8 and 16 s, and the fifth send is the last.
        if (auto seconds = retry_after ? parse_retry_after(*retry_after) : std::nullopt)
            wait = std::chrono::seconds(std::clamp<std::uint64_t>(*seconds, 1, 30));
        else
            wait = std::min(std::chrono::seconds(2 << attempt), std::chrono::seconds(30));

        if (attempt == wiki_max_sends - 1) break;
        waited_total += wait;
        // Checked before sleeping. With a Retry-After of 30 s, two waits add up to exactly 60 and
        // pass; the third would make 90, so the run ends after three sends.
        if (waited_total > wiki_max_total_wait) break;
        detail::sleep_for(wait);
        // The next send, from this thread or another, keeps the gap from this moment.
        slot.last = detail::now();
        // Another thread waiting for this class may go first.
        lock.unlock();
        lock.lock();
    }
    lock.unlock();
    start_host_cooldown(key);
    return fail(AppError::other(fmt::format("{}: rate limit exceeded – source temporarily skipped", label)));
}

namespace detail {

void reset_pacing_state() {
    {
        auto& state = cooldowns();
        std::lock_guard lock(state.mutex);
        state.until.clear();
    }
    // Taking a slot's lock waits for an exchange still running there. The locks are taken one
    // after another, never nested.
    for (auto host : {WikiHost::Wikimedia, WikiHost::Upload, WikiHost::Wikidata}) {
        auto& slot = slot_of(host);
        std::lock_guard lock(slot.mutex);
        slot.last.reset();
    }
}

}  // namespace detail

}  // namespace qb::http
