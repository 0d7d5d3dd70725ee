// The style bible's creation in the pipeline's neighbour slot, where the stages find it: they
// pass bibles on as JSON values.
#include <nlohmann/json.hpp>

#include "styles/styles.hpp"

#include "cinematic/image_prompts.hpp"
#include "cinematic/style_bible.hpp"
#include "jobs/jobs.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"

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

}  // namespace

void install_style_bible() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.create_style_bible = [](const settings::AppSettings& profile, const production::Production& production,
                                  const std::filesystem::path&, const pipeline::InfoLog& log) {
            return value_of(create_style_bible(step_agent(profile, log), production));
        };
    });
}

}  // namespace qb::cinematic
