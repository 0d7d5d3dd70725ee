// The topic video pool's videos as the candidates the assets stage offers its scenes.
#include <algorithm>

#include "references/topic_pool.hpp"
#include "videoplatform/youtube.hpp"

namespace qb::references {

namespace {

constexpr std::string_view pool_video_query = "topic video pool";

}  // namespace

// Walks the videos in pool order, so the result keeps that order and holds at most one candidate
// for each video.
std::vector<AssetCandidate> pool_video_candidates(const TopicVideoPool& pool) {
    std::vector<AssetCandidate> out;
    for (std::size_t v = 0; v < pool.videos.size(); ++v) {
        // Shots are ordered by video, then time, so the first match is the video's earliest shot.
        // With shots of videos 0, 0 and 2, video 1 is passed over.
        auto first =
            std::find_if(pool.shots.begin(), pool.shots.end(), [&](const PoolShot& shot) { return shot.video == v; });
        if (first == pool.shots.end()) continue;
        const auto& video = pool.videos[v];
        auto candidate = videoplatform::youtube_candidate(video.id, video.title, video.channel, video.creative_commons,
                                                          first->start, first->dur, pool_video_query);
        // An empty id marks a result that cannot be offered, so it is dropped.
        if (!candidate.id.empty()) out.push_back(std::move(candidate));
    }
    return out;
}

}  // namespace qb::references
