// The candidate pools the assets stage prepares once for all scenes: online videos about the
// topic with excerpts assigned to the footage ideas (or, without ideas, topic candidates), and
// the archive photos of the topic's encyclopedia categories. None of them can fail the stage;
// only a cancel seen while the online-video pool is built or matched ends it.
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "assets/asset_search.hpp"
#include "assets/assets.hpp"
#include "assets/assets_stage.hpp"
#include "assets/stage_internal.hpp"
#include "base/text.hpp"
#include "references/pool_matching.hpp"
#include "references/topic_pool.hpp"
#include "runner/runner.hpp"

namespace qb::runner {

namespace {

using assets::FootageContext;
using assets::ScenePlan;
using assets::stage_detail::has_visual_type;
using assets::stage_detail::info;
using pipeline::StageContext;
using production::StoryScene;

constexpr std::size_t title_topic_max_words = 6;
constexpr std::size_t fallback_topic_max_words = 5;
constexpr std::size_t context_prompt_chars = 200;
// The pool's limits when the quality profile gives none.
constexpr references::PoolLimits default_pool_limits{5, 4, 112};

// The scenes with a visual type that search on their own (not only the user's material).
bool searches_freely(const ScenePlan& plan, std::size_t i) { return plan.search[i] && !plan.own_material_only[i]; }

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
    if (words >= 1 && words <= title_topic_max_words) return title;
    auto shared = pipeline::recurring_query_words(scenes);
    if (!shared.empty()) return shared;
    auto script_title = p.script ? pipeline::short_title(p.script->title) : std::string();
    auto script_words = base::split_white(script_title).size();
    bool script_fits = script_words >= 1 && script_words <= fallback_topic_max_words;
    return first_words(script_fits ? script_title : title, fallback_topic_max_words);
}

Status build_topic_pool(StageContext& ctx, FootageContext& footage, references::TopicPoolService& service,
                        const std::vector<std::size_t>& ideas, std::span<const StoryScene> scenes, std::string_view era,
                        const std::filesystem::path& ffmpeg, std::size_t& ideas_with_matches) {
    auto limits = default_pool_limits;
    if (const auto& q = footage.settings.quality_profile) limits = {q->pool_searches, q->pool_videos, q->pool_shots};
    auto topic = pool_topic(ctx.production, scenes);
    if (topic.empty()) return {};
    auto year = assets::extract_year(era);
    if (!year) year = assets::extract_year(topic);
    auto lower_topic = base::to_lower(topic);
    std::vector<std::string> queries;
    for (auto i : ideas) {
        const auto& q = scenes[i].search_queries;
        if (q.empty() || base::trim(q.front()).empty() || base::to_lower(q.front()) == lower_topic) continue;
        queries.push_back(q.front());
    }
    auto started = std::chrono::steady_clock::now();
    auto log = footage.info_log();
    auto pool = service.build_youtube_video_pool(topic, year, queries, limits, ffmpeg, log);
    if (ctx.job.cancel_requested()) return fail(AppError::cancelled());
    auto candidates = references::pool_video_candidates(pool);
    if (candidates.empty()) {
        info(ctx, fmt::format("YouTube pool: nothing usable for \"{}\" \u2013 the ideas search on their own", topic));
        return {};
    }
    std::vector<references::FootageIdea> descriptions;
    for (auto i : ideas) {
        const auto& s = scenes[i];
        descriptions.push_back({s.id, s.narration, base::trim(s.visual).empty() ? s.narration : s.visual});
    }
    auto context = fmt::format("{} \u2014 {}", base::first_scalars(ctx.production.prompt, context_prompt_chars), topic);
    auto agent = agents::job_agent_context(ctx.job, footage.settings);
    auto matches = references::match_topic_pool_to_scenes(agent, context, era, descriptions, pool, log);
    if (!matches) {
        if (matches.error().kind() == ErrorKind::Cancelled) return fail(matches.error());
        info(ctx, fmt::format("YouTube pool: matching failed ({})", matches.error().display()));
        return {};
    }
    std::size_t excerpts = 0;
    ideas_with_matches = 0;
    for (const auto& [id, list] : *matches) {
        excerpts += list.size();
        if (!list.empty()) ++ideas_with_matches;
    }
    footage.topic_pool_matches = std::move(*matches);
    footage.pool_candidates = std::move(candidates);
    info(ctx, fmt::format("YouTube pool: {} candidate excerpt(s) for {} of {} footage ideas ({:.0f} s)", excerpts,
                          ideas_with_matches, ideas.size(),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
    return {};
}

}  // namespace

Status prepare_footage_pools(StageContext& ctx, FootageContext& footage, const ScenePlan& plan, std::string_view era,
                             const std::filesystem::path& ffmpeg, references::TopicPoolService& pool,
                             std::size_t& ideas_with_matches) {
    const auto& scenes = assets::stage_detail::scenes_of(ctx.production);
    bool free_search = false;
    bool archive_wanted = false;
    std::vector<std::size_t> ideas;
    for (std::size_t i = 0; i < scenes.size() && i < plan.search.size(); ++i) {
        if (!searches_freely(plan, i)) continue;
        free_search = true;
        if (!has_visual_type(scenes[i])) continue;
        archive_wanted = true;
        if (scenes[i].cine->visual_type != "portrait") ideas.push_back(i);
    }
    auto mode = assets::youtube_footage_mode();
    if (free_search && mode == "any") {
        if (!ideas.empty()) {
            TRY(build_topic_pool(ctx, footage, pool, ideas, scenes, era, ffmpeg, ideas_with_matches));
        } else if (auto words = pipeline::recurring_query_words(scenes); !words.empty()) {
            // The platform search reads the running job for its cancel check.
            jobs::CurrentJobScope scope(&ctx.job);
            footage.topic_candidates = assets::search_youtube_topic_footage(words, footage.info_log());
        }
    } else if (mode != "any") {
        info(ctx, fmt::format("YouTube footage: off (switch \"{}\" in Settings \u2192 Providers, no API key for "
                              "Creative Commons only, or cloud mode)",
                              mode));
    }
    if (archive_wanted) footage.archive_category_pool = assets::build_archive_category_pool(ctx, scenes, era);
    return {};
}

}  // namespace qb::runner
