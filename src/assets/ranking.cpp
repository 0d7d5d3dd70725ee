// The order in which a search's candidates are offered: each query keeps its place, the sources
// that suit the query come first, usable candidates before poor ones, and the sources take turns
// so that no single library fills the top; then the repeats go.
#include "assets/assets.hpp"

#include <algorithm>
#include <compare>
#include <set>

#include "base/text.hpp"

namespace qb::assets {

namespace {

// Below this a candidate is weak.
constexpr double strong_score = 0.35;

double orientation_term(double w, double h) {
    if (h >= w) return 0.2;
    return h / w >= 0.7 ? 0.12 : 0.07;
}

double kind_term(const AssetCandidate& candidate) {
    if (candidate.kind != "video") return 0.15;
    // A clip of unknown length is taken for an ordinary short one.
    double d = candidate.duration_sec.value_or(8.0);
    if (d < 3) return 0.025;
    if (d < 5) return 0.15;
    if (d <= 40) return 0.25;
    if (d <= 120) return 0.175;
    return 0.1;
}

struct ProviderGroup {
    std::string_view provider;
    double priority = 0;
    std::vector<const AssetCandidate*> members;
};

// Two candidates by one author: equal when both are absent or both lower-case alike.
bool same_author(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return base::to_lower(*a) == base::to_lower(*b);
}

bool is_near_duplicate(const AssetCandidate& a, const AssetCandidate& b) {
    return a.provider == b.provider && (a.provider == "pixabay" || a.provider == "pexels") && a.kind == b.kind &&
           same_author(a.author, b.author) && title_similarity(a.title, b.title) >= 0.8;
}

}  // namespace

double asset_candidate_score(const AssetCandidate& candidate) {
    double w = candidate.width == 0 ? 1.0 : candidate.width;
    double h = candidate.height == 0 ? 1.0 : candidate.height;
    double size = std::clamp((std::min(w, h) - 360.0) / 720.0, 0.0, 1.0);
    double score = orientation_term(w, h) + 0.55 * size + kind_term(candidate);
    if (!candidate.thumb_url) score -= 0.25;
    return std::clamp(score, 0.0, 1.0);
}

bool is_strong_candidate(const AssetCandidate& candidate) { return asset_candidate_score(candidate) >= strong_score; }

bool quality_class_before(const AssetCandidate& a, const AssetCandidate& b) {
    return is_strong_candidate(a) && !is_strong_candidate(b);
}

std::vector<AssetCandidate> rank_asset_candidates(std::vector<AssetCandidate> candidates,
                                                  const std::vector<std::string>& queries) {
    return rank_asset_candidates(std::move(candidates), queries, registry());
}

std::vector<AssetCandidate> rank_asset_candidates(std::vector<AssetCandidate> candidates,
                                                  const std::vector<std::string>& queries, const Registry& registry) {
    std::vector<AssetCandidate> ranked;
    for (const auto& query : queries) {
        std::vector<ProviderGroup> groups;
        for (const auto& candidate : candidates) {
            if (candidate.query != query) continue;
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const ProviderGroup& g) { return g.provider == candidate.provider; });
            if (group == groups.end()) {
                groups.push_back({candidate.provider, provider_priority(registry, candidate.provider, query), {}});
                group = std::prev(groups.end());
            }
            group->members.push_back(&candidate);
        }
        // The registry is fixed, so each group's priority is worked out once.
        std::stable_sort(groups.begin(), groups.end(), [](const ProviderGroup& a, const ProviderGroup& b) {
            return std::strong_order(a.priority, b.priority) > 0;
        });
        for (auto& group : groups)
            std::stable_sort(
                group.members.begin(), group.members.end(),
                [](const AssetCandidate* a, const AssetCandidate* b) { return quality_class_before(*a, *b); });
        for (std::size_t round = 0;; ++round) {
            bool appended = false;
            for (const auto& group : groups) {
                if (round >= group.members.size()) continue;
                ranked.push_back(*group.members[round]);
                appended = true;
            }
            if (!appended) break;
        }
    }
    return ranked;
}

std::vector<AssetCandidate> dedupe_asset_candidates(std::vector<AssetCandidate> candidates) {
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> links;
    std::vector<AssetCandidate> kept;
    for (auto& candidate : candidates) {
        if (!ids.insert(candidate.id).second) continue;
        if (!links.insert(candidate.url).second) continue;
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const AssetCandidate& k) { return is_near_duplicate(k, candidate); }))
            continue;
        kept.push_back(std::move(candidate));
    }
    return kept;
}

}  // namespace qb::assets
