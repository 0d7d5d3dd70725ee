// The assets stage: every storyboard scene gets its picture. The scenes that need a search are
// picked, one shared search context is prepared with the topic and archive pools, up to three
// footage workers search while the stage's own thread alone writes and saves each result, short
// scenes are merged, and the credits are rebuilt. The pools, the user's own media, the AI
// pictures and clips and the film-mode still clean-up belong to later subsystems and reach the
// stage through one slot table; an empty slot is logged once and its step left out.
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

// The three limits of the online-video topic pool, handed on unchanged to its builder.
struct TopicPoolLimits {
    std::uint64_t searches = 5;
    std::uint64_t videos = 4;
    std::uint64_t shots = 112;
};

// One footage idea as the pool matching sees it.
struct PoolIdea {
    std::string id;
    std::string narration;
    // The scene's visual text, or its narration when that is blank.
    std::string visual;
};

// The pool's excerpts assigned to the ideas, by scene id: the ideas, the context text, the era,
// the settings snapshot, the job and an info log; Cancelled when the job was.
using TopicPoolMatcher = std::function<Result<std::map<std::string, std::vector<PoolMatch>>>(
    std::span<const PoolIdea> ideas, std::string_view context, std::string_view era,
    const settings::AppSettings& profile, const jobs::JobContext& job, const FootageLog& log)>;

// A built topic pool as the stage sees it: its videos as candidates (empty: nothing usable) and
// the matching of its contact sheets to the ideas (empty: no matching in this build).
struct TopicPoolOffer {
    std::vector<AssetCandidate> candidates;
    TopicPoolMatcher match_topic_pool_to_scenes;
};

// The operations of other subsystems the assets stage calls. Each is filled by its owner (tests
// fill them with fakes); none of them fails the stage: an empty slot logs one line naming the
// step and the stage goes on without it.
struct AssetsStageSlots {
    // The user's own material as candidates ("user"): the paths, the links, the language, the
    // ffmpeg and ffprobe paths, the asset cache and the job.
    std::function<std::vector<AssetCandidate>(const std::vector<std::string>& paths,
                                              const std::vector<std::string>& links, std::string_view language,
                                              const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                                              const std::filesystem::path& asset_cache, const jobs::JobContext& job)>
        collect_user_supplied_assets;
    // The online videos about the topic: the topic, its year, the ideas' queries, the limits,
    // the ffmpeg path, the job and an info log; the pool's videos as candidates and its matcher.
    std::function<TopicPoolOffer(std::string_view topic, std::optional<int> year,
                                 const std::vector<std::string>& idea_queries, const TopicPoolLimits& limits,
                                 const std::filesystem::path& ffmpeg, const jobs::JobContext& job,
                                 const FootageLog& log)>
        build_youtube_video_pool;
    // Online-video candidates for the whole topic (the query, the job, an info log).
    std::function<std::vector<AssetCandidate>(std::string_view query, const jobs::JobContext& job,
                                              const FootageLog& log)>
        search_youtube_topic_footage;
    // The first stand-alone four-digit year of a text.
    std::function<std::optional<int>(std::string_view text)> extract_year;
    // Archive photos of the terms' encyclopedia categories (the terms, the year, the job).
    std::function<std::vector<AssetCandidate>(const std::vector<std::string>& terms, std::optional<int> year,
                                              const jobs::JobContext& job)>
        search_commons_category_pool;
    // Generates the stills, insert shots and portraits the storyboard asks for; the notes for
    // the stage summary ("2 AI images", "1 person portrait").
    std::function<std::vector<std::string>(pipeline::StageContext& ctx)> make_insert_shots_and_portraits;
    // Film mode: how many shots continue the previous still with another camera move.
    std::function<std::size_t(pipeline::StageContext& ctx)> reuse_previous_stills;
    // Film mode: removes repeated stills and says how many (the warn log).
    std::function<std::size_t(pipeline::StageContext& ctx, const pipeline::InfoLog& warn)> remove_repeated_pictures;
    // Film mode: animates stills into clips (the run's profile, the data folder, the ffmpeg
    // path, an info log and a cancel check); reports on its own.
    std::function<void(pipeline::StageContext& ctx, const settings::AppSettings& profile,
                       const std::filesystem::path& data_dir, const std::filesystem::path& ffmpeg,
                       const pipeline::InfoLog& log, const pipeline::CancelCheck& cancelled)>
        produce_ai_video_clips;
    // The picture editor the workers score with; empty: the real one on the job's agent context.
    ShotScorer scorer;
};

// A copy of the slots as they are now.
AssetsStageSlots assets_stage_slots();
// Changes the slots under their lock: `edit` fills or empties the slots its subsystem owns.
void update_assets_stage_slots(const std::function<void(AssetsStageSlots&)>& edit);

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
// the tool paths, the asset cache, the own material, the settings snapshot and the topic text.
// Fails when ffprobe, or with own material ffmpeg, cannot be found.
Result<std::unique_ptr<FootageContext>> build_assets_context(pipeline::StageContext& ctx,
                                                             std::optional<std::size_t> excepted_scene);

// Writes a found or no-footage result into the scene; true when footage was found.
bool apply_scene_footage(pipeline::StageContext& ctx, std::size_t index, const FootageResult& result);

// Whether a found picture may stand in a film made of stills: an archive photo plan, the user's
// own material or a video of at least 85 % match.
bool meets_film_world_bar(const StoryScene& scene, const SceneAsset& asset);
inline constexpr std::uint8_t film_world_min_match = 85;

// The topic pool, its matches or the topic candidates, and the archive pool, stored in the
// context. Ends the stage only when the job is cancelled while the pool is built or matched.
Status prepare_footage_pools(pipeline::StageContext& ctx, FootageContext& footage, const ScenePlan& plan,
                             std::string_view era, const std::filesystem::path& ffmpeg,
                             std::size_t& ideas_with_matches);

// Archive photos of the topic's encyclopedia categories, for the first scene whose plan asks
// for an archive photo or footage; empty when no scene does.
std::vector<AssetCandidate> build_archive_category_pool(pipeline::StageContext& ctx, std::span<const StoryScene> scenes,
                                                        std::string_view era);

// "1 new shot · 2 shots kept", or "No changes".
std::string assets_summary(std::size_t new_shots, std::size_t kept, std::size_t graphics);

// Runs the assets stage on the context's production, reporting progress between `from` and `to`.
Status run_assets_stage(pipeline::StageContext& ctx, double from, double to);

// Searches the footage of the scene at `index` again outside a production run, the caller having
// removed its asset: the ordinary scene search (with the description, if any, as its query) for
// a scene without a shot plan or with a description, else the planned search over the archive
// pool with the scene's old picture claimed. The outcome is written as the stage writes it, and
// a found shot makes the scene a footage scene. Invalid "Storyboard is missing." without a
// storyboard; the context's and the search's errors come back unchanged.
Result<bool> redo_scene_footage(pipeline::StageContext& ctx, std::size_t index,
                                const std::optional<std::string>& description);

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
// (cancellation too) come back unchanged.
Result<std::vector<std::optional<ReplacementShot>>> search_replacement_shots(pipeline::StageContext& ctx,
                                                                             std::span<const ShotRequest> requests);

// Fills the assets stage's slots of the archive pools, the year finder and the video platform's
// topic search.
void install_assets_stage();

}  // namespace qb::assets
