// The user's own material as footage, and the two yt-dlp downloads.
//
// Excerpts of online videos are downloaded through yt-dlp for a time range only, re-checked for
// their licence when asked, and re-encoded to a small fast-start H.264 file without sound. A
// video the user linked as their own is downloaded whole (at most its first half hour) with its
// subtitles. The user's own photos, videos and linked videos become footage candidates: a photo
// one candidate, a video its shot pieces of two to six seconds with a preview each, spoken text
// from the subtitles attached. All work files live in the own folder of the asset cache, named
// after keys of what they depend on, so a second run converts, downloads and analyses nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/download.hpp"
#include "base/error.hpp"
#include "production/asset_candidate.hpp"
#include "references/youtube.hpp"
#include "references/ytdlp.hpp"

namespace qb::jobs {
struct JobContext;
}

namespace qb::references {

using production::AssetCandidate;

// ---------------------------------------------------------------- yt-dlp downloads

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

// ---------------------------------------------------------------- keys, addresses, subtitles

// The folder "own" in the asset cache, where every work file of the user's material lies.
std::filesystem::path own_folder(const std::filesystem::path& asset_cache);

// The lower-case hex SHA-256 of "<path>|<size>|<modified, whole seconds since 1970>": a renamed,
// grown or touched file gets a new key. Size and time are 0 when they cannot be read.
std::string own_media_key(const std::filesystem::path& path);

// The "file:" address of a path: "file://" and the absolute path with every byte outside the
// unreserved characters, the sub-delimiters, ":", "@" and "/" percent-encoded; a relative path
// gives "file:///" and the path with "\" turned into "/".
std::string path_to_file_url(const std::filesystem::path& path);

// A subtitle timestamp in seconds: "00:01:02.500", "01:02,500" and "62.5" all give 62.5; nothing
// when any ":"-separated part is not a finite decimal number.
std::optional<double> parse_vtt_timestamp(std::string_view text);

// One line of spoken text with its time in the video.
struct SubtitleCue {
    std::string text;
    double start = 0;
    double end = 0;
    bool operator==(const SubtitleCue&) const = default;
};

// The cues of a WebVTT text: one per text line after a timing line, markup removed, entities
// decoded and trimmed; an empty text and a text equal to one of the last three kept cues (the
// rolling lines of automatic subtitles) are dropped.
std::vector<SubtitleCue> parse_vtt_cues(std::string_view text);

// yt-dlp's subtitle languages for a narration language: "en.*" for English, else the language's
// own code first ("cs-CZ" gives "cs.*,en.*").
std::string subtitle_language_spec(std::string_view language);

// ---------------------------------------------------------------- shots of own videos

// One of the user's videos as the shot finder sees it.
struct OwnVideoSource {
    // Names the work files: own_media_key of a local file, "yt-<id>" of a linked video.
    std::string key;
    std::filesystem::path path;
    // The file name or the linked video's title, for titles and log lines.
    std::string name;
    std::vector<SubtitleCue> cues;
    // The watch page of a linked video.
    std::optional<std::string> source_page;
    Logger log;
};

// A shot piece: its start (a tenth of a second) and its length (cut down to a tenth).
struct ShotPiece {
    double start = 0;
    double length = 0;
    // The start in tenths of a second, which names the preview and the candidate.
    std::int64_t tenths = 0;
    bool operator==(const ShotPiece&) const = default;
};

// The most pieces, and so preview runs, of one video.
inline constexpr std::size_t own_shot_pieces_max = 48;
// Only the start of a video is analysed, and beyond ten minutes key frames only.
inline constexpr double own_shot_analysis_max_sec = 1800;
inline constexpr double own_shot_key_frames_above_sec = 600;

// The times in ffmpeg's showinfo lines ("pts_time:" in lines naming "Parsed_showinfo").
std::vector<double> parse_showinfo_times(std::string_view stderr_text);
// The cut times ascending, each at least 0.5 s after the one kept before it.
std::vector<double> keep_cut_times(std::vector<double> times);
// The pieces of the shots between the kept cuts of `analysed_sec` seconds: each shot loses a
// quarter second at both ends and gives a piece of up to six seconds every ten seconds, none
// shorter than two; at most own_shot_pieces_max, spread evenly over the video.
std::vector<ShotPiece> own_shot_pieces(const std::vector<double>& kept_cuts, double analysed_sec);
// The candidate title: "<name> [m:ss–m:ss]" and the spoken text of the cues the piece overlaps.
std::string own_piece_title(std::string_view name, const ShotPiece& piece, const std::vector<SubtitleCue>& cues);

// The shot pieces of a video as candidates with previews, from the shot cache "<key>.json" in
// `own` when it and all its previews are there.
Result<std::vector<AssetCandidate>> detect_own_shots(const OwnVideoSource& source, const std::filesystem::path& own,
                                                     const std::filesystem::path& ffmpeg,
                                                     const std::filesystem::path& ffprobe);

// A chosen candidate's local file with its SHA-256, as the asset download hands it out.
using assets::DownloadedAsset;

// The range of an own video that a candidate's "#t=" names, cut once into "own/cuts" of the
// asset cache (named after the SHA-256 of the link) and probed; a link without a range hands
// back the file itself.
Result<DownloadedAsset> cut_own_video_segment(const AssetCandidate& candidate, const std::filesystem::path& asset_cache,
                                              const std::filesystem::path& ffmpeg,
                                              const std::filesystem::path& ffprobe);

// ---------------------------------------------------------------- collection

// The extensions of the user's photos and videos, lower case.
inline constexpr std::string_view own_photo_extensions[] = {"jpg", "png", "bmp", "tif", "jpeg", "webp", "tiff"};
inline constexpr std::string_view own_video_extensions[] = {"mp4", "mov", "mkv",  "avi",  "m4v", "mts",
                                                            "flv", "wmv", "webm", "m2ts", "ts"};

// The user's photos, videos and linked videos as candidates, interleaved: the first of every
// file and link in order, then the second of each, and so on. Never fails: every problem is one
// line to `log` and the item is left out. Linked videos run on `ytdlp`.
std::vector<AssetCandidate> collect_user_supplied_assets(
    const std::vector<std::string>& paths, const std::vector<std::string>& links, std::string_view language,
    const std::filesystem::path& asset_cache, const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
    const Logger& log, Ytdlp& ytdlp);
// The same on the program's yt-dlp, each line an "info" line of the job's log.
std::vector<AssetCandidate> collect_user_supplied_assets(
    const std::vector<std::string>& paths, const std::vector<std::string>& links, std::string_view language,
    const std::filesystem::path& asset_cache, const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
    const jobs::JobContext& job);

// Lends the asset download the cutting of own videos and the platform's excerpts, and registers
// the own folder of the program's asset cache as the folder of prepared stills. Called at start.
void install_own_media();

}  // namespace qb::references
