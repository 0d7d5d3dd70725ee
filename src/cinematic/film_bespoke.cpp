// The one-off animations of a film mode production, designed with the job's AI calls and drawn in
// the headless browser before they are placed.
#include <algorithm>
#include <system_error>

#include "agents/agents.hpp"
#include "cinematic/film_mode.hpp"
#include "cost/cost.hpp"
#include "imagegen/image_index.hpp"
#include "jobs/jobs.hpp"
#include "motion/html_overlay.hpp"
#include "motion_design/bespoke_loop.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"

namespace qb::cinematic {

// The loop renders the stills in a throwaway browser profile of the user's private work folder,
// removed again when it is done.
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

}  // namespace qb::cinematic
