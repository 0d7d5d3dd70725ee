// The standard footage search of one scene and the user's own footage, which every scene search
// asks first: searches by media kind, the picture editor's scores against a threshold, and the
// best passing shot claimed in the run's registry and downloaded, with the next one on failure.
#include "assets/footage.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "assets/asset_search.hpp"
#include "assets/download.hpp"
#include "base/text.hpp"

namespace qb::assets {

namespace {

constexpr std::uint8_t own_footage_threshold = 65;
constexpr std::uint8_t archive_threshold = 65;
constexpr std::uint8_t stock_threshold = 75;
constexpr std::size_t unused_candidates_kept = 14;
constexpr std::size_t downloads_per_entry = 4;
constexpr std::size_t own_clips_scored = 8;
constexpr std::size_t own_clips_tried = 3;
constexpr std::size_t alternatives_kept = 8;

// The first line of an error's text, without a trailing carriage return, at most 160 characters.
std::string short_error_text(const AppError& error) {
    auto text = error.display();
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return std::string(base::first_scalars(text, 160));
}

std::vector<AssetCandidate> alternatives_without(const std::vector<AssetCandidate>& list, std::string_view chosen_id) {
    std::vector<AssetCandidate> out;
    for (const auto& c : list) {
        if (out.size() == alternatives_kept) break;
        if (c.id != chosen_id) out.push_back(c);
    }
    return out;
}

std::string match_text(const StoryScene& scene, const std::vector<std::string>& queries) {
    std::string joined;
    for (const auto& q : queries) {
        if (!joined.empty()) joined += ' ';
        joined += q;
    }
    return fmt::format("{} {} {}", scene.visual, scene.narration, joined);
}

Result<std::filesystem::path> download(const FootageContext& ctx, const AssetCandidate& candidate) {
    auto downloaded = TRY(download_asset_candidate(candidate, ctx.asset_cache, ctx.ffprobe));
    return std::move(downloaded.file);
}

struct PlanEntry {
    std::string kind;
    std::vector<std::string> queries;
};

}  // namespace

Result<std::optional<FootageChoice>> match_own_footage(const FootageContext& ctx, const StoryScene& scene,
                                                       std::string_view neighbours) {
    if (ctx.own_candidates.empty()) return std::optional<FootageChoice>{};
    auto clips = pick_pool_candidates_by_words(
        ctx.own_candidates, [&](std::string_view id) { return ctx.used.is_asset_used(id); },
        match_text(scene, scene.search_queries), own_clips_scored);
    if (clips.empty()) return std::optional<FootageChoice>{};

    auto scored = ctx.score(scene, neighbours, clips);
    if (!scored) {
        if (scored.error().kind() == ErrorKind::Cancelled) return fail(scored.error());
        ctx.log("warn",
                fmt::format("{}: AI scoring of your own footage failed ({})", scene.id, scored.error().display()));
        return std::optional<FootageChoice>{};
    }
    std::size_t tried = 0;
    for (const auto& s : scored->scores) {
        if (s.total < own_footage_threshold || tried == own_clips_tried) break;
        ++tried;
        if (ctx.cancelled()) return fail(AppError::cancelled());
        const auto& clip = clips[s.index];
        if (!ctx.used.claim_asset(clip.id)) continue;
        auto path = download(ctx, clip);
        if (!path) {
            ctx.used.release_asset(clip.id);
            ctx.log("warn", fmt::format("{}: using your own footage {} failed ({})", scene.id, clip.id,
                                        path.error().display()));
            continue;
        }
        ctx.log("info", fmt::format("{}: chose YOUR OWN {} {} – match {} % [{}] – {}", scene.id, clip.kind,
                                    clip.title.value_or(""), s.total, scored->method, scored->reason));
        FootageChoice choice;
        choice.asset = SceneAsset{clip,    path->string(), "Your own footage – " + scored->reason,
                                  s.total, scored->method, std::nullopt};
        // The other own clips that were scored, in their order.
        choice.alternatives = alternatives_without(clips, clip.id);
        choice.kind = clip.kind;
        return std::optional<FootageChoice>(std::move(choice));
    }
    auto best = scored->scores.empty() ? 0 : scored->scores.front().total;
    ctx.log("info", fmt::format("{}: own footage – best match {} % (< {} %) → other sources", scene.id, best,
                                own_footage_threshold));
    return std::optional<FootageChoice>{};
}

Result<FootageChoice> find_scene_footage(const FootageContext& ctx, const StoryScene& scene,
                                         std::string_view neighbours, const std::optional<std::string>& forced_query,
                                         bool own_footage_only) {
    std::vector<std::string> queries = forced_query ? std::vector<std::string>{*forced_query} : scene.search_queries;
    if (!forced_query) {
        auto own = TRY(match_own_footage(ctx, scene, neighbours));
        if (own) return std::move(*own);
    }
    if (own_footage_only) return FootageChoice{{}, {}, {}, "None of your own footage fits this scene"};
    if (queries.empty()) return FootageChoice{{}, {}, {}, "Scene has no footage search query → motion graphic"};

    auto cleaned = clean_footage_queries(queries);
    bool archive_mode = scene.cine && scene.cine->source == "archivePhoto";
    std::vector<PlanEntry> plan;
    if (archive_mode)
        plan = {{"image", queries}, {"image", cleaned}};
    else if (scene.asset_kind != "image")
        plan = {{"video", queries}, {"video", cleaned}, {"image", queries}, {"image", cleaned}};
    else
        plan = {{"image", queries}, {"video", queries}, {"video", cleaned}};
    std::erase_if(plan, [](const PlanEntry& e) { return e.queries.empty(); });

    auto text = match_text(scene, queries);
    auto threshold = archive_mode ? archive_threshold : stock_threshold;
    std::uint8_t best_score = 0;
    std::string best_reason;
    bool topic_candidates_done = false;
    // Whether some entry had shots that passed but none of them could be downloaded.
    std::optional<std::uint8_t> undownloaded_best;
    // The last failure of the picture editor or of a download.
    std::optional<std::string> failure;
    auto log = ctx.info_log();

    for (const auto& entry : plan) {
        if (ctx.cancelled()) return fail(AppError::cancelled());
        AssetSearchRequest request{entry.queries, entry.kind, 8, !archive_mode};
        Result<std::vector<AssetCandidate>> found = [&]() -> Result<std::vector<AssetCandidate>> {
            if (archive_mode)
                return search_archive_photos(request, fmt::format("{} {}", scene.visual, scene.narration),
                                             archive_log_filter(log));
            return search_assets(request, log);
        }();
        std::vector<AssetCandidate> list;
        // A search the cancel stopped is not one that found nothing.
        if (ctx.cancelled() || (!found && found.error().kind() == ErrorKind::Cancelled))
            return fail(AppError::cancelled());
        if (!found) {
            ctx.log("info", fmt::format("{}: search ({}) failed – {}", scene.id, entry.kind, found.error().display()));
        } else {
            for (auto& c : *found) {
                if (list.size() == unused_candidates_kept) break;
                if (!ctx.used.is_asset_used(c.id)) list.push_back(std::move(c));
            }
        }
        if (entry.kind == "video" && !archive_mode && !topic_candidates_done && !ctx.topic_candidates.empty()) {
            topic_candidates_done = true;
            auto picks = pick_pool_candidates_by_words(
                ctx.topic_candidates,
                [&](std::string_view id) {
                    return ctx.used.is_asset_used(id) ||
                           std::any_of(list.begin(), list.end(), [&](const AssetCandidate& c) { return c.id == id; });
                },
                text, 2);
            auto at = std::min<std::size_t>(list.size(), 3);
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), picks.begin(), picks.end());
        }
        if (list.empty()) continue;

        auto scored = ctx.score(scene, neighbours, list);
        if (!scored) {
            if (scored.error().kind() == ErrorKind::Cancelled) return fail(scored.error());
            ctx.log("warn", fmt::format("{}: AI footage scoring failed ({}) – candidates ({}) not used", scene.id,
                                        scored.error().display(), entry.kind));
            failure =
                fmt::format("the picture editor could not score the shots ({})", short_error_text(scored.error()));
            continue;
        }
        auto entry_best = scored->scores.empty() ? std::uint8_t{0} : scored->scores.front().total;
        if (entry_best > best_score) {
            best_score = entry_best;
            best_reason = scored->reason;
        }
        std::vector<ShotScore> passing;
        for (const auto& s : scored->scores)
            if (s.total >= threshold) passing.push_back(s);
        if (passing.empty()) {
            ctx.log("info", fmt::format("{}: {} – best match {} % (< {} %): {}", scene.id, entry.kind, entry_best,
                                        threshold, scored->reason));
            continue;
        }
        for (std::size_t t = 0; t < passing.size() && t < downloads_per_entry; ++t) {
            if (ctx.cancelled()) return fail(AppError::cancelled());
            const auto& s = passing[t];
            const auto& candidate = list[s.index];
            if (!ctx.used.claim_asset(candidate.id)) continue;
            auto path = download(ctx, candidate);
            if (!path) {
                ctx.used.release_asset(candidate.id);
                undownloaded_best = std::max<std::uint8_t>(undownloaded_best.value_or(0), s.total);
                ctx.log("warn", fmt::format("{}: download of {} failed ({}) – trying the next suitable shot", scene.id,
                                            candidate.id, short_error_text(path.error())));
                failure = fmt::format("the download of the chosen shot failed ({})", short_error_text(path.error()));
                continue;
            }
            auto note = t == 0 ? scored->reason
                               : fmt::format(
                                     "Fallback shot with a {} % match – the first choice could not be "
                                     "downloaded ({})",
                                     s.total, scored->reason);
            ctx.log("info", fmt::format("{}: chose {} ({}) – match {} % [{}] – {}", scene.id, candidate.id,
                                        candidate.license, s.total, scored->method, note));
            FootageChoice choice;
            choice.asset = SceneAsset{candidate, path->string(), note, s.total, scored->method, std::nullopt};
            choice.alternatives = alternatives_without(list, candidate.id);
            choice.kind = entry.kind;
            return choice;
        }
    }

    std::string note;
    if (undownloaded_best)
        // Shots did pass: saying none reached the threshold would send the user looking in the
        // wrong place.
        note = fmt::format("Suitable shots were found (best {} %: {}) but none could be downloaded → motion graphic",
                           *undownloaded_best, best_reason);
    else if (best_score > 0)
        note = fmt::format("No shot reached a {} % match (best {} %: {}) → motion graphic", threshold, best_score,
                           best_reason);
    else
        note = "No verified shot found → motion graphic";
    ctx.log("info", fmt::format("{}: {}", scene.id, note));
    return FootageChoice{{}, {}, {}, std::move(note), std::move(failure)};
}

}  // namespace qb::assets
