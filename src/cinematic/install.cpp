// The style bible's services in the pipeline's neighbour slots, where the stages find them: they
// pass bibles on as JSON values, so each slot reads or writes the record. Film mode fills the edit stage's motion
// slots and the assets stage's two passes over the stills.
#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "assets/assets_stage.hpp"
#include "cinematic/film_mode.hpp"
#include "cost/cost.hpp"
#include "imagegen/image_index.hpp"
#include "motion/html_overlay.hpp"
#include "motion_design/bespoke_loop.hpp"
#include "state/app_state.hpp"
#include "styles/styles.hpp"

#include "cinematic/image_prompts.hpp"
#include "cinematic/style_bible.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"

namespace qb::cinematic {

namespace {

// The record of a bible value; of a value that does not read as one, only its grade word.
StyleBible bible_of(const pipeline::StyleBibleValue& value) {
    if (auto bible = parse_style_bible_value(value.get())) return std::move(*bible);
    StyleBible grade_only;
    if (auto grade = agents::text_member(value.get(), "grade")) grade_only.grade = std::string(*grade);
    return grade_only;
}

// The context of an agent run for a stage: the job's settings and log, and the cancel flag of the
// job whose worker thread runs the stage.
agents::AgentContext step_agent(const settings::AppSettings& profile, const pipeline::InfoLog& log) {
    agents::AgentContext agent;
    agent.settings = profile;
    agent.log = log;
    if (const auto* job = jobs::current_job()) agent.cancel_requested = [job] { return job->cancel_requested(); };
    return agent;
}

pipeline::StyleBibleValue value_of(const StyleBible& bible) {
    return json::write_value(bible).value_or(nlohmann::json::object());
}

// The scaled format profile travels through the edit stage as the visual profile's value: the
// type's id and the four numbers film mode reads.
pipeline::VisualProfile visual_profile_of(const profiles::VideoTypeDirection& format) {
    pipeline::VisualProfile visual;
    visual.value = nlohmann::json{{"id", format.id},
                                  {"maxHoldSec", format.max_picture_sec},
                                  {"minShotSec", format.min_speech_sec},
                                  {"motionStrength", format.camera_intensity},
                                  {"calloutShare", format.callout_share}};
    return visual;
}

// The format of a visual profile; an empty one gives the production's type unscaled.
profiles::VideoTypeDirection format_of(const pipeline::VisualProfile& visual,
                                       const production::Production& production) {
    const auto& value = visual.value.get();
    auto text = value.is_object() ? agents::text_member(value, "id") : std::nullopt;
    auto format = profiles::lookup_video_type_profile(text ? *text : profiles::effective_video_type_id(production));
    auto number = [&](const char* key, double& out) {
        if (!value.is_object()) return;
        auto it = value.find(key);
        if (it != value.end() && it->is_number()) out = it->get<double>();
    };
    number("maxHoldSec", format.max_picture_sec);
    number("minShotSec", format.min_speech_sec);
    number("motionStrength", format.camera_intensity);
    number("calloutShare", format.callout_share);
    return format;
}

// The one-off animations of a film: the loop designs them with the job's AI calls, renders their
// stills in a throwaway browser profile of the user's private work folder, and places them.
void design_film_bespoke(const settings::AppSettings& profile, const production::Production& production,
                         const pipeline::StyleBibleValue& bible, double share, pipeline::DesignPlan& plan,
                         const std::filesystem::path& production_dir, const jobs::JobContext& job) {
    auto folder = motion_design::make_bespoke_profile_dir();
    if (!folder) {
        jobs::append_job_log(job, "info",
                             "Bespoke motion: no private browser profile (" + folder.error().message() +
                                 ") – the scenes keep their graphics");
        return;
    }
    auto images = imagegen::list_production_ai_images(app_state_of(job).data_dir, production.id);
    motion_design::BespokeLoopContext context;
    context.round.agent = agents::job_agent_context(job, profile);
    context.round.render_stills = motion::render_bespoke_stills;
    context.round.profile = *folder;
    context.limit = cost::bespoke_limit(profile);
    context.language = language_code_of(production.settings.language);
    context.video_type = std::string(profiles::effective_video_type_id(production));
    context.ai_still = [images = std::move(images)](std::string_view scene_id) -> std::optional<std::filesystem::path> {
        for (const auto& image : images)
            if (image.kind == "aiImage" &&
                std::find(image.scene_ids.begin(), image.scene_ids.end(), scene_id) != image.scene_ids.end() &&
                imagegen::is_plain_file(image.path))
                return std::filesystem::path(image.path);
        return std::nullopt;
    };
    motion_design::design_bespoke_animations(production, bible.get(), share, plan, production_dir, context);
    std::error_code ec;
    std::filesystem::remove_all(*folder, ec);
}

std::vector<production::StoryScene>* storyboard_scenes(pipeline::StageContext& ctx) {
    return ctx.production.storyboard ? &ctx.production.storyboard->scenes : nullptr;
}

}  // namespace

void install_style_bible() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.create_style_bible = [](const settings::AppSettings& profile, const production::Production& production,
                                  const std::filesystem::path&, const pipeline::InfoLog& log) {
            return value_of(create_style_bible(step_agent(profile, log), production));
        };
    });
}

void install_film_mode() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.motion.scaled_visual_profile = [](const production::Production& production,
                                            const styles::StylePreset& style) {
            return visual_profile_of(
                styles::styled_direction_profile(profiles::effective_video_type_id(production), style));
        };
        n.motion.cine_shot_cache_key = [](const pipeline::StyleBibleValue& bible, const pipeline::VisualProfile& visual,
                                          const production::Production& production) {
            return film_mode_cache_key(bible_of(bible), format_of(visual, production), production);
        };
        n.motion.plan_film_mode = [](const production::Production& production, const pipeline::StyleBibleValue& bible,
                                     const pipeline::VisualProfile& visual, std::span<const json::Any> catalog,
                                     const jobs::JobContext& job, const pipeline::InfoLog& log) {
            FilmModeServices services;
            services.ai_images = imagegen::list_production_ai_images(app_state_of(job).data_dir, production.id);
            services.fill_component_pictures = film_picture_filler();
            pipeline::DesignPlan plan;
            for (auto& entry :
                 plan_film_mode(production, bible_of(bible), format_of(visual, production), catalog, log, services))
                plan.push_back(pipeline::DesignEntry{std::move(entry.key), std::move(entry.components)});
            return plan;
        };
        n.motion.bespoke_limit = [](const settings::AppSettings& profile) { return cost::bespoke_limit(profile); };
        n.motion.design_bespoke_animations = design_film_bespoke;
    });
    assets::update_assets_stage_slots([](assets::AssetsStageSlots& slots) {
        slots.reuse_previous_stills = [](pipeline::StageContext& ctx) -> std::size_t {
            auto* scenes = storyboard_scenes(ctx);
            return scenes ? fill_same_plate_pictures(*scenes) : 0;
        };
        slots.remove_repeated_pictures = [](pipeline::StageContext& ctx, const pipeline::InfoLog& warn) -> std::size_t {
            auto* scenes = storyboard_scenes(ctx);
            return scenes ? remove_repeated_pictures(*scenes, warn) : 0;
        };
    });
}

namespace {

std::mutex& film_picture_filler_lock() {
    static std::mutex lock;
    return lock;
}
FilmPictureFiller& film_picture_filler_slot() {
    static FilmPictureFiller filler;
    return filler;
}

}  // namespace

void install_film_picture_filler(FilmPictureFiller filler) {
    std::lock_guard guard(film_picture_filler_lock());
    film_picture_filler_slot() = std::move(filler);
}

FilmPictureFiller film_picture_filler() {
    std::lock_guard guard(film_picture_filler_lock());
    return film_picture_filler_slot();
}

}  // namespace qb::cinematic
