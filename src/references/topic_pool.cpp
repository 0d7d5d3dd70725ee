// The driver of the topic video pool: gates, queries, searches, the ranked walk over candidate
// videos with their cached storyboards, the shot budget shared among the videos, the contact
// sheets and the summary line. Old video folders and work folders of earlier processes are
// cleaned once per process.
#include "references/topic_pool.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "videoplatform/youtube_search.hpp"

namespace qb::references {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Builds the pool by narrowing: queries give candidates, the ranked candidates give accepted
// videos, and their stills give shots that share one budget and end on contact sheets.
// TopicPoolService holds the setup, whose unset parts fall back to shared or default ones, and a
// flag that lets the folder clean-up run once. Each shot stores the index of its video, so the
// list of videos must keep its order once shots exist. A search or video that fails is logged and
// passed over, so the caller gets a smaller or empty pool instead of an error.
constexpr std::uint64_t pool_storyboard_run_limit_sec = 60;
constexpr std::size_t pool_title_chars = 40;
// Videos below either minimum are passed over without using up one of the places that max_videos
// grants.
constexpr double pool_least_video_sec = 60;
constexpr std::size_t pool_least_shots = 3;
constexpr std::size_t pool_longest_video_id = 64;

std::int64_t pool_unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// No log at all, rather than one that drops its lines: yt-dlp then keeps the notes it says once
// per process (which yt-dlp runs, that it may be too old) for a run that has the job's log.
const Logger& pool_silent_log() {
    static const Logger none;
    return none;
}

// Removes the entries of `folder` that `wanted` accepts and whose last change lies more than
// `max_age` whole seconds before `now`. Links are never followed nor removed: only real files
// and folders the program made can be old pool entries.
void remove_old_pool_entries(const fs::path& folder, std::int64_t max_age, std::int64_t now,
                             const std::function<bool(std::string_view)>& wanted) {
    std::error_code ec;
    // A missing folder or an empty path sets `ec` at once, and the loop body never runs.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto path = it->path();
        if (!wanted(path.filename().string())) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        // An entry dated in the future is kept, and so is one exactly max_age old.
        if (st.st_mtime > now || now - st.st_mtime <= max_age) continue;
        // A separate error code, because `ec` steers the loop: one entry that cannot be removed
        // must not end the walk.
        std::error_code remove_ec;
        // remove_all removes a link inside the folder as a link; it never enters its target.
        fs::remove_all(path, remove_ec);
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

void push_pool_query(std::vector<std::string>& list, std::string_view query, std::uint64_t max_queries) {
    // Runs of white space become one blank, so "  old   trains " and "old trains" count as the
    // same query.
    std::string collapsed;
    for (auto piece : base::split_white(query)) {
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += piece;
    }
    if (collapsed.empty() || list.size() >= max_queries) return;
    // Only ASCII letters are compared without regard to case; the spelling listed first stays.
    for (const auto& listed : list)
        if (base::ascii_iequals(listed, collapsed)) return;
    list.push_back(std::move(collapsed));
}

std::vector<PoolShot> sample_evenly(std::vector<PoolShot> items, std::size_t k) {
    auto m = items.size();
    // A k of 0 returns the whole list, just as a k that covers it does.
    if (k == 0 || k >= m) return items;
    std::vector<PoolShot> out;
    out.reserve(k);
    // Ten items and k = 4 give the indices 0, 2, 5 and 7. As k is below m here, no index repeats,
    // so no item is moved from twice.
    for (std::size_t i = 0; i < k; ++i) out.push_back(std::move(items[i * m / k]));
    return out;
}

std::string pool_title_list(std::span<const PoolVideo> videos) {
    std::string out;
    for (const auto& video : videos) {
        if (!out.empty()) out += ", ";
        // The title is cut by characters, not bytes, so a multi-byte character is not split.
        out += fmt::format("\"{}\"", base::first_scalars(video.title, pool_title_chars));
    }
    return out;
}

// The value has the shape of yt-dlp's own document, so that storyboard_of can pass cached and
// fresh documents to the same read_storyboard_info. A fragment's start is not written, only its
// duration.
json storyboard_cache_value(const StoryboardInfo& info) {
    json chapters = json::array();
    for (const auto& chapter : info.chapters)
        chapters.push_back({{"start_time", detail::pool_json_number(chapter.start_time)},
                            {"end_time", detail::pool_json_number(chapter.end_time)},
                            {"title", chapter.title}});
    json fragments = json::array();
    for (const auto& fragment : info.fragments)
        fragments.push_back({{"url", fragment.url}, {"duration", detail::pool_json_number(fragment.duration)}});
    // fps is the inverse of the interval, 0.2 for 5 s, with a floor that prevents division by
    // zero. The interval is also stored under its own key, which spares the reader the rounding of
    // a second inversion.
    json format = {{"format_id", "sb0"},
                   {"width", info.width},
                   {"height", info.height},
                   {"columns", info.columns},
                   {"rows", info.rows},
                   {"fps", detail::pool_json_number(1.0 / std::max(info.interval, 0.001))},
                   {std::string(videoplatform::storyboard_interval_key), detail::pool_json_number(info.interval)},
                   {"fragments", std::move(fragments)}};
    return {{"id", info.id},
            {"title", info.title},
            {"channel", info.channel},
            {"duration", detail::pool_json_number(info.duration)},
            {"license", info.license},
            {"chapters", std::move(chapters)},
            {"formats", json::array({std::move(format)})}};
}

// Dots and slashes are outside the allowed set, so the id stays a single folder name below
// video_root(). The letter ranges are written out and do not depend on the locale.
bool is_safe_video_id(std::string_view id) {
    if (id.empty() || id.size() > pool_longest_video_id) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// In the work root only names with the pool's prefix can go, in the video root any entry can. Age
// is taken from the modification time, which reading a folder does not renew, so a video folder in
// use ages as well.
void clean_pool_folders(const fs::path& work_root, const fs::path& video_root, std::int64_t now_unix) {
    remove_old_pool_entries(work_root, pool_work_folder_max_age_sec, now_unix,
                            [](std::string_view name) { return name.starts_with(pool_work_prefix); });
    remove_old_pool_entries(video_root, pool_video_folder_max_age_sec, now_unix, [](std::string_view) { return true; });
}

// ---------------------------------------------------------------- the service

TopicPoolService::TopicPoolService(TopicPoolSetup setup) : setup_(std::move(setup)) {}

fs::path TopicPoolService::video_root() const { return setup_.data_dir / "cache" / "yt-pool"; }

Result<StoryboardInfo> TopicPoolService::storyboard_of(const YoutubeVideo& video) {
    auto watch = videoplatform::youtube_watch_url(video.id);
    // A cached document that no longer reads as a storyboard falls through to a fresh yt-dlp run.
    if (auto cached = videoplatform::read_ytdlp_cache(setup_.data_dir, storyboard_cache_folder, watch,
                                                      storyboard_cache_hours, pool_unix_now()))
        if (auto info = videoplatform::read_storyboard_info(*cached)) return std::move(*info);
    Ytdlp& ytdlp = setup_.ytdlp ? *setup_.ytdlp : videoplatform::shared_ytdlp();
    // "--" ends the options, so the address cannot be read as one. TRY hands an error of the run
    // itself to the caller; a run that finished without success is handled below.
    auto out = TRY(ytdlp.run({"-J", "--no-playlist", "--skip-download", "--", watch},
                             std::chrono::seconds(pool_storyboard_run_limit_sec), pool_silent_log()));
    if (!out.success)
        return fail(AppError::tool(fmt::format("Video info could not be read: {}", ytdlp_failure_line(out))));
    auto document = json::parse(base::trim(out.stdout_text), nullptr, false);
    if (document.is_discarded()) return fail(AppError::tool("yt-dlp returned unreadable video info."));
    auto info = videoplatform::read_storyboard_info(document);
    if (!info) return fail(AppError::tool("the video has no storyboard"));
    // Only the storyboard part is kept, not the whole document. The failures above return before
    // this line, so they are not cached and the video is asked for again next time.
    videoplatform::write_ytdlp_cache(setup_.data_dir, storyboard_cache_folder, watch, storyboard_cache_value(*info),
                                     pool_unix_now());
    return std::move(*info);
}

TopicVideoPool TopicPoolService::build_youtube_video_pool(std::string_view topic, std::optional<std::int32_t> year,
                                                          const std::vector<std::string>& extra_queries,
                                                          const PoolLimits& limits, const fs::path& ffmpeg,
                                                          const Logger& log) {
    auto say = [&](const std::string& line) {
        if (log) log(line);
    };
    TopicVideoPool pool;
    // These gates return before the clean-up, the searches and the summary line, so a refused call
    // leaves no trace in the log.
    if (limits.max_videos == 0 || limits.max_shots == 0) return pool;
    // A setup without a footage_mode function counts as "any".
    if ((setup_.footage_mode ? setup_.footage_mode() : std::string("any")) != "any") return pool;
    if (http::host_in_cooldown("youtube")) return pool;

    auto work_root = setup_.work_root ? setup_.work_root() : platform::private_work_dir();
    // Without a private work folder the video folders are still cleaned.
    if (!cleanup_done_.exchange(true))
        clean_pool_folders(work_root ? *work_root : fs::path(), video_root(), pool_unix_now());

    std::vector<std::string> queries;
    auto trimmed = std::string(base::trim(topic));
    if (!trimmed.empty()) {
        // Order is priority, because push_pool_query ignores whatever comes after the limit.
        // "Apollo 11" with 1969 gives "Apollo 11", "Apollo 11 documentary" and "Apollo 11 archive
        // footage 1969"; a limit of 4 then leaves room for one extra query.
        push_pool_query(queries, trimmed, limits.max_queries);
        push_pool_query(queries, fmt::format("{} documentary", trimmed), limits.max_queries);
        if (year && *year < 2000)
            push_pool_query(queries, fmt::format("{} archive footage {}", trimmed, *year), limits.max_queries);
        else
            push_pool_query(queries, fmt::format("{} footage", trimmed), limits.max_queries);
    }
    for (const auto& query : extra_queries) push_pool_query(queries, query, limits.max_queries);

    YoutubeSearch& search = setup_.search ? *setup_.search : videoplatform::shared_youtube_search();
    std::vector<PoolCandidate> candidates;
    std::size_t searches = 0;
    for (const auto& query : queries) {
        ++searches;
        auto found = search.search_youtube_data_api("", query, pool_silent_log());
        if (!found) {
            say(fmt::format("  YouTube pool search '{}': {}", query, found.error().display()));
            // A cooldown ends the searching, but the candidates found so far are still used. Other
            // errors cost only their own query.
            if (http::host_in_cooldown("youtube")) break;
            continue;
        }
        for (auto& video : *found) {
            // A video found again raises the hit count of its first entry, so each id is fetched
            // and ranked once.
            auto same = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const PoolCandidate& c) { return c.video.id == video.id; });
            if (same != candidates.end())
                ++same->hits;
            else
                candidates.push_back({std::move(video), 1});
        }
    }

    auto ranked = rank_pool_candidates(std::move(candidates), topic);
    // Being stable, the sort leaves candidates of equal score in the order rank_pool_candidates
    // gave them.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const ScoredPoolCandidate& a, const ScoredPoolCandidate& b) { return a.score > b.score; });

    std::vector<std::vector<PoolShot>> shots_per_video;
    for (const auto& candidate : ranked) {
        // Accepted videos are counted, not tried ones, so the walk goes down the ranking until
        // enough have passed.
        if (pool.videos.size() >= limits.max_videos) break;
        const auto& video = candidate.video;
        // The id names a folder of the cache: one that could lead out of it is no platform id.
        if (!is_safe_video_id(video.id)) continue;
        auto info = storyboard_of(video);
        if (!info) {
            say(fmt::format("  YouTube pool: {} \u2013 {}", video.id, info.error().display()));
            continue;
        }
        // Written as a negation so that a NaN duration is refused too.
        if (!(info->duration >= pool_least_video_sec) || info->fragments.empty()) continue;
        auto folder = video_root() / video.id;
        auto frames = load_pool_frames(folder, *info);
        if (frames.empty()) frames = build_pool_frames(folder, *info, ffmpeg);
        // `kept` points into `frames`, so `frames` must not change until the shots are made.
        auto kept = keep_informative_frames(frames, info->duration);
        std::vector<PoolShot> shots;
        // The shots get pool.videos.size() as their video index, the place this video takes if it
        // is accepted. If it is refused below, its shots are dropped and the next video uses the
        // same number.
        for (auto group : group_frames_into_shots(kept, info->interval))
            shots.push_back(shot_from_frame_group(kept, group, *info, pool.videos.size()));
        if (shots.size() < pool_least_shots) continue;
        PoolVideo accepted;
        // Moves the storyboard part into the base of PoolVideo. It empties `info`, so every use of
        // `info` has to come before it.
        static_cast<StoryboardInfo&>(accepted) = std::move(*info);
        accepted.creative_commons = video.creative_commons;
        pool.videos.push_back(std::move(accepted));
        shots_per_video.push_back(std::move(shots));
    }

    if (!pool.videos.empty()) {
        auto n = pool.videos.size();
        // Rounded up, so that the shares together cover the budget: 40 shots over 3 videos give 42
        // / 3 = 14 each.
        auto share = static_cast<std::size_t>((limits.max_shots + n - 1) / n);
        for (auto& list : shots_per_video) list = sample_evenly(std::move(list), share);
        bool more = true;
        // Takes the r-th shot of each video in turn, so the cut at the limit falls evenly. With
        // three lists of 14 and a limit of 40, 13 rounds give 39 and the first video supplies the
        // last one. A round that finds every list used up ends the loop.
        for (std::size_t r = 0; more && pool.shots.size() < limits.max_shots; ++r) {
            more = false;
            for (auto& list : shots_per_video) {
                if (r >= list.size()) continue;
                more = true;
                pool.shots.push_back(list[r]);
                if (pool.shots.size() >= limits.max_shots) break;
            }
        }
        // Undoes the mixing of the rounds, so the sheets show video after video, each in time
        // order. strong_order also ranks NaN, where a plain comparison would break the ordering
        // the sort relies on.
        std::stable_sort(pool.shots.begin(), pool.shots.end(), [](const PoolShot& a, const PoolShot& b) {
            if (a.video != b.video) return a.video < b.video;
            return std::strong_order(a.t, b.t) < 0;
        });
    }

    // Without a work folder the pool still carries its videos and shots, only no sheets.
    if (work_root) {
        auto font = setup_.label_font ? setup_.label_font() : pool_label_font();
        pool.sheets = make_contact_sheets(pool.shots, ffmpeg, font, *work_root);
    }

    double seconds = 0;
    for (const auto& video : pool.videos) seconds += video.duration;
    // Written for an empty result as well. The number of searches includes those that failed.
    say(
        fmt::format("YouTube pool: {} searches \u2192 {} videos ({:.0f} min of source: {}) \u2192 {} shots on {} "
                    "contact sheets",
                    searches, pool.videos.size(), seconds / 60, pool_title_list(pool.videos), pool.shots.size(),
                    pool.sheets.size()));
    return pool;
}

TopicPoolService& shared_topic_pool() {
    // Made on the first call, which the language guards against threads racing, and kept until
    // exit. The footage mode is a function, so each build asks for the current setting.
    static TopicPoolService service(TopicPoolSetup{
        .data_dir = videoplatform::data_dir(),
        .footage_mode = [] { return std::string(assets::youtube_footage_mode()); },
    });
    return service;
}

TopicVideoPool build_youtube_video_pool(std::string_view topic, std::optional<std::int32_t> year,
                                        const std::vector<std::string>& extra_queries, const PoolLimits& limits,
                                        const fs::path& ffmpeg, const Logger& log) {
    return shared_topic_pool().build_youtube_video_pool(topic, year, extra_queries, limits, ffmpeg, log);
}

}  // namespace qb::references
