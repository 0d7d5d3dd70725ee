// What the program reads out of yt-dlp's JSON documents: flat search results, the facts of one
// video, its storyboard and chapters; and the small file cache of JSON values that keeps search
// results and storyboard documents for a few days.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "videoplatform/ytdlp.hpp"

namespace qb::videoplatform {

// ---------------------------------------------------------------- result cache

// The cache folder of searches inside the data folder's "cache".
inline constexpr std::string_view ytdlp_search_cache_folder = "yt-search";
// How long a cached search stays fresh.
inline constexpr std::int64_t ytdlp_search_cache_hours = 72;

// The file name of a key: the first 24 hex digits of the key's SHA-256, then ".json".
std::string ytdlp_cache_file_name(std::string_view key);
// The value cached under `key` in `data_dir`/cache/`folder`, or nothing when the file is
// missing, unreadable, not JSON, without an integer "at", or older than `max_age_hours` at
// `now_unix` (an "at" in the future counts as fresh). A file without "v" gives null.
std::optional<nlohmann::json> read_ytdlp_cache(const std::filesystem::path& data_dir, std::string_view folder,
                                               std::string_view key, std::int64_t max_age_hours, std::int64_t now_unix);
// Writes {"at": now_unix, "v": value} under `key`, through a temporary file renamed over the
// old one; every failure is silent.
void write_ytdlp_cache(const std::filesystem::path& data_dir, std::string_view folder, std::string_view key,
                       const nlohmann::json& value, std::int64_t now_unix);
// The same two in the program's data folder at the current time.
std::optional<nlohmann::json> read_ytdlp_cache(std::string_view folder, std::string_view key,
                                               std::int64_t max_age_hours);
void write_ytdlp_cache(std::string_view folder, std::string_view key, const nlohmann::json& value);

// ---------------------------------------------------------------- search

// The first `limit` characters of `text` that are not control characters (U+0000 to U+001F and
// U+007F to U+009F are skipped and not counted).
std::string sanitize_search_query(std::string_view text, std::size_t limit);

// The flat result entries of a platform search for `query` (cleaned to 100 characters and
// trimmed; empty gives an empty list and runs nothing), `count` results (0 asks for 1, more than
// 20 for 20). Served from the "yt-search" cache for 72 hours. Null entries, which an offline
// yt-dlp lists, are dropped, and an empty list is never cached. A failed run starts the "youtube"
// cooldown and fails with Tool "YouTube search failed: <error line>".
Result<std::vector<nlohmann::json>> ytdlp_search(Ytdlp& ytdlp, std::string_view query, std::uint32_t count,
                                                 const Logger& log);
// The same on the program's yt-dlp.
Result<std::vector<nlohmann::json>> ytdlp_search(std::string_view query, std::uint32_t count, const Logger& log);

// ---------------------------------------------------------------- video facts

// The facts of one video.
struct YtVideoInfo {
    std::string id;
    std::string title;
    std::string channel;  // "channel", else "uploader"
    std::string license;
    std::string webpage_url;
    double duration = 0;  // seconds
    // The largest video format whose longer side is at most 1920, else the document's own size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_live = false;  // live now or upcoming
    bool operator==(const YtVideoInfo&) const = default;
};

// Reads the facts out of a "-J" document; a document that is not an object gives the defaults.
YtVideoInfo read_video_info(const nlohmann::json& document);

// Runs "-J --no-playlist --skip-download -- <link>" (90 s) for a link the caller has already put
// through the public-address guard. Failed run: Tool "Video info could not be read: <error
// line>"; output that is not JSON: Tool "yt-dlp returned unreadable video info.". When the
// document leaves the duration or the picture size open (yt-dlp's generic extractor does for a
// plain media file) and `ffprobe` is given, ffprobe measures the document's media address.
Result<YtVideoInfo> read_ytdlp_info(Ytdlp& ytdlp, std::string_view link, const Logger& log,
                                    const std::optional<std::filesystem::path>& ffprobe);
// The guard's check of the link, then read_ytdlp_info on the program's yt-dlp and ffprobe.
Result<YtVideoInfo> fetch_ytdlp_info(std::string_view link, const Logger& log);

// ---------------------------------------------------------------- storyboards

// One storyboard image: where it is, the video time of its first tile and how long it covers.
struct StoryboardFragment {
    std::string url;
    double start = 0;
    double duration = 0;
    bool operator==(const StoryboardFragment&) const = default;
};

// One chapter of a video.
struct VideoChapter {
    double start_time = 0;
    double end_time = 0;
    std::string title;  // at most 60 characters
    bool operator==(const VideoChapter&) const = default;
};

// The storyboard of one video: its images, the time between two tiles and the tile layout.
struct StoryboardInfo {
    std::string id;
    std::string title;
    std::string channel;
    std::string license;
    std::vector<VideoChapter> chapters;
    std::vector<StoryboardFragment> fragments;
    double duration = 0;
    double interval = 0;
    std::uint32_t columns = 1;
    std::uint32_t rows = 1;
    std::uint32_t width = 160;  // one tile
    std::uint32_t height = 90;
    bool operator==(const StoryboardInfo&) const = default;
};

// The member of a cached storyboard format that carries its measured interval.
inline constexpr std::string_view storyboard_interval_key = "quillbay_interval";

// The storyboard of a "-J" document: the widest storyboard format ("sb…", 100 to 320 pixels, with
// fragments) with a positive fps, or nothing. Runs nothing.
std::optional<StoryboardInfo> read_storyboard_info(const nlohmann::json& document);

// The whole-second interval k (1 to 120) whose tile count floor or ceil(duration / k) + 1 equals
// `frames`, nearest to duration / frames (the smaller on a tie); nothing when none fits, the
// duration is not positive or there are fewer than 2 frames.
std::optional<std::uint32_t> storyboard_interval(double duration, std::uint64_t frames);

// One chapter entry with numeric "start_time" and "end_time", its title cut to 60 characters.
std::optional<VideoChapter> parse_storyboard_chapter(const nlohmann::json& entry);

}  // namespace qb::videoplatform
