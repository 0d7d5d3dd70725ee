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
#include <utility>
#include <vector>

#include "cinematic/image_prompts.hpp"
#include "imagegen/ai_pictures.hpp"
#include "imagegen/generation.hpp"
#include "imagegen/image_index.hpp"
#include "production/production.hpp"

namespace qb::pipeline {
struct StageContext;
}

namespace qb::settings {
struct AppSettings;
}

namespace qb::cinematic {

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
imagegen::AiImagesSummary produce_ai_images(const imagegen::AiImagesContext& context,
                                            production::Production& production, std::string_view visual_language,
                                            const std::optional<PicturePlan>& film_plan);

// Redraws the flagged stills, each (scene id, corrected description): the scene's asset and shot
// text are kept aside, the description becomes its visual and shot, `redraw` makes the stills
// for the notes of the flagged scenes, and a scene left without a picture gets its old one
// back. Answers the job-log line of the pass.
using StillRedraw =
    std::function<imagegen::AiImagesSummary(production::Production& production, std::span<const PictureNote> notes)>;
std::string redraw_flagged_stills(production::Production& production,
                                  std::span<const std::pair<std::string, std::string>> findings,
                                  const StillRedraw& redraw);

// One insert shot made by a worker.
struct InsertShotResult {
    InsertPrompt job;
    imagegen::GeneratedImage image;
};
struct InsertShotTally {
    std::size_t new_images = 0;
    std::size_t cached_images = 0;
    double usd = 0.0;
};
// Records the insert shots (sorted by scene, then insert) whose scene has exactly as many extra
// assets as the insert's position: the copy "<slug>-ins<n>-<h8>", the scene's extra asset and
// the index entry "aiInsert". The index is not saved.
InsertShotTally record_insert_shots(production::Production& production, imagegen::ImageIndex& index,
                                    const std::filesystem::path& images_dir, std::span<const InsertShotResult> results,
                                    const imagegen::ImageLog& log);

// The assets stage's AI picture step on the stage's production: the stills and portraits, then
// in film mode the graphic layers, the coherence pass and the insert shots; the stage summary's
// notes.
std::vector<std::string> make_insert_shots_and_portraits(pipeline::StageContext& ctx);

// The stills the repair round and the fix job ask for, each scene's note beside it (the scenes
// without an asset get one, within the production's remaining picture budget): in film mode
// planned from the style bible for the noted scenes, otherwise chosen as the assets stage does.
imagegen::AiImagesSummary redraw_noted_stills(pipeline::StageContext& ctx, const settings::AppSettings& profile,
                                              std::span<const std::pair<std::string, std::string>> notes);

}  // namespace qb::cinematic
