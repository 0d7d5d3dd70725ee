// What the footage workers of one run share: the registry of used assets, the thread's
// video-platform switch, query cleaning and the title-word picker.
#include "assets/footage.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/words.hpp"

namespace qb::assets {

namespace {

// Each thread has its own copy, so a guard on one footage worker leaves the searches of the others
// alone. A search passed on to another thread would read that thread's flag instead.
thread_local bool platform_excluded = false;

// Compared with whole lower-cased words, so "close-up" matches with its hyphen, while "shot," with
// a comma stays in the query.
constexpr std::array<std::string_view, 20> stop_words = {
    "cinematic", "slow",  "motion", "close-up", "closeup", "aerial", "shot", "of",    "the",      "a",
    "an",        "moody", "golden", "hour",     "footage", "4k",     "hd",   "drone", "dramatic", "view"};

constexpr std::string_view youtube_prefix = "youtube:";

// The video part of an online-video id: after "youtube:" up to the next ":".
std::optional<std::string_view> video_part(std::string_view id) {
    if (!id.starts_with(youtube_prefix)) return std::nullopt;
    auto rest = id.substr(youtube_prefix.size());
    // "youtube:abc:10" and "youtube:abc" both give "abc", and a bare "youtube:" gives an empty
    // view. The view points into `id` and lasts no longer than that text.
    return rest.substr(0, rest.find(':'));
}

}  // namespace

bool UsedAssets::is_asset_used(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return ids_.find(id) != ids_.end();
}

bool UsedAssets::claim_asset(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (ids_.find(id) != ids_.end()) return false;
    // Ids of other sources, or with an empty video part, skip the segment limit and need only be
    // new.
    if (auto video = video_part(id); video && !video->empty()) {
        std::size_t segments = 0;
        // With "youtube:abc:0", "youtube:abc:10" and "youtube:abc:20" in the set, "youtube:abc:30"
        // counts three and is refused, while "youtube:xyz:0" counts none and passes.
        for (const auto& other : ids_)
            if (other != id && video_part(other) == video) ++segments;
        if (segments >= max_segments_per_video) return false;
    }
    ids_.emplace(id);
    return true;
}

void UsedAssets::release_asset(std::string_view id) {
    std::lock_guard lock(mutex_);
    // An unknown id is ignored. Erasing a segment also frees a place under its video's limit.
    if (auto it = ids_.find(id); it != ids_.end()) ids_.erase(it);
}

std::set<std::string> UsedAssets::ids() const {
    std::lock_guard lock(mutex_);
    // Built from a range because the member set has a transparent comparator and is therefore a
    // different type.
    return {ids_.begin(), ids_.end()};
}

// Remembering the earlier state makes guards nest: an inner one puts back true, the outer one
// false. They must end in reverse order on the thread that made them.
VideoPlatformOff::VideoPlatformOff() : previous_(platform_excluded) { platform_excluded = true; }
VideoPlatformOff::~VideoPlatformOff() { platform_excluded = previous_; }
bool video_platform_excluded() { return platform_excluded; }

Result<ShotScores> FootageContext::score(const StoryScene& scene, std::string_view neighbours,
                                         std::span<const AssetCandidate> candidates) const {
    if (scorer) return scorer(scene, topic, neighbours, candidates);
    return score_scene_candidates(agents::job_agent_context(job, settings), scene, topic, neighbours, candidates);
}

void FootageContext::log(std::string_view level, std::string_view line) const {
    jobs::append_job_log(job, level, line);
}

FootageLog FootageContext::info_log() const {
    // Captures the job rather than this context, so the sink may outlive the context but not the
    // job.
    const auto* running = &job;
    return [running](std::string_view line) { jobs::append_job_log(*running, "info", line); };
}

std::span<const std::string_view> footage_stop_words() { return stop_words; }

std::vector<std::string> clean_footage_queries(const std::vector<std::string>& queries) {
    std::vector<std::string> cleaned;
    for (const auto& query : queries) {
        std::string kept;
        for (auto word : base::split_white(query)) {
            auto lower = base::to_lower(word);
            // The lower-cased form serves the comparison alone; the kept word retains its
            // spelling.
            if (std::find(stop_words.begin(), stop_words.end(), lower) != stop_words.end()) continue;
            if (!kept.empty()) kept += ' ';
            kept += word;
        }
        // "Cinematic Berlin skyline view" becomes "Berlin skyline". A query of nothing but stop
        // words ends up empty, and one without any usually comes out equal to itself, so both are
        // dropped here.
        if (kept.empty() || std::find(queries.begin(), queries.end(), kept) != queries.end() ||
            std::find(cleaned.begin(), cleaned.end(), kept) != cleaned.end())
            continue;
        cleaned.push_back(std::move(kept));
    }
    return cleaned;
}

namespace {

// Kept apart from the query list above: "drone" and "golden" are dropped from queries but count as
// matching words in titles.
constexpr std::array<std::string_view, 26> footage_stop_list = {
    "the",   "and",   "for",    "are",    "was",    "his",     "her",     "its",      "own",
    "with",  "from",  "this",   "that",   "into",   "over",    "shot",    "view",     "slow",
    "video", "close", "motion", "aerial", "spoken", "footage", "segment", "cinematic"};

}  // namespace

std::vector<std::string> footage_words(std::string_view text) {
    std::vector<std::string> words;
    for (auto& word : base::lower_words(text)) {
        if (base::scalar_count(word) < 3) continue;
        if (std::find(footage_stop_list.begin(), footage_stop_list.end(), word) != footage_stop_list.end()) continue;
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<AssetCandidate> pick_pool_candidates_by_words(std::span<const AssetCandidate> candidates,
                                                          const std::function<bool(std::string_view id)>& excluded,
                                                          std::string_view text, std::size_t n) {
    auto text_words = footage_words(text);
    std::unordered_set<std::string> wanted(text_words.begin(), text_words.end());
    struct Ranked {
        std::size_t shared;
        std::size_t position;
    };
    std::vector<Ranked> ranked;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (excluded && excluded(candidates[i].id)) continue;
        // A set, so a title that repeats a word gains nothing from it.
        std::unordered_set<std::string> shared;
        for (auto& w : footage_words(candidates[i].title.value_or("")))
            if (wanted.count(w)) shared.insert(std::move(w));
        ranked.push_back({shared.size(), i});
    }
    // For the text "old harbour crane", the titles "city", "harbour crane" and "old harbour" share
    // 0, 2 and 2 words. With `n` = 2 the last two are picked in list order; with `n` = 3 "city"
    // follows.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.shared > b.shared; });
    std::vector<AssetCandidate> picked;
    for (const auto& r : ranked) {
        if (picked.size() == n) break;
        picked.push_back(candidates[r.position]);
    }
    return picked;
}

}  // namespace qb::assets
