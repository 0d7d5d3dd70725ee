// The download of a candidate into the asset cache. Every attempt writes a file of its own name
// (two threads fetching one link never write into each other's file), which is probed and, for
// a large picture, scaled down before it is renamed to its final name; a file that fails its
// check never gets a final name at all.
#include "assets/download.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "assets/assets.hpp"
#include "base/base.hpp"
#include "base/text.hpp"
#include "cloud/cloud.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "http/range_relay.hpp"
#include "http/youtube_link.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "videoplatform/tool_files.hpp"
#include "videoplatform/ytdlp_downloads.hpp"

namespace qb::assets {

namespace fs = std::filesystem;

namespace {

// Endings a link may hand on to its cache file. "jpeg" is missing because candidate_file_extension
// turns it into "jpg" before looking here, and any other ending gives way to the default of the
// candidate's kind.
constexpr std::array<std::string_view, 11> kept_extensions = {"jpg", "png", "gif", "tif", "tiff", "webp",
                                                              "mp4", "mov", "m4v", "ogv", "webm"};
// Holds for each ffmpeg run by itself, so a cut whose encode fails gets the full time again for
// the copy.
constexpr std::chrono::minutes segment_run_limit{10};
constexpr std::chrono::minutes downscale_run_limit{2};
constexpr std::size_t segment_error_chars = 200;
constexpr std::array<std::string_view, 3> thumb_widths = {"960", "640", "500"};

// Drops the error on purpose: this runs on paths that already have a result or an error to return,
// and a failed removal must not replace it.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The error_code form makes a missing or unreadable path answer false instead of throwing.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The callback may be empty, as it is when the thumbnail fallback downloads, and calling an empty
// std::function would throw.
void report(const FractionProgress& progress, double fraction) {
    if (progress) progress(fraction);
}

// Both halves count: a "user" candidate with a web link is treated as a download and has to pass
// the licence check.
bool is_own_media(const AssetCandidate& candidate) {
    return candidate.provider == "user" && candidate.url.starts_with("file:");
}

// The stand-in's stock files lie on its loopback origin; that origin alone passes besides the
// public addresses, as the cloud's result files do.
http::Reach reach_for(std::string_view url) {
    return cloud::is_standin_file_url(url) ? http::Reach::any : http::Reach::public_only;
}

Status check_reachable(std::string_view url) {
    if (reach_for(url) == http::Reach::any) return {};
    TRY(http::check_public_url(url));
    return {};
}

// The licence promise at the door of the cache: whatever brought the candidate here (a search,
// a job's payload, a stored document), only licensed material comes in.
Status check_licence(const AssetCandidate& candidate) {
    if (is_own_media(candidate)) return {};
    // check_asset_licence answers with a reason only when it refuses, and that reason becomes the
    // error's text.
    if (auto reason = check_asset_licence(candidate)) return fail(AppError::invalid(*reason));
    return {};
}

// Prefers the ffmpeg in ffprobe's own folder, then the cached path. A bare "ffprobe" has an empty
// parent path, and without that test the lookup would mean a file called "ffmpeg" in the working
// directory.
Result<fs::path> ffmpeg_beside(const fs::path& ffprobe) {
    auto beside = ffprobe.parent_path() / "ffmpeg";
    if (!ffprobe.parent_path().empty() && platform::is_executable_file(beside)) return beside;
    if (auto found = settings::cached_ffmpeg_path()) return *found;
    return fail(AppError::tool(std::string(ffmpeg::ffmpeg_not_found_message)));
}

std::string trimmed_output(std::string_view text) { return std::string(base::trim(base::utf8_lossy(text))); }

// Hashes the file under its final name, so the digest describes the scaled picture where there was
// scaling, not the bytes that were fetched.
Result<DownloadedAsset> with_digest(const AssetCandidate& candidate, const fs::path& file) {
    auto digest = TRY(base::sha256_file_hex(file));
    return DownloadedAsset{candidate, file, std::move(digest)};
}

// Checks an attempt's file, scales a large picture down and gives the file its final name.
Result<DownloadedAsset> settle(const AssetCandidate& candidate, const fs::path& attempt, const AssetCacheNames& names,
                               const fs::path& ffprobe, const FractionProgress& progress) {
    // From here on settle owns the attempt: every way out either renames or removes it, so callers
    // do no cleaning up after this call.
    auto probe = check_downloaded_media(candidate.kind, attempt, ffprobe);
    if (!probe) {
        remove_quietly(attempt);
        return fail(std::move(probe).error());
    }
    // One side over the limit is enough. A side the probe could not tell counts as 0, so a picture
    // of unknown size keeps its original form.
    if (candidate.kind == "image" &&
        (probe->width.value_or(0) > max_picture_side || probe->height.value_or(0) > max_picture_side)) {
        auto ffmpeg = ffmpeg_beside(ffprobe);
        if (!ffmpeg) {
            remove_quietly(attempt);
            return fail(std::move(ffmpeg).error());
        }
        // The work file lies in the cache folder itself, so the later rename stays within one file
        // system. The jpg ending makes ffmpeg write a JPEG whatever the source format was.
        auto work = base::unique_temp_beside(names.main.parent_path() / (names.key + ".small.jpg"), "jpg");
        auto run =
            platform::run_process({.argv = {ffmpeg->string(), "-hide_banner", "-loglevel", "error", "-y", "-i",
                                            ffmpeg::input_file_arg(attempt), "-vf", std::string(downscale_filter),
                                            "-q:v", "2", "-frames:v", "1", work.string()}},
                                  downscale_run_limit);
        if (!run) {
            remove_quietly(attempt);
            remove_quietly(work);
            return fail(AppError::io(run.error().message()));
        }
        // The full-size original is of no more use, whether the scaling worked or not.
        remove_quietly(attempt);
        // A good exit code alone is not enough; the output must exist too, or the rename would
        // have nothing to move.
        if (!run->exit.success() || !is_regular(work)) {
            remove_quietly(work);
            return fail(
                AppError::tool(fmt::format("Downscaling the image failed: {}", trimmed_output(run->stderr_text))));
        }
        std::error_code ec;
        // The scaled picture takes the .jpg name, not the main one. A large PNG with key k thus
        // ends as k.jpg and k.png is never written, which is why the cache lookup tries both
        // names.
        fs::rename(work, names.picture, ec);
        if (ec) {
            remove_quietly(work);
            return fail(AppError::io(ec));
        }
        report(progress, 1.0);
        return with_digest(candidate, names.picture);
    }
    std::error_code ec;
    // The rename replaces a file already there, so when two threads fetch the same link the later
    // one simply takes the name over.
    fs::rename(attempt, names.main, ec);
    if (ec) {
        remove_quietly(attempt);
        return fail(AppError::io(ec));
    }
    // Only now is the work complete; the byte progress of the transfer stops at 0.99.
    report(progress, 1.0);
    return with_digest(candidate, names.main);
}

// The ffmpeg input arguments with the relay in place of the link: only plain http to the
// loopback relay is allowed, so no other protocol or address can be opened.
std::vector<std::string> relayed_input_args(std::string_view relay, double start_sec, double duration_sec) {
    auto args = remote_segment_input_args(relay, start_sec, duration_sec);
    auto input = std::find(args.begin(), args.end(), "-i");
    // ffmpeg applies an option to the next file named, so the whitelist has to stand before "-i";
    // placed after it, it would no longer apply to the input.
    args.insert(input, {"-protocol_whitelist", "http,tcp"});
    return args;
}

// A range of a remote video, cut by ffmpeg through the relay: re-encoded, else copied.
Status fetch_remote_segment(const TimeFragment& range, const fs::path& work, const fs::path& ffmpeg) {
    // The cooldown is kept per host key. It is asked first, so a host that recently refused is not
    // contacted again.
    auto key = http::url_host_key(range.base);
    if (http::host_in_cooldown(key))
        return fail(AppError::other(fmt::format("{}: temporarily skipped (rate limit)", key)));
    TRY(check_reachable(range.base));
    http::RangeRelayOptions options;
    options.reach = reach_for(range.base);
    auto relay = TRY(http::RangeRelay::start(range.base, options));
    // ffmpeg reads from the relay's address, so the relay object has to live until the last run
    // below has ended.
    auto input = relayed_input_args(relay->address(), range.start_sec, range.duration_sec);

    // Both runs share the input arguments and the work file. The "-y" among those arguments lets
    // the second run overwrite what a failed first one left behind.
    auto run = [&](std::initializer_list<std::string_view> output) -> Result<platform::ProcessOutput> {
        std::vector<std::string> argv{ffmpeg.string()};
        argv.insert(argv.end(), input.begin(), input.end());
        for (auto arg : output) argv.emplace_back(arg);
        argv.push_back(work.string());
        auto out = platform::run_process({.argv = std::move(argv)}, segment_run_limit);
        if (!out) return fail(AppError::io(out.error().message()));
        return out;
    };
    auto encoded = TRY(run(
        {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart"}));
    // An encode that ran but failed is no error yet: the stream copy below gets its turn. A
    // process that could not be run at all has already returned through TRY.
    if (encoded.exit.success() && is_regular(work)) return {};
    // Copying needs no decoder or encoder, but it can begin only at a keyframe, so the cut may
    // start a little before the wanted second. That makes it the second choice.
    auto copied = run({"-c", "copy", "-movflags", "+faststart"});
    if (!copied) {
        remove_quietly(work);
        return fail(std::move(copied).error());
    }
    if (copied->exit.success() && is_regular(work)) return {};
    remove_quietly(work);
    // ffmpeg's output may hold bytes that are not UTF-8. They are replaced first, then a single
    // line end is dropped and the text is shortened for the message.
    auto text = base::utf8_lossy(copied->stderr_text);
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    else if (text.ends_with('\n'))
        text.pop_back();
    auto shown = std::string(base::first_scalars(text, segment_error_chars));
    // The relay hands statuses on unchanged; a refusal it saw counts even when ffmpeg's own
    // message names no number.
    if (shown.find("429") != std::string::npos || relay->saw_status(429)) http::start_host_cooldown(key);
    return fail(AppError::tool(fmt::format("Downloading the video segment failed: {}", shown)));
}

// Either sign is enough: the provider's name, or a link that reads as a YouTube address although
// the candidate came from elsewhere.
bool is_video_platform_excerpt(const AssetCandidate& candidate, const TimeFragment& range) {
    return candidate.provider == "youtube" || http::normalize_youtube_url(range.base).has_value();
}

Status fetch_platform_excerpt(const AssetCandidate& candidate, const TimeFragment& range, const fs::path& work,
                              const fs::path& ffmpeg) {
    // A youtube candidate under any licence but "CC BY 3.0" is held to the excerpt limit and to
    // 720. With "CC BY 3.0", or with another provider's name on a YouTube link, the limit does not
    // apply and 1080 is asked for.
    bool regular = candidate.provider == "youtube" && candidate.license != "CC BY 3.0";
    if (regular && range.duration_sec > youtube_excerpt_limit_sec)
        return fail(AppError::invalid(fmt::format("YouTube excerpts are at most {} s", youtube_excerpt_max_sec)));
    return videoplatform::download_youtube_segment(range.base, range.start_sec, range.duration_sec, work, ffmpeg,
                                                   !regular, regular ? 720 : 1080);
}

// The first checks every download passes, in their order.
Status admit(const AssetCandidate& candidate) {
    // The thumbnail fallback calls this too, so its retries pass the same gate as the first
    // download.
    TRY(check_licence(candidate));
    return {};
}

Result<std::optional<DownloadedAsset>> cached(const AssetCandidate& candidate, const AssetCacheNames& names,
                                              const fs::path& ffprobe) {
    for (const auto& path : {names.main, names.picture}) {
        // A cached file is probed again before it counts as a hit. One that fails is passed over,
        // and the new download then replaces it or takes the other name.
        if (!is_regular(path) || !check_downloaded_media(candidate.kind, path, ffprobe)) continue;
        return std::optional<DownloadedAsset>(TRY(with_digest(candidate, path)));
    }
    return std::optional<DownloadedAsset>{};
}

Status make_cache_folder(const fs::path& cache) {
    std::error_code ec;
    // A folder that already exists is no error here, so this can run before every download.
    fs::create_directories(cache, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

// The smaller renditions of an encyclopedia thumbnail link, in the order they are tried.
std::vector<std::string> thumb_fallback_links(std::string_view url) {
    // The link itself comes first, so the list is never empty, and a link that is no thumbnail is
    // merely tried again as it stands.
    std::vector<std::string> links{std::string(url)};
    if (url.find(http::hosts::wikimedia_upload_host) == std::string_view::npos ||
        url.find("/thumb/") == std::string_view::npos)
        return links;
    // The width is the start of the last path segment. For ".../thumb/a/ab/X.jpg/1280px-X.jpg" the
    // segment is "1280px-X.jpg", "px-" is found at 4, and the first link built ends in
    // "960px-X.jpg".
    auto slash = url.rfind('/');
    auto segment = url.substr(slash + 1);
    auto px = segment.find("px-");
    if (px == std::string_view::npos) return links;
    for (auto width : thumb_widths) {
        auto link = fmt::format("{}{}{}", url.substr(0, slash + 1), width, segment.substr(px));
        // A width equal to the original's is not tried twice: a 640px link gives itself, then 960
        // and 500.
        if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(std::move(link));
    }
    return links;
}

}  // namespace

// ---------------------------------------------------------------- names and small helpers

std::string_view strip_url_fragment(std::string_view link) { return link.substr(0, link.find('#')); }

std::string candidate_file_extension(const AssetCandidate& candidate) {
    // A link with a time range is always cut into an MP4, whatever the ending of its source.
    if (parse_time_fragment(candidate.url)) return "mp4";
    std::string path;
    // The query string is cut off so that its dots do not count. A link that does not parse leaves
    // the path empty and ends at the default below.
    if (auto url = http::parse_url(candidate.url)) path = url->target.substr(0, url->target.find('?'));
    path = base::ascii_lower(path);
    // Only the last segment is searched for a dot: "/v1.2/photo" has no ending and becomes "jpg"
    // for an image, while "/files/Clip.OGV" gives "ogv".
    auto segment = std::string_view(path).substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    auto dot = segment.rfind('.');
    std::string ext;
    // A leading dot marks a hidden name, not an ending, so ".png" alone yields nothing.
    if (dot != std::string_view::npos && dot != 0) ext = std::string(segment.substr(dot + 1));
    if (ext == "jpeg") return "jpg";
    if (std::find(kept_extensions.begin(), kept_extensions.end(), ext) != kept_extensions.end()) return ext;
    return candidate.kind == "video" ? "mp4" : "jpg";
}

AssetCacheNames asset_cache_names(const AssetCandidate& candidate, const fs::path& cache) {
    AssetCacheNames names;
    // The whole link is hashed, time range included, so two ranges of one video get different
    // files. The key is the first 32 hex digits, which is 128 bits of the digest.
    names.key = base::sha256_hex(candidate.url).substr(0, 32);
    names.main = cache / fmt::format("{}.{}", names.key, candidate_file_extension(candidate));
    names.picture = cache / fmt::format("{}.jpg", names.key);
    return names;
}

// The order matters to ffmpeg. "-ss" before "-i" seeks in the input instead of decoding up to the
// start, and "-t" after it limits the output. "-rw_timeout" counts microseconds, so its value is
// 30 seconds. Sound, subtitles and data are dropped and only the first video stream is mapped.
std::vector<std::string> remote_segment_input_args(std::string_view link, double start_sec, double duration_sec) {
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-y",
            "-user_agent",
            http::user_agent(),
            "-rw_timeout",
            "30000000",
            "-reconnect",
            "1",
            "-reconnect_delay_max",
            "4",
            "-ss",
            fmt::format("{:.2f}", start_sec),
            "-i",
            std::string(link),
            "-t",
            fmt::format("{:.2f}", duration_sec),
            "-an",
            "-sn",
            "-dn",
            "-map",
            "0:v:0"};
}

std::function<void(std::uint64_t, std::optional<std::uint64_t>)> report_fraction_progress(FractionProgress progress) {
    return [progress = std::move(progress)](std::uint64_t written, std::optional<std::uint64_t> total) {
        // Without a known total there is no fraction to tell, and a total of 0 would divide by
        // zero.
        if (!progress || !total || *total == 0) return;
        // 50 of 200 bytes report 0.25, while 200 of 200 report 0.99, because probing, scaling and
        // renaming are still to come.
        progress(std::min(0.99, static_cast<double>(written) / static_cast<double>(*total)));
    };
}

Result<ffmpeg::MediaProbe> check_downloaded_media(std::string_view kind, const fs::path& file,
                                                  const fs::path& ffprobe) {
    auto probe = TRY(ffmpeg::probe_media_file(ffprobe, file));
    // ffprobe lists a still picture as a video stream too, so this test serves images as well. It
    // catches an error page saved under a picture's name.
    if (probe.video_streams == 0) return fail(AppError::invalid("The downloaded file contains no picture."));
    // Only videos need a length: 0.5 seconds passes, while 0.4 or an unknown duration is refused.
    if (kind == "video" && (!probe.duration_sec || *probe.duration_sec < 0.5))
        return fail(AppError::invalid("The downloaded video is too short or damaged."));
    return probe;
}

// ---------------------------------------------------------------- the downloads

Result<DownloadedAsset> download_asset_candidate(const AssetCandidate& candidate, const fs::path& cache,
                                                 const fs::path& ffprobe, const FractionProgress& progress) {
    // The licence comes before everything else, so a refused candidate neither touches the network
    // nor gets an answer from the cache.
    TRY(admit(candidate));
    // Own media leaves before the address check, since a "file:" link is no public web address.
    if (is_own_media(candidate)) {
        auto ffmpeg = TRY(ffmpeg_beside(ffprobe));
        auto result = TRY(cut_own_video_segment(candidate, cache, ffmpeg, ffprobe));
        report(progress, 1.0);
        return result;
    }
    // Checked before the cache is asked, so an address that is no longer allowed is refused even
    // when its file is already there.
    TRY(check_reachable(candidate.url));
    TRY(make_cache_folder(cache));
    auto names = asset_cache_names(candidate, cache);
    if (auto hit = TRY(cached(candidate, names, ffprobe))) {
        report(progress, 1.0);
        return std::move(*hit);
    }

    // A name of this attempt's own, so that concurrent downloads of one link never share a file.
    auto attempt = base::unique_temp_beside(names.main, "part." + candidate_file_extension(candidate));
    // The cutters write into the attempt as a plain download does, so settle treats both alike.
    // They report no fractions on the way; the caller hears only the final 1.0.
    if (auto range = parse_time_fragment(candidate.url)) {
        auto ffmpeg = TRY(ffmpeg_beside(ffprobe));
        if (is_video_platform_excerpt(candidate, *range))
            TRY(fetch_platform_excerpt(candidate, *range, attempt, ffmpeg));
        else
            TRY(fetch_remote_segment(*range, attempt, ffmpeg));
    } else {
        http::DownloadOptions options;
        options.polite = true;
        options.on_progress = report_fraction_progress(progress);
        options.reach = reach_for(candidate.url);
        auto fetched = http::download_file(candidate.url, attempt, options);
        if (!fetched) {
            remove_quietly(attempt);
            return fail(std::move(fetched).error());
        }
    }
    return settle(candidate, attempt, names, ffprobe, progress);
}

Result<DownloadedAsset> download_asset_with_thumb_fallback(const AssetCandidate& candidate, const fs::path& cache,
                                                           const fs::path& ffprobe) {
    // The ordinary path runs first, cache included, and the pauses below cost time only after it
    // has failed.
    auto first = download_asset_candidate(candidate, cache, ffprobe, {});
    if (first) return first;
    // A time range has to be cut by ffmpeg; the plain downloads below would fetch the whole file
    // instead.
    if (parse_time_fragment(candidate.url)) return first;
    // A refusal of the gates is final: the retries below must not let a refused link in.
    if (is_own_media(candidate) || !admit(candidate) || !check_reachable(candidate.url)) return first;
    TRY(make_cache_folder(cache));
    // The names come from the candidate's own link, not from the rendition that finally answers. A
    // smaller picture is thus stored under the original's key, and the next download finds it in
    // the cache.
    auto names = asset_cache_names(candidate, cache);

    AppError last = std::move(first).error();
    auto links = thumb_fallback_links(candidate.url);
    for (std::size_t i = 0; i < links.size(); ++i) {
        // Pauses give a busy host time: 4 seconds before the first link, 8 before each further one
        // and 20 between the two tries of a link. With four links that all fail, this adds up to 4
        // + 3 * 8 + 4 * 20 = 108 seconds.
        http::clock_sleep(i == 0 ? std::chrono::seconds(4) : std::chrono::seconds(8));
        for (int tries = 0; tries < 2; ++tries) {
            if (tries == 1) http::clock_sleep(std::chrono::seconds(20));
            auto attempt = base::unique_temp_beside(names.main, "part." + candidate_file_extension(candidate));
            http::DownloadOptions options;
            options.reach = reach_for(links[i]);
            auto fetched = http::download_file(links[i], attempt, options);
            // Only failed transfers lead to another try. Once a file has arrived, settle's answer
            // is final, even if it refuses the file.
            if (fetched) return settle(candidate, attempt, names, ffprobe, {});
            remove_quietly(attempt);
            // Each failure replaces the one before, so the caller sees the error of the last try.
            last = std::move(fetched).error();
        }
    }
    return fail(std::move(last));
}

// ---------------------------------------------------------------- the user's own videos

fs::path own_folder(const fs::path& asset_cache) { return asset_cache / "own"; }

Result<DownloadedAsset> cut_own_video_segment(const AssetCandidate& candidate, const fs::path& asset_cache,
                                              const fs::path& ffmpeg, const fs::path& ffprobe) {
    auto video = http::file_url_to_path(candidate.url);
    if (!video) return fail(AppError::invalid("Invalid own media address."));
    if (!is_regular(*video)) return fail(AppError::not_found(fmt::format("File does not exist: {}", video->string())));
    auto range = parse_time_fragment(candidate.url);
    // Without a range the user's file is used where it lies. The returned path is then the
    // original itself, not a copy in the cache.
    if (!range) {
        auto digest = TRY(base::sha256_file_hex(*video));
        return DownloadedAsset{candidate, *video, std::move(digest)};
    }
    auto cuts = own_folder(asset_cache) / "cuts";
    std::error_code ec;
    fs::create_directories(cuts, ec);
    if (ec) return fail(AppError::io(ec));
    // The name covers the link with its range, so every range of a video has its own cut and
    // asking again for the same one finds it.
    auto name = base::sha256_hex(candidate.url);
    auto cut = cuts / (name + ".mp4");
    // An existing cut is not encoded again, but it still goes through the probe below.
    if (!is_regular(cut)) {
        auto work = cuts / (name + ".part.mp4");
        auto encoded = TRY(videoplatform::files::run_tool(
            ffmpeg, videoplatform::files::picture_only_h264_args(
                        {"-ss", fmt::format("{:.2f}", range->start_sec), "-i", ffmpeg::input_file_arg(*video), "-t",
                         fmt::format("{:.2f}", range->duration_sec)},
                        work)));
        if (!encoded.exit.success() || !is_regular(work)) {
            remove_quietly(work);
            return fail(AppError::tool(fmt::format("Cutting your video failed: {}",
                                                   videoplatform::files::last_error_line(encoded.stderr_text))));
        }
        // The final name is given only to a finished encode, so an interrupted run leaves no
        // half-written file that a later call would take for a cut.
        fs::rename(work, cut, ec);
        if (ec) {
            remove_quietly(work);
            return fail(AppError::io(ec));
        }
    }
    auto probe = TRY(ffmpeg::probe_media_file(ffprobe, cut));
    if (probe.video_streams == 0 || !probe.duration_sec || *probe.duration_sec < 0.5) {
        // The damaged cut has to go: left in place, the existence test above would find it on
        // every later call and the range could never be cut anew.
        remove_quietly(cut);
        return fail(AppError::invalid("The cut segment of your video is damaged."));
    }
    auto digest = TRY(base::sha256_file_hex(cut));
    return DownloadedAsset{candidate, cut, std::move(digest)};
}

}  // namespace qb::assets
