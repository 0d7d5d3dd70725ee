// Footage for one scene: the context the footage workers of one assets run share with its
// registry of used assets, the standard search of a scene, the user's own footage first, the
// verified round of scenes with a shot plan, the extra shots of multi-picture layouts, and the
// worker loop that hands scenes out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.hpp"
#include "assets/provider_query.hpp"
#include "assets/shots.hpp"
#include "base/error.hpp"
#include "cloud/cloud.hpp"
#include "jobs/jobs.hpp"
#include "production/assets.hpp"
#include "production/storyboard.hpp"
#include "settings/settings.hpp"

namespace qb::assets {

using production::SceneAsset;
using production::StoryScene;

// Receives one line for the job's log.
using FootageLog = std::function<void(std::string_view line)>;

// ---------------------------------------------------------------- used assets

// The ids of the candidates one assets run has used, behind one lock held for a single lookup,
// claim or release and never across a search, a scoring or a download.
class UsedAssets {
public:
    UsedAssets() = default;
    explicit UsedAssets(const std::set<std::string>& ids) : ids_(ids.begin(), ids.end()) {}

    // True when the id is in the set.
    bool is_asset_used(std::string_view id) const;
    // Reserves the id: false when it is used already, or when it is a segment of an online video
    // ("youtube:<video>[:...]") of which three other segments are used. Checked and inserted
    // under the same lock.
    bool claim_asset(std::string_view id);
    // Gives the id back (after a failed download).
    void release_asset(std::string_view id);
    // A copy of the set.
    std::set<std::string> ids() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> ids_;
};

// At most this many segments of one online video are used in one run.
inline constexpr std::size_t max_segments_per_video = 3;

// ---------------------------------------------------------------- the verified search

struct FootageContext;

// An excerpt of the topic video pool matched to a footage idea: its candidate, what its frame
// shows and the score of the match (70 to 100).
struct PoolMatch {
    AssetCandidate candidate;
    std::string sees;
    std::uint8_t score = 0;
};

// What the verified search receives besides the scene.
struct VerifiedSearchContext {
    const FootageContext& footage;
    std::filesystem::path ffmpeg;
    std::string era;
    std::function<bool(std::string_view id)> is_used;
    std::function<bool(std::string_view id)> claim;
    std::function<void(std::string_view id)> release;
    FootageLog log;
    // Told what failed on the way (the picture editor's check, a download), when set.
    std::function<void(std::string failure)> failed = {};
};

// The shot a verified search found.
struct VerifiedShot {
    SceneAsset asset;
    std::vector<AssetCandidate> alternatives;
    // What the picture shows, in words.
    std::string shows;
    // The search round that found it, from 1.
    std::uint32_t round = 1;
};

// A verified search's answer: a shot, or the reason why there is none.
struct VerifiedOutcome {
    std::optional<VerifiedShot> shot;
    std::string reason;
};

// Leaves the online video platform out of the searches made on this thread while it lives,
// restoring the earlier state at the end.
class VideoPlatformOff {
public:
    VideoPlatformOff();
    ~VideoPlatformOff();
    VideoPlatformOff(const VideoPlatformOff&) = delete;
    VideoPlatformOff& operator=(const VideoPlatformOff&) = delete;

private:
    bool previous_;
};
// True while a VideoPlatformOff lives on this thread; the asset search honours it.
bool video_platform_excluded();

// ---------------------------------------------------------------- the context

// Scores candidates for a scene: the scene, the topic, the neighbour text and the candidates.
using ShotScorer =
    std::function<Result<ShotScores>(const StoryScene& scene, std::string_view topic, std::string_view neighbours,
                                     std::span<const AssetCandidate> candidates)>;

// What the footage workers of one assets run share; read-only except for the registry.
struct FootageContext {
    // The running job: its cancel flag and its log.
    const jobs::JobContext& job;
    // The production's topic; the video topic of the scoring and the key of its budget.
    std::string topic;
    // The run's settings snapshot.
    settings::AppSettings settings;
    // The download arguments.
    std::filesystem::path ffprobe;
    std::filesystem::path asset_cache;
    // Candidates made from the user's own media ("user").
    std::vector<AssetCandidate> own_candidates;
    // Online-video candidates for the whole topic; may be empty.
    std::vector<AssetCandidate> topic_candidates;
    // The pool excerpts matched to each scene id, best first; read only by the verified search.
    std::map<std::string, std::vector<PoolMatch>> topic_pool_matches;
    // The topic video pool's videos as candidates; read only by the verified search.
    std::vector<AssetCandidate> pool_candidates;
    std::vector<AssetCandidate> archive_category_pool;
    // The ids already used in the storyboard and those claimed since.
    mutable UsedAssets used;
    // The picture editor; empty: score_scene_candidates on the job's agent context.
    ShotScorer scorer;

    // Scores through `scorer`, or the real picture editor when it is empty.
    Result<ShotScores> score(const StoryScene& scene, std::string_view neighbours,
                             std::span<const AssetCandidate> candidates) const;
    // Appends a line to the job's log.
    void log(std::string_view level, std::string_view line) const;
    // The info sink of the job's log.
    FootageLog info_log() const;
    bool cancelled() const { return job.cancel_requested(); }
};

// ---------------------------------------------------------------- choices

// The result of a scene search.
struct FootageChoice {
    std::optional<SceneAsset> asset;
    // The other candidates of the winning search, at most 8, without the chosen one.
    std::vector<AssetCandidate> alternatives;
    // "video" or "image" (the kind of the search that found the asset); empty without asset.
    std::string kind;
    std::optional<std::string> note;
    // Without an asset: the last failure on the way (the picture editor could not judge the
    // shots, a download failed), which may be why nothing was found.
    std::optional<std::string> failure;
};

// The 20 words that query cleaning drops.
std::span<const std::string_view> footage_stop_words();
// The queries made of the scene queries without their stop words: kept when not empty, not one
// of the scene queries and not yet in the list.
std::vector<std::string> clean_footage_queries(const std::vector<std::string>& queries);

// The lower-cased words of a text (runs of letters and digits of any script) of at least three
// characters that are no footage stop word, in order, repeats kept.
std::vector<std::string> footage_words(std::string_view text);

// At most `n` candidates the predicate does not exclude, by the number of distinct footage words
// their titles share with the text (most first; ties keep list order); a candidate sharing none
// is still returned while fewer are left.
std::vector<AssetCandidate> pick_pool_candidates_by_words(std::span<const AssetCandidate> candidates,
                                                          const std::function<bool(std::string_view id)>& excluded,
                                                          std::string_view text, std::size_t n);

// The standard search of one scene: own footage first (unless a query is forced), then the plan
// of searches by media kind, each scored by the picture editor, the best passing shot claimed
// and downloaded. The only error is Cancelled; every other failure becomes a note and a log line.
Result<FootageChoice> find_scene_footage(const FootageContext& ctx, const StoryScene& scene,
                                         std::string_view neighbours, const std::optional<std::string>& forced_query,
                                         bool own_footage_only);

// The user's own clip that fits the scene (score 65 or more), claimed and prepared; nothing
// when none fits; the only error is Cancelled.
Result<std::optional<FootageChoice>> match_own_footage(const FootageContext& ctx, const StoryScene& scene,
                                                       std::string_view neighbours);

// A verified round's choice, with a second shot for a long video scene.
struct RoundChoice {
    FootageChoice choice;
    std::optional<SceneAsset> second_shot;
};

// The search of a scene with a shot plan: own footage, then the verified search, then a second
// shot for video longer than the settings' second-shot length.
Result<RoundChoice> search_footage_round(const FootageContext& ctx, const StoryScene& scene,
                                         std::string_view neighbours, const std::filesystem::path& ffmpeg,
                                         std::string_view era);

// How many extra pictures a layout shows beside the main shot, and of which kind.
struct LayoutExtras {
    std::size_t count = 0;
    std::string kind;
};
// "pip" 1 "any", "full" 1 "video" (only longer than 4.5 s with an asset), "split" 1 "video",
// "collage" 2 "image", "photoCard" 1 "image", anything else none.
LayoutExtras layout_extra_shots(const StoryScene& scene);

// The scene's new list of extra assets (kept existing ones first), or nothing to change.
Result<std::optional<std::vector<SceneAsset>>> find_extra_shots(const FootageContext& ctx, const StoryScene& scene);

// ---------------------------------------------------------------- the workers

// What a worker reports for one scene.
struct FootageResult {
    enum class Kind { error, unchanged, no_footage, found };
    std::size_t scene_index = 0;
    Kind kind = Kind::unchanged;
    // Set for the kind error.
    std::optional<AppError> error;
    // The note of no footage, or the whole choice when found.
    std::optional<std::string> note;
    std::optional<FootageChoice> choice;
    // The complete new list of the scene's extra assets, when it changes.
    std::optional<std::vector<SceneAsset>> extra_shots;
};

// Sends one result to the assets stage; false once the receiver has gone.
using FootageSend = std::function<bool(FootageResult result)>;

// What the assets stage lends its workers for the length of the scoped threads.
struct FootageWorkerInputs {
    const std::atomic<bool>& stop;
    std::atomic<std::size_t>& next_index;
    std::span<const StoryScene> scenes;
    const FootageContext& context;
    std::span<const bool> search;
    std::span<const bool> own_footage_only;
    std::span<const std::string> neighbours;
    std::filesystem::path ffmpeg;
    std::string era;
    std::optional<cloud::CloudCallScope> scope;
    FootageSend send;
};

// One footage worker: installs the job's cloud scope and the job on its thread, takes scene
// indexes from the shared counter until they run out, the stop flag is raised or the receiver
// has gone, and answers each with one result (Cancelled without searching once the job is
// cancelled). Gives the credits charged on its thread.
double footage_worker_thread(const FootageWorkerInputs& inputs);

}  // namespace qb::assets
