// The clip worker: one AI video clip from one film still, on a thread of its own. It prepares
// the still, has the clip made by ORVANTE Cloud (signed in) or fal's queue, keeps it only when it
// probes as a real video, finishes it and logs its cost as an AI usage line.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "cloud/cloud.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/fal_queue.hpp"
#include "imagegen/gen_error.hpp"
#include "imagegen/video_models.hpp"

namespace qb::imagegen {

// One clip to make, filled by the clip pipeline.
struct ClipJob {
    // Prefilled: `key`, `scene_id`, `prompt`, `seconds`, `seed`, `src_path` and the rest.
    ClipEntry entry;
    std::filesystem::path still;
    VideoModel model;
    std::uint64_t scene_index = 0;
    double target_seconds = 0.0;
};

// One film still the vision check looks at.
struct ClipStill {
    // The SHA-256 of the still file's bytes (64 lower-case hex digits); its answer is filed under it.
    std::string key;
    // The scene id, which the model sees and answers with.
    std::string id;
    std::filesystem::path path;
    // "Line: \"<narration>\" Brief: <what the still was painted from>".
    std::string context;
    bool operator==(const ClipStill&) const = default;
};

// What the vision check saw in the stills, by still key; empty when it could not look.
using ClipVisionCheck = std::function<SeenCache(std::span<const ClipStill> stills)>;

// What a clip run works with. The workers share it and only read the first six members.
struct ClipPipelineContext {
    // The cloud route: the user is signed in, so the workers generate through ORVANTE Cloud.
    bool signed_in = false;
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    FalQueueConfig fal;
    // Must be callable from any thread.
    std::function<bool()> cancelled;
    std::function<void(std::string)> log;

    // The application data folder; with the production id it names the clips folder.
    std::filesystem::path data_dir;
    // The look of the production's image index; empty when there is none.
    std::string look;
    // Present (empty in this version) when new clips may be generated.
    std::optional<std::string> provider_key;
    // USD available for new clips in this run.
    double budget_usd = 0.0;
    // The most clips to choose, at most 20.
    std::uint64_t clip_limit = 0;
    // Describes the chosen stills; empty: no vision model.
    ClipVisionCheck vision_check;
    // Whether archive photos may be animated; no quality allows it at present.
    bool archive_photos_allowed = false;
};

// The worker's input besides its job.
struct ClipWorkerInput {
    ClipJob job;
    const ClipPipelineContext* context = nullptr;
    std::optional<cloud::CloudCallScope> scope;
    // The user's fal key; empty on the cloud route.
    std::string fal_key;
    std::atomic<bool>* stop = nullptr;
    std::atomic<std::uint64_t>* credits = nullptr;
};

// The largest data URL of a still the cloud route sends.
inline constexpr std::size_t clip_max_data_url_chars = 1'900'000;

// The body of one worker thread: (scene index, finished entry or error).
std::pair<std::uint64_t, GenResult<ClipEntry>> clip_worker_thread(ClipWorkerInput input);

// The largest centred 9:16 area of a still with even sides, as a JPEG; none when ffmpeg gives
// no JPEG.
std::optional<std::string> crop_still_to_portrait(const std::filesystem::path& ffmpeg,
                                                  const std::filesystem::path& still);
// The cloud route's body.
nlohmann::json cloud_video_body(std::string_view tier, std::string_view prompt, std::string_view data_url,
                                std::uint32_t seconds);
// The clip's cost: seconds × the model's price, to 1/1000 USD, halves away from zero.
double clip_usd(std::uint32_t seconds, const VideoModel& model);
// The AI usage line of a finished clip; `resolution` is empty on the cloud route.
std::string clip_usage_line(double elapsed_sec, const ClipEntry& entry, std::string_view label,
                            std::string_view resolution);

}  // namespace qb::imagegen
