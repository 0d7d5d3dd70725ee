// The body of the storyboard stage: the script becomes the scenes every later stage works on,
// by one of three routes (the classic writer, the visual planner, the film-mode shot list), and
// the production's style bible that film mode needs. The planners live in later subsystems and
// reach this step through the neighbour slots; a route whose planner is missing fails the
// stage rather than quietly taking another route.
#include "pipeline/pipeline.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "motion_design/catalog.hpp"
#include "pipeline/internal.hpp"
#include "production/store.hpp"
#include "profiles/profile.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::pipeline {

namespace {

using production::StoryScene;

// A bible that is no object, a missing key and a value that is no string all give an empty text,
// so the log lines and summaries can use the result unchecked.
std::string look_text(const StyleBibleValue& bible, const char* key) {
    const auto& value = bible.get();
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The present items of a summary, in order, joined with " · ".
std::string joined_items(const std::vector<std::optional<std::string>>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!item) continue;
        // The separator goes in only once something has been written, so absent items at the start
        // leave no stray separator.
        if (!out.empty()) out.append(summary_separator);
        out.append(*item);
    }
    return out;
}

// The counted item, present only when the count is above 0.
std::optional<std::string> some(std::size_t count, std::string_view singular, std::string_view plural) {
    if (count == 0) return std::nullopt;
    return counted_item(count, singular, plural);
}

template <class Test>
std::size_t count_scenes(const std::vector<StoryScene>& scenes, Test test) {
    return static_cast<std::size_t>(std::count_if(scenes.begin(), scenes.end(), test));
}

// Scenes without a cine part are never counted, whatever source is asked for.
std::size_t shots_of_source(const std::vector<StoryScene>& scenes, std::string_view source) {
    return count_scenes(scenes, [&](const StoryScene& s) { return s.cine && s.cine->source == source; });
}

std::size_t shots_of_visual_type(const std::vector<StoryScene>& scenes, std::string_view type) {
    return count_scenes(scenes, [&](const StoryScene& s) { return s.cine && s.cine->visual_type == type; });
}

// The motion catalogue, or an empty list when the library cannot be read or this build has none.
std::vector<json::Any> motion_components() {
    auto catalog = motion_design::load_motion_catalog();
    return catalog ? std::move(*catalog) : std::vector<json::Any>{};
}

// Writes only the grade values that the slot returns for this look: a value of the same name is
// replaced, the others in the overrides stay. Without the slot the grade is left untouched.
void write_grade(production::Production& p, const StyleBibleValue& bible) {
    auto grade_for = neighbours().grade_for_look;
    if (!grade_for) return;
    for (auto& [name, value] : grade_for(bible)) p.overrides.grade[name] = value;
}

// C1-C2: the classic writer and its summary.
Result<std::pair<std::vector<StoryScene>, std::string>> classic_route(StageContext& ctx,
                                                                      const settings::AppSettings& profile,
                                                                      const styles::StylePreset& style) {
    // The script is dereferenced without a check further down, so the caller must have made sure
    // that it exists; run_storyboard_step does.
    auto write = neighbours().write_storyboard;
    if (!write) return fail(not_available("The storyboard writer"));
    const auto& p = ctx.production;
    auto scenes = TRY(write(profile, p.prompt, video_type_context(p), *p.script, style, job_info_logger(ctx.job),
                            job_cancel_requested(ctx.job)));
    auto graphics = count_scenes(scenes, [](const StoryScene& s) { return s.graphic.has_value(); });
    // Built before the scenes are moved into the result, since it needs their count. Twelve
    // scenes, three of them with a graphic, read "12 scenes · 3 with graphics".
    auto summary =
        joined_items({counted_item(scenes.size(), "scene", "scenes"),
                      graphics > 0 ? std::optional(fmt::format("{} with graphics", graphics)) : std::nullopt});
    return std::pair{std::move(scenes), std::move(summary)};
}

// V1-V6: the visual planner with the look it designs.
Result<std::pair<std::vector<StoryScene>, std::string>> visual_plan_route(StageContext& ctx,
                                                                          const settings::AppSettings& profile) {
    auto slots = neighbours();
    if (!slots.plan_visuals) return fail(not_available("The visual planner"));
    auto components = motion_components();
    auto log = job_info_logger(ctx.job);
    auto& p = ctx.production;
    auto plan = TRY(slots.plan_visuals(profile, p, *p.script, components, log));

    auto& state = app_state_of(ctx.job);
    // A missing save slot is turned into a failed status, so it takes the same path as a failed
    // save: one log line, and the route goes on with the look it holds in memory.
    Status saved = slots.save_style_bible ? slots.save_style_bible(state.data_dir, p.id, plan.look)
                                          : Status(fail(not_available("Saving the look")));
    if (!saved) log(fmt::format("Could not save the look of the video ({})", saved.error().display()));
    write_grade(p, plan.look);
    // The ending of the look's method only picks the wording of the log line; it does not change
    // the plan.
    bool real = look_text(plan.look, "method").ends_with(":real");
    log(fmt::format("Look of the video: {} ({})", look_summary(plan.look),
                    real ? "real material first" : "illustrated"));

    // A reference into the plan, so the counts below must be done before plan.scenes is moved out
    // in the return.
    const auto& scenes = plan.scenes;
    // Counted by the graphic field and not by visual type, so a shot of real footage that also
    // carries a graphic counts under both items. The items can therefore add up to more than the
    // number of ideas.
    auto graphics = count_scenes(scenes, [](const StoryScene& s) { return s.cine && !s.cine->graphic.empty(); });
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
    // The planner is looked up first, so a missing one fails the stage before a style bible is
    // created and saved for nothing.
    auto plan_shots = neighbours().plan_shot_list;
    if (!plan_shots) return fail(not_available("The film-mode shot planner"));
    auto log = job_info_logger(ctx.job);
    auto bible = TRY(ensure_style_bible(ctx, profile));
    log(fmt::format("Film mode \u2013 style bible: {}", look_summary(bible)));
    // Filled through the caller's reference, because run_storyboard_step hands the same catalogue
    // to the proofreader after this route has returned.
    components = motion_components();
    const auto& p = ctx.production;
    auto scenes = TRY(plan_shots(profile, p.prompt, video_type_context(p), *p.script, style, bible, components, log));

    auto stills = shots_of_source(scenes, "aiImage");
    auto archive = shots_of_source(scenes, "archivePhoto");
    auto footage = shots_of_source(scenes, "footage");
    // Portraits are counted as graphics here, unlike in the visual plan's summary, which lists
    // them as an item of their own.
    auto graphics = shots_of_source(scenes, "graphic") + shots_of_source(scenes, "portrait");
    log(
        fmt::format("Film mode \u2013 plan: {} shots ({} stills, {} real archive photos, {} continuing, {} video, {} "
                    "graphics), style {}",
                    scenes.size(), stills, archive, shots_of_source(scenes, "samePlate"), footage, graphics,
                    look_text(bible, "medium")));
    // Shots with the source "samePlate" appear only in the log line above, so the items here can
    // add up to less than the number of shots.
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

// False covers two cases: "mixed" takes the classic writer, while the types "top_list" and
// "motivation" take film mode. A caller that needs to tell them apart must test for "mixed" first,
// as run_storyboard_step does.
bool needs_visual_plan(const production::Production& production) {
    if (production.settings.visual_mode == "mixed") return false;
    auto type = profiles::effective_video_type_id(production);
    return type != "top_list" && type != "motivation";
}

// The labels and separators are fixed, so a text missing from the bible leaves a gap after its
// label and the order stays the same.
std::string look_summary(const StyleBibleValue& bible) {
    return fmt::format("{} \u00b7 {} \u00b7 light {} \u00b7 {} {} \u00b7 grade {}", look_text(bible, "medium"),
                       look_text(bible, "palette"), look_text(bible, "light"), look_text(bible, "era"),
                       look_text(bible, "place"), look_text(bible, "grade"));
}

// Reuses the stored bible when there is one, so repeated runs keep the same look; otherwise
// creates one, saves it and writes its grade.
Result<StyleBibleValue> ensure_style_bible(StageContext& ctx, const settings::AppSettings& profile) {
    auto slots = neighbours();
    auto& state = app_state_of(ctx.job);
    auto& p = ctx.production;
    if (slots.load_style_bible) {
        // This early return skips write_grade, so the grade overrides already in the production
        // stay as they are. The create slot is needed only when nothing was loaded.
        if (auto stored = slots.load_style_bible(state.data_dir, p.id)) return std::move(*stored);
    }
    if (!slots.create_style_bible) return fail(not_available("The style bible"));
    auto log = job_info_logger(ctx.job);
    auto bible = slots.create_style_bible(profile, p, state.data_dir, log);
    Status saved = slots.save_style_bible ? slots.save_style_bible(state.data_dir, p.id, bible)
                                          : Status(fail(not_available("Saving the style bible")));
    // A failed save is only logged, and this run still uses the new bible. With nothing stored, a
    // later call goes through creation again.
    if (!saved) log(fmt::format("Could not save the style bible ({})", saved.error().display()));
    write_grade(p, bible);
    return bible;
}

Status run_storyboard_step(StageContext& ctx) {
    // Comes before the route is chosen, because needs_visual_plan reads the effective video type.
    resolve_video_type(ctx, false);
    auto profile = run_quality_profile(ctx);
    auto style = TRY(load_production_style(ctx));
    // All three routes dereference the script, so this check has to come before any of them is
    // called.
    if (!ctx.production.script) return fail(AppError::invalid("Script is missing."));

    std::pair<std::vector<StoryScene>, std::string> made;
    // Filled by the film route alone and read again only by the proofreading below, which runs for
    // that route alone.
    std::vector<json::Any> components;
    bool film_mode = false;
    // "mixed" has to be tested first: needs_visual_plan also returns false for it, and the last
    // branch would then send it to film mode.
    if (ctx.production.settings.visual_mode == "mixed") {
        made = TRY(classic_route(ctx, profile, style));
    } else if (needs_visual_plan(ctx.production)) {
        made = TRY(visual_plan_route(ctx, profile));
    } else {
        film_mode = true;
        made = TRY(film_route(ctx, profile, style, components));
    }

    auto& p = ctx.production;
    // Reached only when the route succeeded, as TRY returns earlier on an error, so a failed
    // planner does not replace the existing storyboard here. It must also come before the
    // proofreading, which is given the production and not the scenes.
    p.storyboard = production::Storyboard{std::move(made.first)};
    if (film_mode) {
        // A copy edit of the graphics' on-screen texts in the narration's language; without
        // the proofreader the texts stay as the planner wrote them.
        if (auto proofread = neighbours().proofread_graphic_texts)
            proofread(profile, p, components, job_info_logger(ctx.job));
    }
    // The assets and the stages after them were made from the earlier scenes. Marking them comes
    // before finish_stage, whose save then stores the new storyboard and the stale marks together.
    TRY(production::mark_stages_stale_from(p, "assets"));
    return finish_stage(ctx, "storyboard", made.second, false);
}

}  // namespace qb::pipeline
