// What every run of a production's AI pictures shares: the context its caller hands it and the
// summary it answers, the worker threads that make the pictures through the cloud, the scene
// asset and the image index entry of a generated still, the notes of the stage summary, and the
// portraits and cut-outs of the people the art direction names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.hpp"
#include "base/error.hpp"
#include "imagegen/art_plan.hpp"
#include "imagegen/generation.hpp"
#include "imagegen/image_index.hpp"
#include "production/production.hpp"
#include "settings/settings.hpp"

namespace qb::imagegen {

// A found photo of a person: the name and the year of the story.
using PortraitFinder = std::function<std::optional<production::AssetCandidate>(
    std::string_view name, std::optional<std::int32_t> year, const ImageLog& log)>;
// The downloaded photo's file in the asset cache (the candidate, the cache, ffprobe).
using PortraitDownload = std::function<Result<std::filesystem::path>(const production::AssetCandidate& candidate,
                                                                     const std::filesystem::path& cache,
                                                                     const std::filesystem::path& ffprobe)>;

// What a run of the stills is handed by its caller.
struct AiImagesContext {
    std::filesystem::path data_dir;
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    // The production's settings after its quality profile.
    settings::AppSettings settings;
    ImageLog log;
    // True once the job is cancelled; empty never cancels.
    std::function<bool()> cancelled;
    // The art director's gateway; empty: the cloud's.
    agents::LlmEntry llm;
    // The photo search and download of the portraits; empty: the footage sources' own.
    PortraitFinder find_portrait;
    PortraitDownload download_portrait;
};

// What a run made.
struct AiImagesSummary {
    // Why AI images did not run or stopped.
    std::optional<std::string> note;
    std::size_t new_images = 0;
    std::size_t cached_images = 0;
    std::size_t people = 0;
    double usd = 0.0;
};

// At most this many pictures are requested at the same time.
inline constexpr std::size_t most_picture_workers = 3;
// Runs `work` on min(3, jobs) threads, at least one, each with a copy of the calling thread's
// cloud scope, and waits for them; the credits their cloud calls charged are then added to the
// calling thread's counter.
void run_picture_workers(std::size_t jobs, const std::function<void()>& work);

// The text itself when it has at most `n` characters, else its first `n` and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

// The portraits and cut-outs of up to four people of the plan, added to the index and summary.
void make_person_portraits(const AiImagesContext& context, const production::Production& production,
                           std::span<const Person> people, ImageIndex& index, AiImagesSummary& summary);

// The scene asset of a generated still copied to `copy`: candidate "generated:{h8}", its
// prompt as title and query, the model as author, matched at 85 by "ai-image". The caller
// gives the reason.
production::SceneAsset generated_still_asset(const GeneratedImage& image, std::string_view prompt, std::string_view h8,
                                             const std::filesystem::path& copy);

// The image index entry of a generated still copied to `copy`: "img-{h8}" of `kind` ("aiImage"
// for a scene's still, "aiInsert" for an insert shot) on the one scene, with the subject and
// prompt it was made for and the picture's provider, model, price, size and transparency.
AiImage generated_still_entry(const GeneratedImage& image, std::string_view kind, const std::string& scene_id,
                              std::string_view subject, std::string_view prompt, std::string_view h8,
                              const std::filesystem::path& copy);

// The notes of a stage summary: "{n} AI image(s)" and "{n} person portrait(s)", none for 0.
std::vector<std::string> ai_picture_notes(const AiImagesSummary& summary);

}  // namespace qb::imagegen
