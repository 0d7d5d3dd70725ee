// The topic video pool matched to the footage ideas of a production: a vision model, acting as
// the production's archive researcher, looks at the numbered frames of the pool's contact
// sheets, four sheets per call and three calls at a time, and picks for every idea the frames
// that show its subject. Each pick becomes an excerpt candidate of its pool video that the
// verified footage search tries first for the idea's scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "assets/footage.hpp"
#include "assets/vision_check.hpp"
#include "base/error.hpp"
#include "references/topic_pool.hpp"

namespace qb::references {

// One footage idea: its id (the scene id), its spoken line and what has to be visible.
struct FootageIdea {
    std::string id;
    std::string line;
    std::string must_show;
};

// The contact sheets of one call and the frame numbers they carry (from 1, both included).
struct PoolBatch {
    std::vector<std::filesystem::path> sheets;
    std::size_t first = 0;
    std::size_t last = 0;
};

// Sheets per call and calls at a time.
inline constexpr std::size_t pool_batch_sheets = 4;
inline constexpr std::size_t pool_matchers_at_once = 3;

// The batches of the pool's sheets: four sheets each, numbered k × 64 + 1 onwards.
std::vector<PoolBatch> pool_batches(std::span<const std::filesystem::path> sheets, std::size_t frames);

// What every call of one matching shares.
struct PoolRequestData {
    const agents::AgentContext& agent;
    const TopicVideoPool& pool;
    std::string topic;
    std::string period;
    std::vector<std::string> video_lines;
    std::vector<std::string> idea_lines;
    nlohmann::json schema;
    assets::FootageLog log;
};

// One batch's answer: its frame range and the answer's JSON (null when the call failed).
struct PoolBatchAnswer {
    std::size_t first = 0;
    std::size_t last = 0;
    nlohmann::json answer;
};

// "v{n} = \"{title}\" ({channel}, {minutes} min)" per video, from 1.
std::vector<std::string> pool_video_lines(std::span<const PoolVideo> videos);
// "v{n} @ m:ss", with " chapter \"{title}\"" when a chapter holds the frame's time; empty for an
// index outside the frames.
std::string pool_frame_label(const TopicVideoPool& pool, std::size_t frame);
// The system text of the archive researcher.
std::string_view pool_matcher_prompt();
// The user text of one batch.
std::string pool_matcher_text(const PoolRequestData& data, const PoolBatch& batch);

// The call of one batch: Cancelled is passed up; any other failure is logged and gives a null
// answer.
Result<PoolBatchAnswer> rate_pool_frames(const PoolBatch& batch, const PoolRequestData& data);

// One result per batch, in batch order, each group of three on scoped threads of its own.
std::vector<Result<PoolBatchAnswer>> run_pool_matchers(std::span<const PoolBatch> batches, const PoolRequestData& data);
// Runs `work` for each index on its own thread and waits for all of them; a thread that throws
// gives "pool matcher thread panicked".
std::vector<Result<PoolBatchAnswer>> join_pool_matchers(
    std::size_t count, const std::function<Result<PoolBatchAnswer>(std::size_t)>& work);

// The pool's excerpts for each idea, best first, at most four per idea; ideas without a match
// have no entry. Cancelled, or a dead matcher thread, is the error.
Result<std::map<std::string, std::vector<assets::PoolMatch>>> match_topic_pool_to_scenes(
    const agents::AgentContext& agent, std::string_view topic, std::string_view period,
    std::span<const FootageIdea> ideas, const TopicVideoPool& pool, const assets::FootageLog& log);

}  // namespace qb::references
