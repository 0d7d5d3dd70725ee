// The assets stage's own parts: every storyboard scene that needs a search is picked, one
// shared search context is prepared, the outcome of each scene's search is written into it, and
// the archive category pool is fetched. The stage's run (the workers, the topic pool, the
// user's own media, the AI pictures and the film-mode still passes) stands above this module,
// in the runner, which calls these parts and the higher modules directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/footage.hpp"
#include "base/error.hpp"
#include "pipeline/pipeline.hpp"

namespace qb::assets {

// What the stage decided for one scene before the workers start.
struct ScenePlan {
    std::vector<bool> search;
    std::vector<bool> own_material_only;
    // Scenes whose picture file exists and stays.
    std::size_t kept = 0;
    // Graphic scenes with a graphic specification.
    std::size_t graphics = 0;
};

// Picks the scenes to search: an existing picture file stays; in cinematic mode a shot plan's
// source decides; otherwise the asset kind. Scenes meant to be generated search the user's own
// material only, when there is some.
ScenePlan classify_scenes(std::span<const StoryScene> scenes, bool cinematic, bool own_material,
                          bool ai_stills_possible);

// The titles of the chosen candidates (or the visual texts) of the scene and its neighbours,
// joined with " | ".
std::string scene_neighbour_context(std::span<const StoryScene> scenes, std::size_t index);

// The shared context of one assets run: the used candidate ids (without the excepted scene's),
// the tool paths, the asset cache, the user's own material as the caller collected it, the
// settings snapshot and the topic text. Fails when ffprobe cannot be found.
Result<std::unique_ptr<FootageContext>> build_assets_context(pipeline::StageContext& ctx,
                                                             std::optional<std::size_t> excepted_scene,
                                                             std::vector<AssetCandidate> own);

// Writes a found or no-footage result into the scene; true when footage was found.
bool apply_scene_footage(pipeline::StageContext& ctx, std::size_t index, const FootageResult& result);

// Whether a found picture may stand in a film made of stills: an archive photo plan, the user's
// own material or a video of at least 85 % match.
bool meets_film_world_bar(const StoryScene& scene, const SceneAsset& asset);
inline constexpr std::uint8_t film_world_min_match = 85;

// Archive photos of the topic's encyclopedia categories, for the first scene whose plan asks
// for an archive photo or footage; empty when no scene does.
std::vector<AssetCandidate> build_archive_category_pool(pipeline::StageContext& ctx, std::span<const StoryScene> scenes,
                                                        std::string_view era);

// "1 new shot · 2 shots kept", or "No changes".
std::string assets_summary(std::size_t new_shots, std::size_t kept, std::size_t graphics);

// What a redo of one scene's footage came to.
struct SceneRedo {
    bool found = false;
    // Without a shot: what failed on the way (the picture editor's check, a download).
    std::optional<std::string> failure;
};

// Searches the footage of the scene at `index` again outside a production run, the caller having
// removed its asset: the ordinary scene search (with the description, if any, as its query) for
// a scene without a shot plan or with a description, else the planned search over the archive
// pool with the scene's old picture claimed. The outcome is written as the stage writes it, and
// a found shot makes the scene a footage scene. Invalid "Storyboard is missing." without a
// storyboard; the context's and the search's errors come back unchanged.
// The user's own material comes as the caller collected it.
Result<SceneRedo> redo_scene_footage(pipeline::StageContext& ctx, std::size_t index,
                                     const std::optional<std::string>& description, std::vector<AssetCandidate> own);

// A request for another real shot: the scene's index and the picture the reviewer wants.
struct ShotRequest {
    std::size_t index = 0;
    std::string prompt;
};

// The real shot a search found instead.
struct ReplacementShot {
    production::SceneAsset asset;
    std::vector<production::AssetCandidate> alternatives;
    std::optional<std::string> note;
};

// Another verified real shot for each request of the repairs after the review, in order: the
// found shot or none (also for an index outside the storyboard). One search context serves all
// of them, with at most two verified rounds and the premium path off, each scene searched for
// the reviewer's picture cut to 160 characters; the scenes stay as they are. Errors
// (cancellation too) come back unchanged. The user's own material comes as the caller collected
// it.
Result<std::vector<std::optional<ReplacementShot>>> search_replacement_shots(pipeline::StageContext& ctx,
                                                                             std::span<const ShotRequest> requests,
                                                                             std::vector<AssetCandidate> own);

}  // namespace qb::assets
