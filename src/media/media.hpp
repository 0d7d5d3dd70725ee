// Module media/ (services): the media library of each project, its jobs and the asset scope.
//
// The media library: the user's video and audio files of each project, recorded by path and
// never copied or changed; the jobs that probe them and make their thumbnails; the
// "media://update" event; and the asset protocol's run-time list of files the page may load.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb {
struct AppState;
class EventSink;
}  // namespace qb

namespace qb::jobs {
class JobQueue;
struct JobContext;
struct Job;
}  // namespace qb::jobs

namespace qb::media {

// ---- Records

// Where an item stands.
enum class MediaStatus {
    pending,  // recorded or relinked; its import job has not finished, or stopped early
    ready,    // probed and stored; a file with a picture also has its thumbnail
    error,    // ffprobe failed, or a missing file came back without probe facts
    missing,  // the file was not found at its path
    unknown,  // a stored text this version does not know; the item is listed with it
};

// The stored and shown text of a status, e.g. "pending".
std::string_view media_status_text(MediaStatus status);
// The status named exactly by `text`; nullopt for any other text.
std::optional<MediaStatus> parse_media_status(std::string_view text);

// One media row as the user interface sees it (everything but ffprobe's report).
struct MediaItem {
    std::string id;
    std::string project_id;
    std::string path;  // canonical absolute path
    std::string file_name;
    std::int64_t size_bytes = 0;
    MediaStatus status = MediaStatus::pending;
    std::optional<double> duration_sec;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<double> fps;
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
    std::int64_t audio_streams = 0;
    std::int64_t video_streams = 0;  // attached pictures such as cover art not counted
    std::optional<std::int64_t> bit_rate;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> error;
    std::string created_at;
    // The stored text of an unknown status; empty for the known ones.
    std::string unknown_status;

    bool operator==(const MediaItem&) const = default;
};

// The item's JSON object: all 18 keys, always, in the interface's order, null for absent values.
nlohmann::ordered_json media_item_to_json(const MediaItem& item);

// The file extensions the library accepts (lower case, without the dot): video, then audio.
inline constexpr std::array<std::string_view, 18> accepted_extensions = {"mp4", "mov",  "mkv", "webm", "avi", "m4v",
                                                                         "mts", "m2ts", "ts",  "flv",  "wmv", "mp3",
                                                                         "wav", "m4a",  "aac", "flac", "ogg", "opus"};

// The extensions of the user's own photos and videos that a production takes as footage, lower
// case.
inline constexpr std::string_view own_photo_extensions[] = {"jpg", "png", "bmp", "tif", "jpeg", "webp", "tiff"};
inline constexpr std::string_view own_video_extensions[] = {"mp4", "mov", "mkv",  "avi",  "m4v", "mts",
                                                            "flv", "wmv", "webm", "m2ts", "ts"};

// The job kinds this library handles.
inline constexpr std::string_view import_job_kind = "import_media";
inline constexpr std::string_view thumbnail_job_kind = "thumbnail";

// The event sent while an item changes in the background, with the whole item.
inline constexpr std::string_view media_update_event = "media://update";

// ---- Asset protocol

// The shell's way of opening one file (not its folder) to the page for the rest of the run;
// it answers an error whose message says why when it refuses.
using AssetScopeAllow = std::function<Status(const std::filesystem::path& file)>;

// Installs the shell's allow operation process-wide; an empty function removes it. The window
// shell (or the loopback transport) calls it before the setup step.
void set_asset_scope_allow(AssetScopeAllow allow);
// Opens one file to the page. A refusal, or no shell installed yet, is logged as a warning and
// the caller goes on.
void allow_in_asset_scope(const std::filesystem::path& file);
// Opens every recorded media file and thumbnail, of every project and status, again; the
// asset list lives in memory only, so the setup step calls this once per start.
void allow_library_media_files(AppState& state);

// ---- The library's own operations

// The item with `id`; NotFound "Media item does not exist." when there is none.
Result<MediaItem> load_media(AppState& state, std::string_view id);
// The canonical absolute path of an importable file (absolute, present, a regular file, one
// of the accepted extensions), as text with invalid UTF-8 replaced by U+FFFD.
Result<std::string> validate_media_path(std::string_view path);
// Whether the file's name has one of the extensions the library imports.
bool is_importable_media_name(const std::filesystem::path& path);
// The check of a photo or video of the user's that a record names (a production's own assets),
// by its name alone: no NUL byte (the router's sentence), an existing regular file (links are
// followed) and a name with a photo or video extension.
// Answers the canonical path; "File does not exist: {path}" or "Not a picture or video file:
// {path}" otherwise.
Result<std::filesystem::path> check_own_media_name(std::string_view path);
// The whole check of such a file: its name as above, then ffprobe must read a picture from it.
// Only a file that passed may be opened to the page.
Result<std::filesystem::path> check_own_media_file(std::string_view path, const std::filesystem::path& ffprobe);
// Sends "media://update" with the item, when there is a sink; a failed send is logged.
void emit_media_update(const std::shared_ptr<EventSink>& app, const MediaItem& item);
// Writes an item's status and error (none clears it), reads it back and sends it.
Status set_media_status(AppState& state, const std::shared_ptr<EventSink>& app, std::string_view id, MediaStatus status,
                        std::optional<std::string> error = std::nullopt);
// Writes the item's thumbnail ("<id>.jpg" in the thumbnail folder) from 10 % of its duration,
// at most 30 s in (the first frame without a duration), records it and sends the item.
Status make_media_thumbnail(const jobs::JobContext& ctx, std::string_view media_id, const std::string& path,
                            std::optional<double> duration_sec);
// Where the thumbnail of an item of this duration is taken from, in seconds.
double thumbnail_time_sec(std::optional<double> duration_sec);

// ---- Commands

// A project's items in import order, with files that went missing or came back noticed (and
// their new status stored); sends nothing and starts no probe.
Result<std::vector<MediaItem>> list_media(AppState& state, std::string_view project_id);
// The same operation as list_media under the name the refresh button uses.
Result<std::vector<MediaItem>> check_media(AppState& state, std::string_view project_id);
// Records each new file of `paths` as a pending item and queues one import job for it; a file
// the project already holds answers its existing item. Paths that are refused are logged and
// skipped, unless all are, which fails with every refusal on its own line. When recording
// stops half-way, the error names the files that went in and those that did not.
Result<std::vector<MediaItem>> import_media(AppState& state, std::string_view project_id,
                                            const std::vector<std::string>& paths);
// At start, before the job workers run: every pending item whose latest import job an earlier
// run left unfinished (still active, or already failed as interrupted) becomes "error" with the
// job's interruption text, so that it no longer waits for a job that will never come. Failures
// are logged.
void recover_interrupted_imports(AppState& state);
// Points an item at a new file and queues a new import job for it; sends the item.
Result<MediaItem> relink_media(AppState& state, std::string_view id, std::string_view new_path);
// Deletes an item and the thumbnail the library wrote for it; the media file stays.
Status remove_media(AppState& state, std::string_view id);
// The same as load_media; the command the inspector calls.
Result<MediaItem> get_media(AppState& state, std::string_view id);

// ---- Jobs

// The handler of "import_media": checks the file, probes it, stores its facts, makes a
// thumbnail when it has a picture and marks the item ready.
Status run_import_media_job(jobs::JobContext& ctx, const std::optional<std::string>& media_id);
// The handler of "thumbnail": (re)makes one item's thumbnail; the item's status is kept.
Status run_thumbnail_job(jobs::JobContext& ctx, const std::optional<std::string>& media_id);

// Registers the two handlers above on a queue.
void register_media_job_handlers(jobs::JobQueue& queue);
// Plugs the library into the setup step: the asset re-allow at start and the job handlers.
// Call it once, before setup_app.
void install();

}  // namespace qb::media
