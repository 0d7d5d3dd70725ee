// The style bible's services, the shot-list planner and the on-screen text proofreading in the
// pipeline's neighbour slots, where the storyboard step finds them: the step passes bibles on as
// JSON values, so each slot reads or writes the record. Film mode fills the assets stage's two
// passes over the stills.
#include <mutex>

#include <nlohmann/json.hpp>

#include "assets/assets_stage.hpp"
#include "cinematic/film_mode.hpp"
#include "styles/styles.hpp"

#include "cinematic/image_prompts.hpp"
#include "cinematic/proofreading.hpp"
#include "cinematic/shot_planner.hpp"
#include "cinematic/style_bible.hpp"
#include "cinematic/visual_plan.hpp"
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

// The context of an agent run by the storyboard step: the job's settings and log, and the cancel
// flag of the job whose worker thread runs the step.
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

std::vector<production::StoryScene>* storyboard_scenes(pipeline::StageContext& ctx) {
    return ctx.production.storyboard ? &ctx.production.storyboard->scenes : nullptr;
}

}  // namespace

void install_style_bible() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.load_style_bible = [](const std::filesystem::path& data_dir,
                                std::string_view id) -> std::optional<pipeline::StyleBibleValue> {
            auto bible = load_style_bible(data_dir, id);
            if (!bible) return std::nullopt;
            return value_of(*bible);
        };
        n.save_style_bible = [](const std::filesystem::path& data_dir, std::string_view id,
                                const pipeline::StyleBibleValue& value) -> Status {
            auto bible = parse_style_bible_value(value.get());
            if (!bible) return fail(AppError::json(bible.error().text()));
            return save_style_bible(data_dir, id, *bible);
        };
        n.create_style_bible = [](const settings::AppSettings& profile, const production::Production& production,
                                  const std::filesystem::path&, const pipeline::InfoLog& log) {
            return value_of(create_style_bible(step_agent(profile, log), production));
        };
        n.plan_shot_list = [](const settings::AppSettings& profile, std::string_view topic,
                              const production::ProductionSettings& context, const production::Script& script,
                              const styles::StylePreset& style, const pipeline::StyleBibleValue& bible,
                              std::span<const json::Any> components, const pipeline::InfoLog& log) {
            return plan_shot_list(step_agent(profile, log), topic, context, script, style, bible_of(bible), components);
        };
        n.plan_visuals = [](const settings::AppSettings& profile, const production::Production& production,
                            const production::Script& script, std::span<const json::Any> components,
                            const pipeline::InfoLog& log) -> Result<pipeline::VisualPlan> {
            auto plan = TRY(plan_visuals(step_agent(profile, log), production, script, components));
            return pipeline::VisualPlan{std::move(plan.scenes), value_of(plan.bible)};
        };
        n.proofread_graphic_texts = [](const settings::AppSettings& profile, production::Production& production,
                                       std::span<const json::Any> components, const pipeline::InfoLog& log) {
            proofread_graphic_texts(step_agent(profile, log), production, components);
        };
        n.grade_for_look = [](const pipeline::StyleBibleValue& value) {
            std::vector<std::pair<std::string, double>> pairs;
            for (const auto& [name, number] : grade_for_look(bible_of(value))) pairs.emplace_back(name, number);
            return pairs;
        };
    });
}

void install_film_mode() {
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
