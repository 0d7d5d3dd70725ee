// The fixed rules by which the still, insert, portrait and clip runs decide their small
// questions: which still a clip animates, which scenes share one, which scene gets the clip in
// the middle of the video, the order in which scenes are served, when a recorded clip is used
// again, and which index entries a new picture or clip replaces. Pure functions over the records;
// the runs that apply them own their budgets and outside calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imagegen/clip_index.hpp"
#include "imagegen/image_index.hpp"
#include "production/assets.hpp"

namespace qb::production {
struct StoryScene;
}

namespace qb::imagegen {

// The version tag of the current motion-prompt recipe.
inline constexpr std::string_view clip_recipe = "clip-v5";
// The prefix of the candidate id of every clip a scene got from the clip run.
inline constexpr std::string_view generated_video_prefix = "generated-video:";

// -1, 0 or 1 as `a` lies below, at or above `b` in the total order of doubles: -0 below +0, a
// not-a-number above every number (a negative one below every number).
int compare_total(double a, double b);

// True for an asset the clip run put on a scene: provider "generated", kind "video" and an id
// beginning with "generated-video:".
bool is_generated_video_asset(const production::SceneAsset& asset);

// True when the scene shows an archive photo in a film shot: an "image" asset whose provider is
// neither "user" nor "generated", and a shot plan whose source is "archivePhoto".
bool is_archive_photo_scene(const production::StoryScene& scene);

// The scene's asset when it is a still that may be animated: a generated picture (not a clip),
// or, when `archive_photos_allowed`, an archive photo of an archive-photo shot; its file must be a
// regular file. No quality tier allows archive photos at present.
std::optional<production::SceneAsset> animatable_still_scene(const production::StoryScene& scene,
                                                             bool archive_photos_allowed);

// The still a clip of the scene would animate. A scene that already shows a generated clip keeps
// the `original` of the first index entry whose `path` equals the clip's byte for byte, when that
// original's file is a regular file (otherwise it has none); every other scene its own asset when
// `animatable_still_scene` accepts it.
std::optional<production::SceneAsset> clip_source_still(const production::StoryScene& scene, const ClipIndex& index,
                                                        bool archive_photos_allowed);

// True when the scene's shot plan may carry a clip: its source is "archivePhoto" or "aiImage",
// it shows no other scene's plate and draws no graphic.
bool has_clip_shot(const production::StoryScene& scene);

// The scene's clip key: the still's path when the scene has a still and a clip shot. Scenes with
// equal keys would animate the same still; absent keys count as equal to each other.
std::optional<std::string> clip_still_key(const production::StoryScene& scene,
                                          const std::optional<production::SceneAsset>& still);

// A scene that could get a clip, with the middle of the scene as a fraction of the running time.
struct ClipCandidate {
    std::size_t scene = 0;
    double position = 0.0;
    bool operator==(const ClipCandidate&) const = default;
};

// The candidates' positions: the middle of each scene (spoken lengths raised to at least 0.1 s)
// as a fraction of the running time, for the scenes `indices` in storyboard order.
std::vector<ClipCandidate> clip_candidates(std::span<const production::StoryScene> scenes,
                                           std::span<const std::size_t> indices);

// True when `candidate` may be the middle clip: not the first candidate, a key other than the
// first's (`keys` by scene index), and a position from 0.45 to 0.9.
bool is_middle_clip_candidate(const ClipCandidate& candidate, const ClipCandidate& first,
                              std::span<const std::optional<std::string>> keys);

// Of the qualifying candidates (storyboard order), the one with the highest intensity, equal
// intensities by the position nearer 0.675, full ties the earlier one; none for an empty list.
std::optional<ClipCandidate> pick_middle_clip(std::span<const ClipCandidate> qualifying,
                                              std::span<const production::StoryScene> scenes);

// The middle clip of the run: `pick_middle_clip` over the qualifying candidates; when none
// qualifies, the candidate after the first whose key differs from the first's and whose position
// is nearest 0.675 (the earlier on a tie); none when there is no such candidate either.
std::optional<ClipCandidate> choose_middle_clip(std::span<const ClipCandidate> candidates,
                                                std::span<const std::optional<std::string>> keys,
                                                std::span<const production::StoryScene> scenes);

// True when scene `a` is offered a clip before scene `b`: higher intensity first (total order),
// then the lower index. A strict order without ties.
bool clip_candidate_order(std::size_t a, std::size_t b, std::span<const production::StoryScene> scenes);

// The order in which the clip run offers its candidates: the first, the middle clip, the last,
// then all by `clip_candidate_order`; a scene already in the order, or one whose key equals the
// key of a scene already in it, is left out. Scene indices.
std::vector<std::size_t> clip_priority_order(std::span<const ClipCandidate> candidates,
                                             std::span<const std::optional<std::string>> keys,
                                             std::span<const production::StoryScene> scenes);

// True when scene `a` gets an AI still before scene `b`: the first scene before every other,
// then the longer spoken length (total order). Sort stably from storyboard order.
bool image_scene_order(std::size_t a, std::size_t b, std::span<const production::StoryScene> scenes);
// Sorts scene indices stably by `image_scene_order`.
void sort_for_images(std::vector<std::size_t>& indices, std::span<const production::StoryScene> scenes);

// What the clip run is about to order from the model.
struct ClipRequest {
    std::string_view model;  // endpoint path
    std::string_view prompt;
    std::uint32_t seed = 0;
    std::string_view resolution;
    std::uint32_t seconds = 0;
};

// True when the entry's finished clip or, failing that, its raw clip is a regular file.
bool clip_entry_usable(const ClipEntry& entry);

// The recorded clip to use again for `request`: among the entries with its model, prompt and
// seed, a recipe that is empty or current, at most one second shorter and a usable file, the one
// with the request's resolution, then the most seconds, then the last in the index. An index
// into `clips`.
std::optional<std::size_t> best_reusable_clip(std::span<const ClipEntry> clips, const ClipRequest& request);

// The cached clip for a request: the first usable entry under `key` (the request's key), else the
// first usable one under `shorter_key` (the key of one second less), else `best_reusable_clip`.
std::optional<std::size_t> find_cached_clip(std::span<const ClipEntry> clips, std::string_view key,
                                            std::string_view shorter_key, const ClipRequest& request);

// The continuity note of every still the coherence review corrected.
inline constexpr std::string_view coherence_fix_note = "Corrected after the coherence review.";
// One (scene id, note) pair per finding (scene id, corrected picture text), in their order.
std::vector<std::pair<std::string, std::string>> coherence_fix_notes(
    std::span<const std::pair<std::string, std::string>> findings);

// One character of a file-name slug: ASCII letters and digits stay, everything else is "-".
char32_t slug_char(char32_t c);

// Keeps the images whose `path` is a regular file, in their order.
void drop_missing_images(std::vector<AiImage>& images);
// Removes every "aiImage" entry that lists `scene_id` (even with other scenes too).
void drop_scene_ai_images(std::vector<AiImage>& images, std::string_view scene_id);
// Removes every entry of a kind other than "aiImage" whose subject is exactly `name`.
void drop_person_portraits(std::vector<AiImage>& images, std::string_view name);
// Removes every entry whose key is exactly `key`, before the new entry of that key is appended.
void drop_clips_with_key(std::vector<ClipEntry>& clips, std::string_view key);

}  // namespace qb::imagegen
