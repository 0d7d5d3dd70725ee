// The verified footage search of one scene with a shot plan: the excerpts the topic video pool
// matched to it first, then up to three search rounds whose candidates a vision model judges on
// their pictures, the later rounds with queries an AI writes from what the earlier ones showed
// instead. A chosen candidate is claimed and downloaded, and a video excerpt is judged once more
// on a frame of its own file. Every step is a job-log line with the scene id in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/footage.hpp"
#include "assets/vision_check.hpp"

namespace qb::assets {

using vision::VisionVerdict;

// A candidate that survived its download and its own-frame check, with what its picture shows.
struct ExcerptShot {
    SceneAsset asset;
    std::string sees;
};

// The first line of an error text (a carriage return before the break removed), cut to 120
// characters.
std::string first_error_line(std::string_view text);

// Walks the verdicts at or above `threshold` in order, at most three of them: each is claimed,
// downloaded and, for a platform excerpt or a video with a time range, checked on a frame of its
// own file (the threshold when that is 76 or more, else 75). The first that survives keeps its
// claim; every other claim is released. The only error is Cancelled.
Result<std::optional<ExcerptShot>> verify_excerpt_frames(const VerifiedSearchContext& ctx,
                                                         std::span<const AssetCandidate> candidates,
                                                         std::span<const VisionVerdict> verdicts,
                                                         std::uint8_t threshold, std::string_view line,
                                                         std::string_view must_show);

// The kind of one search round.
enum class SearchKind { Video, Archive, Both };
std::string_view search_kind_name(SearchKind kind);

// True when the candidate at `index` is a video.
bool candidate_is_video(std::span<const AssetCandidate> candidates, std::size_t index);

// A copy sorted by score plus `bonus` for video candidates, highest first (stable).
std::vector<VisionVerdict> sort_verdicts_video_first(std::span<const VisionVerdict> verdicts,
                                                     std::span<const AssetCandidate> candidates, std::uint8_t bonus);

// Stock videos for the queries (six per source); an error gives none.
std::vector<AssetCandidate> search_stock_videos(const std::vector<std::string>& queries, const FootageLog& log);
// Archive stills for the queries (eight per source) and the scene text; an error gives none.
std::vector<AssetCandidate> search_archive_stills(const std::vector<std::string>& queries,
                                                  std::string_view archive_context, const jobs::JobContext& job,
                                                  const FootageLog& log);

// The system text of the AI that writes new searches.
std::string_view new_queries_prompt();

// The whole search for one scene: a shot, or the not-found message. The only error is Cancelled.
Result<VerifiedOutcome> search_verified_footage(const VerifiedSearchContext& ctx, const StoryScene& scene);

// A second verified shot for a long video scene with a shot plan: another pool excerpt, else
// the scene's secondary searches for its alternative subject. Nothing when none passes.
std::optional<SceneAsset> find_second_shot(const VerifiedSearchContext& ctx, const StoryScene& scene);

}  // namespace qb::assets
