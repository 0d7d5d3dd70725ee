// Puts the archive operations into the assets stage's slots, so that the stage finds the year
// of the story and fetches the production's Commons category pool.
#include "assets/assets_stage.hpp"
#include "assets/commons.hpp"
#include "jobs/jobs.hpp"

namespace qb::assets {

void install_archive_slots() {
    update_assets_stage_slots([](AssetsStageSlots& slots) {
        slots.extract_year = [](std::string_view text) { return extract_year(text); };
        slots.search_commons_category_pool = [](const std::vector<std::string>& terms, std::optional<int> year,
                                                const jobs::JobContext& job) {
            return search_commons_category_pool(
                terms, year, [&job](std::string_view line) { jobs::append_job_log(job, "info", line); });
        };
    });
}

}  // namespace qb::assets
