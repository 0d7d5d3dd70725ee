// The two downloads through yt-dlp: an excerpt of an online video for a scene, and a whole video
// the user linked as their own material.
#include "videoplatform/ytdlp_downloads.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/base.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/http.hpp"
#include "http/youtube_link.hpp"
#include "secrets/credential_store.hpp"
#include "state/app_state.hpp"
#include "videoplatform/tool_files.hpp"
#include "videoplatform/youtube_search.hpp"

namespace qb::videoplatform {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- shared pieces

namespace files {

// Runs the program to its end and hands back the output whatever its exit status was; a caller has
// to check `exit` itself.
Result<platform::ProcessOutput> run_tool(const fs::path& program, std::vector<std::string> args) {
    auto spec = ffmpeg::hidden_command(program);
    for (auto& arg : args) spec.argv.push_back(std::move(arg));
    return platform::run_process(spec);
}

// The order matters to ffmpeg: options placed before "-i" apply to the input, those after it to
// the output. `input` therefore carries its own "-i" and may end with output options such as "-t",
// while the output path must stay last.
std::vector<std::string> picture_only_h264_args(std::vector<std::string> input, const fs::path& output) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), std::make_move_iterator(input.begin()), std::make_move_iterator(input.end()));
    // Drops sound, subtitles and data and keeps the first video stream. "yuv420p" is the pixel
    // format players handle most widely, and "+faststart" puts the MP4 index at the front so
    // playback can begin before the whole file is read.
    args.insert(args.end(), {"-an", "-sn", "-dn", "-map", "0:v:0", "-c:v", "libx264", "-preset", "veryfast", "-crf",
                             "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart", output.string()});
    return args;
}

// Tools tend to print the decisive message last, so the text is stripped of trailing line ends and
// cut after the last remaining newline: "warning\nno such stream\n" gives "no such stream". Empty
// output gives an empty string.
std::string last_error_line(std::string_view stderr_text, std::size_t limit) {
    auto text = base::utf8_lossy(stderr_text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto start = text.rfind('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return std::string(base::first_scalars(line, limit));
}

// With the error code overload a path that cannot be examined counts as not regular instead of
// throwing.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// For tidying up: a file that is already gone or cannot be removed must not hide the result the
// caller is about to return.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::optional<std::string> lower_extension(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".mp4" gives nothing. "clip.MP4"
    // gives "mp4", and "clip." gives an extension that is present but empty.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return base::ascii_lower(file_name.substr(dot + 1));
}

// Collects the paths before anything is done with them, so callers can delete files while going
// through the list. A folder that cannot be opened gives an empty list, and an error on the way
// ends the listing with what was read so far.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    return entries;
}

}  // namespace files

namespace {

// A segment's stem: "ytseg-" and 32 hex digits of a fresh UUID.
std::string segment_stem() {
    auto uuid = base::new_uuid();
    std::erase(uuid, '-');
    return "ytseg-" + uuid;
}

// A destination that is a bare file name has an empty parent, which stands for the current folder.
fs::path segment_target_folder(const fs::path& destination) {
    auto parent = destination.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// yt-dlp replaces "%(ext)s" with the extension of what it really downloads. The final name is thus
// unknown beforehand, which is why the file is searched for by its stem afterwards.
std::string ytdlp_output_template(const fs::path& folder, std::string_view stem) {
    return (folder / (std::string(stem) + ".%(ext)s")).string();
}

// Every file of a segment download: the stem is drawn fresh for each download, so whatever
// begins with it belongs to this download alone (the file, its fragments and part files).
void remove_stem_files(const fs::path& folder, std::string_view stem) {
    // The dot belongs to the prefix, so a longer stem that merely begins with this one is left
    // alone.
    auto prefix = std::string(stem) + ".";
    for (const auto& entry : files::folder_entries(folder))
        if (entry.filename().string().starts_with(prefix)) files::remove_quietly(entry);
}

// Subtitles and yt-dlp's own partial and state files share the stem with the video and must not be
// taken for it.
constexpr std::string_view excluded_download_extensions[] = {"vtt", "part", "ytdl"};

}  // namespace

// yt-dlp tries the alternatives between the slashes from left to right: H.264 within the height,
// any codec within it, then a combined format within it. If nothing fits, a limit of 1080 or more
// takes the best format there is, while a lower one takes the worst, to stay near the small size
// that was asked for. Limits above 1080 are treated as 1080.
std::string ytdlp_format_expression(std::uint32_t max_height) {
    if (max_height >= 1080) return "bv*[height<=1080][vcodec^=avc1]/bv*[height<=1080]/b[height<=1080]/bv*/b";
    return fmt::format("bv*[height<={0}][vcodec^=avc1]/bv*[height<={0}]/b[height<={0}]/wv*/w", max_height);
}

// Gives the folder instead of the program, so that yt-dlp can also find an ffprobe lying next to
// ffmpeg.
std::string ytdlp_ffmpeg_location(const fs::path& ffmpeg) {
    auto parent = ffmpeg.parent_path();
    return parent.empty() ? std::string(".") : base::utf8_lossy(parent.native());
}

std::optional<fs::path> find_downloaded_file(const fs::path& folder, std::string_view stem) {
    for (const auto& entry : files::folder_entries(folder)) {
        auto name = entry.filename().string();
        auto dot = name.rfind('.');
        // Everything before the last dot has to equal the stem. For the stem "clip" this accepts
        // "clip.mp4" but not "clip.f137.mp4", the kind of name yt-dlp gives a single stream before
        // merging.
        if (dot == std::string::npos || std::string_view(name).substr(0, dot) != stem) continue;
        auto extension = std::string_view(name).substr(dot + 1);
        if (extension.empty() || base::is_one_of(excluded_download_extensions, extension)) continue;
        return entry;
    }
    return std::nullopt;
}

bool is_subtitle_of(const fs::path& entry, std::string_view stem) {
    auto name = entry.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "vtt") return false;
    // Unlike the search for the video, this allows more parts between stem and extension, because
    // yt-dlp puts the language there: "clip.en.vtt" belongs to "clip".
    return name.starts_with(std::string(stem) + ".");
}

std::vector<fs::path> list_subtitle_files(const fs::path& folder, std::string_view stem) {
    std::vector<fs::path> found;
    for (auto& entry : files::folder_entries(folder))
        if (is_subtitle_of(entry, stem)) found.push_back(std::move(entry));
    return found;
}

std::optional<fs::path> first_subtitle_file(const fs::path& folder, std::string_view stem) {
    auto files = list_subtitle_files(folder, stem);
    // The shortest name comes first, so the plain "clip.en.vtt" is preferred to
    // "clip.en-orig.vtt". All entries lie in the same folder, so comparing whole paths compares
    // the names; equally long ones keep the folder's order.
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native().size() < b.native().size(); });
    if (files.empty()) return std::nullopt;
    return files.front();
}

std::optional<std::string> stored_youtube_key() {
    auto state = global_app_state();
    if (!state || !state->credentials) return std::nullopt;
    auto value = state->credentials->read(secrets::provider_entry_name("youtube"));
    // A failed read, a missing entry and a blank key all count as having no key.
    if (!value || !*value || base::trim(**value).empty()) return std::nullopt;
    return std::move(**value);
}

// Finds the line that the "--print" option of download_youtube_segment makes yt-dlp write among
// its other output: "LICENSE:NA" gives "NA". The first such line counts, and without one the
// result is empty, which is_unknown_printed_licence treats like "NA".
std::string printed_licence(std::string_view stdout_text) {
    constexpr std::string_view prefix = "LICENSE:";
    std::size_t start = 0;
    while (start <= stdout_text.size()) {
        auto end = stdout_text.find('\n', start);
        auto line = stdout_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

bool is_unknown_printed_licence(std::string_view licence) {
    auto trimmed = base::trim(licence);
    return trimmed.empty() || trimmed == "NA";
}

namespace {

// The Data API's word on the licence of the video at `link`; an error text for the job log when
// it cannot be had or does not confirm Creative Commons.
Status confirm_creative_commons(std::string_view link, const PlatformLicenceLookup& licence_lookup) {
    auto unconfirmed = [](std::string_view why) {
        return fail(AppError::invalid(
            fmt::format("The licence of the YouTube video could not be confirmed ({}) \u2013 not used.", why)));
    };
    auto id = http::normalize_youtube_url(link);
    if (!id) return unconfirmed("not a YouTube video link");
    // An empty lookup is how the caller says that there is no API key. The video is then refused,
    // not let through unchecked.
    if (!licence_lookup) return unconfirmed("no YouTube API key to ask the YouTube Data API");
    auto licence = licence_lookup(*id);
    if (!licence) return unconfirmed(licence.error().display());
    if (*licence == PlatformLicence::standard)
        return fail(
            AppError::invalid("The YouTube video is no longer under Creative Commons (standard licence) "
                              "\u2013 not used."));
    // A video the API does not list is refused as well, so only a definite answer other than the
    // standard licence gets past this point.
    if (*licence == PlatformLicence::unknown) return unconfirmed("the YouTube Data API does not list it");
    return {};
}

}  // namespace

bool is_reusable_cc_licence(std::string_view licence) {
    auto lower = base::ascii_lower(licence);
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // Demands the words "creative commons" and rules out the variants that forbid commercial use
    // or changes. "noderiv" catches both "NoDerivs" and "NoDerivatives". A short form such as "CC
    // BY" does not match.
    return has("creative commons") && !has("noncommercial") && !has("non-commercial") && !has("noderiv");
}

// Works in two stages: yt-dlp fetches the section under a fresh stem next to the destination, then
// ffmpeg re-encodes it to a silent H.264 file that is renamed into place. `destination` is touched
// only by that rename, so a failure before it leaves an existing file there unchanged.
Status download_youtube_segment(Ytdlp& ytdlp, std::string_view link, double start_sec, double duration_sec,
                                const fs::path& destination, const fs::path& ffmpeg, bool recheck_licence,
                                std::uint32_t max_height, std::chrono::milliseconds limit,
                                const PlatformLicenceLookup& licence_lookup) {
    // Asked before anything is downloaded, so a refused video costs no transfer and leaves no
    // files.
    if (recheck_licence) TRY(confirm_creative_commons(link, licence_lookup));
    auto folder = segment_target_folder(destination);
    auto stem = segment_stem();
    // The section is given as start and end, not as a length: a start of 12 and a duration of 5.5
    // become "*12.00-17.50". "--no-part" makes yt-dlp write straight to the final name.
    std::vector<std::string> args = {"--no-playlist",
                                     "--no-part",
                                     "--force-overwrites",
                                     "-f",
                                     ytdlp_format_expression(max_height),
                                     "--download-sections",
                                     fmt::format("*{:.2f}-{:.2f}", start_sec, start_sec + duration_sec),
                                     "--ffmpeg-location",
                                     ytdlp_ffmpeg_location(ffmpeg),
                                     "-o",
                                     ytdlp_output_template(folder, stem)};
    // "--print" on its own makes yt-dlp only simulate; "--no-simulate" is what keeps the download
    // going.
    if (recheck_licence) args.insert(args.end(), {"--no-simulate", "--print", "LICENSE:%(license)s"});
    args.insert(args.end(), {"--", std::string(link)});

    auto out = ytdlp.run(args, limit, Logger{});
    if (!out) {
        // A run killed at its limit has written part of the file under the stem ("--no-part").
        remove_stem_files(folder, stem);
        return fail(out.error());
    }
    auto found = find_downloaded_file(folder, stem);
    if (recheck_licence) {
        // yt-dlp reads the licence from a row of the watch page the platform no longer shows and
        // prints "NA" for it: that is no answer, and the Data API's has decided already.
        auto licence = printed_licence(out->stdout_text);
        // This second check can only refuse: a licence that is printed and not reusable stops the
        // job although the API had agreed.
        if (!is_unknown_printed_licence(licence) && !is_reusable_cc_licence(licence)) {
            remove_stem_files(folder, stem);
            return fail(AppError::invalid(
                fmt::format("The YouTube video is no longer under Creative Commons ({}) \u2013 not used.", licence)));
        }
    }
    // Success without a file is a failure too, for instance when the only files under the stem
    // have excluded extensions.
    if (!out->success || !found) {
        remove_stem_files(folder, stem);
        return fail(
            AppError::tool(fmt::format("Downloading the YouTube segment failed: {}", ytdlp_failure_line(*out))));
    }

    // "scene.mp4" is first written as "scene.part.mp4". Being in the same folder, it can be
    // renamed without a copy, and the ".mp4" ending tells ffmpeg which container to write.
    auto work = destination;
    work.replace_extension(".part.mp4");
    // The length is limited once more here, because yt-dlp may cut a section at keyframes and
    // deliver more than was asked for. Standing after "-i", "-t" limits the output.
    auto encoded = files::run_tool(
        ffmpeg, files::picture_only_h264_args(
                    {"-i", ffmpeg::input_file_arg(*found), "-t", fmt::format("{:.2f}", duration_sec)}, work));
    // The raw download has served its purpose whether or not the conversion worked, so it is
    // removed before the result is looked at.
    remove_stem_files(folder, stem);
    if (!encoded) {
        files::remove_quietly(work);
        return fail(encoded.error());
    }
    // The exit status alone is not enough; the file has to exist before it may replace the
    // destination.
    if (encoded->exit.success() && files::is_regular(work)) {
        std::error_code ec;
        fs::rename(work, destination, ec);
        if (!ec) return {};
        files::remove_quietly(work);
        return fail(AppError::io(ec));
    }
    files::remove_quietly(work);
    return fail(AppError::tool(
        fmt::format("Converting the YouTube segment failed: {}", files::last_error_line(encoded->stderr_text))));
}

Status download_youtube_segment(std::string_view link, double start_sec, double duration_sec,
                                const fs::path& destination, const fs::path& ffmpeg, bool recheck_licence,
                                std::uint32_t max_height) {
    TRY(http::check_public_url(link));
    // Stays empty when no key is stored. confirm_creative_commons then refuses the video, and
    // without `recheck_licence` the lookup is not called at all.
    PlatformLicenceLookup lookup;
    if (recheck_licence)
        if (auto key = stored_youtube_key())
            lookup = [key = std::move(*key)](std::string_view video_id) {
                return shared_youtube_search().youtube_video_licence(key, video_id);
            };
    return download_youtube_segment(shared_ytdlp(), link, start_sec, duration_sec, destination, ffmpeg, recheck_licence,
                                    max_height, ytdlp_segment_limit, lookup);
}

// Keeps the video as yt-dlp wrote it, with its sound and without a re-encode, and does no licence
// check. The caller chooses the stem, and the files stay in `folder` under it.
Result<UserVideoFiles> download_user_video(Ytdlp& ytdlp, std::string_view link, const fs::path& folder,
                                           std::string_view stem, double max_length_sec, std::string_view languages,
                                           const fs::path& ffmpeg, const Logger& log, std::chrono::milliseconds limit) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    // Takes the video from its beginning up to the maximum length, rounded to whole seconds: 600
    // gives "*0-600". Both uploaded and automatic subtitles are requested, as WebVTT, the format
    // the subtitle search looks for.
    std::vector<std::string> args = {"--no-playlist",
                                     "--no-part",
                                     "--force-overwrites",
                                     "-f",
                                     ytdlp_format_expression(1080),
                                     "--download-sections",
                                     fmt::format("*0-{:.0f}", max_length_sec),
                                     "--write-subs",
                                     "--write-auto-subs",
                                     "--sub-format",
                                     "vtt",
                                     "--sub-langs",
                                     std::string(languages),
                                     "--ffmpeg-location",
                                     ytdlp_ffmpeg_location(ffmpeg),
                                     "-o",
                                     ytdlp_output_template(folder, stem),
                                     "--",
                                     std::string(link)};
    auto out = TRY(ytdlp.run(args, limit, log));
    // Missing subtitles are no failure and leave `subtitles` empty. A successful run without a
    // video file falls through to the error below.
    if (out.success)
        if (auto video = find_downloaded_file(folder, stem))
            return UserVideoFiles{.video = *video, .subtitles = first_subtitle_file(folder, stem)};
    return fail(AppError::tool(fmt::format("Downloading your video failed: {}", ytdlp_failure_line(out))));
}

Result<UserVideoFiles> download_user_video(std::string_view link, const fs::path& folder, std::string_view stem,
                                           double max_length_sec, std::string_view languages, const fs::path& ffmpeg,
                                           const Logger& log) {
    // The overload that takes a Ytdlp does not check the link, so this has to happen before it is
    // called.
    TRY(http::check_public_url(link));
    return download_user_video(shared_ytdlp(), link, folder, stem, max_length_sec, languages, ffmpeg, log);
}

}  // namespace qb::videoplatform
