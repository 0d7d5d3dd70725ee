// The video platform's videos as footage: which search results may be used (public, processed,
// not live, 8 s to 90 min, no music, film, TV or gaming content), the archive channels that come
// first, and the excerpt candidates a usable video becomes; and the footage mode of the settings,
// which decides which videos may be used at all. Everything but that reading is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "production/asset_candidate.hpp"

namespace qb::videoplatform {

using production::AssetCandidate;

// The footage mode of the `youtubeFootage` setting: "cc" for "cc", "creativecommons" and
// "creative_commons", "off" for "off", "none" and "false" (trimmed, ASCII case ignored), "any"
// for everything else, the empty text included.
std::string_view normalize_youtube_footage_mode(std::string_view setting);
// The mode of the stored settings; "any" when they cannot be read.
std::string_view youtube_footage_mode();
// True exactly when the mode is "any".
bool youtube_regular_videos_allowed();

// A video's licence as the Data API's videos.list gives it in `status.license`: "creativeCommon"
// or "youtube"; unknown for anything else, and for a video the answer does not list.
enum class PlatformLicence { creative_commons, standard, unknown };

// A video the footage search may use.
struct YoutubeVideo {
    std::string id;
    std::string title;  // entities decoded for Data API results
    std::string channel;
    double duration_sec = 0;
    bool hd = false;                // Data API definition "hd"; always true for yt-dlp results
    bool creative_commons = false;  // Data API licence "creativeCommon"; never for yt-dlp results
    bool operator==(const YoutubeVideo&) const = default;
};

// The licence texts of the excerpts.
inline constexpr std::string_view youtube_cc_licence = "CC BY 3.0";
inline constexpr std::string_view youtube_unlicensed_licence =
    "Unlicensed YouTube excerpt \xE2\x80\x93 no reuse rights granted (user responsible)";

// Shortest and longest usable videos, in seconds; Creative Commons videos of the Data API may
// be three hours long.
inline constexpr double youtube_min_duration_sec = 8;
inline constexpr double youtube_max_duration_sec = 5400;
inline constexpr double youtube_cc_max_duration_sec = 10800;

// The platform addresses built from the endpoint table.
std::string youtube_watch_url(std::string_view video_id);
std::string youtube_thumbnail_url(std::string_view video_id, std::string_view picture);
std::string creative_commons_legal_code_url();
std::string youtube_terms_url();

// An item of the Data API's "videos" answer as a usable video, or nothing. Creative Commons
// videos skip the entertainment words; other videos need `regular_allowed`.
std::optional<YoutubeVideo> video_from_api_item(const nlohmann::json& item, bool regular_allowed);
// An entry of a flat yt-dlp search as a usable video, or nothing.
std::optional<YoutubeVideo> video_from_ytdlp_entry(const nlohmann::json& entry);

// An ISO 8601 duration ("PT1M30S", "P1DT2H") in seconds; nothing for years, months, weeks and
// malformed text.
std::optional<double> parse_iso8601_duration(std::string_view text);

// True when the title or the channel looks like music, film, TV or gaming content.
bool is_entertainment_video(std::string_view title, std::string_view channel);
// True when title and channel name an archive, newsreel, museum or documentary source.
bool is_archive_channel(std::string_view title, std::string_view channel);
// Archive channels first, each group in its order.
void sort_archive_channels_first(std::vector<YoutubeVideo>& videos);

// Up to three 6-second excerpts at a quarter, half and three quarters of the video (one excerpt
// from the start for videos under 12 s, none under 2.5 s).
std::vector<AssetCandidate> youtube_segment_candidates(const YoutubeVideo& video, std::string_view query);
// One excerpt of a video from `start` (whole seconds, at least 0), `length` long (at most 6 s
// unless the video is under Creative Commons), with the default thumbnail.
AssetCandidate youtube_candidate(std::string_view video_id, std::string_view title, std::string_view channel,
                                 bool creative_commons, double start, double length, std::string_view query);

}  // namespace qb::videoplatform
