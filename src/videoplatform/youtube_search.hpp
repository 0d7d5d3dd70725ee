// Footage from the video platform for one query: through the Data API within a daily budget of
// quota units when a key is handed in, through a yt-dlp search otherwise, as excerpt candidates
// of at most five videos, memoised for the life of the process (an empty list never is).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "videoplatform/youtube.hpp"
#include "videoplatform/ytdlp.hpp"

namespace qb::videoplatform {

// The file of the quota count in the data folder.
inline constexpr std::string_view youtube_quota_file = "youtube-quota.json";
// Units charged before every Data API search, and the budget a search must stay within.
inline constexpr std::uint32_t youtube_search_units = 100;
inline constexpr std::uint32_t youtube_daily_budget = 9000;
// Units charged for one videos.list call.
inline constexpr std::uint32_t youtube_videos_units = 1;
// The count written when the platform says the day's quota is gone.
inline constexpr std::uint32_t youtube_exhausted_units = 10000;

// The quota day of an instant: the UTC date 8 hours earlier, "%Y-%m-%d" (it changes at 08:00 UTC).
std::string youtube_quota_day(std::chrono::system_clock::time_point now);

// What the footage search asks of one provider for one query.
struct YoutubeSearchRequest {
    std::string query;
    std::uint32_t limit = 8;
    bool wants_video = true;
};

// Where a search service keeps its files and learns the time and the footage mode.
struct YoutubeSearchSetup {
    std::filesystem::path data_dir;
    // "off", "cc" or "any" (the `youtubeFootage` setting, normalised).
    std::function<std::string()> footage_mode;
    std::function<std::chrono::system_clock::time_point()> now;
    // The yt-dlp the search road runs; the program's when null.
    Ytdlp* ytdlp = nullptr;
};

// The process-wide search: the memo of found candidates and the lock of the quota file are its
// own, each a separate mutex, never held during a request or a yt-dlp run.
class YoutubeSearch {
public:
    explicit YoutubeSearch(YoutubeSearchSetup setup);
    YoutubeSearch(const YoutubeSearch&) = delete;
    YoutubeSearch& operator=(const YoutubeSearch&) = delete;

    // The excerpt candidates of a query: at most five videos, their candidates interleaved
    // (every video's first, then the seconds, then the thirds), cut to the request's limit.
    // Each carries the request's query exactly as given. A query that found nothing is searched
    // again next time.
    Result<std::vector<AssetCandidate>> search_youtube(std::string_view api_key, const YoutubeSearchRequest& request,
                                                       const Logger& log);
    // At most eight usable videos of a query, archive channels first: the Data API road with a
    // key (Creative Commons only in mode "cc"), the yt-dlp road without one in mode "any".
    Result<std::vector<YoutubeVideo>> search_youtube_data_api(std::string_view api_key, std::string_view query,
                                                              const Logger& log);
    // One Data API call ("search" or "videos") with the key added last, 20 s at most; a failed
    // status starts the "youtube" cooldown and fails with the message of its reason.
    Result<nlohmann::json> youtube_api_get(std::string_view endpoint,
                                           const std::vector<std::pair<std::string, std::string>>& params,
                                           std::string_view api_key);
    // The licence of one video (videos.list with part "status", one unit, charged before the
    // call within the daily budget): what its `status.license` says. The budget, a failed call
    // and a blank key fail with their texts.
    Result<PlatformLicence> youtube_video_licence(std::string_view api_key, std::string_view video_id);
    // Units spent on the current quota day (0 for a missing, unreadable or older file).
    std::uint32_t youtube_quota_units();
    // Adds one unit to the current quota day, saturating.
    void add_youtube_quota_units();

private:
    std::filesystem::path quota_path() const;
    std::string quota_day() const;
    std::uint32_t read_units() const;
    void write_units(std::uint32_t units) const;
    // Charges `units` to the current quota day, or fails when they would pass the daily budget.
    Status charge_units(std::uint32_t units);

    YoutubeSearchSetup setup_;
    std::mutex memo_mutex_;
    std::map<std::string, std::vector<AssetCandidate>, std::less<>> memo_;
    std::mutex quota_mutex_;
};

// The search of the whole program: its data folder, the stored settings' footage mode, the
// real clock and the program's yt-dlp.
YoutubeSearch& shared_youtube_search();

// shared_youtube_search().search_youtube.
Result<std::vector<AssetCandidate>> search_youtube(std::string_view api_key, const YoutubeSearchRequest& request,
                                                   const Logger& log);
// shared_youtube_search().search_youtube_data_api.
Result<std::vector<YoutubeVideo>> search_youtube_data_api(std::string_view api_key, std::string_view query,
                                                          const Logger& log);

// The text with the query of every address in it removed, so that no key reaches a message or
// a log ("https://host/path?key=..." becomes "https://host/path").
std::string without_url_queries(std::string_view text);

}  // namespace qb::videoplatform
