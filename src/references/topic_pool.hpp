// The topic video pool of a production: a few platform searches for the topic, the candidate
// videos ranked by how well their titles fit it, each chosen video's storyboard cut into stills
// and grouped into shots with a proposed excerpt, and all shots drawn as numbered tiles onto
// contact sheets that the footage matching shows to the vision model. Nothing here fails: every
// search, video or tool that goes wrong is logged or skipped, and the worst result is an empty
// pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "videoplatform/youtube.hpp"
#include "videoplatform/ytdlp.hpp"
#include "videoplatform/ytdlp_documents.hpp"

namespace qb::videoplatform {
class YoutubeSearch;
}

namespace qb::references {

// The video platform's records and services the pool is built on.
using production::AssetCandidate;
using videoplatform::Logger;
using videoplatform::StoryboardInfo;
using videoplatform::YoutubeSearch;
using videoplatform::YoutubeVideo;
using videoplatform::Ytdlp;

// ---------------------------------------------------------------- candidate score

// Words of a topic that say nothing about what the videos should show.
inline constexpr std::string_view topic_stop_words[] = {"the",  "and",  "how",  "why",  "who",   "was",  "for",
                                                        "its",  "his",  "her",  "what", "were",  "with", "from",
                                                        "into", "that", "this", "true", "their", "story"};

// A search result of the pool with the number of the pool's searches that returned it.
struct PoolCandidate {
    YoutubeVideo video;
    std::uint32_t hits = 1;
};

// A candidate worth fetching the storyboard of, with its score.
struct ScoredPoolCandidate {
    YoutubeVideo video;
    double score = 0;
};

// The topic's words: pieces between characters that are no letter or digit of any script, each
// lower-cased in full, kept when `is_topic_word`; in order, repeats kept.
std::vector<std::string> topic_words(std::string_view topic);
// At least 3 characters (scalar values) or only ASCII digits, and no stop word.
bool is_topic_word(std::string_view word);
// 3 × the share of topic words found in the lower-cased title (−1 below 0.34), plus the
// duration term, 2 for an archive channel and 0.7 for each extra hit up to three.
double score_pool_candidate(std::string_view title, std::string_view channel, double duration_sec, std::uint32_t hits,
                            std::string_view topic);
// The candidates scoring above 1, with their scores, in the input order.
std::vector<ScoredPoolCandidate> rank_pool_candidates(std::vector<PoolCandidate> candidates, std::string_view topic);

// ---------------------------------------------------------------- stills and shots

// One storyboard still of a video with its 16 × 9 grey fingerprint.
struct PoolFrame {
    std::filesystem::path path;
    std::string sig;  // bytes, 144 when made here
    double t = 0;     // seconds from the start of the video
    bool operator==(const PoolFrame&) const = default;
};

// One shot of the pool: the still that stands for it and the excerpt proposed for it.
struct PoolShot {
    std::filesystem::path frame;
    std::size_t video = 0;  // index into the pool's videos
    double t = 0;
    double start = 0;
    double dur = 0;
    bool operator==(const PoolShot&) const = default;
};

// The first and the last index of a group of kept frames.
using FrameGroup = std::pair<std::size_t, std::size_t>;

// Most storyboard images fetched for one video.
inline constexpr std::size_t pool_sheets_per_video = 16;
// Bytes of one fingerprint: 16 × 9 grey pixels.
inline constexpr std::size_t pool_sig_bytes = 144;

// The cached stills of a video folder (its "index.json"), possibly none.
std::vector<PoolFrame> load_pool_frames(const std::filesystem::path& folder, const StoryboardInfo& info);
// One entry of "index.json" as a frame: a plain file name that exists as a regular file, a hex
// fingerprint, and a time taken from the current storyboard for stills named "f<a>_<b>.jpg"
// (else the stored "t").
std::optional<PoolFrame> read_pool_frame_entry(const nlohmann::json& entry, const std::filesystem::path& folder,
                                               const StoryboardInfo& info);
// Fetches at most 16 storyboard images, cuts them into stills, fingerprints the stills and
// rewrites "index.json"; failures only shrink the result.
std::vector<PoolFrame> build_pool_frames(const std::filesystem::path& folder, const StoryboardInfo& info,
                                         const std::filesystem::path& ffmpeg);
// The fragments build_pool_frames fetches, in ascending order.
std::vector<std::size_t> pool_fragment_choice(std::size_t fragments);
// The stills worth looking at: inside 3 % to 96 % of the duration, not dark, not flat.
std::vector<const PoolFrame*> keep_informative_frames(const std::vector<PoolFrame>& frames, double duration);
// Consecutive kept stills at most 1.6 intervals apart that differ by a mean below 11.
std::vector<FrameGroup> group_frames_into_shots(std::span<const PoolFrame* const> frames, double interval);
// The shot of one group: its middle still and an excerpt of 1 to 6 s that ends half a second
// before the video does.
PoolShot shot_from_frame_group(std::span<const PoolFrame* const> frames, FrameGroup group, const StoryboardInfo& info,
                               std::size_t video);
// k indices from 0 to n − 1, evenly spread and rounded to the nearest.
std::vector<std::size_t> evenly_spaced_indices(std::size_t n, std::size_t k);

// ---------------------------------------------------------------- contact sheets

inline constexpr std::size_t shots_per_contact_sheet = 16;
// The name every pool work folder begins with.
inline constexpr std::string_view pool_work_prefix = "quillbay-pool-";

// The ffmpeg filter that draws sheet `sheet` (from 0): 4 × 4 cells of 320 × 180, 2-pixel white
// gaps, each tile labelled with its shot's 1-based number.
std::string contact_sheet_filter(std::size_t sheet);
// The label face: the installed face of "Arial" bold, else "Segoe UI" bold, else "Arial".
std::optional<std::filesystem::path> pool_label_font();
// A new private work folder "quillbay-pool-XXXXXX" inside `root` (mode 0700).
Result<std::filesystem::path> make_pool_work_dir(const std::filesystem::path& root);
// The sheets of `shots` drawn in a new work folder inside `work_root` with `font` copied in as
// "f.ttf": ⌈shots / 16⌉ sheets in order, or none at all when anything fails.
std::vector<std::filesystem::path> make_contact_sheets(std::span<const PoolShot> shots,
                                                       const std::filesystem::path& ffmpeg,
                                                       const std::optional<std::filesystem::path>& font,
                                                       const std::filesystem::path& work_root);

// ---------------------------------------------------------------- the pool

// What the caller allows: most searches, videos and shots.
struct PoolLimits {
    std::uint64_t max_queries = 0;
    std::uint64_t max_videos = 0;
    std::uint64_t max_shots = 0;
};

// A video of the pool: its storyboard and whether it is under Creative Commons.
struct PoolVideo : StoryboardInfo {
    bool creative_commons = false;
};

struct TopicVideoPool {
    std::vector<PoolVideo> videos;
    // Ordered by video, then time; sheet k shows shots 16k to 16k + 15, numbered from 1.
    std::vector<PoolShot> shots;
    std::vector<std::filesystem::path> sheets;
};

// The storyboard cache folder and how long its values stay fresh.
inline constexpr std::string_view storyboard_cache_folder = "yt-storyboard";
inline constexpr std::int64_t storyboard_cache_hours = 20;
// How long the video folders and the work folders are kept.
inline constexpr std::int64_t pool_video_folder_max_age_sec = 2'592'000;
inline constexpr std::int64_t pool_work_folder_max_age_sec = 86'400;

// Appends the query with its white space collapsed, unless it is empty, already listed
// (ASCII case ignored) or the list is full.
void push_pool_query(std::vector<std::string>& list, std::string_view query, std::uint64_t max_queries);
// Up to k items spread evenly (indices ⌊i·m / k⌋); all when k is 0 or not below their number.
std::vector<PoolShot> sample_evenly(std::vector<PoolShot> items, std::size_t k);
// The videos' titles cut to 40 characters, quoted and joined with ", ".
std::string pool_title_list(std::span<const PoolVideo> videos);
// The cached form of a storyboard, which read_storyboard_info reads back.
nlohmann::json storyboard_cache_value(const StoryboardInfo& info);
// True for a video id that may name a folder: 1 to 64 ASCII letters, digits, "-" and "_".
bool is_safe_video_id(std::string_view id);
// Removes, without following links, the entries of `work_root` named "quillbay-pool-…" older than
// a day and the entries of `video_root` older than 30 days, at `now_unix`; an empty path is passed over.
void clean_pool_folders(const std::filesystem::path& work_root, const std::filesystem::path& video_root,
                        std::int64_t now_unix);

// Where a pool service keeps its files and which tools and services it uses.
struct TopicPoolSetup {
    // The application data folder: "cache/yt-pool" and "cache/yt-storyboard" in it.
    std::filesystem::path data_dir;
    // "off", "cc" or "any"; "any" when null.
    std::function<std::string()> footage_mode;
    // The search of the pool; the program's when null.
    YoutubeSearch* search = nullptr;
    // The yt-dlp of the storyboard runs; the program's when null.
    Ytdlp* ytdlp = nullptr;
    // The private folder the work folders go into; the platform's private work folder when null.
    std::function<Result<std::filesystem::path>()> work_root;
    // The label font of the contact sheets; pool_label_font when null.
    std::function<std::optional<std::filesystem::path>()> label_font;
};

// The pool builder of one process: the setup and the once-per-process clean-up flag.
class TopicPoolService {
public:
    explicit TopicPoolService(TopicPoolSetup setup);
    TopicPoolService(const TopicPoolService&) = delete;
    TopicPoolService& operator=(const TopicPoolService&) = delete;

    // The pool of a topic (the year adds an archive query before 2000), with the caller's
    // further queries. Blocks for the whole work; never fails.
    TopicVideoPool build_youtube_video_pool(std::string_view topic, std::optional<std::int32_t> year,
                                            const std::vector<std::string>& extra_queries, const PoolLimits& limits,
                                            const std::filesystem::path& ffmpeg, const Logger& log);

private:
    Result<StoryboardInfo> storyboard_of(const YoutubeVideo& video);
    std::filesystem::path video_root() const;

    TopicPoolSetup setup_;
    std::atomic<bool> cleanup_done_{false};
};

// The pool service of the whole program.
TopicPoolService& shared_topic_pool();

// shared_topic_pool().build_youtube_video_pool.
TopicVideoPool build_youtube_video_pool(std::string_view topic, std::optional<std::int32_t> year,
                                        const std::vector<std::string>& extra_queries, const PoolLimits& limits,
                                        const std::filesystem::path& ffmpeg, const Logger& log);

// The pool's videos as candidates: for each video with shots, the excerpt of its first shot,
// with the query "topic video pool".
std::vector<AssetCandidate> pool_video_candidates(const TopicVideoPool& pool);

namespace detail {
// True when `path` names a regular file (after links), without throwing.
bool names_regular_file(const std::filesystem::path& path);
// A number for JSON, or null when it is not finite.
nlohmann::json pool_json_number(double value);
}  // namespace detail

}  // namespace qb::references
