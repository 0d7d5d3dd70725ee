// The two downloads through yt-dlp. Excerpts of online videos are downloaded for a time range
// only, re-checked for their licence when asked, and re-encoded to a small fast-start H.264 file
// without sound; a video the user linked as their own is downloaded whole (at most its first half
// hour) with its subtitles.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "videoplatform/youtube.hpp"
#include "videoplatform/ytdlp.hpp"

namespace qb::videoplatform {

// How long one download run of yt-dlp may take before it is tried once more with half again.
inline constexpr std::chrono::seconds ytdlp_segment_limit{240};
inline constexpr std::chrono::seconds ytdlp_user_video_limit{900};
// The longest part of a linked video that is downloaded, in seconds.
inline constexpr double user_video_max_length_sec = 1800;

// yt-dlp's format choice for a picture height cap: H.264 first, then any video, then a complete
// format; caps below 1080 fall back to the worst streams, caps of 1080 and more use 1080.
std::string ytdlp_format_expression(std::uint32_t max_height);
// The value of "--ffmpeg-location": the folder of the ffmpeg program, "." when it has none.
std::string ytdlp_ffmpeg_location(const std::filesystem::path& ffmpeg);
// The first file in `folder` named exactly `stem`, a dot and an extension other than "vtt",
// "part" and "ytdl" (what yt-dlp leaves while it works).
std::optional<std::filesystem::path> find_downloaded_file(const std::filesystem::path& folder, std::string_view stem);
// True for a file named `stem`, a dot, anything and the extension "vtt".
bool is_subtitle_of(const std::filesystem::path& entry, std::string_view stem);
// The subtitle files of `stem` in `folder` in listing order; none when it cannot be listed.
std::vector<std::filesystem::path> list_subtitle_files(const std::filesystem::path& folder, std::string_view stem);
// Of those, the one with the shortest path text (the first listed among equal lengths): the
// plain language before its regional or automatic variants.
std::optional<std::filesystem::path> first_subtitle_file(const std::filesystem::path& folder, std::string_view stem);

// The licence yt-dlp printed on the first standard-output line starting "LICENSE:"; empty when
// there is no such line.
std::string printed_licence(std::string_view stdout_text);
// True for a Creative Commons licence that allows commercial use and changes.
bool is_reusable_cc_licence(std::string_view licence);
// True when yt-dlp printed no licence it knows: nothing, or its "NA" for a missing field (what it
// prints for every video of the platform since the watch page lost its licence row).
bool is_unknown_printed_licence(std::string_view licence);

// The user's key of the platform's Data API in the credential store of the published state;
// nothing when there is none (an empty entry counts as none). A secret: handed to the API call
// and written nowhere else.
std::optional<std::string> stored_youtube_key();

// Asks the platform's Data API for the licence of one video id.
using PlatformLicenceLookup = std::function<Result<PlatformLicence>(std::string_view video_id)>;

// Downloads `duration_sec` seconds of the video at `link` from `start_sec` and re-encodes the
// picture alone into `destination`, on the given yt-dlp, for a link the caller has already put
// through the public-address guard. With `recheck_licence` the video must still be under
// Creative Commons: `licence_lookup` asks the Data API first, and a video it does not confirm
// (no lookup for want of a key, a failed call, a standard or unknown licence) is refused
// before anything is downloaded; a licence yt-dlp prints is a second word, which refuses only
// when it names one that is not reusable ("NA" is no word at all). Whatever goes wrong, no file
// of the download is left behind, and the destination is written only on success.
Status download_youtube_segment(Ytdlp& ytdlp, std::string_view link, double start_sec, double duration_sec,
                                const std::filesystem::path& destination, const std::filesystem::path& ffmpeg,
                                bool recheck_licence, std::uint32_t max_height,
                                std::chrono::milliseconds limit = ytdlp_segment_limit,
                                const PlatformLicenceLookup& licence_lookup = {});
// The guard's check of the link, then the download on the program's yt-dlp, the licence asked of
// the Data API with the user's YouTube key from the credential store.
Status download_youtube_segment(std::string_view link, double start_sec, double duration_sec,
                                const std::filesystem::path& destination, const std::filesystem::path& ffmpeg,
                                bool recheck_licence, std::uint32_t max_height);

// What a whole-video download produced.
struct UserVideoFiles {
    std::filesystem::path video;
    std::optional<std::filesystem::path> subtitles;
    bool operator==(const UserVideoFiles&) const = default;
};

// Downloads the first `max_length_sec` seconds of a linked video as "<stem>.<ext>" into
// `folder`, with its subtitles in `languages` (yt-dlp's "--sub-langs" list) as "<stem>.*.vtt",
// on the given yt-dlp, for a link already checked by the guard.
Result<UserVideoFiles> download_user_video(Ytdlp& ytdlp, std::string_view link, const std::filesystem::path& folder,
                                           std::string_view stem, double max_length_sec, std::string_view languages,
                                           const std::filesystem::path& ffmpeg, const Logger& log,
                                           std::chrono::milliseconds limit = ytdlp_user_video_limit);
// The guard's check of the link, then the download on the program's yt-dlp.
Result<UserVideoFiles> download_user_video(std::string_view link, const std::filesystem::path& folder,
                                           std::string_view stem, double max_length_sec, std::string_view languages,
                                           const std::filesystem::path& ffmpeg, const Logger& log);

}  // namespace qb::videoplatform
