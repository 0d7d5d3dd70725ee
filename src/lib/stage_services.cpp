// Film mode's picture filling sits in the motion design, above film mode; the assembly lends it
// here, so that no lower module reaches up.
#include "lib/stage_services.hpp"

#include "cinematic/film_mode.hpp"
#include "motion_design/picture_filling.hpp"
#include "production/production.hpp"

namespace qb {

void install_film_picture_filling() {
    cinematic::install_film_picture_filler([](const production::Production& production,
                                              std::vector<cinematic::FilmScenePlan>& entries,
                                              const cinematic::FilmLog& log) {
        std::vector<motion_design::MotionPlanEntry> plan;
        plan.reserve(entries.size());
        for (auto& entry : entries)
            plan.push_back(motion_design::MotionPlanEntry{std::move(entry.key), std::move(entry.components)});
        motion_design::fill_component_pictures(production, plan, [&log](const std::string& line) { log(line); });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].key = std::move(plan[i].key);
            entries[i].components = std::move(plan[i].components);
        }
    });
}

}  // namespace qb
