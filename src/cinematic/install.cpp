// The style bible as the stages meet it, made once and kept: they pass bibles on as JSON values.
// Film mode fills the assets stage's two passes over the stills.
#include <mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "assets/assets_stage.hpp"
#include "cinematic/film_mode.hpp"
#include "styles/styles.hpp"

#include "cinematic/image_prompts.hpp"
#include "cinematic/style_bible.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "state/app_state.hpp"

namespace qb::cinematic {

namespace {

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

std::vector<production::StoryScene>* storyboard_scenes(pipeline::StageContext& ctx) {
    return ctx.production.storyboard ? &ctx.production.storyboard->scenes : nullptr;
}

}  // namespace

json::Any ensure_style_bible(pipeline::StageContext& ctx, const settings::AppSettings& profile) {
    auto& state = app_state_of(ctx.job);
    auto& p = ctx.production;
    if (auto stored = pipeline::load_style_bible_value(state.data_dir, p.id)) return std::move(*stored);
    auto log = pipeline::job_info_logger(ctx.job);
    auto bible = create_style_bible(step_agent(profile, log), p);
    // A bible that could not be stored still serves this run; the next run makes one again.
    if (auto saved = save_style_bible(state.data_dir, p.id, bible); !saved)
        log(fmt::format("Could not save the style bible ({})", saved.error().display()));
    for (const auto& [name, value] : production::grade_for_look(bible)) p.overrides.grade[std::string(name)] = value;
    return value_of(bible);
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
