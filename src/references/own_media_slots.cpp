// Hands the user's own media to the assets stage: the collection fills the stage's slot, and
// the previews' folder is registered so that the picture editor may read the prepared stills.
#include "assets/assets_stage.hpp"
#include "assets/shots.hpp"
#include "production/store.hpp"
#include "references/own_media.hpp"

namespace qb::references {

void install_own_media() {
    assets::update_assets_stage_slots([](assets::AssetsStageSlots& slots) {
        slots.collect_user_supplied_assets =
            [](const std::vector<std::string>& paths, const std::vector<std::string>& links, std::string_view language,
               const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
               const std::filesystem::path& asset_cache, const jobs::JobContext& job) {
                return collect_user_supplied_assets(paths, links, language, asset_cache, ffmpeg, ffprobe, job);
            };
    });
    assets::set_own_media_folder_source([]() -> std::optional<std::filesystem::path> {
        return own_folder(production::asset_cache_dir(references_data_dir()));
    });
}

}  // namespace qb::references
