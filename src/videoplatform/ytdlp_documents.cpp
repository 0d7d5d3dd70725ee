/*
 * Runs yt-dlp for searches and single videos and turns the JSON it prints into lists and plain
 * structs. A search asks the file cache first and stores only a non-empty answer; a video's facts
 * are read afresh and, where the document leaves gaps, completed through ffprobe. The storyboard
 * code starts no process and works on a document it is handed. JSON is parsed without exceptions,
 * and the small member readers turn a missing or mistyped member into a default. The overloads
 * that take no data folder or Ytdlp supply the program's own.
 */
#include "videoplatform/ytdlp_documents.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::videoplatform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Time limits for one yt-dlp search, one yt-dlp info run and one ffprobe run, in that order.
constexpr std::chrono::seconds search_limit{45};
constexpr std::chrono::seconds info_limit{90};
constexpr std::chrono::seconds probe_limit{60};
constexpr std::uint32_t max_search_results = 20;

// Whole seconds since the epoch, the unit the cache's "at" is written and compared in.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Missing, mistyped and truly empty text all come back as an empty string, so a caller that must
// tell them apart has to look at the member itself, as channel_of does.
std::string text_member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_member(const json& object, const char* key, double otherwise) {
    if (!object.is_object()) return otherwise;
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : otherwise;
}

// A member that is a whole number from 0 to the largest 32-bit count.
std::optional<std::uint32_t> count_member(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // The parser stores non-negative whole numbers as unsigned and negative ones as signed. Each
    // kind is read in its own type, so a value above the signed range is not turned negative
    // before the range check.
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
    auto value = it->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string channel_of(const json& document) {
    auto channel = text_member(document, "channel");
    // A "channel" that is a string wins even when it is empty; only a missing, null or otherwise
    // mistyped one falls back to "uploader".
    if (document.is_object() && document.contains("channel") && document["channel"].is_string()) return channel;
    return text_member(document, "uploader");
}

// A double count saturated into 64 bits, negative values giving 0.
std::uint64_t saturating_count(double value) {
    // Written as a negated comparison so that NaN also gives 0; casting NaN to an integer would be
    // undefined.
    if (!(value > 0)) return 0;
    // As a double this constant rounds to 2^64, so whatever passes below it fits the cast.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// The result points into `document`, which has to outlive it. A null pointer covers both a missing
// list and a member that is no array.
const json* formats_of(const json& document) {
    if (!document.is_object()) return nullptr;
    auto it = document.find("formats");
    return it != document.end() && it->is_array() ? &*it : nullptr;
}

// Fills what a document left open from ffprobe's view of its media address.
void measure_with_ffprobe(YtVideoInfo& info, const json& document, std::string_view link, const fs::path& ffprobe) {
    // The address is tried in three steps: the document's own "url", the "url" of its first
    // format, and last the link that was given to yt-dlp.
    std::string address = text_member(document, "url");
    if (address.empty())
        if (auto formats = formats_of(document); formats && !formats->empty())
            address = text_member(formats->front(), "url");
    if (address.empty()) address = std::string(link);
    auto lower = base::ascii_lower(address);
    // Only web addresses go on to ffprobe. The address comes out of a document, and a local path
    // or another scheme there would make ffprobe open something else.
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) return;
    auto spec = ffmpeg::hidden_command(ffprobe);
    // The whitelist also binds what ffprobe opens from within the media, such as the entries of a
    // playlist. "tcp" and "tls" have to be listed because http and https run on top of them.
    spec.argv.insert(spec.argv.end(), {"-v", "error", "-protocol_whitelist", "http,https,tcp,tls,crypto",
                                       "-print_format", "json", "-show_format", "-show_streams", address});
    auto out = platform::run_process(spec, probe_limit);
    // Measuring is an extra: a timeout, a failed run or an unreadable report leaves `info` as it
    // was, and the caller still returns it.
    if (!out || out->exit.timed_out || !out->exit.success()) return;
    auto probe = ffmpeg::read_probe_report(base::utf8_lossy(out->stdout_text));
    if (!probe) return;
    if (info.duration <= 0 && probe->duration_sec) info.duration = *probe->duration_sec;
    // Width and height are replaced as a pair, so they describe the same picture. With 1280 x 0
    // from the document, both numbers come from the probe.
    if ((info.width == 0 || info.height == 0) && probe->width && probe->height && *probe->width > 0 &&
        *probe->height > 0) {
        info.width = static_cast<std::uint32_t>(*probe->width);
        info.height = static_cast<std::uint32_t>(*probe->height);
    }
}

// With an app state the settings alone decide, and no path there means no ffprobe. Only without a
// state is the tool looked up, with the data folder's "bin" passed along.
std::optional<fs::path> program_ffprobe() {
    if (auto state = global_app_state()) {
        if (auto path = settings::ffprobe_path(*state)) return *path;
        return std::nullopt;
    }
    return ffmpeg::locate_tool(ffmpeg::ffprobe_tool, std::nullopt, data_dir() / "bin");
}

}  // namespace

// ---------------------------------------------------------------- cache

std::string ytdlp_cache_file_name(std::string_view key) { return base::sha256_hex(key).substr(0, 24) + ".json"; }

std::optional<json> read_ytdlp_cache(const fs::path& data_dir, std::string_view folder, std::string_view key,
                                     std::int64_t max_age_hours, std::int64_t now_unix) {
    auto text = base::read_file(data_dir / "cache" / fs::path(std::string(folder)) / ytdlp_cache_file_name(key));
    // Text that changes under the lossy UTF-8 conversion held invalid bytes, and such a file
    // counts as a miss.
    if (!text || base::utf8_lossy(*text) != *text) return std::nullopt;
    auto document = json::parse(*text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto at = document.find("at");
    if (at == document.end() || !at->is_number_integer()) return std::nullopt;
    // An unsigned "at" beyond the signed range would turn negative in the read below and pass for
    // an ancient entry.
    if (at->is_number_unsigned() && at->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    // Compared in 128 bits' worth of care: an "at" far in the past must not overflow the age.
    auto written = at->get<std::int64_t>();
    long double age = static_cast<long double>(now_unix) - static_cast<long double>(written);
    // The comparison is strict: with 72 hours the limit is 259200 seconds, an entry of exactly
    // that age is still served and one a second older is not.
    if (age > static_cast<long double>(max_age_hours) * 3600.0L) return std::nullopt;
    auto value = document.find("v");
    return value == document.end() ? json(nullptr) : *value;
}

void write_ytdlp_cache(const fs::path& data_dir, std::string_view folder, std::string_view key, const json& value,
                       std::int64_t now_unix) {
    auto dir = data_dir / "cache" / fs::path(std::string(folder));
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Without the folder there is nowhere to write. The caller has its result already, so a lost
    // cache entry only costs a later run.
    if (ec) return;
    json document = json::object();
    document["at"] = now_unix;
    document["v"] = value;
    (void)base::write_file_atomic(dir / ytdlp_cache_file_name(key), document.dump());
}

std::optional<json> read_ytdlp_cache(std::string_view folder, std::string_view key, std::int64_t max_age_hours) {
    return read_ytdlp_cache(data_dir(), folder, key, max_age_hours, unix_now());
}

void write_ytdlp_cache(std::string_view folder, std::string_view key, const json& value) {
    write_ytdlp_cache(data_dir(), folder, key, value, unix_now());
}

// ---------------------------------------------------------------- search

std::string sanitize_search_query(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t kept = 0, pos = 0;
    while (pos < text.size() && kept < limit) {
        auto begin = pos;
        char32_t c = base::next_scalar(text, pos);
        // The character has been consumed by now, so `pos` has moved on and skipping cannot stall
        // the loop. Because `kept` stays as it is, control characters do not use up the limit.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        // Copies the character's original bytes, so `limit` counts characters while `out` may hold
        // more bytes than that.
        out.append(text.substr(begin, pos - begin));
        ++kept;
    }
    return out;
}

Result<std::vector<json>> ytdlp_search(Ytdlp& ytdlp, std::string_view query, std::uint32_t count, const Logger& log) {
    // Trimming comes after the cut, so leading blanks use up part of the 100 characters and a
    // blank left at the cut is removed.
    auto cleaned = std::string(base::trim(sanitize_search_query(query, 100)));
    if (cleaned.empty()) return std::vector<json>{};
    std::uint32_t n = count == 0 ? 1 : std::min(count, max_search_results);
    // The key is built from the clamped count and the cleaned text, so requests that would run the
    // same search share an entry: asking for 50 or for 20 results of "cats" both give "20|cats".
    auto key = fmt::format("{}|{}", n, cleaned);
    const auto& data_dir = ytdlp.setup().data_dir;
    if (auto cached =
            read_ytdlp_cache(data_dir, ytdlp_search_cache_folder, key, ytdlp_search_cache_hours, unix_now())) {
        if (!cached->is_array()) return std::vector<json>{};
        // An empty list is never a result worth keeping (an offline run lists nothing); files
        // an older version wrote that way are searched again.
        if (!cached->empty()) return std::vector<json>(cached->begin(), cached->end());
    }
    auto out =
        TRY(ytdlp.run({"--flat-playlist", "-J", "--", fmt::format("ytsearch{}:{}", n, cleaned)}, search_limit, log));
    // Reached only when yt-dlp ran and reported failure. A run that could not be carried out at
    // all has returned through TRY above and starts no cooldown.
    if (!out.success) {
        http::start_host_cooldown("youtube");
        return fail(AppError::tool(fmt::format("YouTube search failed: {}", ytdlp_failure_line(out))));
    }
    auto document = json::parse(base::trim(out.stdout_text), nullptr, false);
    if (document.is_discarded()) return fail(AppError::tool("yt-dlp returned an unreadable search result."));
    std::vector<json> entries;
    if (document.is_object())
        if (auto it = document.find("entries"); it != document.end() && it->is_array())
            for (const auto& entry : *it)
                if (!entry.is_null()) entries.push_back(entry);
    if (!entries.empty()) write_ytdlp_cache(data_dir, ytdlp_search_cache_folder, key, json(entries), unix_now());
    return entries;
}

Result<std::vector<json>> ytdlp_search(std::string_view query, std::uint32_t count, const Logger& log) {
    return ytdlp_search(shared_ytdlp(), query, count, log);
}

// ---------------------------------------------------------------- video facts

YtVideoInfo read_video_info(const json& document) {
    YtVideoInfo info;
    if (!document.is_object()) return info;
    info.id = text_member(document, "id");
    info.title = text_member(document, "title");
    info.channel = channel_of(document);
    info.license = text_member(document, "license");
    info.webpage_url = text_member(document, "webpage_url");
    info.duration = number_member(document, "duration", 0);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> best;
    if (auto formats = formats_of(document))
        for (const auto& format : *formats) {
            if (!format.is_object()) continue;
            auto vcodec = format.find("vcodec");
            // Formats whose "vcodec" is "none" carry sound only, and their size says nothing about
            // the picture.
            if (vcodec == format.end() || !vcodec->is_string() || vcodec->get<std::string>() == "none") continue;
            auto w = count_member(format, "width"), h = count_member(format, "height");
            // The cap applies to the longer side, so upright video is treated like wide video:
            // 1080 x 1920 is accepted, 2560 x 1440 is not.
            if (!w || !h || std::max(*w, *h) > 1920) continue;
            // Compares areas, multiplied in 64 bits. With ">=" the later of two equally large
            // formats replaces the earlier one.
            if (!best || std::uint64_t(*w) * *h >= std::uint64_t(best->first) * best->second) best.emplace(*w, *h);
        }
    if (best) {
        info.width = best->first;
        info.height = best->second;
    } else {
        // Reached when no format qualified, so the 1920 cap does not hold for this size. A 0 marks
        // it as unknown, which read_ytdlp_info takes as a reason to measure.
        info.width = count_member(document, "width").value_or(0);
        info.height = count_member(document, "height").value_or(0);
    }
    auto live = document.find("is_live");
    auto status = text_member(document, "live_status");
    info.is_live = (live != document.end() && live->is_boolean() && live->get<bool>()) || status == "is_live" ||
                   status == "is_upcoming";
    return info;
}

Result<YtVideoInfo> read_ytdlp_info(Ytdlp& ytdlp, std::string_view link, const Logger& log,
                                    const std::optional<fs::path>& ffprobe) {
    // The "--" ends the options, so a link that begins with a dash cannot be taken for one.
    auto out = TRY(ytdlp.run({"-J", "--no-playlist", "--skip-download", "--", std::string(link)}, info_limit, log));
    if (!out.success)
        return fail(AppError::tool(fmt::format("Video info could not be read: {}", ytdlp_failure_line(out))));
    auto document = json::parse(base::trim(out.stdout_text), nullptr, false);
    if (document.is_discarded()) return fail(AppError::tool("yt-dlp returned unreadable video info."));
    auto info = read_video_info(document);
    // ffprobe runs only when something is still open, so the usual document costs no second
    // process.
    if (ffprobe && (info.duration <= 0 || info.width == 0 || info.height == 0) && document.is_object())
        measure_with_ffprobe(info, document, link, *ffprobe);
    return info;
}

Result<YtVideoInfo> fetch_ytdlp_info(std::string_view link, const Logger& log) {
    // Has to come first: read_ytdlp_info relies on its caller having checked the link.
    TRY(http::check_public_url(link));
    return read_ytdlp_info(shared_ytdlp(), link, log, program_ffprobe());
}

// ---------------------------------------------------------------- storyboards

std::optional<std::uint32_t> storyboard_interval(double duration, std::uint64_t frames) {
    // Tries each whole second against the frame count. For 100 s and 11 frames the step is about
    // 9.09: k = 10 fits through floor(10) + 1, k = 11 through ceil(9.09) + 1, and 10 wins as the
    // nearer one.
    if (!(duration > 0) || frames < 2) return std::nullopt;
    double step = duration / static_cast<double>(frames);
    std::optional<std::uint32_t> best;
    double best_distance = 0;
    for (std::uint32_t k = 1; k <= 120; ++k) {
        double quotient = duration / k;
        auto down = saturating_count(std::floor(quotient)), up = saturating_count(std::ceil(quotient));
        // A saturated count is excluded before 1 is added, since the sum would wrap to 0.
        bool fits = (down != std::numeric_limits<std::uint64_t>::max() && down + 1 == frames) ||
                    (up != std::numeric_limits<std::uint64_t>::max() && up + 1 == frames);
        if (!fits) continue;
        double distance = std::fabs(static_cast<double>(k) - step);
        if (!best || distance < best_distance) best = k, best_distance = distance;
    }
    return best;
}

std::optional<VideoChapter> parse_storyboard_chapter(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto start = entry.find("start_time"), end = entry.find("end_time");
    if (start == entry.end() || end == entry.end() || !start->is_number() || !end->is_number()) return std::nullopt;
    return VideoChapter{.start_time = start->get<double>(),
                        .end_time = end->get<double>(),
                        .title = std::string(base::first_scalars(text_member(entry, "title"), 60))};
}

std::optional<StoryboardInfo> read_storyboard_info(const json& document) {
    auto formats = formats_of(document);
    if (!formats) return std::nullopt;
    const json* chosen = nullptr;
    std::uint32_t chosen_width = 0;
    for (const auto& format : *formats) {
        if (!format.is_object()) continue;
        auto id = text_member(format, "format_id");
        if (id.size() < 2 || !id.starts_with("sb")) continue;
        auto fragments = format.find("fragments");
        if (fragments == format.end() || !fragments->is_array() || fragments->empty()) continue;
        auto width = count_member(format, "width");
        if (!width || *width < 100 || *width > 320) continue;
        // On equal widths the later format wins. `chosen` points into `document`, so nothing is
        // copied while choosing.
        if (!chosen || *width >= chosen_width) chosen = &format, chosen_width = *width;
    }
    if (!chosen) return std::nullopt;
    const json& format = *chosen;
    double fps = number_member(format, "fps", 0);
    // The rate is needed below both to count the frames and, as 1 / fps, for the last-resort
    // interval; the negated test also stops NaN.
    if (!(fps > 0)) return std::nullopt;

    StoryboardInfo info;
    info.id = text_member(document, "id");
    info.title = text_member(document, "title");
    info.channel = channel_of(document);
    info.license = text_member(document, "license");
    info.duration = number_member(document, "duration", 0);
    auto columns = count_member(format, "columns").value_or(0), rows = count_member(format, "rows").value_or(0);
    // A missing or zero layout counts as one tile, which keeps `per_image` at 1 or more.
    info.columns = columns == 0 ? 1 : columns;
    info.rows = rows == 0 ? 1 : rows;
    info.width = count_member(format, "width").value_or(160);
    info.height = count_member(format, "height").value_or(90);

    const auto& entries = format["fragments"];
    // One image without an address discards the whole storyboard, since a gap would break the link
    // between image and time. The code below reads "url" unchecked on the strength of this loop.
    for (const auto& entry : entries)
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return std::nullopt;

    // Lays the images end to end by their own durations: 90, 90 and 45 s start at 0, 90 and 180. A
    // missing duration counts as 0, so the next image gets the same start.
    auto cumulative = [&] {
        double start = 0;
        for (const auto& entry : entries) {
            double length = number_member(entry, "duration", 0);
            info.fragments.push_back({.url = entry["url"].get<std::string>(), .start = start, .duration = length});
            start += length;
        }
    };
    // An interval already stored in the format outranks any calculation, and the images then keep
    // their listed durations.
    double stored = number_member(format, std::string(storyboard_interval_key).c_str(), 0);
    if (stored > 0) {
        info.interval = stored;
        cumulative();
    } else {
        auto frames = saturating_count(std::round(fps * info.duration));
        std::uint64_t per_image = std::uint64_t(info.columns) * info.rows;
        // With this cap `i * per_image` stays within 64 bits for any index below 2^32.
        if (per_image > std::numeric_limits<std::uint32_t>::max())
            per_image = std::numeric_limits<std::uint32_t>::max();
        // With a whole-second interval the times come from tile numbers, not from the listed
        // durations. Take 11 frames, k = 10 and 3 x 3 tiles: the first image starts at 0 and
        // covers 90 s, the second starts at tile 9, so at 90 s, and covers its 2 remaining tiles,
        // 20 s.
        if (auto k = storyboard_interval(info.duration, frames)) {
            info.interval = *k;
            std::uint64_t i = 0;
            for (const auto& entry : entries) {
                std::uint64_t first_tile = i * per_image;
                // An image past the counted frames still gets one tile, which also keeps the
                // subtraction from going below zero.
                std::uint64_t tiles = first_tile >= frames ? 1 : std::min(frames - first_tile, per_image);
                info.fragments.push_back({.url = entry["url"].get<std::string>(),
                                          .start = static_cast<double>(first_tile) * *k,
                                          .duration = static_cast<double>(tiles) * *k});
                ++i;
            }
        } else {
            // No whole second matches the frame count, so the rate itself gives the spacing: 0.4
            // fps means a tile every 2.5 s.
            info.interval = 1.0 / fps;
            cumulative();
        }
    }
    // Chapters are optional, and an entry without numeric times is skipped without losing the
    // others.
    if (auto chapters = document.find("chapters"); chapters != document.end() && chapters->is_array())
        for (const auto& entry : *chapters)
            if (auto chapter = parse_storyboard_chapter(entry)) info.chapters.push_back(std::move(*chapter));
    return info;
}

}  // namespace qb::videoplatform
