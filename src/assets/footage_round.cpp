// The verified round of scenes that carry a shot plan, with a second shot for long video, and
// the extra pictures that multi-picture layouts show beside the main shot.
#include "assets/footage.hpp"

#include <fmt/format.h>

#include "assets/asset_search.hpp"
#include "assets/download.hpp"
#include "assets/verified_search.hpp"

namespace qb::assets {

namespace {

constexpr std::size_t extra_candidates_kept = 6;
constexpr std::uint8_t extra_threshold = 75;
constexpr std::size_t extra_downloads_tried = 3;
// Compared with a strict "greater than", so a scene of exactly 4.5 s gets no extra shot.
constexpr double full_layout_min_sec = 4.5;

bool is_existing_file(const std::string& path) {
    // The error code overload makes an unreadable path count as missing instead of throwing.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The result refers to `ctx` and its registry without owning them, so it must not outlive `ctx`.
// The `failed` callback stays empty for the caller to set.
VerifiedSearchContext verified_context(const FootageContext& ctx, const std::filesystem::path& ffmpeg,
                                       std::string_view era) {
    auto* used = &ctx.used;
    return VerifiedSearchContext{ctx,
                                 ffmpeg,
                                 std::string(era),
                                 [used](std::string_view id) { return used->is_asset_used(id); },
                                 [used](std::string_view id) { return used->claim_asset(id); },
                                 [used](std::string_view id) { used->release_asset(id); },
                                 ctx.info_log()};
}

}  // namespace

Result<RoundChoice> search_footage_round(const FootageContext& ctx, const StoryScene& scene,
                                         std::string_view neighbours, const std::filesystem::path& ffmpeg,
                                         std::string_view era) {
    auto own = TRY(match_own_footage(ctx, scene, neighbours));
    // Own footage ends the round at once, without a second shot however long the scene is.
    if (own) return RoundChoice{std::move(*own), std::nullopt};

    auto context = verified_context(ctx, ffmpeg, era);
    std::optional<std::string> failure;
    // Each report overwrites the one before, so the last failure is what remains. The callback
    // writes to a local variable and must not be kept beyond this call.
    context.failed = [&](std::string text) { failure = std::move(text); };
    auto outcome = TRY(search_verified_footage(context, scene));
    RoundChoice round;
    // Finding no shot is a successful result that carries the reason; errors of the two searches
    // leave through TRY.
    if (!outcome.shot) {
        round.choice.note = outcome.reason;
        round.choice.failure = std::move(failure);
        return round;
    }
    auto& shot = *outcome.shot;
    round.choice.kind = shot.asset.candidate.kind;
    round.choice.note = fmt::format("shows: {} (search round {})", shot.shows, shot.round);
    round.choice.alternatives = std::move(shot.alternatives);
    // 4.4 s when the snapshot carries no quality profile.
    double second_shot_after = ctx.settings.quality_profile ? ctx.settings.quality_profile->second_shot_after_sec
                                                            : settings::QualityProfile{}.second_shot_after_sec;
    // Measured on the scene's own duration, not its voice. With a limit of 4.4 s, a scene of 4.4 s
    // gets no second shot and one of 4.5 s does.
    bool long_video = round.choice.kind == "video" && scene.duration_sec > second_shot_after;
    round.choice.asset = std::move(shot.asset);
    // Uses the same context, so both searches check and claim ids in one registry.
    if (long_video) round.second_shot = find_second_shot(context, scene);
    return round;
}

LayoutExtras layout_extra_shots(const StoryScene& scene) {
    const auto& layout = scene.layout;
    if (layout == "pip") return {1, "any"};
    if (layout == "full") {
        // A recorded voice overrides the planned duration: a scene planned at 4 s with a voice of
        // 5.2 s gets an extra video, provided it has a main asset.
        double length = scene.voice ? scene.voice->duration_sec : scene.duration_sec;
        if (scene.asset && length > full_layout_min_sec) return {1, "video"};
        return {0, "video"};
    }
    if (layout == "split") return {1, "video"};
    if (layout == "collage") return {2, "image"};
    if (layout == "photoCard") return {1, "image"};
    return {0, "any"};
}

// An empty optional means "leave the list alone"; a returned list replaces the old one whole, so
// it must include the extras worth keeping.
Result<std::optional<std::vector<SceneAsset>>> find_extra_shots(const FootageContext& ctx, const StoryScene& scene) {
    using Extras = std::optional<std::vector<SceneAsset>>;
    if (!scene.asset) return Extras{};
    auto needed = layout_extra_shots(scene);
    std::vector<SceneAsset> extras;
    for (const auto& extra : scene.extra_assets)
        if (is_existing_file(extra.path)) extras.push_back(extra);
    if (needed.count == 0 || extras.size() >= needed.count) return Extras{};

    std::vector<std::string> queries = scene.secondary_queries;
    // The first search query is skipped in this fallback. With a single query and no secondary
    // ones the loop below does not run, and the kept extras are returned as they are.
    if (queries.empty() && scene.search_queries.size() > 1)
        queries.assign(scene.search_queries.begin() + 1, scene.search_queries.end());

    auto log = ctx.info_log();
    // Two queries are allowed per needed picture: a collage needing 2 tries up to 4, and stops
    // earlier once it is full.
    for (std::size_t q = 0; q < queries.size() && q < 2 * needed.count && extras.size() < needed.count; ++q) {
        if (ctx.cancelled()) return fail(AppError::cancelled());
        const auto& query = queries[q];
        // The lambda limits the guard to the search itself; the thread's earlier state is back
        // before scoring starts.
        Result<std::vector<AssetCandidate>> found = [&] {
            // Extra pictures come from the stock and archive sources only.
            VideoPlatformOff platform_off;
            return search_assets(AssetSearchRequest{{query}, needed.kind, 4, false}, log);
        }();
        // The flag is read again because the job may have been cancelled during the search, even
        // if that search succeeded.
        if (ctx.cancelled() || (!found && found.error().kind() == ErrorKind::Cancelled))
            return fail(AppError::cancelled());
        if (!found) {
            ctx.log("info",
                    fmt::format("{}: extra shot \"{}\" not found ({})", scene.id, query, found.error().display()));
            continue;
        }
        std::vector<AssetCandidate> list;
        for (auto& c : *found) {
            if (list.size() == extra_candidates_kept) break;
            // An early filter that spares scoring used shots. It reserves nothing, so the claim
            // further down still decides.
            if (!ctx.used.is_asset_used(c.id)) list.push_back(std::move(c));
        }
        if (list.empty()) continue;
        auto scored = ctx.score(scene, "", list);
        if (!scored) {
            if (scored.error().kind() == ErrorKind::Cancelled) return fail(scored.error());
            ctx.log("info", fmt::format("{}: scoring the extra shot failed ({})", scene.id, scored.error().display()));
            continue;
        }
        std::size_t tried = 0;
        for (const auto& s : scored->scores) {
            // Stops at the first score below 75, which relies on the scores coming best first.
            if (s.total < extra_threshold || tried == extra_downloads_tried || extras.size() >= needed.count) break;
            // Counted before the claim, so a candidate lost to another worker also uses up one of
            // the three tries for this query.
            ++tried;
            if (ctx.cancelled()) return fail(AppError::cancelled());
            // `index` refers to positions in `list`, which must therefore stay unchanged after
            // scoring.
            const auto& candidate = list[s.index];
            // Claimed before the download so that two workers cannot fetch the same shot; a failed
            // download gives the id back for other scenes.
            if (!ctx.used.claim_asset(candidate.id)) continue;
            auto download = download_asset_candidate(candidate, ctx.asset_cache, ctx.ffprobe);
            if (!download) {
                ctx.used.release_asset(candidate.id);
                ctx.log("info", fmt::format("{}: downloading the extra shot failed ({})", scene.id,
                                            download.error().display()));
                continue;
            }
            extras.push_back(SceneAsset{candidate, download->file.string(),
                                        fmt::format("Extra shot for layout {} ({} % match)", scene.layout, s.total),
                                        s.total, scored->method, std::nullopt});
        }
    }
    // Reached even when nothing new was found; the list then holds just the extras whose files
    // still exist.
    return Extras(std::move(extras));
}

}  // namespace qb::assets
