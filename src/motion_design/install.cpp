// The motion step's slots filled from the motion design.
#include "motion_design/install.hpp"

#include "agents/agents.hpp"
#include "jobs/jobs.hpp"

#include "motion_design/bespoke_choice.hpp"
#include "motion_design/catalog.hpp"
#include "motion_design/component_rules.hpp"
#include "motion_design/content_mix_report.hpp"
#include "motion_design/motion_designer.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"

namespace qb::motion_design {

// Connects the pipeline to the motion design by writing one lambda into each slot it serves, so
// the pipeline calls this code without naming its functions. The lambdas adapt the arguments: they
// turn a profile into share targets, build an agent context, or wrap the caller's log as a
// callback that takes one line. All slots are written inside a single update_neighbours call.
void install_motion_design_step() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        // The storyboard's shot list and the motion step offer the components of the library
        // that ships beside the program; without it both fall back to basic graphics.
        n.load_motion_catalog = [] { return load_motion_catalog(); };
        // The scenes arrive as a mutable reference. The profile is reduced by share_targets, the
        // same function scene_lines_text uses when it plans the mix for the prompt.
        n.motion.report_content_mix = [](std::vector<production::StoryScene>& scenes,
                                         const profiles::VideoTypeProfile& profile, const pipeline::InfoLog& log) {
            report_content_mix(scenes, share_targets(profile), [&](const std::string& line) { log(line); });
        };
        n.motion.design_motion_graphics = [](const settings::AppSettings& profile,
                                             const production::Production& production, const styles::StylePreset& style,
                                             std::span<const json::Any> catalog,
                                             const jobs::JobContext& job) -> Result<pipeline::DesignPlan> {
            auto agent = agents::job_agent_context(job, profile);
            return design_motion_graphics(agent, production, style, catalog,
                                          [&job](const std::string& line) { jobs::append_job_log(job, "info", line); });
        };
        // No job is at hand here, unlike in the slot above: the agent context is built from the
        // stage's log and cancel check. The result goes into the caller's plan in place, so
        // nothing is returned.
        n.motion.design_motion_for_bare_scenes =
            [](const settings::AppSettings& profile, const production::Production& production,
               const styles::StylePreset& style, std::span<const json::Any> catalog, pipeline::DesignPlan& plan,
               const pipeline::InfoLog& log, const pipeline::CancelCheck& cancelled) {
                // The wrapper holds the log by reference and must not outlive this call.
                design_motion_for_bare_scenes(agents::stage_agent_context(profile, log, cancelled), production, style,
                                              catalog, plan, [&log](const std::string& line) { log(line); });
            };
        n.motion.component_layout_hint = [](std::string_view name) { return component_layout_hint(name); };
        n.motion.bespoke_cache_key = [](const production::ComponentSpec& component) {
            return graphic_cache_key(component);
        };
    });
}

}  // namespace qb::motion_design
