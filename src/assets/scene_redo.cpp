// A new picture for one scene outside a production run: the search machinery of the assets stage
// for a single scene, its outcome written into the scene as the stage writes it, and the search
// for other real shots that the repairs after the review call.
#include <fmt/format.h>

#include "assets/assets_stage.hpp"
#include "assets/stage_internal.hpp"
#include "base/text.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::assets {

namespace {

using pipeline::StageContext;

// The visuals of the scenes before and after the one at `index`, those that exist, joined with
// " | ".
std::string neighbour_visuals(std::span<const StoryScene> scenes, std::size_t index) {
    std::string out;
    if (index > 0) out = scenes[index - 1].visual;
    if (index + 1 < scenes.size()) {
        if (index > 0) out += " | ";
        out += scenes[index + 1].visual;
    }
    return out;
}

FootageResult result_of(std::size_t index, FootageChoice choice) {
    FootageResult result;
    result.scene_index = index;
    if (choice.asset) {
        result.kind = FootageResult::Kind::found;
        result.choice = std::move(choice);
    } else {
        result.kind = FootageResult::Kind::no_footage;
        result.note = std::move(choice.note);
    }
    return result;
}

}  // namespace

Result<std::vector<std::optional<ReplacementShot>>> search_replacement_shots(StageContext& ctx,
                                                                             std::span<const ShotRequest> requests,
                                                                             std::vector<AssetCandidate> own) {
    std::vector<std::optional<ReplacementShot>> found;
    auto& p = ctx.production;
    if (!p.storyboard) return found;
    auto ffmpeg = TRY(settings::ffmpeg_path(app_state_of(ctx.job)));
    auto era = stage_detail::style_bible_era(ctx);
    auto footage = TRY(build_assets_context(ctx, std::nullopt, std::move(own)));
    if (auto& quality = footage->settings.quality_profile) {
        quality->footage_search_rounds = std::min<std::uint64_t>(quality->footage_search_rounds, 2);
        quality->premium_footage = false;
    }
    const auto& scenes = p.storyboard->scenes;
    for (const auto& request : requests) {
        if (request.index >= scenes.size()) {
            found.emplace_back();
            continue;
        }
        StoryScene wanted = scenes[request.index];
        wanted.visual = std::string(base::first_scalars(request.prompt, 160));
        auto round = TRY(search_footage_round(*footage, wanted, neighbour_visuals(scenes, request.index), ffmpeg, era));
        if (!round.choice.asset) {
            found.emplace_back();
            continue;
        }
        found.push_back(ReplacementShot{std::move(*round.choice.asset), std::move(round.choice.alternatives),
                                        std::move(round.choice.note)});
    }
    return found;
}

Result<SceneRedo> redo_scene_footage(StageContext& ctx, std::size_t index,
                                     const std::optional<std::string>& description, std::vector<AssetCandidate> own) {
    auto& p = ctx.production;
    if (!p.storyboard) return fail(AppError::invalid("Storyboard is missing."));
    if (index >= p.storyboard->scenes.size()) return fail(AppError::not_found("Scene does not exist."));
    const StoryScene scene = p.storyboard->scenes[index];
    auto neighbours = neighbour_visuals(p.storyboard->scenes, index);

    auto footage = TRY(build_assets_context(ctx, index, std::move(own)));

    FootageChoice choice;
    if (description || !stage_detail::has_visual_type(scene)) {
        choice = TRY(find_scene_footage(*footage, scene, neighbours, description, false));
    } else {
        auto ffmpeg = TRY(settings::ffmpeg_path(app_state_of(ctx.job)));
        auto era = stage_detail::style_bible_era(ctx);
        footage->archive_category_pool = build_archive_category_pool(ctx, p.storyboard->scenes, era);
        // The picture the scene had must not come back as its new one.
        if (scene.asset) footage->used.claim_asset(scene.asset->candidate.id);
        // A second shot this search may add is not used for a single scene.
        auto round = TRY(search_footage_round(*footage, scene, neighbours, ffmpeg, era));
        choice = std::move(round.choice);
    }

    SceneRedo redo;
    if (!choice.asset) redo.failure = choice.failure;
    redo.found = apply_scene_footage(ctx, index, result_of(index, std::move(choice)));
    if (redo.found) p.storyboard->scenes[index].visual_mode = "footage";
    return redo;
}

}  // namespace qb::assets
