// The film-mode passes over the stills that do not need the cloud themselves: the redraw of the
// stills the coherence check flagged, with the old picture kept where no new one came, and the
// recording of insert shots at their own extra-asset positions.
#include <algorithm>

#include <fmt/format.h>

#include "base/base.hpp"
#include "cinematic/ai_stills.hpp"
#include "imagegen/reuse_rules.hpp"

namespace qb::cinematic {

namespace {

constexpr std::string_view insert_shot_reason = "Insert shot (AI) \u2013 a detail or another angle of the same moment";

struct KeptStill {
    std::size_t index = 0;
    production::SceneAsset asset;
    std::optional<std::string> shot;
};

}  // namespace

std::string redraw_flagged_stills(production::Production& production,
                                  std::span<const std::pair<std::string, std::string>> findings,
                                  const StillRedraw& redraw) {
    std::vector<KeptStill> aside;
    auto& scenes = production.storyboard->scenes;
    for (const auto& [id, brief] : findings) {
        auto it = std::find_if(scenes.begin(), scenes.end(),
                               [&wanted = id](const production::StoryScene& s) { return s.id == wanted; });
        if (it == scenes.end()) continue;
        if (it->asset)
            aside.push_back(KeptStill{static_cast<std::size_t>(it - scenes.begin()), *it->asset,
                                      it->cine ? std::optional<std::string>(it->cine->shot) : std::nullopt});
        it->asset.reset();
        if (it->cine) it->cine->shot = brief;
        it->visual = brief;
    }
    std::vector<PictureNote> notes;
    for (auto& [id, note] : imagegen::coherence_fix_notes(findings)) notes.push_back(PictureNote{id, note});
    auto redone = redraw(production, notes);
    std::size_t kept = 0;
    for (auto& old : aside) {
        auto& scene = scenes[old.index];
        if (scene.asset) continue;
        scene.asset = std::move(old.asset);
        if (scene.cine && old.shot) scene.cine->shot = *old.shot;
        ++kept;
    }
    return fmt::format("Coherence check: regenerated {} of {} stills{}", redone.new_images + redone.cached_images,
                       findings.size(), kept != 0 ? fmt::format(", {} originals kept", kept) : std::string());
}

InsertShotTally record_insert_shots(production::Production& production, imagegen::ImageIndex& index,
                                    const std::filesystem::path& images_dir, std::span<const InsertShotResult> results,
                                    const imagegen::ImageLog& log) {
    std::vector<const InsertShotResult*> sorted;
    for (const auto& r : results) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const InsertShotResult* a, const InsertShotResult* b) {
        return std::pair(a->job.scene_index, a->job.insert_index) < std::pair(b->job.scene_index, b->job.insert_index);
    });
    InsertShotTally tally;
    if (!production.storyboard) return tally;
    auto& scenes = production.storyboard->scenes;
    for (const auto* result : sorted) {
        if (result->job.scene_index >= scenes.size()) continue;
        auto& scene = scenes[result->job.scene_index];
        if (scene.extra_assets.size() != result->job.insert_index) continue;
        const auto h8 = base::sha256_hex(result->image.path.string()).substr(0, 8);
        auto copy = imagegen::copy_into_folder(
            result->image.path, images_dir,
            fmt::format("{}-ins{}-{}", imagegen::file_slug(scene.id), result->job.insert_index + 1, h8));
        if (!copy) {
            if (log) log(fmt::format("{}: saving the insert shot failed \u2013 {}", scene.id, copy.error().display()));
            continue;
        }
        ++(result->image.cached ? tally.cached_images : tally.new_images);
        tally.usd += result->image.usd;
        auto asset = imagegen::generated_still_asset(result->image, result->job.prompt, h8, *copy);
        asset.reason = std::string(insert_shot_reason);
        scene.extra_assets.push_back(std::move(asset));
        index.images.push_back(imagegen::generated_still_entry(result->image, "aiInsert", scene.id, "insert",
                                                               result->job.prompt, h8, *copy));
    }
    return tally;
}

}  // namespace qb::cinematic
