// The candidate pools the assets stage prepares once for all scenes: online videos about the
// topic with excerpts assigned to the footage ideas (or, without ideas, topic candidates), and
// the archive photos of the topic's encyclopedia categories. None of them can fail the stage;
// only a cancel seen while the online-video pool is built or matched ends it.
#include "assets/assets_stage.hpp"

#include <chrono>

#include <fmt/format.h>

#include "assets/assets.hpp"
#include "assets/stage_internal.hpp"
#include "base/text.hpp"

namespace qb::assets {

namespace {

using pipeline::StageContext;
using stage_detail::has_visual_type;
using stage_detail::info;

constexpr std::size_t title_topic_max_words = 6;
constexpr std::size_t fallback_topic_max_words = 5;
constexpr std::size_t context_prompt_chars = 200;

// The scenes with a visual type that search on their own (not only the user's material).
bool searches_freely(const ScenePlan& plan, std::size_t i) { return plan.search[i] && !plan.own_material_only[i]; }

// Words are rejoined with single spaces, so runs of white space in the input collapse. A text with
// fewer than n words comes back with all of them, and a blank one gives the empty text.
std::string first_words(std::string_view text, std::size_t n) {
    std::string out;
    auto words = base::split_white(text);
    for (std::size_t i = 0; i < words.size() && i < n; ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

// A short name of the production's subject: the prompt's short title when it has at most six
// words, else the words the scenes share, else the script's or the prompt's title cut to five.
std::string pool_topic(const production::Production& p, std::span<const StoryScene> scenes) {
    auto title = pipeline::short_title(p.prompt);
    auto words = base::split_white(title).size();
    // The lower bound keeps an empty title from being returned here, so the shared words and the
    // script's title still get their turn.
    if (words >= 1 && words <= title_topic_max_words) return title;
    auto shared = pipeline::recurring_query_words(scenes);
    if (!shared.empty()) return shared;
    auto script_title = p.script ? pipeline::short_title(p.script->title) : std::string();
    auto script_words = base::split_white(script_title).size();
    // A script title that is too long is dropped, not cut. One of three words is used whole; one
    // of eight gives way to the first five words of the prompt's title. The result is empty only
    // when that title is empty as well.
    bool script_fits = script_words >= 1 && script_words <= fallback_topic_max_words;
    return first_words(script_fits ? script_title : title, fallback_topic_max_words);
}

// Without an extractor in the slots the year is simply unknown, and the pools are built without
// that hint.
std::optional<int> year_of(const AssetsStageSlots& slots, std::string_view text) {
    return slots.extract_year ? slots.extract_year(text) : std::nullopt;
}

// Builds the video pool and then matches it to the ideas, which are indexes into `scenes`. Each
// step that yields nothing ends in success with `footage` unchanged, so the ideas fall back to
// their own searches; the errors returned are cancellations. `ideas_with_matches` is written only
// after a successful match, so the caller must give it a starting value.
Status build_topic_pool(StageContext& ctx, FootageContext& footage, const AssetsStageSlots& slots,
                        const std::vector<std::size_t>& ideas, std::span<const StoryScene> scenes, std::string_view era,
                        const std::filesystem::path& ffmpeg, std::size_t& ideas_with_matches) {
    TopicPoolLimits limits;
    if (const auto& q = footage.settings.quality_profile) limits = {q->pool_searches, q->pool_videos, q->pool_shots};
    auto topic = pool_topic(ctx.production, scenes);
    if (topic.empty()) return {};
    // The era decides the year, and the topic is asked only when the era gives none.
    auto year = year_of(slots, era);
    if (!year) year = year_of(slots, topic);
    auto lower_topic = base::to_lower(topic);
    std::vector<std::string> queries;
    for (auto i : ideas) {
        const auto& q = scenes[i].search_queries;
        // Only an idea's first query is used, and not when it just repeats the topic: with the
        // topic "Apollo 11", the query "apollo 11" adds nothing.
        if (q.empty() || base::trim(q.front()).empty() || base::to_lower(q.front()) == lower_topic) continue;
        queries.push_back(q.front());
    }
    if (!slots.build_youtube_video_pool) {
        info(ctx, "YouTube pool: not available in this build yet \u2013 the ideas search on their own");
        return {};
    }
    auto started = std::chrono::steady_clock::now();
    auto log = footage.info_log();
    auto pool = slots.build_youtube_video_pool(topic, year, queries, limits, ffmpeg, ctx.job, log);
    // Must come before the test for an empty pool: a cancelled build that returns no candidates
    // would otherwise be logged as "nothing usable" and the stage would carry on.
    if (ctx.job.cancel_requested()) return fail(AppError::cancelled());
    if (pool.candidates.empty()) {
        info(ctx, fmt::format("YouTube pool: nothing usable for \"{}\" \u2013 the ideas search on their own", topic));
        return {};
    }
    // The matcher comes with the built pool and not from the slots, so it can only be tested once
    // the pool exists.
    if (!pool.match_topic_pool_to_scenes) {
        info(ctx, "YouTube pool: matching is not available in this build yet \u2013 the ideas search on their own");
        return {};
    }
    std::vector<PoolIdea> descriptions;
    for (auto i : ideas) {
        const auto& s = scenes[i];
        // A scene without a visual description is matched by its narration, so the matcher gets a
        // description wherever the scene has either text.
        descriptions.push_back({s.id, s.narration, base::trim(s.visual).empty() ? s.narration : s.visual});
    }
    auto context = fmt::format("{} \u2014 {}", base::first_scalars(ctx.production.prompt, context_prompt_chars), topic);
    auto matches = pool.match_topic_pool_to_scenes(descriptions, context, era, footage.settings, ctx.job, log);
    if (!matches) {
        if (matches.error().kind() == ErrorKind::Cancelled) return fail(matches.error());
        info(ctx, fmt::format("YouTube pool: matching failed ({})", matches.error().display()));
        return {};
    }
    std::size_t excerpts = 0;
    ideas_with_matches = 0;
    // An idea may be listed with no excerpts, so it counts only when its list is filled: lists of
    // 3, 0 and 2 excerpts give 5 excerpts for 2 ideas.
    for (const auto& [id, list] : *matches) {
        excerpts += list.size();
        if (!list.empty()) ++ideas_with_matches;
    }
    // Moved only after the counting above, which still needs the lists. Matches and candidates are
    // stored together, so no early return leaves one of them in `footage` without the other.
    footage.topic_pool_matches = std::move(*matches);
    footage.pool_candidates = std::move(pool.candidates);
    info(ctx, fmt::format("YouTube pool: {} candidate excerpt(s) for {} of {} footage ideas ({:.0f} s)", excerpts,
                          ideas_with_matches, ideas.size(),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
    return {};
}

}  // namespace

// One pass over the scenes decides which pools are worth building; the online videos come first,
// then the archive photos. An error from the first step returns at once and skips the archive
// pool.
Status prepare_footage_pools(StageContext& ctx, FootageContext& footage, const ScenePlan& plan, std::string_view era,
                             const std::filesystem::path& ffmpeg, std::size_t& ideas_with_matches) {
    const auto& scenes = stage_detail::scenes_of(ctx.production);
    auto slots = assets_stage_slots();
    bool free_search = false;
    bool archive_wanted = false;
    std::vector<std::size_t> ideas;
    // Scenes beyond the plan's search flags are ignored. The own-material flags are read at the
    // same index without a check of their own, so that list must reach at least as far as the last
    // scene marked for search.
    for (std::size_t i = 0; i < scenes.size() && i < plan.search.size(); ++i) {
        if (!searches_freely(plan, i)) continue;
        free_search = true;
        if (!has_visual_type(scenes[i])) continue;
        archive_wanted = true;
        // A portrait scene asks for the archive pool but is no footage idea. When portraits are
        // the only typed scenes, `ideas` stays empty and the topic search below runs instead of
        // the pool with its matching.
        if (scenes[i].cine->visual_type != "portrait") ideas.push_back(i);
    }
    auto mode = youtube_footage_mode();
    if (free_search && mode == "any") {
        if (!ideas.empty()) {
            TRY(build_topic_pool(ctx, footage, slots, ideas, scenes, era, ffmpeg, ideas_with_matches));
        } else if (auto words = pipeline::recurring_query_words(scenes); !words.empty()) {
            if (slots.search_youtube_topic_footage)
                footage.topic_candidates = slots.search_youtube_topic_footage(words, ctx.job, footage.info_log());
            else
                info(ctx,
                     "YouTube topic search: not available in this build yet \u2013 the scenes search on their own");
        }
    } else if (mode != "any") {
        info(ctx, fmt::format("YouTube footage: off (switch \"{}\" in Settings \u2192 Providers, no API key for "
                              "Creative Commons only, or cloud mode)",
                              mode));
    }
    // Does not depend on the YouTube mode: archive photos are still gathered when online videos
    // are switched off.
    if (archive_wanted) footage.archive_category_pool = build_archive_category_pool(ctx, scenes, era);
    return {};
}

std::vector<AssetCandidate> build_archive_category_pool(StageContext& ctx, std::span<const StoryScene> scenes,
                                                        std::string_view era) {
    // Serves only as a yes or no: the scan stops at the first typed scene whose source is
    // "archivePhoto" or "footage", and nothing else is read from it. The type test comes first
    // because it also ensures that `cine` is set before its source is read.
    const StoryScene* first = nullptr;
    for (const auto& s : scenes)
        if (has_visual_type(s) && (s.cine->source == "archivePhoto" || s.cine->source == "footage")) {
            first = &s;
            break;
        }
    if (!first) return {};
    auto slots = assets_stage_slots();
    if (!slots.search_commons_category_pool) {
        info(ctx, "Archive pool: not available in this build yet \u2013 the scenes search the archives on their own");
        return {};
    }
    const auto& p = ctx.production;
    std::vector<std::string> terms;
    auto add = [&](std::string_view term) {
        if (!base::trim(term).empty()) terms.emplace_back(base::trim(term));
    };
    // The order of the terms matters for the year below: the prompt is asked before the script's
    // title, and the shared query words come last.
    add(p.prompt);
    if (p.script) add(p.script->title);
    add(pipeline::recurring_query_words(scenes));
    auto year = year_of(slots, era);
    // Runs only while no year is known, so a year from the era wins and otherwise the first term
    // that yields one.
    for (std::size_t i = 0; !year && i < terms.size(); ++i) year = year_of(slots, terms[i]);
    return slots.search_commons_category_pool(terms, year, ctx.job);
}

}  // namespace qb::assets
