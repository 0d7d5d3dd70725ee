// The style bible as the stages meet it, made once and kept: they pass bibles on as JSON values.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

}  // namespace qb::cinematic
