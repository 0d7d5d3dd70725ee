// The motion step's slots filled from the motion design.
#include "motion_design/install.hpp"

#include "motion_design/component_rules.hpp"
#include "motion_design/content_mix_report.hpp"
#include "pipeline/pipeline.hpp"
#include "production/production.hpp"
#include "profiles/profile.hpp"

namespace qb::motion_design {

void install_motion_design_step() {
    pipeline::update_neighbours([](pipeline::Neighbours& n) {
        n.motion.report_content_mix = [](std::vector<production::StoryScene>& scenes,
                                         const profiles::VideoTypeProfile& profile, const pipeline::InfoLog& log) {
            report_content_mix(scenes, share_targets(profile), [&](const std::string& line) { log(line); });
        };
        n.motion.component_layout_hint = [](std::string_view name) { return component_layout_hint(name); };
    });
}

}  // namespace qb::motion_design
