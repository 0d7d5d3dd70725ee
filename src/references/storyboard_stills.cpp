// A video's storyboard as stills on disk: at most 16 storyboard images are fetched, cut into
// stills and fingerprinted (16 × 9 grey pixels each, read from ffmpeg's standard output), and
// the list is kept in the video folder's "index.json" so that a video seen again costs neither
// downloads nor ffmpeg work. The informative stills are grouped into shots, and each shot gets
// an excerpt of the video to propose.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "references/topic_pool.hpp"

namespace qb::references {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Turns a StoryboardInfo into PoolFrame stills and those stills into PoolShot proposals.
// load_pool_frames reads the list kept on disk, and build_pool_frames makes it anew when that
// comes back empty. keep_informative_frames then returns pointers into the list,
// group_frames_into_shots returns index pairs into those pointers, and shot_from_frame_group
// follows both, so the list must stay alive and unchanged until the shots are made. Nothing is
// held in memory between calls; the video folder carries the state. Failures show as shorter or
// empty lists, not as errors.
constexpr double pool_smallest_interval = 0.01;
// Both window limits are fractions of the duration: of a 600 s video, stills from 18 s to 576 s
// are kept.
constexpr double pool_window_start = 0.03;
constexpr double pool_window_end = 0.96;
// Mean and deviation are in grey levels from 0 to 255. A still must reach both, so near-black
// pictures and flat ones drop out.
constexpr double pool_least_mean = 20;
constexpr double pool_least_deviation = 12;
// Counted in storyboard intervals: with stills 5 s apart a gap of up to 8 s still joins, so one
// missing still (10 s) starts a new shot.
constexpr double pool_largest_gap = 1.6;
constexpr double pool_largest_difference = 11;
constexpr double pool_excerpt_length = 6;
constexpr double pool_shortest_grouped_excerpt = 4;
constexpr std::chrono::seconds pool_still_ffmpeg_limit{120};

std::string storyboard_sheet_name(std::size_t fragment) { return fmt::format("sheet{:03}.jpg", fragment); }
// The ffmpeg output pattern in build_pool_frames and the parser pool_still_position both depend on
// this form, so the three must change together.
std::string pool_still_name(std::size_t fragment, std::size_t tile) {
    return fmt::format("f{:03}_{:02}.jpg", fragment, tile);
}

// A plain file name: nothing that could lead out of the video folder.
bool is_plain_pool_file_name(std::string_view name) {
    // A NUL byte would end the name early in C calls such as stat, so the file tested would not be
    // the one named.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A pool_decimal number of ASCII digits, the whole text.
std::optional<std::size_t> pool_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    // from_chars takes no leading blank or sign and reports overflow; comparing `end` refuses
    // trailing text. "07" gives 7, "7a" gives nothing.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The fragment and tile of a still named "f<a>_<b>.jpg".
std::optional<std::pair<std::size_t, std::size_t>> pool_still_position(std::string_view name) {
    if (!name.starts_with("f") || !name.ends_with(".jpg")) return std::nullopt;
    // The 5 is the length of "f" plus ".jpg". Both tests above passed, so the name has at least
    // that many characters and the subtraction cannot wrap. "f003_07.jpg" leaves "003_07", which
    // gives fragment 3, tile 7.
    auto middle = name.substr(1, name.size() - 5);
    auto bar = middle.find('_');
    if (bar == std::string_view::npos) return std::nullopt;
    auto a = pool_decimal(middle.substr(0, bar)), b = pool_decimal(middle.substr(bar + 1));
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

// Reverses the hex text written by write_pool_index. An odd length or one bad digit refuses the
// whole text; an empty text gives empty bytes, which keep_informative_frames later skips.
std::optional<std::string> pool_hex_bytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = base::hex_digit_value(hex[i]), lo = base::hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

// The number of tiles a fragment covers: its duration in intervals, at least one and at most
// the grid.
std::size_t pool_tiles_of(const videoplatform::StoryboardFragment& fragment, const StoryboardInfo& info) {
    // The lower bound on the interval keeps a zero from dividing. A 47 s fragment with a 5 s
    // interval gives 9.4, so 9 tiles.
    double count = std::round(fragment.duration / std::max(info.interval, pool_smallest_interval));
    std::size_t grid = std::size_t(info.columns) * info.rows;
    std::size_t j = 0;
    // The grid is compared before the cast, because casting a double too large for the integer
    // type is undefined. A NaN count fails the first test and ends as one tile.
    if (count > 0) j = count >= static_cast<double>(grid) ? grid : static_cast<std::size_t>(count);
    return j == 0 ? 1 : j;
}

// False covers a run that could not be made, one that hit the time limit and one that exited with
// failure. `output` is written only on success.
bool run_pool_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& arguments, std::string* output) {
    auto spec = ffmpeg::hidden_command(ffmpeg);
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    auto out = platform::run_process(spec, pool_still_ffmpeg_limit);
    if (!out || out->exit.timed_out || !out->exit.success()) return false;
    if (output) *output = std::move(out->stdout_text);
    return true;
}

// Only file names are stored, and load_pool_frames joins them to the folder again. The signature
// goes in as hex because its raw bytes need not be valid UTF-8, on which dump() would throw. A
// failed write is ignored, since this run already has its frames in memory.
void write_pool_index(const fs::path& folder, const StoryboardInfo& info, const std::vector<PoolFrame>& frames) {
    json list = json::array();
    for (const auto& frame : frames)
        list.push_back({{"file", frame.path.filename().string()},
                        {"sig", base::hex_lower(frame.sig)},
                        {"t", detail::pool_json_number(frame.t)}});
    json index = {{"id", info.id}, {"frames", std::move(list)}};
    (void)base::write_file_atomic(folder / "index.json", index.dump());
}

}  // namespace

// stat follows links, so a link to a regular file counts; any failure of the call reads as false.
bool detail::names_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// JSON has no NaN or infinity. A null time is refused by read_pool_frame_entry when it has to fall
// back on the stored value.
json detail::pool_json_number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

std::vector<std::size_t> evenly_spaced_indices(std::size_t n, std::size_t k) {
    if (k == 0 || n == 0) return {};
    if (k == 1) return {0};
    std::vector<std::size_t> out;
    out.reserve(k);
    // Adding half the divisor rounds to the nearest index, and the ends always land on 0 and n -
    // 1. For n = 20 and k = 16, i = 1 gives 26 / 15 = 1, i = 2 gives 45 / 15 = 3 and i = 15 gives
    // 292 / 15 = 19. The early return for k == 1 keeps the divisor above zero.
    for (std::size_t i = 0; i < k; ++i) out.push_back((i * (n - 1) + (k - 1) / 2) / (k - 1));
    return out;
}

// The choice is ascending, which keeps the stills of build_pool_frames in fragment order, as the
// grouping of neighbours needs.
std::vector<std::size_t> pool_fragment_choice(std::size_t fragments) {
    std::vector<std::size_t> chosen;
    if (fragments <= pool_sheets_per_video) {
        for (std::size_t i = 0; i < fragments; ++i) chosen.push_back(i);
        return chosen;
    }
    for (auto i : evenly_spaced_indices(fragments, pool_sheets_per_video))
        if (chosen.empty() || chosen.back() != i) chosen.push_back(i);
    return chosen;
}

std::optional<PoolFrame> read_pool_frame_entry(const json& entry, const fs::path& folder, const StoryboardInfo& info) {
    if (!entry.is_object()) return std::nullopt;
    auto file = entry.find("file");
    if (file == entry.end() || !file->is_string()) return std::nullopt;
    auto name = file->get<std::string>();
    // The index is the program's own file, but a name that leads out of the folder would put a
    // file of somewhere else onto the contact sheets.
    if (!is_plain_pool_file_name(name)) return std::nullopt;
    auto sig_text = entry.find("sig");
    if (sig_text == entry.end() || !sig_text->is_string()) return std::nullopt;
    auto sig = pool_hex_bytes(sig_text->get<std::string>());
    if (!sig) return std::nullopt;
    double t = 0;
    // A still's time is worked out again from its name and the present fragment list; the stored
    // "t" serves only names of another form. With fragment 2 starting at 200 s and a 5 s interval,
    // "f002_03.jpg" lies at 215 s.
    if (auto position = pool_still_position(name)) {
        double start = position->first < info.fragments.size() ? info.fragments[position->first].start : 0.0;
        t = start + static_cast<double>(position->second) * info.interval;
    } else {
        auto stored = entry.find("t");
        if (stored == entry.end() || !stored->is_number()) return std::nullopt;
        t = stored->get<double>();
    }
    auto path = folder / name;
    // An entry whose still has been deleted is dropped on its own; the other entries remain
    // usable.
    if (!detail::names_regular_file(path)) return std::nullopt;
    return PoolFrame{.path = std::move(path), .sig = std::move(*sig), .t = t};
}

std::vector<PoolFrame> load_pool_frames(const fs::path& folder, const StoryboardInfo& info) {
    auto text = base::read_file(folder / "index.json");
    if (!text) return {};
    // With exceptions switched off, broken text yields a discarded value. Like a missing file it
    // ends as an empty list, which tells the caller to build the stills.
    auto index = json::parse(*text, nullptr, false);
    if (index.is_discarded() || !index.is_object()) return {};
    auto frames = index.find("frames");
    if (frames == index.end() || !frames->is_array()) return {};
    std::vector<PoolFrame> out;
    for (const auto& entry : *frames)
        if (auto frame = read_pool_frame_entry(entry, folder, info)) out.push_back(std::move(*frame));
    return out;
}

std::vector<PoolFrame> build_pool_frames(const fs::path& folder, const StoryboardInfo& info, const fs::path& ffmpeg) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories also succeeds without creating anything, so the folder itself is tested
    // before files go into it.
    if (ec || !fs::is_directory(folder, ec)) return {};
    std::vector<PoolFrame> frames;
    std::size_t grid = std::size_t(info.columns) * info.rows;
    auto untile = fmt::format("untile={}x{}", info.columns, info.rows);
    for (auto i : pool_fragment_choice(info.fragments.size())) {
        const auto& fragment = info.fragments[i];
        auto sheet = folder / storyboard_sheet_name(i);
        // Storyboard images are small and fetched once per video; the platform's rate limit
        // concerns searches, so the cooldown does not stop them.
        if (!http::download_file(fragment.url, sheet, {}, false)) continue;
        auto j = pool_tiles_of(fragment, info);
        // ffmpeg numbers image files from 1 by default; starting at 0 makes the names agree with
        // pool_still_name and the tile index k. "-y" lets stills of an earlier attempt be
        // overwritten.
        bool cut =
            run_pool_ffmpeg(ffmpeg,
                            {"-hide_banner", "-loglevel", "error", "-y", "-i", sheet.string(), "-vf", untile,
                             "-start_number", "0", "-q:v", "3", (folder / fmt::format("f{:03}_%02d.jpg", i)).string()},
                            nullptr);
        std::string sigs;
        // This run writes the tiles back to back as raw grey bytes, 16 × 9 = 144 for each, so the
        // signature of tile k starts at k × 144.
        if (!run_pool_ffmpeg(ffmpeg,
                             {"-hide_banner", "-loglevel", "error", "-i", sheet.string(), "-vf",
                              untile + ",scale=16:9:flags=area,format=gray", "-f", "rawvideo", "pipe:1"},
                             &sigs))
            sigs.clear();
        // The sheet goes before the result of the cut is looked at, so it is removed on both
        // outcomes.
        fs::remove(sheet, ec);
        if (!cut) continue;
        for (std::size_t k = 0; k < j; ++k) {
            auto still = folder / pool_still_name(i, k);
            // A tile needs its complete signature and its file. With 1000 bytes, tiles 0 to 5
            // qualify, while tile 6 would need 1008. If the signature run failed, no tile
            // qualifies.
            if ((k + 1) * pool_sig_bytes > sigs.size() || !detail::names_regular_file(still)) continue;
            frames.push_back({.path = still,
                              .sig = sigs.substr(k * pool_sig_bytes, pool_sig_bytes),
                              .t = fragment.start + static_cast<double>(k) * info.interval});
        }
        // Tiles past the end of the video (the last image's unused cells).
        for (std::size_t k = j; k < grid; ++k) fs::remove(folder / pool_still_name(i, k), ec);
    }
    // An empty list is written too; it loads as empty, so the next run tries the build again.
    write_pool_index(folder, info, frames);
    return frames;
}

std::vector<const PoolFrame*> keep_informative_frames(const std::vector<PoolFrame>& frames, double duration) {
    std::vector<const PoolFrame*> kept;
    for (const auto& frame : frames) {
        // The negated test also drops a still when its time or the duration is NaN. The check for
        // an empty signature protects the divisions by n below.
        if (!(frame.t >= pool_window_start * duration && frame.t <= pool_window_end * duration) || frame.sig.empty())
            continue;
        double n = static_cast<double>(frame.sig.size()), sum = 0;
        for (unsigned char byte : frame.sig) sum += byte;
        double mean = sum / n, squares = 0;
        for (unsigned char byte : frame.sig) squares += (byte - mean) * (byte - mean);
        // This is the standard deviation over all pixels. Half 0 and half 200 gives mean 100 and
        // deviation 100 and stays; an even 100 has deviation 0 and goes.
        if (mean >= pool_least_mean && std::sqrt(squares / n) >= pool_least_deviation) kept.push_back(&frame);
    }
    return kept;
}

// One pass in which each still either extends the newest group or opens another. A group is the
// pair of its first and last index, both included.
std::vector<FrameGroup> group_frames_into_shots(std::span<const PoolFrame* const> frames, double interval) {
    std::vector<FrameGroup> groups;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (!groups.empty()) {
            // The comparison is with the last still of the group, not the first, so a slowly
            // changing picture can stay one shot.
            const PoolFrame& last = *frames[groups.back().second];
            const PoolFrame& next = *frames[k];
            bool close = next.t - last.t <= pool_largest_gap * interval;
            // Equal, non-zero sizes are needed for the byte-by-byte loop and the division by the
            // size.
            bool comparable = !next.sig.empty() && next.sig.size() == last.sig.size();
            if (close && comparable) {
                double difference = 0;
                for (std::size_t i = 0; i < next.sig.size(); ++i)
                    difference += std::abs(int(static_cast<unsigned char>(next.sig[i])) -
                                           int(static_cast<unsigned char>(last.sig[i])));
                // The mean difference per pixel decides: over 144 pixels a sum of 1440 is 10 and
                // joins, a sum of 1584 is exactly 11 and does not.
                if (difference / static_cast<double>(next.sig.size()) < pool_largest_difference) {
                    groups.back().second = k;
                    continue;
                }
            }
        }
        groups.emplace_back(k, k);
    }
    return groups;
}

PoolShot shot_from_frame_group(std::span<const PoolFrame* const> frames, FrameGroup group, const StoryboardInfo& info,
                               std::size_t video) {
    auto [first, last] = group;
    double s = frames[first]->t, span = frames[last]->t - s, f = info.interval;
    // Excerpts end at least half a second before the video does, but this limit never falls below
    // 1 s.
    double latest_end = std::max(info.duration - 0.5, 1.0);
    const PoolFrame& middle = *frames[(first + last) / 2];
    double length = 0, start = 0;
    // A span below one interval means in practice a single still, so the excerpt is centred on it:
    // a still at 50 s gives 47 s to 53 s.
    if (span < 0.9 * f) {
        length = pool_excerpt_length;
        start = std::max(s - pool_excerpt_length / 2, 0.0);
    } else if (span >= pool_excerpt_length) {
        // A long group gives its middle: from 100 s to 120 s the excerpt starts at 107 s.
        length = pool_excerpt_length;
        start = s + (span - pool_excerpt_length) / 2;
    } else {
        // Half an interval is added because the shot may run on past its last still. With an
        // interval and a span of 2 s, the sum of 3 s is raised to 4 s.
        length = std::max(std::min(span + 0.5 * f, pool_excerpt_length), pool_shortest_grouped_excerpt);
        start = s;
    }
    // An excerpt that would run past the limit moves back rather than shrinking. In a 120 s video
    // the limit is 119.5 s, so a 6 s excerpt from 117 s starts at 113.5 s instead.
    start = std::max(std::min(start, std::max(latest_end - length, 0.0)), 0.0);
    double dur = std::min(length, latest_end - start);
    if (std::isnan(dur)) dur = length;
    // `t` is the time of the still shown, which can differ from `start`; `video` is the index the
    // caller gives this video in its pool.
    return PoolShot{.frame = middle.path, .video = video, .t = middle.t, .start = start, .dur = std::max(dur, 1.0)};
}

}  // namespace qb::references
