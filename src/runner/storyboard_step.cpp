// The body of the storyboard stage: the script becomes the scenes every later stage works on,
// by one of three routes (the classic writer, the visual planner, the film-mode shot list), each
// a direct call into the module whose agent plans it.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agents.hpp"
#include "agents/storyboard_writer.hpp"
#include "assets/registry.hpp"
#include "cinematic/image_prompts.hpp"
#include "cinematic/proofreading.hpp"
#include "cinematic/shot_planner.hpp"
#include "cinematic/style_bible.hpp"
#include "cinematic/visual_plan.hpp"
#include "motion_design/catalog.hpp"
#include "production/store.hpp"
#include "profiles/profile.hpp"
#include "runner/runner.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::runner {

namespace {

using pipeline::StageContext;
using pipeline::StyleBibleValue;
using production::StoryScene;

// Between the items of a summary: a space, a middle dot, a space.
constexpr std::string_view summary_separator = " \u00b7 ";

// A bible that is not an object, a missing key and a value that is not a string all give the empty
// text. The type is tested before get, which would throw on a number or null.
std::string look_text(const StyleBibleValue& bible, const char* key) {
    const auto& value = bible.get();
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The context of a planning agent: the run's profile, the job's log and its cancel flag.
agents::AgentContext step_agent(StageContext& ctx, const settings::AppSettings& profile) {
    return agents::stage_agent_context(profile, pipeline::job_info_logger(ctx.job),
                                       pipeline::job_cancel_requested(ctx.job));
}

// The present items of a summary, in order, joined with " · ".
std::string joined_items(const std::vector<std::optional<std::string>>& items) {
    // The separator is written only once the text has content, so an absent item leaves no gap:
    // "a", nothing, "b" gives "a · b". When no item is present the summary is empty.
    std::string out;
    for (const auto& item : items) {
        if (!item) continue;
        if (!out.empty()) out.append(summary_separator);
        out.append(*item);
    }
    return out;
}

// The counted item, present only when the count is above 0.
std::optional<std::string> some(std::size_t count, std::string_view singular, std::string_view plural) {
    // The empty optional is what makes joined_items leave the item out, so a summary never says "0
    // videos".
    if (count == 0) return std::nullopt;
    return pipeline::counted_item(count, singular, plural);
}

// count_if returns a signed difference; it is never negative, so the cast to the unsigned size
// keeps its value.
template <class Test>
std::size_t count_scenes(const std::vector<StoryScene>& scenes, Test test) {
    return static_cast<std::size_t>(std::count_if(scenes.begin(), scenes.end(), test));
}

// The match is exact, and cine is tested before it is dereferenced: a scene without it counts
// towards no source.
std::size_t shots_of_source(const std::vector<StoryScene>& scenes, std::string_view source) {
    return count_scenes(scenes, [&](const StoryScene& s) { return s.cine && s.cine->source == source; });
}

// Reads another field than shots_of_source: the visual plan's summary counts by visual_type, the
// film route's by source.
std::size_t shots_of_visual_type(const std::vector<StoryScene>& scenes, std::string_view type) {
    return count_scenes(scenes, [&](const StoryScene& s) { return s.cine && s.cine->visual_type == type; });
}

// The motion catalogue, or an empty list when the library cannot be read.
std::vector<json::Any> motion_components() {
    // The error is dropped without a log line, and the planners then work with an empty list
    // instead of the stage failing.
    auto catalog = motion_design::load_motion_catalog();
    return catalog ? std::move(*catalog) : std::vector<json::Any>{};
}

// C1-C2: the classic writer and its summary.
Result<std::pair<std::vector<StoryScene>, std::string>> classic_route(StageContext& ctx,
                                                                      const settings::AppSettings& profile,
                                                                      const styles::StylePreset& style) {
    // Like the other routes, this one dereferences the script without a test; run_storyboard_step
    // has refused a production without one before it picks a route.
    const auto& p = ctx.production;
    auto context = profiles::effective_settings(p);
    // The writer names the footage sources of this build, so that its search queries suit them.
    auto scenes = TRY(agents::write_storyboard(step_agent(ctx, profile), p.prompt, context, *p.script, style,
                                               assets::prompt_hint(assets::registry(), "/")));
    // Counts the scene's own graphic, whereas visual_plan_route looks at the graphic inside cine.
    auto graphics = count_scenes(scenes, [](const StoryScene& s) { return s.graphic.has_value(); });
    // The scene count skips some(), so it is named even at 0; with graphics on 2 scenes the second
    // item reads "2 with graphics", with none it is left out.
    auto summary =
        joined_items({pipeline::counted_item(scenes.size(), "scene", "scenes"),
                      graphics > 0 ? std::optional(fmt::format("{} with graphics", graphics)) : std::nullopt});
    return std::pair{std::move(scenes), std::move(summary)};
}

// V1-V6: the visual planner with the look it designs.
Result<std::pair<std::vector<StoryScene>, std::string>> visual_plan_route(StageContext& ctx,
                                                                          const settings::AppSettings& profile) {
    auto components = motion_components();
    auto log = pipeline::job_info_logger(ctx.job);
    auto& p = ctx.production;
    auto plan = TRY(cinematic::plan_visuals(step_agent(ctx, profile), p, *p.script, components));

    auto& state = app_state_of(ctx.job);
    // A failed save is only logged: the plan in memory is complete, so the stage goes on with it.
    auto saved = cinematic::save_style_bible(state.data_dir, p.id, plan.bible);
    if (!saved) log(fmt::format("Could not save the look of the video ({})", saved.error().display()));
    // Only the names that grade_for_look returns are overwritten; other entries of the grade
    // overrides stay as they were.
    for (const auto& [name, value] : cinematic::grade_for_look(plan.bible))
        p.overrides.grade[std::string(name)] = value;
    // This JSON form serves only the log line below. A bible that cannot be written becomes an
    // empty object, so the summary still gets an object to read.
    StyleBibleValue look(json::write_value(plan.bible).value_or(nlohmann::json::object()));
    // The suffix of the method decides the wording of the log line and nothing else here: "x:real"
    // logs "real material first", plain "x" logs "illustrated".
    bool real = plan.bible.method.ends_with(":real");
    log(fmt::format("Look of the video: {} ({})", pipeline::look_summary(look),
                    real ? "real material first" : "illustrated"));

    // A reference into the plan, whose scenes are moved out at the return, so every count has to
    // be taken before that.
    const auto& scenes = plan.scenes;
    auto graphics = count_scenes(scenes, [](const StoryScene& s) { return s.cine && !s.cine->graphic.empty(); });
    // The items need not add up to the number of ideas: a portrait whose cine has a graphic counts
    // under both, and a scene of a type not listed here counts only in the total.
    auto summary = joined_items({
        some(scenes.size(), "idea", "ideas"),
        some(shots_of_visual_type(scenes, "real_footage"), "real footage", "real footage"),
        some(shots_of_visual_type(scenes, "archive_photo"), "archive photo", "archive photos"),
        some(shots_of_visual_type(scenes, "portrait"), "portrait", "portraits"),
        some(graphics, "graphic", "graphics"),
        some(shots_of_visual_type(scenes, "ai_image"), "illustration", "illustrations"),
    });
    return std::pair{std::move(plan.scenes), std::move(summary)};
}

// F1-F6: the shot list on the production's style bible.
Result<std::pair<std::vector<StoryScene>, std::string>> film_route(StageContext& ctx,
                                                                   const settings::AppSettings& profile,
                                                                   const styles::StylePreset& style,
                                                                   std::vector<json::Any>& components) {
    auto log = pipeline::job_info_logger(ctx.job);
    // The bible has to exist before the planning call, which takes it as an argument.
    auto bible = cinematic::ensure_style_bible(ctx, profile);
    log(fmt::format("Film mode \u2013 style bible: {}", pipeline::look_summary(bible)));
    // Filled through the caller's reference, because run_storyboard_step hands the same list to
    // the proofreading after this route returns.
    components = motion_components();
    const auto& p = ctx.production;
    auto scenes =
        TRY(cinematic::plan_shot_list(step_agent(ctx, profile), p.prompt, profiles::effective_settings(p), *p.script,
                                      style, production::style_bible_or_grade(bible.get()), components));

    auto stills = shots_of_source(scenes, "aiImage");
    auto archive = shots_of_source(scenes, "archivePhoto");
    auto footage = shots_of_source(scenes, "footage");
    // Two sources share one figure: 3 graphic and 2 portrait shots are reported as 5 graphics.
    auto graphics = shots_of_source(scenes, "graphic") + shots_of_source(scenes, "portrait");
    log(
        fmt::format("Film mode \u2013 plan: {} shots ({} stills, {} real archive photos, {} continuing, {} video, {} "
                    "graphics), style {}",
                    scenes.size(), stills, archive, shots_of_source(scenes, "samePlate"), footage, graphics,
                    look_text(bible, "medium")));
    // Continuing shots (samePlate) appear in the log line but not here, so of 10 shots with 4
    // continuing the items after the total cover at most 6.
    auto summary = joined_items({
        some(scenes.size(), "shot", "shots"),
        some(stills, "film still", "film stills"),
        some(archive, "archive photo", "archive photos"),
        some(footage, "video", "videos"),
        some(graphics, "graphic", "graphics"),
    });
    return std::pair{std::move(scenes), std::move(summary)};
}

}  // namespace

// Each route returns its scenes with their summary, and the storyboard is assigned only after the
// route has succeeded; an error from it returns before that.
Status run_storyboard_step(StageContext& ctx) {
    pipeline::resolve_video_type(ctx, false);
    auto profile = pipeline::run_quality_profile(ctx);
    auto style = TRY(load_style_with_lessons(ctx));
    if (!ctx.production.script) return fail(AppError::invalid("Script is missing."));

    std::pair<std::vector<StoryScene>, std::string> made;
    // Stays empty unless film_route fills it; only film mode reads it afterwards.
    std::vector<json::Any> components;
    bool film_mode = false;
    // Tested first, so "mixed" takes the classic route even where needs_visual_plan would hold;
    // film mode is what remains when neither applies.
    if (ctx.production.settings.visual_mode == "mixed") {
        made = TRY(classic_route(ctx, profile, style));
    } else if (pipeline::needs_visual_plan(ctx.production)) {
        made = TRY(visual_plan_route(ctx, profile));
    } else {
        film_mode = true;
        made = TRY(film_route(ctx, profile, style, components));
    }

    auto& p = ctx.production;
    // Only the scenes are moved out of the pair; the summary in its second half is still needed
    // for finish_stage.
    p.storyboard = production::Storyboard{std::move(made.first)};
    // Runs after the assignment because it is given the production, which must already hold the
    // new scenes.
    if (film_mode) {
        // A copy edit of the graphics' on-screen texts in the narration's language.
        cinematic::proofread_graphic_texts(step_agent(ctx, profile), p, components);
    }
    // The stages from assets to review were made from the earlier scenes. If the marking fails,
    // the step returns before finish_stage.
    TRY(production::mark_stages_stale_from(p, "assets"));
    return pipeline::finish_stage(ctx, "storyboard", made.second, false);
}

}  // namespace qb::runner
