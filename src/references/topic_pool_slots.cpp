// Hands the topic video pool to the assets stage: the stage's pool slot builds the production's
// pool with a pool service and offers the pool's videos as candidates together with the
// matching of its contact sheets, run as the job's own agent.
#include <algorithm>
#include <memory>

#include "agents/agents.hpp"
#include "assets/assets_stage.hpp"
#include "references/pool_matching.hpp"
#include "references/youtube.hpp"

namespace qb::references {

namespace {

constexpr std::string_view pool_video_query = "topic video pool";

}  // namespace

// Joins shots to videos by index, as each shot's video field is a position in the pool's video
// list. An empty pool gives an empty list.
std::vector<AssetCandidate> pool_video_candidates(const TopicVideoPool& pool) {
    std::vector<AssetCandidate> out;
    for (std::size_t v = 0; v < pool.videos.size(); ++v) {
        auto first =
            std::find_if(pool.shots.begin(), pool.shots.end(), [&](const PoolShot& shot) { return shot.video == v; });
        if (first == pool.shots.end()) continue;
        const auto& video = pool.videos[v];
        auto candidate = youtube_candidate(video.id, video.title, video.channel, video.creative_commons, first->start,
                                           first->dur, pool_video_query);
        if (!candidate.id.empty()) out.push_back(std::move(candidate));
    }
    return out;
}

// The slot keeps a reference to the service, not a copy, so the service must outlive every later
// call of the slot.
void install_topic_pool(TopicPoolService& service) {
    assets::update_assets_stage_slots([&service](assets::AssetsStageSlots& slots) {
        slots.build_youtube_video_pool = [&service](std::string_view topic, std::optional<int> year,
                                                    const std::vector<std::string>& idea_queries,
                                                    const assets::TopicPoolLimits& limits,
                                                    const std::filesystem::path& ffmpeg, const jobs::JobContext&,
                                                    const assets::FootageLog& log) {
            // Blocks until the pool is built. The pool is shared and constant because the matcher
            // below needs its shots and sheets after this call has returned. The limits are passed
            // by position: searches, videos, shots.
            auto pool = std::make_shared<const TopicVideoPool>(service.build_youtube_video_pool(
                topic, year, idea_queries, PoolLimits{limits.searches, limits.videos, limits.shots}, ffmpeg, log));
            assets::TopicPoolOffer offer;
            offer.candidates = pool_video_candidates(*pool);
            // Capturing the pointer by value keeps the pool alive as long as any copy of the
            // matcher exists. It is set even when the pool is empty and there are no candidates.
            offer.match_topic_pool_to_scenes = [pool](std::span<const assets::PoolIdea> ideas, std::string_view context,
                                                      std::string_view era, const settings::AppSettings& profile,
                                                      const jobs::JobContext& job, const assets::FootageLog& log) {
                std::vector<FootageIdea> shown;
                shown.reserve(ideas.size());
                for (const auto& idea : ideas) shown.push_back({idea.id, idea.narration, idea.visual});
                // The agent context is made anew on each matching call, from the job and profile
                // given then, not from the job that was present when the pool was built.
                auto agent = agents::job_agent_context(job, profile);
                return match_topic_pool_to_scenes(agent, context, era, shown, *pool, log);
            };
            return offer;
        };
    });
}

// Uses the program-wide service, so its once-per-process clean-up flag is shared with direct
// callers of the free build function.
void install_topic_pool() { install_topic_pool(shared_topic_pool()); }

}  // namespace qb::references
