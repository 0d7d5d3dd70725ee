// The process-wide pacing of requests per source: the archives and stock libraries ask us to
// keep a gap between requests, and several search workers may want the same source at once.
#include "assets/assets.hpp"

#include <map>
#include <mutex>

#include "http/http.hpp"

namespace qb::assets {

namespace {

using Clock = std::chrono::steady_clock;

struct PacingMap {
    std::mutex mutex;
    // The instant of the last request let through, per source; entries are only replaced.
    std::map<std::string, Clock::time_point, std::less<>> last;
};

PacingMap& pacing_map() {
    static PacingMap map;
    return map;
}

}  // namespace

Clock::time_point pace_source_requests(std::string_view source, std::chrono::milliseconds interval) {
    auto& map = pacing_map();
    std::unique_lock lock(map.mutex);
    for (;;) {
        auto now = http::clock_now();
        auto it = map.last.find(source);
        if (it == map.last.end()) {
            map.last.emplace(std::string(source), now);
            return now;
        }
        auto elapsed = now - it->second;
        if (elapsed >= interval) {
            it->second = now;
            return now;
        }
        // Never asleep with the lock held: other sources go on meanwhile, and the slot is tested
        // again afterwards, since another worker of this source may have taken it.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(interval - elapsed);
        lock.unlock();
        http::clock_sleep(wait);
        lock.lock();
    }
}

}  // namespace qb::assets
