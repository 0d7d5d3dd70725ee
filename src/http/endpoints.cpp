/*
 * Keeps the service table as a compile-time constant and offers it in two ways: as a read-only
 * view of the rows, and as a lookup that turns a key and a path into a full URL. Both read the
 * same unchanging array, so calls need no set-up, order or locking. A lookup goes through the rows
 * in order and ends in a newly built string or in an error that names the key.
 */
#include "http/endpoints.hpp"

#include <array>

#include <fmt/format.h>

namespace qb::http {

namespace {

// Add a row for every new outside service; keys are snake_case and never reused.
constexpr std::array table = {
    Endpoint{"wikimedia_commons_api", "https://commons.wikimedia.org/w/api.php", "Wikimedia Commons media search"},
    Endpoint{"wikimedia_upload", "https://upload.wikimedia.org", "Wikimedia media files and thumbnails"},
    Endpoint{"wikipedia_api_en", "https://en.wikipedia.org/w/api.php", "English Wikipedia pages"},
    Endpoint{"wikipedia_rest_en", "https://en.wikipedia.org/api/rest_v1", "English Wikipedia summaries"},
    Endpoint{"wikidata_api", "https://www.wikidata.org/w/api.php", "Wikidata entities"},
    Endpoint{"wikidata_sparql", "https://query.wikidata.org/sparql", "Wikidata queries"},
    Endpoint{"youtube_web", "https://www.youtube.com", "YouTube watch pages and terms"},
    Endpoint{"youtube_images", "https://i.ytimg.com", "YouTube video thumbnails"},
    Endpoint{"youtube_data_api", "https://www.googleapis.com/youtube/v3",
             "YouTube Data API v3 searches and video details"},
    Endpoint{"creative_commons_web", "https://creativecommons.org", "Creative Commons licence texts"},
    Endpoint{"fal_sync", "https://fal.run", "fal synchronous inference (pictures, background removal)"},
    Endpoint{"fal_queue", "https://queue.fal.run", "fal queued inference (image-to-video clips)"},
    Endpoint{"depth_model_hub", "https://huggingface.co", "Model hub (the depth model of 2.5-D plates)"},
    Endpoint{"openai_api", "https://api.openai.com", "OpenAI API (image generations)"},
    Endpoint{"openverse_api", "https://api.openverse.org", "Openverse openly licensed image and audio search"},
    Endpoint{"ccmixter", "https://ccmixter.org", "ccMixter music archive: queries, track pages and files"},
    Endpoint{"loc_web", "https://www.loc.gov", "Library of Congress photo search and legal notices"},
    Endpoint{"pexels_api", "https://api.pexels.com", "Pexels photo and video search"},
    Endpoint{"pexels_web", "https://www.pexels.com", "Pexels licence page"},
    Endpoint{"pixabay_api", "https://pixabay.com", "Pixabay photo and video search"},
    Endpoint{"pixabay_web", "https://pixabay.com", "Pixabay licence summary"},
    Endpoint{"nasa_images_api", "https://images-api.nasa.gov", "NASA image and video library search"},
    Endpoint{"nasa_images_assets", "https://images-assets.nasa.gov", "NASA image and video library files"},
    Endpoint{"nasa_images_web", "https://images.nasa.gov", "NASA image and video library details pages"},
    Endpoint{"nasa_web", "https://www.nasa.gov", "NASA web site (media usage guidelines)"},
    Endpoint{"internet_archive", "https://archive.org", "Internet Archive search, metadata and downloads"},
    Endpoint{"nasa_gibs_wms", "https://gibs.earthdata.nasa.gov", "NASA GIBS WMS (shaded-relief map pictures)"},
    Endpoint{"nasa_gibs_wmts", "https://gibs.earthdata.nasa.gov", "NASA GIBS WMTS (shaded-relief map tiles)"},
    Endpoint{"sentinel2_cloudless_wms", "https://tiles.maps.eox.at", "Sentinel-2 cloudless WMS (map detail pictures)"},
};

}  // namespace

// The span borrows the static array instead of copying it, so the span and the string views in its
// rows stay valid for the whole run.
std::span<const Endpoint> endpoints() { return table; }

// Joins the two texts as they are: no separator is added and nothing is percent-encoded, so query
// values must arrive encoded. For wikidata_sparql, whose base ends in "/sparql", the path
// "?query=x" gives a URL ending in "/sparql?query=x"; an empty path gives the base alone.
Result<std::string> endpoint_url(std::string_view key, std::string_view path) {
    // Keys must match exactly, case included, and the first match wins, so a duplicate further
    // down would never be reached. Base URLs may repeat, as for pixabay_api and pixabay_web.
    for (const auto& endpoint : table)
        if (endpoint.key == key) return std::string(endpoint.base_url) + std::string(path);
    return fail(AppError::not_found(fmt::format("No endpoint named {}", key)));
}

}  // namespace qb::http
