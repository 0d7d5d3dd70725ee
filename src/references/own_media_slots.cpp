// Lends the asset download the cutting of own videos and the platform's excerpts, and registers
// the previews' folder so that the picture editor may read the prepared stills.
#include "assets/download.hpp"
#include "assets/shots.hpp"
#include "production/store.hpp"
#include "references/own_media.hpp"

namespace qb::references {

void install_own_media() {
    // The asset download cuts own videos and fetches the platform's excerpts through these.
    assets::update_download_helpers([](assets::DownloadHelpers& helpers) {
        helpers.cut_own_video_segment = [](const AssetCandidate& candidate, const std::filesystem::path& cache,
                                           const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe) {
            return cut_own_video_segment(candidate, cache, ffmpeg, ffprobe);
        };
        helpers.download_youtube_segment =
            [](std::string_view link, double start_sec, double duration_sec, const std::filesystem::path& destination,
               const std::filesystem::path& ffmpeg, bool recheck_licence, std::uint32_t max_height) {
                return download_youtube_segment(link, start_sec, duration_sec, destination, ffmpeg, recheck_licence,
                                                max_height);
            };
    });
    assets::set_own_media_folder_source([]() -> std::optional<std::filesystem::path> {
        return own_folder(production::asset_cache_dir(references_data_dir()));
    });
}

}  // namespace qb::references
