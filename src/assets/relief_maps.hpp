// Real terrain behind the map components of motion graphics: a shaded-relief picture of the
// component's crop from NASA GIBS (one WMS request, else WMTS tiles stitched by ffmpeg) and, for
// places close together, a Sentinel-2 cloudless detail picture, both kept in the asset cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace qb::jobs {
struct JobContext;
}

namespace qb::assets {

// A map area in degrees.
struct MapCrop {
    double south = 0;
    double west = 0;
    double north = 0;
    double east = 0;
    bool operator==(const MapCrop&) const = default;
};

// A picture size in pixels.
struct MapPictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MapPictureSize&) const = default;
};

// The WMTS tiles of a crop: the level and the first and last column and row.
struct ReliefTileRange {
    int level = 0;
    std::int64_t first_column = 0;
    std::int64_t last_column = 0;
    std::int64_t first_row = 0;
    std::int64_t last_row = 0;
    std::int64_t columns() const { return last_column - first_column + 1; }
    std::int64_t rows() const { return last_row - first_row + 1; }
};

// Receives one finished log line.
using MapLog = std::function<void(std::string_view line)>;

// (lat, lon) of a place object with numeric "lat" and "lon"; none otherwise.
std::optional<std::pair<double, double>> read_map_place(const nlohmann::json& place);

// The minimum crop width in km of a map component type; none for "terrain3D" and for types that
// get no relief.
std::optional<double> map_min_crop_width_km(std::string_view type);
// Whether a component type gets a relief map.
bool is_relief_map_type(std::string_view type);

// The relief crop of a map type around its places; none when no place is in range.
std::optional<MapCrop> map_relief_crop(std::string_view type, const std::vector<std::pair<double, double>>& places);
// The relief crop of "terrain3D": a square of 1.3 radii around the places' mean.
MapCrop terrain_relief_crop(const std::vector<std::pair<double, double>>& places, double radius_km);
// The detail crop of a map type: 4:3 around the places within ±85°; none when none is left or
// they spread over more than 60 km.
std::optional<MapCrop> map_detail_crop(const std::vector<std::pair<double, double>>& places);

// The relief picture size of a crop at 0.0045° a pixel, each side within 256..3200.
MapPictureSize relief_picture_size(const MapCrop& crop);
// The tile level and range for a crop drawn at `size`: at most 48 tiles unless at level 0.
ReliefTileRange relief_tile_range(const MapCrop& crop, MapPictureSize size);
// ffmpeg's filter that joins the tiles and cuts the crop out at `size`.
std::string relief_stitch_filter(const MapCrop& crop, const ReliefTileRange& tiles, MapPictureSize size);
// The detail picture size of a crop at 100 pixels a km (640..1600 wide, 320..1600 high).
MapPictureSize detail_picture_size(const MapCrop& crop);

// The cache file names, each carrying a hash of what the picture depends on.
std::string relief_picture_name(const MapCrop& crop, MapPictureSize size);
std::string stitched_relief_name(const MapCrop& crop, MapPictureSize size, int level);
std::string relief_tile_folder_name(const MapCrop& crop, MapPictureSize size, int level);
std::string detail_picture_name(const MapCrop& crop, MapPictureSize size);

// The Sentinel-2 detail picture of a crop in the cache, fetched when it is not there yet.
Result<std::filesystem::path> fetch_sentinel_detail(const std::filesystem::path& data_dir, const MapCrop& crop);

// Gives a map component its relief picture (and detail) in `props`; true when `props` changed.
// Never fails: every failure is one line to `log`.
bool build_relief_map(const std::filesystem::path& data_dir, std::string_view type, nlohmann::json& props,
                      const MapLog& log);
// The same with the lines going to the job's log at level info.
bool build_relief_map(const std::filesystem::path& data_dir, std::string_view type, nlohmann::json& props,
                      const jobs::JobContext& job);

}  // namespace qb::assets
