// The finished-video review and the repair planner sit above the pipeline; the assembly lends
// them to its stage bodies here, so that no lower module reaches up.
#include "lib/stage_services.hpp"

#include "agents/agents.hpp"
#include "cinematic/reviews.hpp"
#include "edit/fix.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "runner/runner.hpp"

namespace qb {

void install_fix_pass() {
    runner::install_fix_planner();

    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.review_finished_video = [](const settings::AppSettings& profile, const production::Production& production,
                                     const std::filesystem::path& video, const std::filesystem::path& ffmpeg,
                                     const jobs::JobContext& job, const pipeline::InfoLog& log) {
            auto agent = agents::job_agent_context(job, profile);
            return cinematic::review_finished_video(agent, production, video, ffmpeg,
                                                    [&log](std::string_view line) { log(line); });
        };
        n.build_picture_prompt = [](const settings::AppSettings& profile, const std::filesystem::path& ffmpeg,
                                    std::string_view description, std::string_view complaint,
                                    const std::filesystem::path& old_picture, const jobs::JobContext& job) {
            return edit::build_picture_prompt(agents::job_agent_context(job, profile), ffmpeg, description, complaint,
                                              old_picture);
        };
        n.judge_replacement_picture = [](const settings::AppSettings& profile, const std::filesystem::path& ffmpeg,
                                         const std::filesystem::path& a, const std::filesystem::path& b,
                                         std::string_view, std::string_view complaint,
                                         const jobs::JobContext& job) -> std::optional<pipeline::PictureJudgement> {
            auto verdict =
                edit::judge_replacement_picture(agents::job_agent_context(job, profile), ffmpeg, a, b, complaint);
            if (!verdict) return std::nullopt;
            return pipeline::PictureJudgement{verdict->accepted, std::move(verdict->why)};
        };
    });
}

}  // namespace qb
