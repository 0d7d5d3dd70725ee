// The download of a chosen candidate into the asset cache. A file is named after the SHA-256 of
// the candidate's whole link (every "#t=" range of a video is a file of its own), written under
// its final name only once it is whole and probed, and a large picture is scaled down to 4000
// pixels on its long side. A second request for the same link is answered from the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "production/asset_candidate.hpp"

namespace qb::assets {

using production::AssetCandidate;

// A candidate with its local file and the file's SHA-256 (64 lower-case hex characters).
struct DownloadedAsset {
    AssetCandidate candidate;
    std::filesystem::path file;
    std::string sha256;
};

// Receives the share of a download done, 0 to 1.
using FractionProgress = std::function<void(double fraction)>;

// The candidate's file in `cache`: fetched (a whole file, a range of a remote video, or an
// excerpt of the video platform), checked by ffprobe, scaled down when it is a picture wider or
// higher than 4000 pixels. Every candidate except the user's own media must pass the licence
// gate first. ffmpeg is the one beside `ffprobe`, else the program's.
Result<DownloadedAsset> download_asset_candidate(const AssetCandidate& candidate, const std::filesystem::path& cache,
                                                 const std::filesystem::path& ffprobe,
                                                 const FractionProgress& progress = {});

// The same, patient with an encyclopedia picture that fails: after 4 s its link once more, then
// its smaller renditions (960, 640 and 500 pixels wide) 8 s apart, each retried once after 20 s,
// the bytes landing under the name of the candidate's own link.
Result<DownloadedAsset> download_asset_with_thumb_fallback(const AssetCandidate& candidate,
                                                           const std::filesystem::path& cache,
                                                           const std::filesystem::path& ffprobe);

// The probe of a downloaded file: Invalid "The downloaded file contains no picture." without a
// video stream, "The downloaded video is too short or damaged." for a video of the kind "video"
// without a duration or shorter than 0.5 s.
Result<ffmpeg::MediaProbe> check_downloaded_media(std::string_view kind, const std::filesystem::path& file,
                                                  const std::filesystem::path& ffprobe);

// The extension of a candidate's cache file: "mp4" for a time range, else the link's own
// (lower case; "jpeg" read as "jpg") when it is a known picture or video type, else "mp4" for the
// kind "video" and "jpg" for anything else.
std::string candidate_file_extension(const AssetCandidate& candidate);

// The text before the first "#", or the whole text.
std::string_view strip_url_fragment(std::string_view link);

// The names a candidate's files take in the cache.
struct AssetCacheNames {
    // The first 32 hex digits of the SHA-256 of the whole link.
    std::string key;
    // "<key>.<extension>".
    std::filesystem::path main;
    // The main name with the extension "jpg", where scaled-down pictures end.
    std::filesystem::path picture;
};
AssetCacheNames asset_cache_names(const AssetCandidate& candidate, const std::filesystem::path& cache);

// ffmpeg's input arguments for `duration_sec` seconds of the remote video at `link` from
// `start_sec`: the program's user agent, a 30 s read limit and reconnection, picture only.
std::vector<std::string> remote_segment_input_args(std::string_view link, double start_sec, double duration_sec);

// The progress of a shared download as a fraction: done / total, at most 0.99, and nothing
// while the total is unknown.
std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)> report_fraction_progress(
    FractionProgress progress);

// The filter that scales a picture down to 4000 pixels on its long side (the other side even).
inline constexpr std::string_view downscale_filter = "scale='if(gt(iw,ih),4000,-2)':'if(gt(iw,ih),-2,4000)'";
// Pictures wider or higher than this are scaled down.
inline constexpr std::int64_t max_picture_side = 4000;
// The longest excerpt of a regular video-platform video, and the limit its length is read against.
inline constexpr double youtube_excerpt_max_sec = 6;
inline constexpr double youtube_excerpt_limit_sec = 6.05;

// ---------------------------------------------------------------- the user's own videos

// The folder "own" in the asset cache, where every work file of the user's material lies.
std::filesystem::path own_folder(const std::filesystem::path& asset_cache);

// The range of an own video that a candidate's "#t=" names, cut once into "own/cuts" of the
// asset cache (named after the SHA-256 of the link) and probed; a link without a range hands
// back the file itself.
Result<DownloadedAsset> cut_own_video_segment(const AssetCandidate& candidate, const std::filesystem::path& asset_cache,
                                              const std::filesystem::path& ffmpeg,
                                              const std::filesystem::path& ffprobe);

}  // namespace qb::assets
