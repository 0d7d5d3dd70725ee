// The clip run of a production: which film stills become AI video clips within the budget, the
// stills put back on scenes whose clip is no longer wanted, the motion prompt of each chosen
// still from what the vision check saw in it, the reuse of clips the index already holds, and the
// generation of the rest on clip workers in batches of four.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imagegen/clip_index.hpp"
#include "imagegen/clip_worker.hpp"
#include "imagegen/gen_error.hpp"
#include "imagegen/video_models.hpp"
#include "production/storyboard.hpp"

namespace qb::imagegen {

// What a clip run did.
struct ClipRunSummary {
    std::uint64_t new_clips = 0;
    // Scenes that got a clip from the index without generating.
    std::uint64_t cached_clips = 0;
    std::uint64_t failed_clips = 0;
    // Scenes whose clip was taken off and replaced by its still.
    std::uint64_t reverted_scenes = 0;
    // The sum of the new clips' `usd`.
    double usd_spent = 0.0;
    bool operator==(const ClipRunSummary&) const = default;
};

// One scene chosen for a clip.
struct ClipChoice {
    std::size_t scene = 0;
    VideoModel model;
    // 3 to 12.
    std::uint32_t seconds = 0;
    bool operator==(const ClipChoice&) const = default;
};

// The vision cache's name in the clips folder.
inline constexpr std::string_view seen_cache_file_name = "seen-v5.json";

// The whole seconds a clip with `model` needs for a scene of spoken length `spoken_sec` (raised to
// at least 0.1 s) and planned length `duration_sec`: the length over the model's largest slow-down,
// 3 to 12 (below 4 gives 3, 4 when the division gives no number); a tier 2 record adds a second
// when the scene would otherwise hold its last frame for more than a second.
std::uint32_t clip_seconds_for(const VideoModel& model, double spoken_sec, double duration_sec);

// The scenes the run animates, in the order chosen: the priority order of the candidates (scenes
// with a clip shot and a still, `still_paths` by scene index) walked while the clip limit and the
// budget last; the k-th scene of the order gets the record `select_video_model(k, kind)`, and a
// scene too dear for what is left is skipped.
std::vector<ClipChoice> choose_clip_scenes(std::span<const production::StoryScene> scenes,
                                           std::span<const std::optional<std::string>> still_paths, double budget_usd,
                                           std::uint64_t clip_limit, VideoModelKind kind);

// Puts the still back on every scene that shows a generated clip but was not chosen and has a
// still (`base_stills` by scene index); the number of scenes changed.
std::uint64_t revert_unchosen_clips(std::span<production::StoryScene> scenes,
                                    std::span<const std::optional<production::SceneAsset>> base_stills,
                                    std::span<const ClipChoice> chosen);

// The text trimmed and cut to at most `limit` characters: at the last space when that lies past the
// middle, then without trailing punctuation and blanks. No ellipsis.
std::string shorten_text(std::string_view text, std::size_t limit);

// The camera phrase of a shot's move ("slow, steady push-in" for an empty move).
std::string_view clip_camera_phrase(std::string_view move);
// The atmosphere sentences the words of a text call for, in table order, each once.
std::vector<std::string_view> clip_atmosphere(std::string_view text);
// The whole motion prompt of a scene: what the vision check saw (`seen`, ignored when its main
// motion is blank) or the atmosphere rules, the camera, and the look of the production.
std::string clip_motion_prompt(const production::StoryScene& scene, const Seen* seen, std::string_view look);
// The brief a still was painted from: the shot's text, else the scene's visual, trimmed.
std::string clip_still_brief(const production::StoryScene& scene);
// The vision check's context of a scene: "Line: \"<narration>\" Brief: <brief>".
std::string clip_still_context(const production::StoryScene& scene);

// The seed of a still: its digest's first eight hex digits modulo 2,000,000,000 (0 when they are
// not hex).
std::uint32_t clip_seed(std::string_view still_digest);
// The cache key of a request of `seconds` seconds.
std::string clip_request_key(const VideoModel& model, std::uint32_t seconds, std::string_view still_digest,
                             std::string_view prompt, std::uint32_t seed);

// The job-log line of the generation plan; `stills_left` counts the scenes with a still that were
// not chosen.
std::string clip_plan_line(std::span<const ClipJob> jobs, double budget_usd, std::size_t stills_left);

// What one worker gave: the scene index and the finished entry or the error.
using ClipWorkerResult = std::pair<std::uint64_t, GenResult<ClipEntry>>;
// At most this many clips are generated at a time.
inline constexpr std::size_t clip_batch_size = 4;
// Runs `work` for every job on threads of its own, in batches of four in job order, each batch
// ending before the next starts; the results in job order.
std::vector<ClipWorkerResult> run_clip_batches(std::span<const ClipJob> jobs,
                                               const std::function<ClipWorkerResult(const ClipJob&)>& work);

// The clip run over a production's storyboard scenes (changed in place; the caller saves them).
ClipRunSummary run_clip_pipeline(const ClipPipelineContext& context, std::string_view production_id,
                                 std::vector<production::StoryScene>& scenes);

}  // namespace qb::imagegen
