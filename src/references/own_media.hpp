// The user's own material as footage. The user's own photos, videos and linked videos become
// footage candidates: a photo one candidate, a video its shot pieces of two to six seconds with a
// preview each, spoken text from the subtitles attached; a linked video is downloaded through the
// video platform's yt-dlp (videoplatform/ytdlp_downloads.hpp). All work files live in the own
// folder of the asset cache, named after keys of what they depend on, so a second run converts,
// downloads and analyses nothing.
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

#include "base/error.hpp"
#include "media/media.hpp"
#include "production/asset_candidate.hpp"
#include "videoplatform/ytdlp.hpp"

namespace qb::jobs {
struct JobContext;
}

namespace qb::references {

using production::AssetCandidate;
using videoplatform::Logger;
using videoplatform::Ytdlp;

// The licence line of everything the user hands in as their own.
inline constexpr std::string_view own_material_licence = "Own material (rights confirmed by the customer)";

// ---------------------------------------------------------------- keys, addresses, subtitles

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

// ---------------------------------------------------------------- collection

// The extensions of the user's photos and videos, lower case; the library's check of a named own
// file uses the same lists.
using media::own_photo_extensions;
using media::own_video_extensions;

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

}  // namespace qb::references
