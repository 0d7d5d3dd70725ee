// The AI stills of a production: which scenes get one within the per-video limit, the art
// direction, the pictures on up to three worker threads through the cloud, their copies in the
// production's images folder as the scenes' assets and in the image index, the portraits and
// cut-outs of the people the plan names, and the assets stage's step that runs all of it (with
// the film-mode graphic layers, coherence pass and insert shots).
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
#include "cinematic/image_prompts.hpp"
#include "imagegen/art_plan.hpp"
#include "imagegen/generation.hpp"
#include "imagegen/image_index.hpp"
#include "production/production.hpp"
#include "settings/settings.hpp"

namespace qb::pipeline {
struct StageContext;
}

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

// True when the scene has an asset whose file is a regular file.
bool has_usable_asset(const production::StoryScene& scene);

// The scenes that get a still without a film plan, ascending: the wanted illustrations, then
// the other empty scenes (drawn counters and progress bars left out) in still order less a
// quarter of them, the first `room` of that sequence.
std::vector<std::size_t> choose_still_scenes(std::span<const production::StoryScene> scenes, std::size_t room);
// The room left under the limit (at most 20) by the generated stills already present.
std::size_t still_room(std::span<const production::StoryScene> scenes, std::uint32_t limit);

// Makes the stills of the production's storyboard in place (the caller saves the production),
// within the film plan when one is given, then the portraits of the plan's people.
AiImagesSummary produce_ai_images(const AiImagesContext& context, production::Production& production,
                                  std::string_view visual_language,
                                  const std::optional<cinematic::PicturePlan>& film_plan);

// The portraits and cut-outs of up to four people of the plan, added to the index and summary.
void make_person_portraits(const AiImagesContext& context, const production::Production& production,
                           std::span<const Person> people, ImageIndex& index, AiImagesSummary& summary);

// Redraws the flagged stills, each (scene id, corrected description): the scene's asset and shot
// text are kept aside, the description becomes its visual and shot, `redraw` makes the stills
// for the notes of the flagged scenes, and a scene left without a picture gets its old one
// back. Answers the job-log line of the pass.
using StillRedraw =
    std::function<AiImagesSummary(production::Production& production, std::span<const cinematic::PictureNote> notes)>;
std::string redraw_flagged_stills(production::Production& production,
                                  std::span<const std::pair<std::string, std::string>> findings,
                                  const StillRedraw& redraw);

// The scene asset of a generated still copied to `copy`: candidate "generated:{h8}", its
// prompt as title and query, the model as author, matched at 85 by "ai-image". The caller
// gives the reason.
production::SceneAsset generated_still_asset(const GeneratedImage& image, std::string_view prompt, std::string_view h8,
                                             const std::filesystem::path& copy);

// One insert shot made by a worker.
struct InsertShotResult {
    cinematic::InsertPrompt job;
    GeneratedImage image;
};
struct InsertShotTally {
    std::size_t new_images = 0;
    std::size_t cached_images = 0;
    double usd = 0.0;
};
// Records the insert shots (sorted by scene, then insert) whose scene has exactly as many extra
// assets as the insert's position: the copy "<slug>-ins<n>-<h8>", the scene's extra asset and
// the index entry "aiInsert". The index is not saved.
InsertShotTally record_insert_shots(production::Production& production, ImageIndex& index,
                                    const std::filesystem::path& images_dir, std::span<const InsertShotResult> results,
                                    const ImageLog& log);

// The notes of a stage summary: "{n} AI image(s)" and "{n} person portrait(s)", none for 0.
std::vector<std::string> ai_picture_notes(const AiImagesSummary& summary);

// The assets stage's AI picture step on the stage's production: the stills and portraits, then
// in film mode the graphic layers, the coherence pass and the insert shots; the stage summary's
// notes.
std::vector<std::string> make_insert_shots_and_portraits(pipeline::StageContext& ctx);

// Fills the assets stage's AI picture step.
void install_ai_pictures();

}  // namespace qb::imagegen
