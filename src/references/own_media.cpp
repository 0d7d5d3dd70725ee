// The user's own photos, videos and linked videos as footage candidates for the assets stage.
#include "references/own_media.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/download.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "http/http.hpp"
#include "http/youtube_link.hpp"
#include "jobs/jobs.hpp"
#include "references/internal.hpp"
#include "videoplatform/tool_files.hpp"
#include "videoplatform/youtube.hpp"
#include "videoplatform/ytdlp_documents.hpp"
#include "videoplatform/ytdlp_downloads.hpp"

namespace qb::references {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The file name when it is valid UTF-8, else `fallback`.
std::string own_display_name(const fs::path& path, std::string_view fallback) {
    // A video's display name goes into its candidate titles, which are later written out as JSON,
    // and nlohmann's dump() throws on invalid UTF-8 by default, so a name that lossy decoding
    // would change is replaced as a whole.
    auto name = path.filename().string();
    if (name.empty() || base::utf8_lossy(name) != name) return std::string(fallback);
    return name;
}

// Gives nothing when the preview run or the probe fails, so a returned candidate has both a
// preview file and a photo that ffprobe could read.
std::optional<AssetCandidate> own_photo_candidate(const fs::path& photo, const fs::path& own, const fs::path& ffmpeg,
                                                  const fs::path& ffprobe) {
    // The key covers path, size and modification time, so a preview already lying under it was
    // made from the photo as it is now. That is why the mere existence of the file is enough to
    // skip ffmpeg; an edited photo gets a new key and with it a new preview.
    auto key = own_media_key(photo);
    auto preview = own / (key + "_img.jpg");
    if (!videoplatform::files::is_regular(preview)) {
        // Previews are only ever shrunk: a photo of 4000x3000 becomes 768x576, while one 500
        // pixels wide keeps its width. The -2 derives the height from the aspect ratio and keeps
        // it even, and the inner quotes stop ffmpeg from reading the comma in min() as the start
        // of another filter.
        auto made = videoplatform::files::run_tool(
            ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-i", ffmpeg::input_file_arg(photo), "-frames:v", "1",
                     "-vf", "scale='min(768,iw)':-2", "-q:v", "4", preview.string()});
        if (!made || !made->exit.success()) return std::nullopt;
    }
    // The probe reads the photo and not the preview, so the candidate carries the size of the
    // original.
    auto probe = ffmpeg::probe_media_file(ffprobe, photo);
    if (!probe) return std::nullopt;
    // A missing, zero or negative size becomes 0. Without the test a probed -1 would turn into
    // 4294967295 in the cast to unsigned.
    auto size = [](const std::optional<std::int64_t>& value) {
        return value && *value > 0 ? static_cast<std::uint32_t>(*value) : 0u;
    };
    return AssetCandidate{
        .id = "user:" + key,
        .provider = "user",
        .kind = "image",
        .url = path_to_file_url(photo),
        .thumb_url = path_to_file_url(preview),
        .width = size(probe->width),
        .height = size(probe->height),
        .duration_sec = std::nullopt,
        .title = own_display_name(photo, "photo"),
        .author = std::string("Customer's own photo"),
        .source_page = std::nullopt,
        .license = std::string(own_material_licence),
        .license_url = std::nullopt,
        .attribution_required = false,
        .query = "own footage",
    };
}

// An earlier download of a linked video: the first file of the stem with a video extension.
std::optional<fs::path> earlier_download(const fs::path& own, std::string_view stem) {
    // Only the last extension is cut off before the comparison with the stem. For the stem "yt-X"
    // the file "yt-X.mp4" matches, while "yt-X.meta.json" leaves "yt-X.meta" and is passed over.
    // The shot cache "yt-X.json" does pass the stem test, so the check against the video
    // extensions is needed as well.
    for (const auto& entry : videoplatform::files::folder_entries(own)) {
        auto name = entry.filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || std::string_view(name).substr(0, dot) != stem) continue;
        auto extension = videoplatform::files::lower_extension(name);
        if (extension && base::is_one_of(own_video_extensions, *extension)) return entry;
    }
    return std::nullopt;
}

// Subtitles are optional: with no file, or one that cannot be read, the list is empty and the shot
// titles simply carry no spoken text.
std::vector<SubtitleCue> linked_video_cues(const fs::path& own, std::string_view stem) {
    auto file = videoplatform::first_subtitle_file(own, stem);
    if (!file) return {};
    auto text = base::read_file(*file);
    if (!text) return {};
    return parse_vtt_cues(*text);
}

// Takes one of two ways to a local file, reusing an earlier download or fetching the video, and
// both end in the same shot search under the same key. Every failure comes back as an error for
// the caller to log, so one bad link does not end the collection.
Result<std::vector<AssetCandidate>> linked_video_group(std::string_view link, std::string_view languages,
                                                       const fs::path& own, const fs::path& ffmpeg,
                                                       const fs::path& ffprobe, const Logger& log, Ytdlp& ytdlp) {
    auto id = http::normalize_youtube_url(link);
    if (!id) return fail(AppError::invalid("only YouTube links are supported"));
    // All files of the video are named after its id and not after the link as typed, so different
    // links that normalise to the same id share one download, one metadata file and one shot
    // cache.
    auto stem = "yt-" + *id;
    auto meta_path = own / (stem + ".meta.json");

    std::optional<fs::path> video;
    std::string title;
    // Reuse needs both the video and its metadata file. The metadata is written only after the
    // download has succeeded, so it doubles as the mark of a finished download: a video lying
    // there without it is fetched again.
    auto earlier = earlier_download(own, stem);
    std::optional<std::string> meta;
    if (earlier)
        if (auto text = base::read_file(meta_path)) meta = std::move(*text);
    if (meta) {
        video = earlier;
        // With exceptions switched off, broken JSON gives a discarded value that is not an object.
        // The download is still reused then, and the video id stands in for the title.
        auto document = json::parse(*meta, nullptr, false);
        auto member = document.is_object() ? document.find("title") : document.end();
        title =
            document.is_object() && member != document.end() && member->is_string() ? member->get<std::string>() : *id;
    } else {
        // The order matters: the address is checked before yt-dlp gets the link, and a live stream
        // is refused from the video's info before any download starts. A reused download skips all
        // of this and needs no network here.
        TRY(http::check_public_url(link));
        auto info = TRY(read_ytdlp_info(ytdlp, link, log, ffprobe));
        if (info.is_live) return fail(AppError::invalid("live streams cannot be used"));
        auto licence = info.license.empty() ? std::string("standard YouTube licence") : info.license;
        detail::note(log, fmt::format("Your video \"{}\" ({}, {:.0f} s, licence: {}) \u2013 used because you "
                                      "confirmed you own the rights",
                                      info.title, info.channel, info.duration, licence));
        detail::note(log, fmt::format("Downloading your video {}\u2026", info.title));
        // Failing to write the metadata afterwards is ignored, since the video is usable in this
        // run; the next run merely downloads it again. The licence is stored as reported, even
        // when empty; the "standard YouTube licence" wording is for the log line only.
        auto files = TRY(download_user_video(ytdlp, link, own, stem, videoplatform::user_video_max_length_sec,
                                             languages, ffmpeg, log));
        (void)base::write_file_atomic(
            meta_path, json{{"title", info.title}, {"channel", info.channel}, {"license", info.license}}.dump());
        video = files.video;
        title = info.title;
    }
    // The cues are read from the folder at this point, after any download, because the download is
    // what puts the subtitle files there.
    return detect_own_shots(OwnVideoSource{.key = stem,
                                           .path = *video,
                                           .name = title,
                                           .cues = linked_video_cues(own, stem),
                                           .source_page = videoplatform::youtube_watch_url(*id),
                                           .log = log},
                            own, ffmpeg, ffprobe);
}

}  // namespace

std::vector<AssetCandidate> collect_user_supplied_assets(const std::vector<std::string>& paths,
                                                         const std::vector<std::string>& links,
                                                         std::string_view language, const fs::path& asset_cache,
                                                         const fs::path& ffmpeg, const fs::path& ffprobe,
                                                         const Logger& log, Ytdlp& ytdlp) {
    if (paths.empty() && links.empty()) return {};
    auto own = assets::own_folder(asset_cache);
    // An existing folder is no error for create_directories, which merely returns false then, so
    // the error code is tested and not the return value. Without the folder no preview, download
    // or cache could be stored, hence the early end.
    std::error_code ec;
    fs::create_directories(own, ec);
    if (ec) return {};

    std::vector<std::vector<AssetCandidate>> groups;
    for (const auto& text : paths) {
        fs::path path(text);
        if (!videoplatform::files::is_regular(path)) {
            detail::note(log, fmt::format("Own media: {} no longer exists \u2013 skipped", text));
            continue;
        }
        auto extension = videoplatform::files::lower_extension(path.filename().string());
        if (!extension) continue;
        // A photo forms a group of one and so takes part only in the first round of the
        // interleaving below.
        if (base::is_one_of(own_photo_extensions, *extension)) {
            if (auto photo = own_photo_candidate(path, own, ffmpeg, ffprobe)) groups.push_back({std::move(*photo)});
        } else if (base::is_one_of(own_video_extensions, *extension)) {
            auto name = own_display_name(path, "video");
            // Cues and source page stay at their defaults, so the titles of a local video's pieces
            // never hold spoken text.
            auto shots =
                detect_own_shots(OwnVideoSource{.key = own_media_key(path), .path = path, .name = name, .log = log},
                                 own, ffmpeg, ffprobe);
            if (shots)
                groups.push_back(std::move(*shots));
            else
                detail::note(log, fmt::format("Own footage {}: {}", name, shots.error().display()));
        }
    }

    auto languages = subtitle_language_spec(language);
    for (const auto& link : links) {
        auto group = linked_video_group(link, languages, own, ffmpeg, ffprobe, log, ytdlp);
        if (group)
            groups.push_back(std::move(*group));
        else
            detail::note(log, fmt::format("Your video {}: {} \u2013 skipped", link, group.error().display()));
    }

    // Round n takes the n-th candidate of each group that still has one. Groups of a0 a1 a2, p0
    // and b0 b1 give a0 p0 b0 a1 b1 a2, so a long video cannot push the other items behind all of
    // its pieces. Moving candidates out leaves the group sizes unchanged, so the bounds test stays
    // valid, and the first round that adds nothing ends the loop.
    std::vector<AssetCandidate> interleaved;
    for (std::size_t round = 0;; ++round) {
        bool any = false;
        for (auto& group : groups) {
            if (round >= group.size()) continue;
            interleaved.push_back(std::move(group[round]));
            any = true;
        }
        if (!any) break;
    }
    return interleaved;
}

std::vector<AssetCandidate> collect_user_supplied_assets(const std::vector<std::string>& paths,
                                                         const std::vector<std::string>& links,
                                                         std::string_view language, const fs::path& asset_cache,
                                                         const fs::path& ffmpeg, const fs::path& ffprobe,
                                                         const jobs::JobContext& job) {
    // The lambda refers to the job and does not copy it, so the job must outlive every use of this
    // logger.
    return collect_user_supplied_assets(
        paths, links, language, asset_cache, ffmpeg, ffprobe,
        [&job](std::string_view line) { jobs::append_job_log(job, "info", line); }, videoplatform::shared_ytdlp());
}

}  // namespace qb::references
