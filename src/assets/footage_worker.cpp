// One footage worker of the assets stage: scenes taken from a shared counter, each searched by
// the path its plan asks for and answered with one message to the stage's thread.
#include "assets/footage.hpp"

namespace qb::assets {

namespace {

FootageResult error_result(std::size_t index, AppError error) {
    FootageResult result;
    result.scene_index = index;
    result.kind = FootageResult::Kind::error;
    result.error = std::move(error);
    return result;
}

FootageResult search_scene(const FootageWorkerInputs& in, std::size_t index) {
    const auto& ctx = in.context;
    StoryScene scene = in.scenes[index];
    std::string_view neighbours = index < in.neighbours.size() ? std::string_view(in.neighbours[index]) : "";
    bool search = index < in.search.size() && in.search[index];
    bool own_only = index < in.own_footage_only.size() && in.own_footage_only[index];

    FootageResult result;
    result.scene_index = index;
    result.kind = FootageResult::Kind::unchanged;
    if (search) {
        if (own_only) {
            auto choice = find_scene_footage(ctx, scene, neighbours, std::nullopt, true);
            if (!choice) return error_result(index, choice.error());
            // Own footage that does not fit leaves the scene as it was, with no note.
            if (choice->asset) {
                result.kind = FootageResult::Kind::found;
                result.choice = std::move(*choice);
            }
            scene.asset = result.choice ? result.choice->asset : std::nullopt;
        } else if (scene.cine && !scene.cine->visual_type.empty()) {
            auto round = search_footage_round(ctx, scene, neighbours, in.ffmpeg, in.era);
            if (!round) return error_result(index, round.error());
            result.kind = round->choice.asset ? FootageResult::Kind::found : FootageResult::Kind::no_footage;
            if (!round->choice.asset) result.note = round->choice.note;
            if (round->second_shot) result.extra_shots = std::vector<SceneAsset>{std::move(*round->second_shot)};
            result.choice = std::move(round->choice);
            return result;
        } else {
            auto choice = find_scene_footage(ctx, scene, neighbours, std::nullopt, false);
            if (!choice) return error_result(index, choice.error());
            scene.asset = choice->asset;
            if (choice->asset) {
                result.kind = FootageResult::Kind::found;
            } else {
                result.kind = FootageResult::Kind::no_footage;
                result.note = choice->note;
            }
            result.choice = std::move(*choice);
        }
    }
    auto extras = find_extra_shots(ctx, scene);
    if (!extras) return error_result(index, extras.error());
    result.extra_shots = std::move(*extras);
    return result;
}

}  // namespace

double footage_worker_thread(const FootageWorkerInputs& in) {
    // Cloud calls made here are billed to the job and carry its production; deep code sees the
    // job's cancel flag.
    cloud::set_cloud_scope(in.scope);
    jobs::CurrentJobScope job_scope(&in.context.job);
    while (!in.stop.load()) {
        auto index = in.next_index.fetch_add(1);
        if (index >= in.scenes.size()) break;
        FootageResult result =
            in.context.cancelled() ? error_result(index, AppError::cancelled()) : search_scene(in, index);
        if (!in.send(std::move(result)) || in.stop.load()) break;
    }
    auto credits = static_cast<double>(cloud::take_thread_credits());
    cloud::set_cloud_scope(std::nullopt);
    return credits;
}

}  // namespace qb::assets
