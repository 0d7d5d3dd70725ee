/*
 * Picks the image-to-video record for each clip of a run, prices clips, bounds what a production
 * may spend on them and builds the asset that credits a finished clip. An ordinal and a kind lead
 * to a record in the constant table, whose per-second price feeds `clip_price_usd`;
 * `estimate_video_clip_cost` sets those prices against `clip_budget_usd` and `clip_limit`. The
 * credit runs the other way, from the endpoint stored in an index entry back to a kind and its
 * display name. Nothing is kept between calls.
 */
#include "imagegen/video_models.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.hpp"
#include "imagegen/clip_index.hpp"
#include "imagegen/reuse_rules.hpp"
#include "profiles/profile.hpp"
#include "settings/settings.hpp"
#include "styles/styles.hpp"

namespace qb::imagegen {

namespace {

// Tier 1 first, then tier 2, for each kind in the enumeration's order.
constexpr std::array<std::array<VideoModel, 2>, 2> model_records = {{
    {{
        {"768P", 1.15, 0.3, 0.04, 768, 1344, VideoModelKind::minimax},
        {"768P", 1.3, 0.3, 0.04, 768, 1344, VideoModelKind::minimax},
    }},
    {{
        {"720p", 1.25, 0.35, 0.020592, 704, 1248, VideoModelKind::seedance},
        {"480p", 1.4, 0.6, 0.00972, 480, 864, VideoModelKind::seedance},
    }},
}};

// Sums and budgets are compared with this much slack, so that a budget of exactly the price of
// some clips buys them despite binary rounding.
constexpr double budget_slack = 0.000000001;

// Providers whose pictures must always be credited, whatever their own flag says.
constexpr std::array<std::string_view, 6> attributed_providers = {"loc",     "nasa",      "archive",
                                                                  "youtube", "wikimedia", "openverse"};

}  // namespace

std::string_view video_model_endpoint(VideoModelKind kind) {
    return kind == VideoModelKind::seedance ? "fal-ai/bytedance/seedance/v1/pro/fast/image-to-video"
                                            : "minimax/h3-max-turbo/image-to-video";
}

std::string_view video_model_display_name(VideoModelKind kind) {
    return kind == VideoModelKind::seedance ? "seedance-1.0-pro-fast" : "minimax-h3-max-turbo";
}

// Stored index entries are matched by the exact path, so changing the seedance endpoint would make
// entries recorded under the old one count as minimax in their credits.
VideoModelKind video_model_kind_of_endpoint(std::string_view model) {
    return model == video_model_endpoint(VideoModelKind::seedance) ? VideoModelKind::seedance : VideoModelKind::minimax;
}

// The kind's numeric value is the row, so the enumeration and `model_records` must keep the same
// order. A tier of 1 or less takes the first column, anything higher the second. The reference
// points into the constant table and stays valid.
const VideoModel& video_model_record(VideoModelKind kind, int tier) {
    return model_records[static_cast<std::size_t>(kind)][tier <= 1 ? 0 : 1];
}

VideoModelKind video_model_kind_from(std::optional<std::string_view> variable_value) {
    // Text that changes under the lossy conversion held invalid UTF-8, which is how such a value
    // is detected.
    if (!variable_value || base::utf8_lossy(*variable_value) != *variable_value) return VideoModelKind::minimax;
    // " Seedance-Pro " becomes "seedance-pro" and selects seedance; an empty value falls to
    // minimax.
    return base::to_lower(base::trim(*variable_value)).starts_with("seedance") ? VideoModelKind::seedance
                                                                               : VideoModelKind::minimax;
}

const VideoModel& select_video_model(std::size_t ordinal, VideoModelKind kind) {
    return video_model_record(kind, ordinal < 2 ? 1 : 2);
}

VideoModelKind video_model_kind_from_environment() {
    // `getenv` needs a terminating null, which a `string_view` does not promise, hence the
    // temporary string.
    const char* value = std::getenv(std::string(video_model_variable).c_str());
    return video_model_kind_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

const VideoModel& select_video_model(std::size_t ordinal) {
    return select_video_model(ordinal, video_model_kind_from_environment());
}

// Three seconds of the 480p record cost 0.00972 * 3 = 0.02916, which rounds to 0.029.
double clip_price_usd(const VideoModel& model, std::uint32_t seconds) {
    return std::round(model.usd_per_second * seconds * 1000.0) / 1000.0;
}

double clip_budget_usd(const settings::AppSettings& settings, std::string_view video_type) {
    double budget = settings.ai_video_max_usd >= 0.0 ? settings.ai_video_max_usd : 0.0;  // NaN too
    // With a quality profile the amount is taken literally: a stored 0.7 stays 0.7 and the video
    // type has no influence.
    if (settings.quality_profile) return budget;
    // 0.7 and 1.4 were the stored defaults of earlier versions; they stand for today's 0.2.
    if (std::abs(budget - 0.7) <= budget_slack || std::abs(budget - 1.4) <= budget_slack) budget = 0.2;
    const double factor = profiles::lookup_video_type_profile(video_type).ai_clip_factor;
    // The second term is a floor, so a small factor cannot push the budget below 0.2, or below the
    // budget itself when that is less. A budget of 1.0 gives 0.5 at factor 0.5, but 0.2 at factor
    // 0.1.
    return std::max(factor * budget, std::min(budget, 0.2));
}

std::uint64_t clip_limit(const settings::AppSettings& settings) {
    return std::min(styles::effective_quality_profile(settings).max_ai_clips, styles::max_ai_clips_cap);
}

std::optional<std::pair<double, double>> estimate_video_clip_cost(const settings::AppSettings& settings,
                                                                  std::string_view video_type, double expected_scenes,
                                                                  bool signed_in, VideoModelKind kind) {
    if (!settings.ai_video_clips || !signed_in) return std::nullopt;
    const double budget = clip_budget_usd(settings, video_type);
    const double limit = static_cast<double>(clip_limit(settings));
    // A NaN must be stopped here, because converting it to an integer count below would be
    // undefined.
    if (std::isnan(expected_scenes)) return std::nullopt;
    const double wanted = std::round(std::max(std::min(expected_scenes, limit), 0.0));
    if (wanted == 0.0) return std::nullopt;
    const auto count = static_cast<std::size_t>(std::min(wanted, 20.0));

    // The upper end assumes that every wanted clip is bought at four seconds, cut to the budget.
    // Three minimax clips come to 0.48, so a budget of 0.2 gives 0.2.
    double high = 0.0;
    for (std::size_t k = 0; k < count; ++k) high += clip_price_usd(select_video_model(k, kind), 4);
    high = std::min(high, budget);

    // The lower end buys three-second clips in order until one no longer fits. With minimax and a
    // budget of 0.2 the first costs 0.12, the remaining 0.08 buys no second, and the range is 0.12
    // to 0.2.
    double remaining = budget + budget_slack;
    double low = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double price = clip_price_usd(select_video_model(k, kind), 3);
        if (price > remaining) break;
        remaining -= price;
        low += price;
    }
    if (high < clip_price_usd(select_video_model(2, kind), 3)) return std::nullopt;
    // The slack can let `low` end a hair above the budget, so it is held to `high`.
    return std::pair{std::min(low, high), high};
}

production::SceneAsset clip_credit_record(const ClipEntry& entry, const production::SceneAsset& still) {
    const auto kind = video_model_kind_of_endpoint(entry.model);
    const auto display = video_model_display_name(kind);
    const auto& from = still.candidate;

    production::SceneAsset asset;
    auto& c = asset.candidate;
    // `is_generated_video_asset` recognises a clip by this prefix together with the provider and
    // kind set below.
    c.id = std::string(generated_video_prefix) + entry.key;
    c.provider = "generated";
    c.kind = "video";
    c.width = entry.width;
    c.height = entry.height;
    c.duration_sec = entry.duration_sec;
    c.query = from.query;
    // Any still not made by the generator keeps its own author, source and licence, since the clip
    // derives from that picture.
    if (from.provider != "generated") {
        const bool titled = from.title && !from.title->empty();
        c.title = fmt::format("{} (animated with AI)", titled ? *from.title : std::string("archive photo"));
        c.author = from.author;
        c.source_page = from.source_page;
        c.license = from.license;
        c.license_url = from.license_url;
        c.attribution_required = from.attribution_required ||
                                 std::find(attributed_providers.begin(), attributed_providers.end(), from.provider) !=
                                     attributed_providers.end();
    } else {
        c.title = "AI animation of a film frame";
        c.license =
            fmt::format("AI video ({} {}) \u2013 commercial use under the {} terms", fal_label, display, fal_label);
        c.license_url = std::string(fal_terms_url);
        c.attribution_required = false;
    }

    asset.path = entry.path;
    // A stretch of 1.15 adds ", slowed 1.15×"; 1.0 or less adds nothing.
    const std::string slowed = entry.stretch > 1.0 ? fmt::format(", slowed {:.2f}\u00d7", entry.stretch) : "";
    // An entry without a resolution or with zero seconds is described as 720p or 5 s.
    asset.reason = fmt::format("AI clip from a film frame ({}, {}, {} s{})", display,
                               entry.resolution.empty() ? std::string("720p") : entry.resolution,
                               entry.seconds == 0 ? 5u : entry.seconds, slowed);
    asset.match_score = still.match_score;
    asset.match_by = still.match_by;
    asset.cuts = std::vector<double>{};
    return asset;
}

}  // namespace qb::imagegen
