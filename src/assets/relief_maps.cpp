// Relief and satellite maps of the map components: crop math, the cache, the NASA GIBS WMS
// request with its WMTS tile fallback stitched by ffmpeg, and the Sentinel-2 detail.
#include "assets/relief_maps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base.hpp"
#include "base/text.hpp"
#include "ffmpeg/tool_location.hpp"
#include "http/endpoints.hpp"
#include "http/http.hpp"
#include "jobs/jobs.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

namespace qb::assets {

namespace {

namespace fs = std::filesystem;

// Kilometres per degree of latitude. A degree of longitude is shorter by cos_factor, so each
// east-west conversion multiplies by both.
constexpr double km_per_degree = 111.2;
// Floor for the cosine, reached at about 78.5 degrees of latitude. Widths are divided by the
// cosine, so without a floor a crop near a pole would grow without bound.
constexpr double min_cos_factor = 0.2;
// 0.0045 degrees times 111.2 km is about 0.5 km, so a relief pixel covers roughly 500 m until the
// side limits below take over.
constexpr double relief_degrees_per_pixel = 0.0045;
constexpr std::uint32_t relief_min_side = 256;
// Reached at a span of 14.4 degrees (3200 x 0.0045). Larger crops keep this side and get coarser
// pixels instead.
constexpr std::uint32_t relief_max_side = 3200;
constexpr std::string_view relief_layer = "BlueMarble_ShadedRelief_Bathymetry";
constexpr std::string_view relief_source = "Relief map (NASA GIBS)";
constexpr std::string_view tiles_source = "Map tiles (NASA GIBS)";
constexpr std::string_view detail_source = "Map detail (Sentinel-2)";
constexpr std::uintmax_t min_picture_bytes = 4096;
// Upper limit of tiles for one stitched map. relief_tile_range drops to a coarser level until the
// range fits.
constexpr std::int64_t max_tiles = 48;
// Must agree with the level geometry: 512 pixels at 0.5625 degrees per pixel give the 288 degree
// tile of level 0.
constexpr int tile_pixels = 512;
// Limit for the places' spread in map_detail_crop and for the crop width of a terrain map. Beyond
// it no detail picture is requested.
constexpr double detail_max_spread_km = 60;

struct MapType {
    std::string_view type;
    // Empty for a type whose crop comes from a radius around the places and not from a minimum
    // frame width.
    std::optional<double> min_crop_width_km;
};
constexpr std::array<MapType, 6> map_types = {{
    {"coreMap", 900},
    {"storyMap", 900},
    {"mapRoute", 900},
    {"mapFlight", 900},
    {"globeFlight3D", 1400},
    {"terrain3D", std::nullopt},
}};

using Places = std::vector<std::pair<double, double>>;

// At 60 degrees this gives 0.5. At 85 degrees the cosine is about 0.087, so the floor of 0.2 is
// returned.
double cos_factor(double latitude) { return std::max(std::cos(latitude * std::numbers::pi / 180.0), min_cos_factor); }

double middle_latitude(const MapCrop& crop) { return (crop.south + crop.north) / 2; }

// Needs at least one place, because the box starts from the first one. Both callers return early
// on an empty list.
MapCrop bounding_box(const Places& places) {
    MapCrop box{places.front().first, places.front().second, places.front().first, places.front().second};
    for (const auto& [lat, lon] : places) {
        box.south = std::min(box.south, lat);
        box.north = std::max(box.north, lat);
        box.west = std::min(box.west, lon);
        box.east = std::max(box.east, lon);
    }
    return box;
}

// Non-finite values take the low bound, and clamping comes before the cast, because converting NaN
// or an out-of-range double to an integer is undefined behaviour.
std::uint32_t clamp_side(double value, std::uint32_t low, std::uint32_t high) {
    if (!std::isfinite(value)) return low;
    return static_cast<std::uint32_t>(std::clamp(std::round(value), double(low), double(high)));
}

std::string hash_prefix(std::string_view key, std::size_t chars) { return base::sha256_hex(key).substr(0, chars); }

// Fixed decimals make the key stable: crops that differ only beyond the last decimal share one
// cache file. Four decimals are about 11 m of latitude, five about 1 m.
std::string crop_key_text(const MapCrop& crop, int decimals) {
    return fmt::format("{:.{}f}|{:.{}f}|{:.{}f}|{:.{}f}", crop.south, decimals, crop.west, decimals, crop.north,
                       decimals, crop.east, decimals);
}

std::string size_text(MapPictureSize size) { return fmt::format("{}x{}", size.width, size.height); }

// A cached picture counts when it is a regular file (no folder, no link) of more than 4096 bytes.
bool is_cached_picture(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    auto size = fs::file_size(path, ec);
    return !ec && size > min_picture_bytes;
}

// Has no size floor, unlike is_cached_picture. It checks the image a component already names and
// the part file FFmpeg wrote. symlink_status does not follow links, so a link does not count.
bool is_existing_regular_file(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}

fs::path relief_cache_dir(const fs::path& data_dir) { return data_dir / "asset-cache" / "relief"; }

Status ensure_cache_dir(const fs::path& dir) {
    std::error_code ec;
    // create_directories returns false for a folder that already exists, so only the error code
    // tells success from failure.
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The casts matter where char is signed: 0xFF would be read as -1 and never equal the constant.
bool starts_with_jpeg_magic(std::string_view body) {
    return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF &&
           static_cast<unsigned char>(body[1]) == 0xD8;
}

// One GET of a picture: the status, the content type and the first bytes checked.
Result<std::string> get_map_picture(const std::string& url, std::string_view source, std::chrono::seconds limit,
                                    bool check_header_and_size, std::string_view no_image_text) {
    http::Request request;
    request.url = url;
    request.label = std::string(source);
    request.time_limit = std::chrono::milliseconds(limit);
    auto response = TRY(http::http_client().send(request));
    auto ok = TRY(http::http_status_message(std::move(response), source));
    auto content_type = std::string(ok.header("content-type").value_or(""));
    auto body = ok.read_all();
    if (!body) return fail(AppError::other(fmt::format("{}: network error – {}", source, body.error().display())));
    // A WMS server can answer an error with a success status and an XML body, so the body itself
    // has to start like a JPEG. The content type and the minimum size are checked only on request:
    // the WMS calls ask for it, the tile download does not.
    bool picture = starts_with_jpeg_magic(*body);
    if (check_header_and_size)
        picture = picture && visible_ascii(content_type) && content_type.starts_with("image/") &&
                  body->size() >= min_picture_bytes;
    if (!picture) return fail(AppError::other(std::string(no_image_text)));
    return std::move(*body);
}

// Writes a picture through a part file of its own beside `target` and renames it over the target.
Status store_picture(const fs::path& target, std::string_view bytes) {
    return base::write_file_via(target, base::unique_temp_beside(target, "part"), bytes);
}

std::string wms_query_url(std::string_view key, std::string_view path,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto base_url = http::endpoint_url(key, path);
    if (!base_url) return {};
    return fmt::format("{}?{}", *base_url, http::form_encode(pairs));
}

Result<fs::path> fetch_single_relief(const fs::path& cache, const MapCrop& crop) {
    // An empty or inverted box is refused before a size or a name is derived from it.
    if (crop.north <= crop.south || crop.east <= crop.west) return fail(AppError::invalid("Invalid map crop."));
    auto size = relief_picture_size(crop);
    // The name covers layer, crop and pixel size, so a change to any of them leads to a new file
    // and a cached one never has to be invalidated.
    auto target = cache / relief_picture_name(crop, size);
    if (is_cached_picture(target)) return target;
    // WMS 1.3.0 with EPSG:4326 puts latitude first: south, west, north, east. The Sentinel-2
    // request uses 1.1.1, which puts longitude first, so the two BBOX strings can't be swapped.
    auto bbox = fmt::format("{:.5f},{:.5f},{:.5f},{:.5f}", crop.south, crop.west, crop.north, crop.east);
    auto url = wms_query_url("nasa_gibs_wms", "/wms/epsg4326/best/wms.cgi",
                             {{"SERVICE", "WMS"},
                              {"REQUEST", "GetMap"},
                              {"VERSION", "1.3.0"},
                              {"LAYERS", std::string(relief_layer)},
                              {"STYLES", ""},
                              {"FORMAT", "image/jpeg"},
                              {"CRS", "EPSG:4326"},
                              {"BBOX", bbox},
                              {"WIDTH", std::to_string(size.width)},
                              {"HEIGHT", std::to_string(size.height)}});
    auto body = TRY(get_map_picture(url, relief_source, std::chrono::seconds(60), true,
                                    "Relief map (NASA GIBS): the server returned no image"));
    TRY(store_picture(target, body));
    return target;
}

// The path from the settings wins. The general tool search runs when there is no app state or the
// settings yield nothing.
Result<fs::path> find_ffmpeg() {
    if (auto state = global_app_state()) {
        if (auto found = settings::ffmpeg_path(*state)) return std::move(*found);
    }
    if (auto found = ffmpeg::locate_tool("ffmpeg", std::nullopt, fs::path())) return std::move(*found);
    return fail(AppError::tool("FFmpeg not found"));
}

// Works for a single part file as well as for a whole folder. Errors are dropped, because this is
// cleanup and must not hide the result of the actual work.
void remove_map_work(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

Result<fs::path> fetch_stitched_relief(const fs::path& cache, const MapCrop& crop) {
    // Looked up before any download, so a missing FFmpeg costs no tile requests.
    auto ffmpeg = TRY(find_ffmpeg());
    auto size = relief_picture_size(crop);
    auto tiles = relief_tile_range(crop, size);
    // The level is part of the name, because the same crop and size stitched from another level is
    // a different picture.
    auto target = cache / stitched_relief_name(crop, size, tiles.level);
    if (is_cached_picture(target)) return target;

    // Every run has its own tile folder and part file, so that two productions stitching the
    // same map at once never write into each other's files.
    auto token = base::hex_lower(base::random_bytes(6));
    auto folder = cache / fmt::format("{}-{}", relief_tile_folder_name(crop, size, tiles.level), token);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));

    auto wmts = http::endpoint_url("nasa_gibs_wmts",
                                   fmt::format("/wmts/epsg4326/best/{}/default/2004-08-01/500m", relief_layer));
    if (!wmts) {
        remove_map_work(folder);
        return fail(wmts.error());
    }
    int counter = 0;
    // The order is essential: row by row from the north, west to east within a row, which is how
    // FFmpeg's tile filter fills its grid. With three columns, t003.jpg is the first tile of the
    // second row.
    for (auto row = tiles.first_row; row <= tiles.last_row; ++row)
        for (auto column = tiles.first_column; column <= tiles.last_column; ++column) {
            // WMTS paths name the row before the column.
            auto url = fmt::format("{}/{}/{}/{}.jpeg", *wmts, tiles.level, row, column);
            auto body = get_map_picture(url, tiles_source, std::chrono::seconds(40), false,
                                        "Map tiles: the server returned no image");
            // Numbers start at 0 without gaps, as the t%03d.jpg input pattern below needs. Three
            // digits suffice, since a range holds at most 48 tiles.
            Status saved = body ? base::write_file_atomic(folder / fmt::format("t{:03}.jpg", counter++), *body)
                                : Status(fail(body.error()));
            // One missing tile ends the whole stitch: a gap would shift the tiles after it to
            // wrong places in the grid.
            if (!saved) {
                remove_map_work(folder);
                return fail(saved.error());
            }
        }

    // The picture is written beside the target and renamed at the end, so an interrupted run never
    // leaves half a picture under the cache name. The jpg ending lets FFmpeg pick the output
    // format.
    auto part = base::unique_temp_beside(target, "part.jpg");
    auto spec = ffmpeg::hidden_command(ffmpeg);
    for (std::string arg : {"-v", "error", "-y", "-start_number", "0", "-i"}) spec.argv.push_back(arg);
    spec.argv.push_back((folder / "t%03d.jpg").string());
    // The tile filter merges all inputs into a single frame, and that one frame is the output.
    for (std::string arg : {"-frames:v", "1", "-vf"}) spec.argv.push_back(arg);
    spec.argv.push_back(relief_stitch_filter(crop, tiles, size));
    for (std::string arg : {"-q:v", "2"}) spec.argv.push_back(arg);
    spec.argv.push_back(part.string());
    auto run = platform::run_process(spec, std::chrono::minutes(2));
    // The tiles are no longer needed whether FFmpeg succeeded or not, so they go before the result
    // is examined.
    remove_map_work(folder);
    if (!run) {
        remove_map_work(part);
        return fail(AppError::io(run.error().display()));
    }
    // A success exit code alone is not enough: the part file must also exist before it is renamed.
    if (run->exit.success() && is_existing_regular_file(part)) {
        fs::rename(part, target, ec);
        if (!ec) return target;
        remove_map_work(part);
        return fail(AppError::io(ec));
    }
    remove_map_work(part);
    return fail(AppError::tool(
        fmt::format("Relief map: stitching tiles failed – {}", base::first_scalars(run->stderr_text, 200))));
}

nlohmann::json crop_object(const fs::path& image, const MapCrop& crop) {
    // JSON has no NaN or infinity, so such a bound is written as null.
    auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); };
    return nlohmann::json{{"image", image.string()},
                          {"south", number(crop.south)},
                          {"west", number(crop.west)},
                          {"north", number(crop.north)},
                          {"east", number(crop.east)}};
}

double crop_width_km(const MapCrop& crop) {
    return (crop.east - crop.west) * km_per_degree * cos_factor(middle_latitude(crop));
}

}  // namespace

// Accepts only JSON numbers, so a latitude given as text is refused. Ranges are not checked here:
// the crop functions for frame maps and for detail filter them, while terrain_relief_crop does
// not.
std::optional<std::pair<double, double>> read_map_place(const nlohmann::json& place) {
    if (!place.is_object()) return std::nullopt;
    auto lat = place.find("lat");
    auto lon = place.find("lon");
    if (lat == place.end() || lon == place.end() || !lat->is_number() || !lon->is_number()) return std::nullopt;
    return std::make_pair(lat->get<double>(), lon->get<double>());
}

// An empty result has two meanings: an unknown type, or a known one without a minimum width.
// is_relief_map_type tells them apart.
std::optional<double> map_min_crop_width_km(std::string_view type) {
    for (const auto& row : map_types)
        if (row.type == type) return row.min_crop_width_km;
    return std::nullopt;
}

bool is_relief_map_type(std::string_view type) {
    return std::any_of(map_types.begin(), map_types.end(), [&](const MapType& row) { return row.type == type; });
}

std::optional<MapCrop> map_relief_crop(std::string_view type, const Places& all_places) {
    auto min_width = map_min_crop_width_km(type);
    if (!min_width) return std::nullopt;
    Places places;
    // Places off the globe or not finite are dropped, not clamped, so one bad entry can't pull the
    // frame towards a pole or the map's edge.
    for (const auto& [lat, lon] : all_places)
        if (std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180)
            places.emplace_back(lat, lon);
    if (places.empty()) return std::nullopt;

    auto box = bounding_box(places);
    const double mid_lat = middle_latitude(box);
    const double mid_lon = (box.west + box.east) / 2;
    const double cos_mid = cos_factor(mid_lat);
    const double h = km_per_degree * (box.north - box.south);
    const double w = km_per_degree * cos_mid * (box.east - box.west);

    double crop_h = 0;
    double crop_w = 0;
    // For a spread above 2500 km the frame follows the places, with 1500 km of margin on each side
    // and no fixed shape. A spread 5000 km wide and 1000 km high gives 8000 x 4000 km.
    if (h > 2500 || w > 2500) {
        crop_h = std::max(h + 3000, 4000.0);
        crop_w = std::max(w + 3000, 3600.0);
    } else {
        // A 9:16 frame, taller than wide.
        const double wm = std::max(1.7 * w, *min_width);
        const double hm = std::max(1.7 * h, 16 * *min_width / 9);
        // Whichever side needs the larger frame leads and the other follows at 9:16, so both fit.
        // A width of 1700 km needs a height of 3022 km; with hm at 1600 the width leads.
        if (16 * wm / 9 > hm) {
            crop_h = 16 * wm / 9;
            crop_w = wm;
        } else {
            crop_h = hm;
            crop_w = 9 * hm / 16;
        }
        crop_h *= 1.25;
        crop_w *= 1.25;
    }
    const double half_h = std::min(crop_h / km_per_degree / 2, 89.0);
    const double half_w = std::min(crop_w / (km_per_degree * cos_mid) / 2, 180.0);
    // Latitude is cut at the poles, so a crop close to one is no longer centred on the places.
    MapCrop crop{std::max(mid_lat - half_h, -90.0), mid_lon - half_w, std::min(mid_lat + half_h, 90.0),
                 mid_lon + half_w};
    // A crop never crosses the 180 degree meridian. One centred on 175 with a half width of 10
    // would end at 185, so it becomes the full range from -180 to 180.
    if (half_w >= 180 || crop.east > 180 || crop.west < -180) {
        crop.west = -180;
        crop.east = 180;
    }
    return crop;
}

// Centres on the plain average of the places, or on 0, 0 when there are none. The box is cut at
// the poles and at 180 degrees, where map_relief_crop would widen it to the whole globe.
MapCrop terrain_relief_crop(const Places& places, double radius_km) {
    double lat = 0;
    double lon = 0;
    for (const auto& place : places) {
        lat += place.first;
        lon += place.second;
    }
    if (!places.empty()) {
        lat /= static_cast<double>(places.size());
        lon /= static_cast<double>(places.size());
    }
    // The radius is held between 15 and 3000 km before the margin of 30 percent is added. A radius
    // of 60 km gives 78 km, or about 0.70 degrees to the north and south.
    const double r = std::min(std::max(radius_km, 15.0), 3000.0) * 1.3;
    const double half_h = std::min(r / km_per_degree, 60.0);
    const double half_w = std::min(r / (km_per_degree * cos_factor(lat)), 170.0);
    return MapCrop{std::max(lat - half_h, -90.0), std::max(lon - half_w, -180.0), std::min(lat + half_h, 90.0),
                   std::min(lon + half_w, 180.0)};
}

std::optional<MapCrop> map_detail_crop(const Places& all_places) {
    Places places;
    // Stricter than the relief crop: places beyond 85 degrees are left out. NaN fails the
    // comparisons and is dropped as well.
    for (const auto& [lat, lon] : all_places)
        if (std::abs(lat) <= 85 && std::abs(lon) <= 180) places.emplace_back(lat, lon);
    if (places.empty()) return std::nullopt;
    auto box = bounding_box(places);
    const double cos_mid = cos_factor(middle_latitude(box));
    const double h = km_per_degree * (box.north - box.south);
    const double w = km_per_degree * cos_mid * (box.east - box.west);
    // Places further apart than this get no detail crop, and the map keeps only its relief.
    if (std::max(h, w) > detail_max_spread_km) return std::nullopt;
    // The spread gets a margin of 60 percent, and a single place still gets a frame of 6 x 4.5 km.
    const double h1 = std::max(1.6 * h, 4.5);
    const double w1 = std::max(1.6 * w, 6.0);
    // Both lines together give a 4:3 frame that holds h1 and w1. For h1 = 16 and w1 = 6 the height
    // stays 16 km and the width grows to 21.3 km.
    const double height_km = std::max(h1, 0.75 * w1);
    const double width_km = std::max(w1, h1 / 0.75);
    const double half_lat = height_km / km_per_degree / 2;
    const double half_lon = width_km / (km_per_degree * cos_mid) / 2;
    const double mid_lat = middle_latitude(box);
    const double mid_lon = (box.west + box.east) / 2;
    return MapCrop{mid_lat - half_lat, mid_lon - half_lon, mid_lat + half_lat, mid_lon + half_lon};
}

// The height comes from the latitude span, the width from the shape on the ground, so a pixel
// covers about the same distance both ways at the middle latitude. Near the equator a crop of 1125
// x 2000 km spans about 18 degrees, which limits the height to 3200 and makes the width 1800.
MapPictureSize relief_picture_size(const MapCrop& crop) {
    const double lat_span = crop.north - crop.south;
    const double lon_span = crop.east - crop.west;
    const auto height = clamp_side(lat_span / relief_degrees_per_pixel, relief_min_side, relief_max_side);
    const double by_shape = height * lon_span * cos_factor(middle_latitude(crop)) / std::max(lat_span, 1e-6);
    // Stops the width from exceeding the 0.0045 degree grid when a flat crop had its height raised
    // to 256. The lower bound of 256 applies here too.
    const double by_pixels = std::max(std::round(lon_span / relief_degrees_per_pixel), double(relief_min_side));
    return {clamp_side(std::min(by_shape, by_pixels), relief_min_side, relief_max_side), height};
}

// Picks a zoom level and the tiles that cover the crop. r is 0.75 of the degrees per output pixel,
// taking the larger of half the longitude span and the latitude span over the longer picture side.
ReliefTileRange relief_tile_range(const MapCrop& crop, MapPictureSize size) {
    const double lat_span = crop.north - crop.south;
    const double lon_span = crop.east - crop.west;
    const double r = 0.75 * std::max({lon_span / 2, lat_span, 1e-6}) / std::max(size.width, size.height);
    // The upper bound of r at each level from 1 to 7; above the first bound is level 0.
    constexpr std::array<double, 7> bounds = {0.28125,     0.140625,     0.0703125,    0.03515625,
                                              0.017578125, 0.0087890625, 0.00439453125};
    int level = 0;
    while (level < static_cast<int>(bounds.size()) && r <= bounds[static_cast<std::size_t>(level)]) ++level;

    ReliefTileRange range;
    // Each pass halves the level's resolution until the range fits the tile limit. It is certain
    // to end, because level 0 has only two columns and one row.
    for (;;) {
        // Tiles halve in size per level: 288 degrees at level 0, 2.25 at level 7. Columns count
        // from -180 eastwards, rows from 90 southwards.
        const double tile_degrees = 288.0 / std::pow(2.0, level);
        const auto columns = static_cast<std::int64_t>(std::ceil(360.0 / tile_degrees));
        const auto rows = static_cast<std::int64_t>(std::ceil(180.0 / tile_degrees));
        auto limit = [](double value, std::int64_t count) {
            return std::clamp(static_cast<std::int64_t>(value), std::int64_t{0}, count - 1);
        };
        range.level = level;
        range.first_column = limit(std::floor((crop.west + 180) / tile_degrees), columns);
        // The ceil minus one keeps a crop that ends exactly on a tile edge from taking the next
        // tile. At level 0 an east of 108 gives 288 / 288 = 1, so column 0 is the last. The outer
        // max guarantees at least one column.
        range.last_column =
            std::max(limit(std::ceil((crop.east + 180) / tile_degrees) - 1, columns), range.first_column);
        range.first_row = limit(std::floor((90 - crop.north) / tile_degrees), rows);
        range.last_row = std::max(limit(std::ceil((90 - crop.south) / tile_degrees) - 1, rows), range.first_row);
        if (range.rows() * range.columns() <= max_tiles || level == 0) break;
        --level;
    }
    return range;
}

// Builds the FFmpeg chain: join the tiles into a grid, cut out the crop, scale it to the picture
// size. It must get the same range the tiles were downloaded with, since the grid and the offsets
// depend on it.
std::string relief_stitch_filter(const MapCrop& crop, const ReliefTileRange& tiles, MapPictureSize size) {
    const double res = 0.5625 / std::pow(2.0, tiles.level);
    // Offset of the crop inside the joined tiles, not on the globe. At level 5 a west of -170 lies
    // 568.9 pixels from the map's edge; the first column is 1, so 512 is subtracted and x becomes
    // 57. The max absorbs small negative rounding errors.
    const double x = std::max((crop.west + 180) / res - double(tiles.first_column * tile_pixels), 0.0);
    const double y = std::max((90 - crop.north) / res - double(tiles.first_row * tile_pixels), 0.0);
    // At least 16 pixels, so a tiny crop doesn't round to an empty cut.
    const double width = std::max((crop.east - crop.west) / res, 16.0);
    const double height = std::max((crop.north - crop.south) / res, 16.0);
    return fmt::format("tile={}x{},crop={:.0f}:{:.0f}:{:.0f}:{:.0f},scale={}:{}:flags=lanczos", tiles.columns(),
                       tiles.rows(), width, height, x, y, size.width, size.height);
}

MapPictureSize detail_picture_size(const MapCrop& crop) {
    const double width_km = (crop.east - crop.west) * km_per_degree * cos_factor(middle_latitude(crop));
    // 100 pixels per km are 10 m per pixel, within 640 to 1600. A frame of 6 x 4.5 km would be 600
    // wide, is raised to 640, and gets a height of 480 from the same scale.
    const auto width = clamp_side(100 * width_km, 640, 1600);
    const double height = (crop.north - crop.south) * km_per_degree * width / std::max(width_km, 1e-6);
    return {width, clamp_side(height, 320, 1600)};
}

std::string relief_picture_name(const MapCrop& crop, MapPictureSize size) {
    auto key = fmt::format("{}|{}|{}", relief_layer, crop_key_text(crop, 4), size_text(size));
    return fmt::format("relief-{}.jpg", hash_prefix(key, 16));
}

namespace {
// Shared by the stitched picture and its tile folder. The leading word keeps these keys apart from
// those of the single-request maps.
std::string stitched_key(const MapCrop& crop, MapPictureSize size, int level) {
    return fmt::format("tiles|{}|{}|{}", level, crop_key_text(crop, 4), size_text(size));
}
}  // namespace

std::string stitched_relief_name(const MapCrop& crop, MapPictureSize size, int level) {
    return fmt::format("relief-t-{}.jpg", hash_prefix(stitched_key(crop, size, level), 16));
}

std::string relief_tile_folder_name(const MapCrop& crop, MapPictureSize size, int level) {
    return fmt::format("tiles-{}", hash_prefix(stitched_key(crop, size, level), 10));
}

std::string detail_picture_name(const MapCrop& crop, MapPictureSize size) {
    // Five decimals here, against four for the relief, because a detail frame may be only a few
    // kilometres wide and small shifts show.
    auto key = fmt::format("s2cloudless|{}|{}", crop_key_text(crop, 5), size_text(size));
    return fmt::format("detail-{}.jpg", hash_prefix(key, 16));
}

Result<fs::path> fetch_sentinel_detail(const fs::path& data_dir, const MapCrop& crop) {
    const auto cache = relief_cache_dir(data_dir);
    // Creates the folder itself, so it does not depend on a relief having been fetched first.
    TRY(ensure_cache_dir(cache));
    auto size = detail_picture_size(crop);
    auto target = cache / detail_picture_name(crop, size);
    if (is_cached_picture(target)) return target;
    // WMS 1.1.1 expects longitude first: west, south, east, north.
    auto bbox = fmt::format("{:.6f},{:.6f},{:.6f},{:.6f}", crop.west, crop.south, crop.east, crop.north);
    auto url = wms_query_url("sentinel2_cloudless_wms", "/wms",
                             {{"SERVICE", "WMS"},
                              {"REQUEST", "GetMap"},
                              {"VERSION", "1.1.1"},
                              {"LAYERS", "s2cloudless"},
                              {"STYLES", ""},
                              {"FORMAT", "image/jpeg"},
                              {"SRS", "EPSG:4326"},
                              {"BBOX", bbox},
                              {"WIDTH", std::to_string(size.width)},
                              {"HEIGHT", std::to_string(size.height)}});
    auto body = TRY(get_map_picture(url, detail_source, std::chrono::seconds(60), true,
                                    "Map detail (Sentinel-2): the server returned no image"));
    TRY(store_picture(target, body));
    return target;
}

// Returns true only when props was changed. On each path that returns false, props stays as it
// was, so the component keeps its drawn map.
bool build_relief_map(const fs::path& data_dir, std::string_view type, nlohmann::json& props, const MapLog& log) {
    auto say = [&](const std::string& line) {
        if (log) log(line);
    };
    if (!is_relief_map_type(type) || !props.is_object()) return false;
    // A relief whose image file still exists is kept, which makes repeated calls cheap. If the
    // file is gone, the map is built again.
    if (auto relief = props.find("relief"); relief != props.end() && relief->is_object()) {
        auto image = relief->find("image");
        if (image != relief->end() && image->is_string() && is_existing_regular_file(image->get<std::string>()))
            return false;
    }
    auto places_value = props.find("places");
    if (places_value == props.end() || !places_value->is_array()) return false;
    Places places;
    // Unreadable entries are skipped one by one; only a list without a single readable place ends
    // the work.
    for (const auto& element : *places_value)
        if (auto place = read_map_place(element)) places.push_back(*place);
    if (places.empty()) return false;

    const bool terrain = type == "terrain3D";
    MapCrop crop;
    if (terrain) {
        double radius = 60;
        if (auto found = props.find("radiusKm"); found != props.end() && found->is_number())
            radius = found->get<double>();
        crop = terrain_relief_crop(places, radius);
    } else {
        // Can still be empty here, when every place read lies outside the valid latitude and
        // longitude range.
        auto found = map_relief_crop(type, places);
        if (!found) return false;
        crop = *found;
    }

    const auto cache = relief_cache_dir(data_dir);
    // The lambda gives TRY a function returning Result to leave from, as the outer one returns
    // bool. Any failure in it, a cache folder that can't be created included, leads to the tile
    // route.
    Result<fs::path> picture = [&]() -> Result<fs::path> {
        TRY(ensure_cache_dir(cache));
        return fetch_single_relief(cache, crop);
    }();
    if (!picture) {
        auto tiles = fetch_stitched_relief(cache, crop);
        if (!tiles) {
            // Keeps the errors of both routes, since the second alone would not tell why the first
            // request failed.
            auto error = fmt::format("{}; tiles: {}", picture.error().display(), tiles.error().display());
            say(fmt::format("{}: failed to download the real map relief ({}) – the map stays drawn", type, error));
            return false;
        }
        picture = std::move(tiles);
    }

    auto relief = crop_object(*picture, crop);
    // A plain number under "relief" would be lost when the object replaces it, so it moves to the
    // object's "height".
    if (auto old = props.find("relief"); old != props.end() && old->is_number()) relief["height"] = *old;

    if (!terrain) {
        // The detail is optional: a failure is only logged and the relief is still stored. It
        // carries its own bounds, since its crop is much tighter than the relief's.
        if (auto detail_crop = map_detail_crop(places)) {
            auto detail = fetch_sentinel_detail(data_dir, *detail_crop);
            if (detail)
                relief["detail"] = crop_object(*detail, *detail_crop);
            else
                say(fmt::format("{}: failed to download the map detail ({}) – the crop stays drawn", type,
                                detail.error().display()));
        }
        props["relief"] = std::move(relief);
    } else {
        // Terrain uses one crop for both pictures, so its width decides. The default radius of 60
        // km gives about 156 km and no detail; a radius of 20 km gives 52 km and does.
        if (crop_width_km(crop) <= detail_max_spread_km) {
            auto detail = fetch_sentinel_detail(data_dir, crop);
            if (detail)
                relief["detail"] = crop_object(*detail, crop);
            else
                say(fmt::format("{}: failed to download the map detail ({}) – the 500 m relief stays", type,
                                detail.error().display()));
        }
        props["relief"] = std::move(relief);
        // An image already set is kept. Only a missing, non-text or blank one is filled with the
        // relief picture.
        auto image = props.find("image");
        if (image == props.end() || !image->is_string() || base::trim(image->get<std::string>()).empty())
            props["image"] = picture->string();
    }
    return true;
}

// Same work with the messages sent to the job's log as info lines, since a failed download here
// does not fail the job.
bool build_relief_map(const fs::path& data_dir, std::string_view type, nlohmann::json& props,
                      const jobs::JobContext& job) {
    return build_relief_map(data_dir, type, props,
                            [&](std::string_view line) { jobs::append_job_log(job, "info", line); });
}

}  // namespace qb::assets
