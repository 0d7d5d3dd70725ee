/*
 * Decides which scenes get a moving clip and in what order, which still a clip starts from, and
 * which stored clips and pictures can be used again. clip_candidates places scenes on the
 * timeline, and clip_priority_order turns them and their still keys into a list with one scene per
 * still. Separately, find_cached_clip searches the clip entries by key and then by likeness, and
 * the drop functions remove entries from a list in memory. Nothing here writes a file; the disk is
 * only asked whether a picture or clip is there.
 */
#include "imagegen/reuse_rules.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pipeline/pipeline.hpp"
#include "production/storyboard.hpp"

namespace qb::imagegen {

namespace {

// The middle of the window in which the middle clip is looked for.
constexpr double middle_target = 0.675;

// Gives every double a place in one order, NaN included. The bits of -0.0 are the smallest integer
// and become -1, while +0.0 stays 0, so -0.0 sorts just before +0.0.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // Negative numbers count downwards in their bits; flipping all but the sign bit turns the
    // bits into a two's-complement integer of the same order.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// A scene's spoken length raised to at least 0.1 s (a length that is not a number too).
double raised_length(const production::StoryScene& scene) {
    const double length = pipeline::scene_length_sec(scene);
    // Written as a comparison because it is false for NaN and so picks 0.1; std::max(length, 0.1)
    // would hand the NaN on and spoil every later position.
    return length >= 0.1 ? length : 0.1;
}

// The static empty key gives the returned reference something lasting to point at when the scene
// has no slot. Two scenes without a key compare equal, so the callers treat them as showing the
// same still.
const std::optional<std::string>& key_of(std::span<const std::optional<std::string>> keys, std::size_t scene) {
    static const std::optional<std::string> none;
    return scene < keys.size() ? keys[scene] : none;
}

double intensity_of(std::span<const production::StoryScene> scenes, std::size_t scene) {
    return scene < scenes.size() ? scenes[scene].intensity : 0.0;
}

}  // namespace

// Used in place of < on doubles because the sorts below need a consistent order, which NaN would
// break.
int compare_total(double a, double b) {
    const auto x = total_order_key(a);
    const auto y = total_order_key(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool is_generated_video_asset(const production::SceneAsset& asset) {
    return asset.candidate.provider == "generated" && asset.candidate.kind == "video" &&
           asset.candidate.id.starts_with(generated_video_prefix);
}

// Needs both sides to agree: the asset must be an image that is neither the user's nor generated,
// and the shot must be planned as an archive photo.
bool is_archive_photo_scene(const production::StoryScene& scene) {
    if (!scene.asset || !scene.cine) return false;
    const auto& candidate = scene.asset->candidate;
    return candidate.kind == "image" && candidate.provider != "user" && candidate.provider != "generated" &&
           scene.cine->source == "archivePhoto";
}

// A generated picture qualifies by itself, a generated video does not, and anything else must be
// an archive photo with the caller's permission. A user's own picture therefore never passes. The
// file is tested last, so a still that has vanished gives none.
std::optional<production::SceneAsset> animatable_still_scene(const production::StoryScene& scene,
                                                             bool archive_photos_allowed) {
    if (!scene.asset) return std::nullopt;
    const auto& asset = *scene.asset;
    if (asset.candidate.provider != "generated") {
        if (!archive_photos_allowed || !is_archive_photo_scene(scene)) return std::nullopt;
    } else if (asset.candidate.kind == "video") {
        return std::nullopt;
    }
    if (!is_plain_file(asset.path)) return std::nullopt;
    return asset;
}

std::optional<production::SceneAsset> clip_source_still(const production::StoryScene& scene, const ClipIndex& index,
                                                        bool archive_photos_allowed) {
    // A scene that already shows a generated clip has no still of its own any more; the one it was
    // made from is taken from the clip's index entry.
    if (scene.asset && is_generated_video_asset(*scene.asset)) {
        // Only the first entry of the clip's path counts; a later one is never consulted.
        for (const auto& entry : index.clips) {
            if (entry.path != scene.asset->path) continue;
            if (entry.original && is_plain_file(entry.original->path)) return entry.original;
            return std::nullopt;
        }
        return std::nullopt;
    }
    return animatable_still_scene(scene, archive_photos_allowed);
}

// Plates and scenes with a graphic are left out even when their source fits.
bool has_clip_shot(const production::StoryScene& scene) {
    return scene.cine && (scene.cine->source == "archivePhoto" || scene.cine->source == "aiImage") &&
           !scene.cine->plate_of && scene.cine->graphic.empty();
}

// The path of the still is the key, so two scenes that show the same file count as one picture in
// the choice below.
std::optional<std::string> clip_still_key(const production::StoryScene& scene,
                                          const std::optional<production::SceneAsset>& still) {
    if (!still || !has_clip_shot(scene)) return std::nullopt;
    return still->path;
}

// The position is the middle of the scene as a share of the whole length. Scenes of 4, 6 and 10 s
// give (0 + 2) / 20 = 0.1, (4 + 3) / 20 = 0.35 and (10 + 5) / 20 = 0.75. All scenes count towards
// the total, not just the asked ones, and indices past the end are skipped.
std::vector<ClipCandidate> clip_candidates(std::span<const production::StoryScene> scenes,
                                           std::span<const std::size_t> indices) {
    std::vector<double> starts(scenes.size());
    double total = 0.0;
    for (std::size_t k = 0; k < scenes.size(); ++k) {
        starts[k] = total;
        total += raised_length(scenes[k]);
    }
    const double whole = std::max(total, 0.1);
    std::vector<ClipCandidate> out;
    for (auto scene : indices)
        if (scene < scenes.size()) out.push_back({scene, (starts[scene] + raised_length(scenes[scene]) / 2.0) / whole});
    return out;
}

// Both ends of the window, 0.45 and 0.9, belong to it.
bool is_middle_clip_candidate(const ClipCandidate& candidate, const ClipCandidate& first,
                              std::span<const std::optional<std::string>> keys) {
    return candidate.scene != first.scene && key_of(keys, candidate.scene) != key_of(keys, first.scene) &&
           candidate.position >= 0.45 && candidate.position <= 0.9;
}

std::optional<ClipCandidate> pick_middle_clip(std::span<const ClipCandidate> qualifying,
                                              std::span<const production::StoryScene> scenes) {
    if (qualifying.empty()) return std::nullopt;
    ClipCandidate best = qualifying.front();
    for (const auto& candidate : qualifying.subspan(1)) {
        const int order = compare_total(intensity_of(scenes, candidate.scene), intensity_of(scenes, best.scene));
        if (order > 0 ||
            (order == 0 && std::abs(candidate.position - middle_target) < std::abs(best.position - middle_target)))
            best = candidate;
    }
    return best;
}

// The front candidate is taken as the opening clip, so the list must come in scene order. None is
// returned when every other candidate shows the opening's still.
std::optional<ClipCandidate> choose_middle_clip(std::span<const ClipCandidate> candidates,
                                                std::span<const std::optional<std::string>> keys,
                                                std::span<const production::StoryScene> scenes) {
    if (candidates.empty()) return std::nullopt;
    const auto& first = candidates.front();
    std::vector<ClipCandidate> qualifying;
    for (const auto& candidate : candidates)
        if (is_middle_clip_candidate(candidate, first, keys)) qualifying.push_back(candidate);
    if (!qualifying.empty()) return pick_middle_clip(qualifying, scenes);
    // No candidate lies in the window: the nearest to its middle that shows another still.
    std::optional<ClipCandidate> nearest;
    for (const auto& candidate : candidates.subspan(1)) {
        if (candidate.scene == first.scene || key_of(keys, candidate.scene) == key_of(keys, first.scene)) continue;
        if (!nearest || std::abs(candidate.position - middle_target) < std::abs(nearest->position - middle_target))
            nearest = candidate;
    }
    return nearest;
}

// The scene number breaks ties, so the order does not depend on how std::sort treats equal
// elements.
bool clip_candidate_order(std::size_t a, std::size_t b, std::span<const production::StoryScene> scenes) {
    const int order = compare_total(intensity_of(scenes, a), intensity_of(scenes, b));
    if (order != 0) return order > 0;
    return a < b;
}

// Offers the opening, the middle and the last candidate, then all by falling intensity, and keeps
// the first offer of each still. Four equally long scenes with different stills and intensities
// 0.2, 0.9, 0.5 and 0.4 have scene 2 as the middle; the offers 0, 2, 3, 1, 2, 3, 0 become 0, 2, 3,
// 1.
std::vector<std::size_t> clip_priority_order(std::span<const ClipCandidate> candidates,
                                             std::span<const std::optional<std::string>> keys,
                                             std::span<const production::StoryScene> scenes) {
    if (candidates.empty()) return {};
    std::vector<std::size_t> offered;
    offered.push_back(candidates.front().scene);
    if (auto middle = choose_middle_clip(candidates, keys, scenes)) offered.push_back(middle->scene);
    offered.push_back(candidates.back().scene);
    std::vector<std::size_t> by_intensity;
    for (const auto& candidate : candidates) by_intensity.push_back(candidate.scene);
    std::sort(by_intensity.begin(), by_intensity.end(),
              [&](std::size_t a, std::size_t b) { return clip_candidate_order(a, b, scenes); });
    offered.insert(offered.end(), by_intensity.begin(), by_intensity.end());

    std::vector<std::size_t> order;
    for (auto scene : offered) {
        // Repeats are expected, since the opening, middle and last scenes come again in the
        // intensity list and may even be one scene.
        const bool taken = std::any_of(order.begin(), order.end(), [&](std::size_t other) {
            return other == scene || key_of(keys, other) == key_of(keys, scene);
        });
        if (!taken) order.push_back(scene);
    }
    return order;
}

// Scene 0 goes before all others whatever its length, then longer scenes come first. Lengths of 3,
// 5, 8 and 5 s give the order 0, 2, 1, 3, the equal ones keeping their places through the stable
// sort.
bool image_scene_order(std::size_t a, std::size_t b, std::span<const production::StoryScene> scenes) {
    // A comparison must be false for equal elements; without this line, scene 0 would come before
    // itself.
    if (a == b) return false;
    if (a == 0) return true;
    if (b == 0) return false;
    if (a >= scenes.size() || b >= scenes.size()) return false;
    return compare_total(pipeline::scene_length_sec(scenes[a]), pipeline::scene_length_sec(scenes[b])) > 0;
}

void sort_for_images(std::vector<std::size_t>& indices, std::span<const production::StoryScene> scenes) {
    std::stable_sort(indices.begin(), indices.end(),
                     [&](std::size_t a, std::size_t b) { return image_scene_order(a, b, scenes); });
}

// One of the two files is enough, so a caller must not assume that `path` itself is there.
bool clip_entry_usable(const ClipEntry& entry) { return is_plain_file(entry.path) || is_plain_file(entry.src_path); }

// Model, prompt and seed must match exactly, and an entry without a recipe is accepted. A clip may
// be one second too short: for 8 s, 7 passes and 6 does not. Longer clips have no limit. The sum
// is formed in 64 bits so that adding one cannot wrap a narrower type.
std::optional<std::size_t> best_reusable_clip(std::span<const ClipEntry> clips, const ClipRequest& request) {
    std::optional<std::size_t> best;
    for (std::size_t k = 0; k < clips.size(); ++k) {
        const auto& entry = clips[k];
        const bool matches = entry.model == request.model && entry.prompt == request.prompt &&
                             entry.seed == request.seed && (entry.recipe.empty() || entry.recipe == clip_recipe) &&
                             std::uint64_t{entry.seconds} + 1 >= request.seconds && clip_entry_usable(entry);
        if (!matches) continue;
        if (best) {
            const auto& held = clips[*best];
            const bool resolution = entry.resolution == request.resolution;
            const bool held_resolution = held.resolution == request.resolution;
            // The later entry wins a full tie.
            if (resolution != held_resolution ? !resolution : entry.seconds < held.seconds) continue;
        }
        best = k;
    }
    return best;
}

// The whole list is searched for `key` before `shorter_key` is tried, and only then by likeness.
// An entry found by key is not compared with the request again.
std::optional<std::size_t> find_cached_clip(std::span<const ClipEntry> clips, std::string_view key,
                                            std::string_view shorter_key, const ClipRequest& request) {
    for (std::string_view wanted : {key, shorter_key}) {
        // An empty key means there is none to look for; otherwise it would match entries stored
        // without a key.
        if (wanted.empty()) continue;
        for (std::size_t k = 0; k < clips.size(); ++k)
            if (clips[k].key == wanted && clip_entry_usable(clips[k])) return k;
    }
    return best_reusable_clip(clips, request);
}

// Keeps the first text of each finding, its order and any repeats, but replaces the second text
// with one fixed note.
std::vector<std::pair<std::string, std::string>> coherence_fix_notes(
    std::span<const std::pair<std::string, std::string>> findings) {
    std::vector<std::pair<std::string, std::string>> notes;
    notes.reserve(findings.size());
    for (const auto& finding : findings) notes.emplace_back(finding.first, std::string(coherence_fix_note));
    return notes;
}

// Maps one character to one and keeps the case, so "A b!" becomes "A-b-"; unlike file_slug it
// neither joins separators nor shortens.
char32_t slug_char(char32_t c) {
    const bool ascii_alnum = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    return ascii_alnum ? c : U'-';
}

// Changes only the list in memory. A path that has become a folder or a link counts as missing
// too.
void drop_missing_images(std::vector<AiImage>& images) {
    std::erase_if(images, [](const AiImage& image) { return !is_plain_file(image.path); });
}

// A still shared by several scenes goes as soon as one of them is named, so the others lose it
// too. Inserts of the scene stay.
void drop_scene_ai_images(std::vector<AiImage>& images, std::string_view scene_id) {
    std::erase_if(images, [&](const AiImage& image) {
        return image.kind == "aiImage" &&
               std::find(image.scene_ids.begin(), image.scene_ids.end(), scene_id) != image.scene_ids.end();
    });
}

// Compares the full name exactly, so an entry under another spelling stays even if
// portrait_name_key would call it the same person.
void drop_person_portraits(std::vector<AiImage>& images, std::string_view name) {
    std::erase_if(images, [&](const AiImage& image) { return image.kind != "aiImage" && image.subject == name; });
}

// Removes every entry with the key, including repeats; the clip files themselves stay on disk.
void drop_clips_with_key(std::vector<ClipEntry>& clips, std::string_view key) {
    std::erase_if(clips, [&](const ClipEntry& entry) { return entry.key == key; });
}

}  // namespace qb::imagegen
