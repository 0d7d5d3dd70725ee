// The crop math of the relief and detail maps: the 9:16 frame and its 1.25 margin, large areas,
// the whole globe, the terrain square, picture sizes, tile levels and ranges, the stitch filter
// and the cache names.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/relief_maps.hpp"
#include "base/base.hpp"

namespace qb::assets {
namespace {

using Places = std::vector<std::pair<double, double>>;

const Places prague_place = {{50.08, 14.42}};
const Places new_york_london = {{40.7128, -74.0060}, {51.5074, -0.1278}};

// Turns degrees back into kilometres with 111.2 km to a degree. The tight tolerances below hold
// only while the crop code uses the same figure.
double lat_km(const MapCrop& c) { return (c.north - c.south) * 111.2; }
double lon_km(const MapCrop& c) {
    // A degree of longitude shrinks with the cosine of the middle latitude. The factor stops at
    // 0.2, which is reached near 78.5 degrees, so crops close to a pole do not grow without bound.
    return (c.east - c.west) * 111.2 * std::max(std::cos((c.south + c.north) / 2 * std::numbers::pi / 180), 0.2);
}

TEST(ReliefCrop, ASinglePlaceGetsANineBySixteenFrameWithItsMargin) {
    auto crop = map_relief_crop("storyMap", prague_place);
    ASSERT_TRUE(crop);
    // The frame is 900 km wide before the margin: 900 x 1.25 = 1125, and 1125 x 16 / 9 = 2000.
    EXPECT_NEAR(lat_km(*crop), 2000, 1e-6);
    EXPECT_NEAR(lon_km(*crop), 1125, 1e-6);
    EXPECT_NEAR((crop->south + crop->north) / 2, 50.08, 1e-9);
    EXPECT_EQ(relief_picture_size(*crop), (MapPictureSize{1800, 3200}));
    auto tiles = relief_tile_range(*crop, {1800, 3200});
    EXPECT_EQ(tiles.level, 6);
    EXPECT_EQ(tiles.columns(), 4);
    EXPECT_EQ(tiles.rows(), 5);
    // The tiles are 512 pixels, so 4x5 of them make 2048x2560. One tile is 4.5 degrees: the crop's
    // 15.7654 by 17.9856 degrees become 1794 by 2046 pixels. It starts 0.453 of a tile from the
    // left and 0.873 from the top, at 232 and 447.
    EXPECT_EQ(relief_stitch_filter(*crop, tiles, {1800, 3200}),
              "tile=4x5,crop=1794:2046:232:447,scale=1800:3200:flags=lanczos");

    auto globe = map_relief_crop("globeFlight3D", prague_place);
    ASSERT_TRUE(globe);
    EXPECT_NEAR(lat_km(*globe), 1.25 * 16 * 1400 / 9.0, 1e-6);
    EXPECT_NEAR(lon_km(*globe), 1.25 * 1400, 1e-6);
}

TEST(ReliefCrop, ALargeAreaAddsThreeThousandKilometresAndCapsBothSides) {
    auto crop = map_relief_crop("mapFlight", new_york_london);
    ASSERT_TRUE(crop);
    // The places lie 10.7946 degrees of latitude apart, which is 1200.36 km, and the added 3000 km
    // give 4200.36. The same addition widens the longitudes from 73.9 to about 113 degrees.
    EXPECT_NEAR(lat_km(*crop), 4200.36, 0.01);
    EXPECT_GT(crop->east - crop->west, 100);
    auto size = relief_picture_size(*crop);
    EXPECT_EQ(size, (MapPictureSize{3200, 3200}));
    auto tiles = relief_tile_range(*crop, size);
    EXPECT_EQ(tiles.level, 4);
    EXPECT_EQ(tiles.columns(), 8);
    EXPECT_EQ(tiles.rows(), 3);
}

TEST(ReliefCrop, PlacesAcrossTheDateLineSpanTheWholeGlobeAndOutOfRangePlacesAreLeftOut) {
    // The longitudes 179 and -179 are 358 degrees apart when taken as plain numbers, so the crop
    // becomes the full width instead of a narrow strip over the date line. Latitude 95 and
    // longitude 181 are outside the valid range and must not count.
    auto crop = map_relief_crop("coreMap", {{10, 179}, {12, -179}, {95, 10}, {10, 181}});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->west, -180);
    EXPECT_EQ(crop->east, 180);
    EXPECT_LE(relief_tile_range(*crop, relief_picture_size(*crop)).columns() *
                  relief_tile_range(*crop, relief_picture_size(*crop)).rows(),
              48);
    // With no valid place left there is no crop; a NaN coordinate counts as invalid too.
    EXPECT_FALSE(map_relief_crop("coreMap", {{91, 0}, {0, std::nan("")}}));
    EXPECT_FALSE(map_relief_crop("lowerThird", prague_place));
}

TEST(ReliefCrop, TheTerrainSquareComesFromTheRadiusWithinItsLimits) {
    struct Row {
        double radius_km;
        double side_km;
        MapPictureSize size;
    };
    // The side is 2.6 times the radius, with the radius held between 15 and 3000 km: 5 km gives 15
    // x 2.6 = 39 and 10000 km gives 7800. The pictures fit two pixels per kilometre within 256 and
    // 3200, so 156 km becomes 312 while 52 km is raised from 104 to 256.
    const std::vector<Row> rows = {
        {60, 156, {312, 312}}, {20, 52, {256, 256}}, {5, 39, {256, 256}}, {10000, 7800, {3200, 3200}}};
    for (const auto& row : rows) {
        auto crop = terrain_relief_crop(prague_place, row.radius_km);
        EXPECT_NEAR(lat_km(crop), row.side_km, 0.01) << row.radius_km;
        EXPECT_EQ(relief_picture_size(crop), row.size) << row.radius_km;
    }
    EXPECT_EQ(detail_picture_size(terrain_relief_crop(prague_place, 20)), (MapPictureSize{1600, 1600}));
}

TEST(DetailCrop, ASinglePlaceGivesTheSmallestFourByThreeCropAndFarPlacesNone) {
    auto detail = map_detail_crop(prague_place);
    ASSERT_TRUE(detail);
    EXPECT_NEAR(lat_km(*detail), 4.5, 1e-9);
    EXPECT_NEAR(lon_km(*detail), 6, 1e-6);
    EXPECT_EQ(detail_picture_size(*detail), (MapPictureSize{640, 480}));
    // A place beyond 85° takes no part in the detail.
    EXPECT_EQ(map_detail_crop({{50.08, 14.42}, {86, 14.42}}), detail);
    // One degree of longitude at this latitude is about 71 km, too far apart for a detail picture.
    EXPECT_FALSE(map_detail_crop({{50.08, 14.42}, {50.08, 15.42}}));
    EXPECT_FALSE(map_detail_crop({{88, 0}}));
}

TEST(ReliefNames, CacheNamesHashTheirKeys) {
    MapCrop crop{41.087194, 6.537319, 59.072806, 22.302681};
    // The key holds the edges rounded to four decimals, so crops that differ by less share one
    // cached picture. Changing the key's format gives every picture a new name and leaves the old
    // cache unused.
    EXPECT_EQ(relief_picture_name(crop, {1800, 3200}),
              "relief-" +
                  base::sha256_hex("BlueMarble_ShadedRelief_Bathymetry|41.0872|6.5373|59.0728|22.3027|1800x3200")
                      .substr(0, 16) +
                  ".jpg");
    EXPECT_EQ(
        stitched_relief_name(crop, {1800, 3200}, 6),
        "relief-t-" + base::sha256_hex("tiles|6|41.0872|6.5373|59.0728|22.3027|1800x3200").substr(0, 16) + ".jpg");
    // The folder hashes the same key as the stitched picture but keeps 10 digits instead of 16.
    // The level is part of the key, so tiles of two levels do not share a folder.
    EXPECT_EQ(relief_tile_folder_name(crop, {1800, 3200}, 6),
              "tiles-" + base::sha256_hex("tiles|6|41.0872|6.5373|59.0728|22.3027|1800x3200").substr(0, 10));
    // Detail keys keep five decimals, about a metre, because their crops are only a few kilometres
    // wide.
    EXPECT_EQ(
        detail_picture_name(crop, {640, 480}),
        "detail-" + base::sha256_hex("s2cloudless|41.08719|6.53732|59.07281|22.30268|640x480").substr(0, 16) + ".jpg");
}

TEST(ReliefPlaces, APlaceNeedsNumericLatitudeAndLongitude) {
    using nlohmann::json;
    // Whole numbers are accepted beside fractions, while a number written as text is not.
    EXPECT_EQ(read_map_place(json{{"lat", 50}, {"lon", 14.5}}), (std::pair<double, double>{50, 14.5}));
    EXPECT_FALSE(read_map_place(json{{"lat", "50"}, {"lon", 14.5}}));
    EXPECT_FALSE(read_map_place(json{{"lat", 50}}));
    EXPECT_FALSE(read_map_place(json::array({50, 14})));
}

}  // namespace
}  // namespace qb::assets
