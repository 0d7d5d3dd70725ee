// The three quality tiers: how much paid and slow work a production run may do. A stage works on
// a copy of the settings with its tier applied; the copy is never stored.
#include "styles/styles.hpp"

namespace qb::styles {

namespace {

// One column of the tier table: the profile and the three ordinary settings it overrides.
struct Tier {
    settings::QualityProfile profile;
    std::string_view ai_image_quality;
    double ai_video_max_usd;
    std::uint32_t bespoke_max;
};

const Tier economy = {
    .profile = {.max_ai_clips = 0,
                .footage_search_rounds = 2,
                .second_shot_after_sec = 4.4,
                .max_words_per_idea = 11,
                .pool_searches = 4,
                .pool_videos = 3,
                .pool_shots = 64,
                .repair_budget_usd = 0.04,
                .video_bonus = 5,
                .premium_footage = false},
    .ai_image_quality = "low",
    .ai_video_max_usd = 0.0,
    .bespoke_max = 0,
};

const Tier balanced = {
    .profile = {.max_ai_clips = 1,
                .footage_search_rounds = 3,
                .second_shot_after_sec = 4.4,
                .max_words_per_idea = 11,
                .pool_searches = 5,
                .pool_videos = 4,
                .pool_shots = 112,
                .repair_budget_usd = 0.1,
                .video_bonus = 15,
                .premium_footage = false},
    .ai_image_quality = "low",
    .ai_video_max_usd = 0.2,
    .bespoke_max = 0,
};

const Tier premium = {
    .profile = {.max_ai_clips = 2,
                .footage_search_rounds = 3,
                .second_shot_after_sec = 2.8,
                .max_words_per_idea = 8,
                .pool_searches = 6,
                .pool_videos = 6,
                .pool_shots = 192,
                .repair_budget_usd = 0.2,
                .video_bonus = 20,
                .premium_footage = true},
    .ai_image_quality = "medium",
    .ai_video_max_usd = 0.4,
    .bespoke_max = 0,
};

// Exact names only: an unknown or differently cased quality runs as balanced.
const Tier& tier_for(std::string_view quality) {
    if (quality == "economy") return economy;
    if (quality == "premium") return premium;
    return balanced;
}

}  // namespace

settings::QualityProfile quality_profile_for(std::string_view quality) { return tier_for(quality).profile; }

settings::AppSettings resolve_quality_profile(const settings::AppSettings& settings, std::string_view quality) {
    const Tier& tier = tier_for(quality);
    settings::AppSettings resolved = settings;
    resolved.quality_profile = tier.profile;
    resolved.ai_image_quality = std::string(tier.ai_image_quality);
    resolved.ai_video_max_usd = tier.ai_video_max_usd;
    resolved.bespoke_max = tier.bespoke_max;
    return resolved;
}

settings::QualityProfile effective_quality_profile(const settings::AppSettings& settings) {
    if (settings.quality_profile) return *settings.quality_profile;
    settings::QualityProfile profile = balanced.profile;
    profile.max_ai_clips = max_ai_clips_cap;
    return profile;
}

}  // namespace qb::styles
