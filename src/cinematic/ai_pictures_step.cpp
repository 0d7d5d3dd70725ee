// The assets stage's AI picture step: the visual language, the stills and portraits, and in film
// mode the graphic layers, the coherence pass that redraws stills which do not fit the film and
// the insert shots on up to three workers; the production is saved after each pass. And the
// stills the repair round and the fix job draw again for what the review found.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agents/agents.hpp"
#include "base/base.hpp"
#include "cinematic/ai_stills.hpp"
#include "cinematic/graphic_layers.hpp"
#include "cinematic/reviews.hpp"
#include "cinematic/style_bible.hpp"
#include "cloud/cloud.hpp"
#include "imagegen/reuse_rules.hpp"
#include "jobs/jobs.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/motion_history.hpp"
#include "motion_design/visual_language.hpp"
#include "pipeline/pipeline.hpp"
#include "state/app_state.hpp"

namespace qb::cinematic {

namespace {

void step_info(pipeline::StageContext& ctx, std::string_view line) { pipeline::job_info_logger(ctx.job)(line); }

// Turns an unreadable bible into an empty result plus a log line instead of an error. Both callers
// then carry on without a film plan and keep the "studio" language.
std::optional<StyleBible> film_style_bible(pipeline::StageContext& ctx, const settings::AppSettings& profile) {
    auto bible = parse_style_bible_value(ensure_style_bible(ctx, profile).get());
    if (!bible) {
        step_info(ctx, "Style bible: unreadable \u2013 the film passes are left out");
        return std::nullopt;
    }
    return std::move(*bible);
}

// The insert shots the shot list asks for, made on up to three workers and recorded at their
// own extra-asset positions.
void make_insert_shots(pipeline::StageContext& ctx, const imagegen::AiImagesContext& context, const StyleBible& bible) {
    auto& production = ctx.production;
    // The prompts are worked out before the switches are checked, and an empty list, pictures
    // turned off or no provider each end the pass with no log line and an untouched index.
    auto jobs = insert_shot_prompts(production, bible);
    if (jobs.empty() || !context.settings.ai_images || !imagegen::cloud_image_provider()) return;
    // Only the exact setting "medium" is passed on; every other value, "high" included, gives
    // "low" for insert shots.
    const auto quality = context.settings.ai_image_quality == "medium" ? "medium" : "low";
    const auto cache_dir = imagegen::imagegen_cache_dir(context.data_dir);
    // The counter hands each job index to exactly one worker. The flag is read between pictures,
    // so a raised flag lets requests already running finish and only keeps new ones from starting.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex results_mutex;
    std::vector<InsertShotResult> results;
    imagegen::run_picture_workers(jobs.size(), [&] {
        while (!stop.load()) {
            if (context.cancelled && context.cancelled()) return;
            auto k = next.fetch_add(1);
            if (k >= jobs.size()) return;
            const auto& job = jobs[k];
            imagegen::ImageRequest request{job.prompt, quality, context.settings.ai_image_model, 1080, 1920, false};
            auto made =
                imagegen::generate_image(imagegen::ImageProviderKind::cloud, "", request, cache_dir, context.log);
            if (!made) {
                context.log(fmt::format("Insert shot {}/{}: image failed \u2013 {}", job.scene_index + 1,
                                        job.insert_index + 1, imagegen::image_provider_error_text(made.error())));
                // An ordinary failure costs just this one shot. Errors that would hit the
                // following requests as well raise the flag, and all workers leave their loops.
                if (imagegen::stops_batch(made.error())) stop.store(true);
                continue;
            }
            // The lock covers only the append; the slow image request runs outside it, so the
            // workers do not wait for each other. Results therefore arrive in order of completion,
            // not in job order.
            std::lock_guard lock(results_mutex);
            results.push_back(InsertShotResult{job, std::move(*made)});
        }
    });

    // From here on the results are read without the lock, which relies on the worker call
    // returning only after its threads have ended. The index is loaded this late so that it is
    // held and changed by one thread.
    auto index = imagegen::load_image_index(context.data_dir, production.id);
    auto tally = record_insert_shots(
        production, index, imagegen::production_images_dir(context.data_dir, production.id), results, context.log);
    // Recording changes the index in memory only. It is written when at least one shot was
    // recorded, and a failed write is logged without ending the step.
    if (tally.new_images + tally.cached_images != 0)
        if (auto saved = imagegen::save_image_index(context.data_dir, production.id, index); !saved)
            context.log(fmt::format("Could not save the image index ({})", saved.error().display()));
    context.log(fmt::format("Insert shots: {} new, {} cached, estimate \u2248 ${:.3f}", tally.new_images,
                            tally.cached_images, tally.usd));
}

bool any_visual_type(const production::Production& production) {
    // Reads the storyboard without a check, so the caller must have made sure that there is one. A
    // single scene with a visual type is enough for a yes.
    const auto& scenes = production.storyboard->scenes;
    return std::any_of(scenes.begin(), scenes.end(),
                       [](const production::StoryScene& s) { return s.cine && !s.cine->visual_type.empty(); });
}

// The coherence pass: the flagged stills are redrawn from their corrected descriptions; a still
// that could not be redrawn keeps its old picture.
void redo_incoherent_stills(pipeline::StageContext& ctx, const imagegen::AiImagesContext& context,
                            const StyleBible& bible, std::string_view language) {
    auto& production = ctx.production;
    auto agent = agents::job_agent_context(ctx.job, context.settings);
    auto fixes =
        check_coherence(agent, production, context.ffmpeg, 3, [&context](std::string_view line) { context.log(line); });
    if (fixes.empty()) return;
    std::vector<std::pair<std::string, std::string>> findings;
    for (auto& fix : fixes) findings.emplace_back(fix.scene_id, fix.brief);
    // The still maker fills only scenes without a usable picture, so the flagged scenes must have
    // had their assets set aside before this callback runs. The plan is built anew inside it, from
    // the production as changed by then and with the notes of the flagged scenes.
    auto line =
        redraw_flagged_stills(production, findings, [&](production::Production& p, std::span<const PictureNote> notes) {
            auto again = plan_pictures_from_bible(p, bible, notes);
            return produce_ai_images(context, p, language, again);
        });
    step_info(ctx, line);
    pipeline::save_pipeline_production(ctx);
}

// Gathers what the picture code needs from the job, so that this code does not have to know the
// stage. The log and the cancel check are tied to the job, and the workers call both from their
// own threads.
imagegen::AiImagesContext stage_images_context(pipeline::StageContext& ctx, const settings::AppSettings& profile,
                                               const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& ffprobe) {
    imagegen::AiImagesContext context;
    context.data_dir = app_state_of(ctx.job).data_dir;
    context.ffmpeg = ffmpeg;
    context.ffprobe = ffprobe;
    context.settings = profile;
    context.log = pipeline::job_info_logger(ctx.job);
    context.cancelled = pipeline::job_cancel_requested(ctx.job);
    return context;
}

}  // namespace

imagegen::AiImagesSummary redraw_noted_stills(pipeline::StageContext& ctx, const settings::AppSettings& profile,
                                              std::span<const std::pair<std::string, std::string>> notes) {
    auto& state = app_state_of(ctx.job);
    auto ffmpeg = settings::ffmpeg_path(state);
    auto ffprobe = settings::ffprobe_path(state);
    // Without ffmpeg, ffprobe or a storyboard the answer is an empty summary, with no log line and
    // no change to the production.
    if (!ffmpeg || !ffprobe || !ctx.production.storyboard) return {};
    auto context = stage_images_context(ctx, profile, *ffmpeg, *ffprobe);
    std::optional<PicturePlan> film_plan;
    std::string language = "studio";
    // In "mixed" mode, and also when the bible cannot be read, the plan stays empty. The still
    // maker then chooses the scenes by itself within the limit, and the notes do not reach it.
    if (ctx.production.settings.visual_mode != "mixed") {
        if (auto bible = film_style_bible(ctx, profile)) {
            std::vector<PictureNote> picture_notes;
            for (const auto& [id, text] : notes) picture_notes.push_back(PictureNote{id, text});
            film_plan = plan_pictures_from_bible(ctx.production, *bible, std::span<const PictureNote>(picture_notes));
            language = bible->graphics_lang;
        }
    }
    // The production is changed in memory and not saved here; that is left to the caller.
    return produce_ai_images(context, ctx.production, language, film_plan);
}

std::vector<std::string> make_insert_shots_and_portraits(pipeline::StageContext& ctx) {
    auto& state = app_state_of(ctx.job);
    auto ffmpeg = settings::ffmpeg_path(state);
    auto ffprobe = settings::ffprobe_path(state);
    if (!ffmpeg || !ffprobe || !ctx.production.storyboard) return {};
    auto& production = ctx.production;
    const bool film = production.settings.visual_mode != "mixed";

    // The settings come from the run's quality profile, and the later passes read the copy kept in
    // the context, so all of them work with the same image model and quality.
    auto context = stage_images_context(ctx, pipeline::run_quality_profile(ctx), *ffmpeg, *ffprobe);

    std::optional<StyleBible> bible;
    std::optional<PicturePlan> film_plan;
    std::string language = "studio";
    if (film) {
        bible = film_style_bible(ctx, context.settings);
        if (bible) {
            film_plan = plan_pictures_from_bible(production, *bible, std::nullopt);
            language = bible->graphics_lang;
        }
    } else if (auto style = pipeline::load_production_style(ctx)) {
        // Outside film mode the visual language is picked with the motion history at hand; when no
        // style can be loaded, "studio" stays.
        auto history = motion_design::load_motion_history_in(state.data_dir);
        language = std::string(motion_design::choose_visual_language(production, style->id, history));
    }

    auto summary = produce_ai_images(context, production, language, film_plan);
    // Saved before the further passes start, so pictures already made stay attached to their
    // scenes if a later pass is interrupted.
    pipeline::save_pipeline_production(ctx);
    if (film_plan && bible) {
        // One check guards both the graphic layers and the coherence pass: as soon as any scene
        // carries a visual type, the two are skipped together.
        if (!any_visual_type(production)) {
            auto catalogue = motion_design::load_motion_catalog();
            std::vector<motion_design::CatalogComponent> components;
            // A catalogue that cannot be loaded leaves the component list empty, and the graphic
            // layers are still made with it.
            if (catalogue)
                components = std::move(*catalogue);
            else
                context.log(fmt::format("Motion catalogue: not available ({})", catalogue.error().display()));
            make_graphic_layers(context.data_dir, production, *bible, components,
                                context.settings.ai_image_quality == "medium" ? "medium" : "low", context.log,
                                context.cancelled);
            pipeline::save_pipeline_production(ctx);
            redo_incoherent_stills(ctx, context, *bible, language);
        }
        // Outside the check above, so insert shots are also attempted on a run that skips the
        // graphic layers and the coherence pass.
        make_insert_shots(ctx, context, *bible);
        pipeline::save_pipeline_production(ctx);
    }
    // The notes describe the first round of stills and portraits only. What the coherence pass and
    // the insert shots did is found in the job log.
    return imagegen::ai_picture_notes(summary);
}

}  // namespace qb::cinematic
